/*
 * Checks how audio attribute values are filtered, stored and migrated, using a real database file
 * opened by the test world. Static functions turn a filter into SQL conditions, server query terms
 * or a pair list, so those tests read no rows. The other tests mostly go through the table object:
 * they swap the stored table for one with chosen columns, then ask whether its shape is accepted,
 * or let autoMigrate rebuild it and read the rows back. The expected columns come from the
 * attribute definitions, not from a list kept here.
 */
#include "Databases/AudioAttributesTable.h"

#include "ItemDatabaseTestWorld.h"

#include <gtest/gtest.h>

#include <limits>

using Id = svsdk::AudioAttributeId;
using Data = AudioAttributesTable::AudioAttributeData;

namespace
{
// The most negative finite float, unlike min(), which is the smallest positive one. As a range
// start it means "no lower bound", just as largest means "no upper bound" as an end.
constexpr float lowest = std::numeric_limits<float>::lowest();
constexpr float largest = std::numeric_limits<float>::max();

/** The expected column declarations, in id order, minus any named in leaveOut. */
juce::StringArray columnDeclarations (const juce::StringArray& leaveOut = {})
{
    juce::StringArray declarations;
    for (const auto& definition : svsdk::AudioAttributeDefinition::attributes)
        if (! leaveOut.contains (definition.name))
            declarations.add (definition.name + " " + definition.getColumnTypeString());
    return declarations;
}
} // namespace

class AudioAttributesTableTest : public ::testing::Test
{
protected:
    AudioAttributesTableTest() : database (world.open (world.fileNamed ("collection.db"))) {}

    SqliteDB& sql() { return database->getDatabase(); }
    AudioAttributesTable& table() { return *database->getAudioAttributesTable(); }

    /** Replaces the stored table with one of the given columns (item_row_id first). */
    void replaceStoredTable (const juce::StringArray& declarations,
                             const juce::String& rowIdDeclaration = "item_row_id integer PRIMARY KEY NOT NULL")
    {
        // An ASSERT in this helper only leaves the helper. The calling test goes on, so a failed
        // DROP or CREATE shows up again in its later checks.
        ASSERT_TRUE (sql().execOnMgmntConnection ("DROP TABLE audio_attributes").wasOk());
        ASSERT_TRUE (sql()
                         .execOnMgmntConnection ("CREATE TABLE audio_attributes (" + rowIdDeclaration + ", " +
                                                 declarations.joinIntoString (", ") + ")")
                         .wasOk());
    }

    juce::String value (const juce::String& sqlText)
    {
        return svtest::ItemDatabaseTestWorld::firstValue (sql(), sqlText);
    }

    // Has to stay above database: members are built in declaration order, and the constructor
    // opens the database through world.
    svtest::ItemDatabaseTestWorld world;
    std::unique_ptr<LocalSampleDatabase> database;
};

TEST_F (AudioAttributesTableTest, filterRangesBecomeSqlConditionsInFilterOrder)
{
    struct Case
    {
        const char* label;
        float start;
        float end;
        const char* expected;
    };
    // A limit value normally drops its side of the range, but when both sides are limits the upper
    // condition stays, so the text is not empty. A comparison with NULL is never true in SQL,
    // which is how a NaN bound rejects every row. SQLite has no word for infinity in a number, so
    // 9e999 is written, which overflows to it.
    const Case cases[] = {
        {"bounded", -12.5f, 0.5f, "audio_attributes.peakLevel >= -12.5 AND audio_attributes.peakLevel <= 0.5"},
        {"no upper bound", -12.0f, largest, "audio_attributes.peakLevel >= -12"},
        {"no lower bound", lowest, 120.0f, "audio_attributes.peakLevel <= 120"},
        {"unbounded", lowest, largest, "audio_attributes.peakLevel <= 3.40282e+38"},
        {"NaN bound matches nothing", std::numeric_limits<float>::quiet_NaN(), 1.0f,
         "audio_attributes.peakLevel <= NULL"},
        {"infinite start", std::numeric_limits<float>::infinity(), largest, "audio_attributes.peakLevel >= 9e999"},
    };
    for (const auto& c : cases)
    {
        svsdk::AudioAttributeFilter filter;
        filter.set (Id::peakLevel, c.start, c.end);
        EXPECT_EQ (AudioAttributesTable::getSqlQueryString (filter), c.expected) << c.label;
    }

    // The conditions of swing, set first, come before those of sampleRate. Numbers carry six
    // significant digits, so 1234567 becomes 1.23457e+06.
    svsdk::AudioAttributeFilter two;
    two.set (Id::swing, 0.25f, largest);
    two.set (Id::sampleRate, 44100.0f, 1234567.0f);
    EXPECT_EQ (AudioAttributesTable::getSqlQueryString (two),
               "audio_attributes.swing >= 0.25 AND audio_attributes.sampleRate >= 44100"
               " AND audio_attributes.sampleRate <= 1.23457e+06");
    // An empty filter gives empty text rather than a condition that is always true.
    EXPECT_EQ (AudioAttributesTable::getSqlQueryString ({}), "");
}

TEST_F (AudioAttributesTableTest, boundedRangesBecomeServerQueryTerms)
{
    svsdk::AudioAttributeFilter filter;
    // A term is written start|end, and an open side is left blank: -12 with no upper bound gives
    // "-12|", while 1 to 3 gives "1|3".
    filter.set (Id::peakLevel, -12.0f, largest);
    filter.set (Id::averageRMS, lowest, largest); // bounds nothing: no term
    filter.set (Id::fileDuration, 1.0f, 3.0f);

    const auto pairs = AudioAttributesTable::getStringPairArrayOfFilters (filter);
    EXPECT_EQ (pairs.size(), 2);
    EXPECT_EQ (pairs["PEAK_LEVEL"], "-12|"); // keys ignore case

    // The parentheses keep the search text together as one operand of the AND, whatever operators
    // it contains.
    EXPECT_EQ (AudioAttributesTable::getApiQueryString (filter, "kick"),
               "(kick) AND peak_level:-12| AND file_duration:1|3");
    // Search text of spaces only counts as none, so neither parentheses nor a leading AND appear.
    EXPECT_EQ (AudioAttributesTable::getApiQueryString (filter, "  "), "peak_level:-12| AND file_duration:1|3");

    svsdk::AudioAttributeFilter open;
    open.set (Id::swing, lowest, largest);
    // With no terms to add, the search text comes back untouched, with its outer spaces and
    // without parentheses.
    EXPECT_EQ (AudioAttributesTable::getApiQueryString (open, " kick "), " kick ");
    EXPECT_EQ (AudioAttributesTable::getApiQueryString ({}, "snare"), "snare");
}

TEST_F (AudioAttributesTableTest, storedColumnsAreCheckedByNameNotOrderOrType)
{
    EXPECT_TRUE (table().isDatabaseCorrect()) << "as the table is made";

    struct Case
    {
        const char* label;
        juce::StringArray declarations;
        bool correct;
    };
    auto reversed = columnDeclarations();
    std::reverse (reversed.begin(), reversed.end());
    auto retyped = columnDeclarations();
    // Index 3 must be the place of numChannels in the definitions. At another index the list would
    // name numChannels twice and lose a different column, and CREATE TABLE would fail.
    retyped.set (3, "numChannels TEXT");
    auto extra = columnDeclarations();
    extra.add ("legacyColumn real");

    const Case cases[] = {
        {"other order", reversed, true},
        {"other type", retyped, true},
        {"one column missing", columnDeclarations ({"swing"}), false},
        {"one column too many", extra, false},
    };
    for (const auto& c : cases)
    {
        // Drops the table left by the case before, so the cases don't depend on their order.
        replaceStoredTable (c.declarations);
        EXPECT_EQ (table().isDatabaseCorrect(), c.correct) << c.label;
    }
}

TEST_F (AudioAttributesTableTest, rowsRoundTripWithIntegerColumnsKeptWhole)
{
    EXPECT_FALSE (table().hasAudioAttribute (5));
    const auto missing = table().getAudioAttributes (5);
    EXPECT_TRUE (missing.isNoData());
    // An item without a row is told apart by its analysis version, the lowest double. The other
    // values are plain zeros, which a stored row could hold too, so the loop starts after index 0,
    // the place of analysisVersion.
    EXPECT_EQ (missing[Id::analysisVersion], std::numeric_limits<double>::lowest());
    for (size_t i = 1; i < missing.values.size(); ++i)
        EXPECT_EQ (missing.values[i], 0.0);

    Data data;
    // Gives each column a different value, so that swapped columns would be noticed. A quarter is
    // exact in binary, which lets the values be compared with == after the round trip.
    for (size_t i = 0; i < data.values.size(); ++i)
        data.values[i] = (double) i + 0.25;
    data[Id::analysisVersion] = 132.0;
    data[Id::numChannels] = 2.0;
    ASSERT_TRUE (table().setAudioAttributes (5, data));

    EXPECT_TRUE (table().hasAudioAttribute (5));
    EXPECT_EQ (table().getAudioAttributes (5).values, data.values);
    // The two type names are joined without a gap: "integer" for numChannels, then "real" for
    // swing.
    EXPECT_EQ (value ("select typeof(numChannels) || typeof(swing) from audio_attributes"), "integerreal");

    data[Id::swing] = 0.75; // a second write replaces the row
    ASSERT_TRUE (table().setAudioAttributes (5, data));
    EXPECT_EQ (table().getAudioAttributes (5)[Id::swing], 0.75);
    EXPECT_EQ (value ("select count(*) from audio_attributes"), "1");

    table().remove (5);
    EXPECT_FALSE (table().hasAudioAttribute (5));
}

TEST_F (AudioAttributesTableTest, autoMigrateKeepsTheValuesOfSharedColumns)
{
    auto declarations = columnDeclarations ({"swing"});
    declarations.add ("legacyColumn text");
    replaceStoredTable (declarations);
    // Only two of the shared columns get a value; the remaining ones are NULL in the old row.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (sql(), "INSERT INTO audio_attributes (item_row_id, sampleRate, "
                                                            "peakLevel, legacyColumn) VALUES (7, 44100, -3.5, 'x')"));

    const auto result = table().autoMigrate();
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_TRUE (table().isDatabaseCorrect());
    const auto migrated = table().getAudioAttributes (7);
    EXPECT_EQ (migrated[Id::sampleRate], 44100.0);
    EXPECT_EQ (migrated[Id::peakLevel], -3.5);
    // The migrated row holds NULL for swing, and reading it gives 0.0, the same as for an item
    // without a row.
    EXPECT_EQ (migrated[Id::swing], 0.0) << "a column the old table lacked is NULL";
    EXPECT_FALSE (sql().tableExists ("temp_audio_attributes"));
    EXPECT_TRUE (table().autoMigrate().wasOk()) << "a correct table is left alone";
}

TEST_F (AudioAttributesTableTest, aFailedCopyLeavesTheOldTableAndItsRows)
{
    // A row the new shape cannot take: its row id is NULL.
    replaceStoredTable (columnDeclarations ({"swing"}), "item_row_id integer");
    // Row 1 is an ordinary row beside the bad one, so the checks below can show that neither is
    // lost when the copy fails.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        sql(), "INSERT INTO audio_attributes (item_row_id, sampleRate) VALUES (1, 48000), (NULL, 22050)"));

    EXPECT_TRUE (table().autoMigrate().failed());

    EXPECT_EQ (value ("select count(*) from audio_attributes"), "2");
    EXPECT_EQ (value ("select sampleRate from audio_attributes where item_row_id = 1"), "48000.0");
    // The missing swing column proves that this is still the old table and not a new one refilled
    // with the old rows.
    EXPECT_FALSE (sql().getColumnNames ("audio_attributes").contains ("swing"));
    EXPECT_FALSE (sql().tableExists ("temp_audio_attributes"));

    const auto reports = world.logLinesWith ("autoMigrate audio attribs: migration error");
    ASSERT_EQ (reports.size(), 1);
    EXPECT_TRUE (reports[0].contains ("INSERT INTO temp_audio_attributes")) << reports[0];
}

TEST_F (AudioAttributesTableTest, attributeIdentifiersMapToTheirIds)
{
    // The identifier is the column name with "audio_" in front. Without that prefix even a real
    // column name gives -1, not 0, because 0 is a valid id.
    EXPECT_EQ (AudioAttributesTable::getIdForAttributeIdentifier ("audio_swing"), 20);
    EXPECT_EQ (AudioAttributesTable::getIdForAttributeIdentifier ("audio_analysisVersion"), 0);
    EXPECT_EQ (AudioAttributesTable::getIdForAttributeIdentifier ("swing"), -1);
    EXPECT_EQ (table().getColumnNames().size(), svsdk::numAudioAttributes);
}
