/*
 * Checks how a library item becomes a waveform lookup: which items are refused, which are answered
 * from the cachedata table and which start a load. The fixture joins a temporary item library with
 * a cache that records its loads in a vector instead of queueing them. Tests write rows straight
 * into the table, set the sha256 attribute on an item, call getDataOrStartLoad and compare the
 * result with the recorded loads. That vector accumulates, so the table-driven tests clear it
 * before each request. The last test needs no library and covers opening a damaged file.
 */
#include "Waveforms/WaveformPreviewCache.h"

#include "ItemLibraryFixture.h"
#include "WaveformTestSupport.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray managementValues (const SqliteDB& database, const juce::String& sql)
{
    juce::StringArray values;
    const auto result = database.execOnMgmntConnection (sql,
                                                        [&values] (int columns, char** row, char**)
                                                        {
                                                            // A null column becomes the text NULL, so it keeps
                                                            // its place in the list and differs from an empty
                                                            // string.
                                                            for (int i = 0; i < columns; ++i)
                                                                values.add (row[i] != nullptr ? row[i] : "NULL");
                                                            return true;
                                                        });
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    return values;
}

class WaveformPreviewCacheTest : public svtest::ItemLibraryTest
{
protected:
    juce::File cacheFile() const { return fixture.fileNamed ("waveformPreviewCache.db"); }

    /** A kick file of the library with the fingerprint of the value (below 0: none). */
    CloudItem kickWithFingerprint (int value)
    {
        auto kick = item (fixture.kickFiles[0]);
        // The attribute goes to the library item itself. The table test below relies on other
        // handles to the same kick seeing it, and drops the returned handle. A value below 0
        // stores an empty string rather than removing the attribute.
        svtest::setAttributes (kick, SvAttribs::sha256,
                               value < 0 ? juce::String() : svtest::hexOf (svtest::fingerprint (value)));
        return kick;
    }

    // The base class part, with fixture, is complete before this initialiser calls cacheFile(),
    // and on teardown the cache is destroyed first.
    svtest::LoadRecordingWaveformCache cache{cacheFile()};
};
} // namespace

TEST_F (WaveformPreviewCacheTest, theFileHoldsTheTableItsIndexesAndSettings)
{
    auto& database = cache.getDatabase();
    // Compared character for character, so even a changed space in the schema fails here. Indexing
    // a StringArray past its end gives an empty string, so a query without rows shows up as a
    // mismatch.
    EXPECT_EQ (managementValues (database, "select sql from sqlite_master where name = 'cachedata'")[0],
               "CREATE TABLE cachedata(hash BLOB PRIMARY KEY NOT NULL,lastTouched INTEGER,data blob)");
    // SQLite builds its own index for the BLOB primary key and keeps no sql text for it; the "sql
    // is not null" condition leaves that one out.
    EXPECT_EQ (managementValues (database, "select name from sqlite_master where type = 'index' and sql is not null "
                                           "order by name"),
               juce::StringArray ("cachedata_idx_hash", "cachedata_idx_lastTouched"));
    // cache_size and synchronous are settings of a connection, so these are the values of the
    // management connection. A synchronous value of 0 means OFF.
    EXPECT_EQ (managementValues (database, "PRAGMA cache_size")[0], "65536");
    EXPECT_EQ (managementValues (database, "PRAGMA synchronous")[0], "0");
    EXPECT_EQ (database.getUserVersion(), 1);
    EXPECT_EQ (cache.getCacheSize(), 0);
}

TEST_F (WaveformPreviewCacheTest, eachKindOfItemGetsItsResultWord)
{
    auto& database = cache.getDatabase();
    svtest::insertRow (database, svtest::fingerprint (1), 0,
                       svtest::packedOf (WaveformPreviewData (WaveformPreviewData::valid)));
    svtest::insertRow (database, svtest::fingerprint (2), 0,
                       svtest::packedOf (WaveformPreviewData (WaveformPreviewData::noAudio)));
    svtest::insertRow (database, svtest::fingerprint (3), 0, svtest::packedOf (WaveformPreviewData (-1)));
    svtest::insertRow (database, svtest::fingerprint (4), -1, juce::MemoryBlock());

    // The folder and the awaiting item both carry fingerprint 1, which has a valid row. That they
    // are still refused shows that the item checks come before the table lookup.
    auto folder = item (fixture.kicks);
    svtest::setAttributes (folder, SvAttribs::sha256, svtest::hexOf (svtest::fingerprint (1)));
    // A second kick file, because the cases below keep rewriting the fingerprint of the first.
    auto awaiting = item (fixture.kickFiles[1]);
    svtest::setAttributes (awaiting, SvAttribs::sha256, svtest::hexOf (svtest::fingerprint (1)));
    awaiting.setFlagState (CloudItemFlags::ANALYSE_HASH, true);

    struct Case
    {
        const char* name;
        CloudItem item;
        int kickFingerprint; // the kick's fingerprint for this case; -2: the item as it is
        const char* outcome;
        const char* message;
        // The marker must differ from -1, which is the type read back from the row of fingerprint
        // 3.
        int dataType; // -99: no data
        size_t loads;
    };
    const Case cases[] = {
        {"folder", folder, -2, "useError", "item is a directory", -99, 0},
        {"awaiting analysis", awaiting, -2, "awaitingAnalysis", "item is awaiting user content analysis", -99, 0},
        {"no fingerprint", item (fixture.kickFiles[0]), -1, "failed", "missing SHA", -99, 0},
        {"invalid handle", CloudItem(), -2, "failed", "missing SHA", -99, 0},
        {"unknown fingerprint", item (fixture.kickFiles[0]), 9, "loading", "load triggered", -99, 1},
        {"valid row", item (fixture.kickFiles[0]), 1, "loaded", "", WaveformPreviewData::valid, 0},
        {"no-audio row", item (fixture.kickFiles[0]), 2, "noAudioItem", "item is not an audio item",
         WaveformPreviewData::noAudio, 0},
        {"row of another type", item (fixture.kickFiles[0]), 3, "failed", "item data invalid", -1, 0},
        {"empty blob reads as nothing stored", item (fixture.kickFiles[0]), 4, "loading", "load triggered", -99, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Several cases share kickFiles[0], so its fingerprint is set right before the request;
        // otherwise the value left by the previous case would decide this one.
        if (c.kickFingerprint != -2)
            kickWithFingerprint (c.kickFingerprint);
        cache.loads.clear();
        const auto result = cache.getDataOrStartLoad (c.item);
        EXPECT_EQ (result.outcome, c.outcome);
        EXPECT_EQ (result.message, c.message);
        EXPECT_EQ (result.data != nullptr ? result.data->type : -99, c.dataType);
        // Fatal on purpose: loads[0] below must not be read from an empty vector.
        ASSERT_EQ (cache.loads.size(), c.loads);
        if (c.loads > 0)
        {
            EXPECT_EQ (cache.loads[0].first, c.item.getUuid());
            EXPECT_EQ (cache.loads[0].second.getSize(), 32u);
        }
    }

    // The table above made the first request for this item and this is the second, hence two log
    // lines.
    cache.getDataOrStartLoad (awaiting);
    EXPECT_EQ (fixture.logLinesWith ("Tried to generate a preview for an item without a hash.").size(), 2)
        << "a warning at every such request";
}

TEST_F (WaveformPreviewCacheTest, onlyExactlySixtyFourHexDigitsMakeACacheKey)
{
    svtest::insertRow (cache.getDatabase(), svtest::fingerprint (0xab), 0,
                       svtest::packedOf (WaveformPreviewData (WaveformPreviewData::valid)));
    const auto stored = svtest::hexOf (svtest::fingerprint (0xab));

    struct Case
    {
        const char* name;
        juce::String text;
        const char* outcome;
    };
    // The stored text is 64 characters long. The variant with a space still has 64 hex digits but
    // 65 characters, so a reader that skips blanks would wrongly accept it; "gh" repeated 32 times
    // has the right length but no hex digit.
    const Case cases[] = {
        {"the stored fingerprint", stored, "loaded"},
        {"in capitals", stored.toUpperCase(), "loaded"},
        {"with a space inside", stored.substring (0, 10) + " " + stored.substring (10), "failed"},
        {"one digit short", stored.dropLastCharacters (1), "failed"},
        {"one digit over", stored + "0", "failed"},
        {"letters past f", juce::String::repeatedString ("gh", 32), "failed"},
        {"a word", "fingerprint", "failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto kick = item (fixture.kickFiles[0]);
        svtest::setAttributes (kick, SvAttribs::sha256, c.text);
        cache.loads.clear();
        const auto result = cache.getDataOrStartLoad (kick);
        EXPECT_EQ (result.outcome, c.outcome);
        if (result.outcome == "failed")
        {
            EXPECT_EQ (result.message, "missing SHA");
        }
        // Holds for both outcomes: an accepted key finds the stored row, and a rejected text must
        // not start a load.
        EXPECT_TRUE (cache.loads.empty()) << "no row is written for a text that is no fingerprint";
    }
}

TEST_F (WaveformPreviewCacheTest, theUuidOverloadLoadsAsAnInvalidItemAndAFailedReadLoadsAgain)
{
    // The recorder overrides the CloudItem overload and notes the uuid of the item it receives. A
    // null uuid there shows that this overload passes on an invalid item.
    cache.loadAndAddToCache (fixture.kickFiles[0], svtest::fingerprint (5));
    ASSERT_EQ (cache.loads.size(), 1u);
    EXPECT_TRUE (cache.loads[0].first.isNull()) << "the uuid is not used";
    EXPECT_EQ (cache.loads[0].second, svtest::fingerprint (5));

    // Without the table the next read fails. The cache is expected to log that and treat it as a
    // miss, so a load starts, while the row count reports -1.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (cache.getDatabase(), "drop table cachedata"));
    const auto result = cache.getDataOrStartLoad (kickWithFingerprint (1));
    EXPECT_EQ (result.outcome, "loading");
    EXPECT_EQ (cache.loads.size(), 2u);
    EXPECT_EQ (fixture.logLinesWith ("failure in WaveformPreviewCache::getDataFromCache").size(), 1);
    EXPECT_EQ (cache.getCacheSize(), -1);
}

TEST (WaveformPreviewCacheFileTest, aCorruptFileIsCreatedAnewOnceAndASoundOneIsKept)
{
    svtest::ItemDatabaseTestWorld world;
    const auto file = world.fileNamed ("waveformPreviewCache.db");
    // 8192 bytes of plain text lack the SQLite header, and the stray -wal file beside them must
    // not spoil the new database either.
    ASSERT_TRUE (file.replaceWithText (juce::String ("not a database").paddedRight ('x', 8192)));
    ASSERT_TRUE (file.getSiblingFile (file.getFileName() + "-wal").replaceWithText ("junk"));
    {
        // The inner scope closes this cache before the same file is opened again below.
        svtest::LoadRecordingWaveformCache cache (file);
        EXPECT_EQ (cache.getDatabase().getState(), SqliteDB::openFile);
        EXPECT_EQ (cache.getCacheSize(), 0) << "a fresh table";
        // The data need not be a real waveform record, as just the number of rows is checked after
        // reopening.
        svtest::insertRow (cache.getDatabase(), svtest::fingerprint (1), 0, svtest::fingerprint (2));
    }
    EXPECT_EQ (world.logLinesWith ("waveform cache file is corrupt and is created anew").size(), 1);

    svtest::LoadRecordingWaveformCache reopened (file);
    EXPECT_EQ (reopened.getCacheSize(), 1) << "a sound file is kept";
    EXPECT_EQ (world.logLinesWith ("created anew").size(), 1);
}
