/*
 * Checks product look-ups, searches, field access and listeners on small SQLite catalogues that
 * the tests fill by hand in a temporary folder. A Record ties a product id to the database and
 * reads single columns through it, while the searches return lists of ids. One fixture starts
 * without a products table, the state before a first sync; the other creates the full table with
 * five rows whose labels, genres and titles overlap on purpose. Missing rows, tables or columns
 * must give empty values, some with a warning in the log, which the tests read back.
 */
#include "Databases/Products/ProductInformationDatabase.h"

#include "ItemDatabaseTestWorld.h"
#include "Search/SearchQuery.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>

class ProductInformationDatabaseTest : public ::testing::Test
{
protected:
    // Declared before the database, whose file lies in this world's folder. Members are destroyed
    // in reverse order, so the database closes before the folder goes.
    svtest::ItemDatabaseTestWorld world;
    ProductInformationDatabase products{world.fileNamed ("pid.db")};
};

TEST_F (ProductInformationDatabaseTest, releaseTimesAreReadAtFixedPositionsAsLocalTime)
{
    // Two columns are enough here, since a Record reads one column at a time.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (products.getDatabase(),
                                                     "create table products (id INTEGER UNIQUE, releasedAt TEXT)"));
    // Rows 1 and 2 differ in the separator and the tail but have their digits at the same places,
    // so both are read. In row 5 the characters at the month's place are "7-", which read as 7,
    // and the text ends before the day's place, which gives 0.
    ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
        products.getDatabase(), "insert into products values (1, '2019-07-05T10:20:30Z'), (2, '2019-07-05 10:20:30 "
                                "later'), (3, ''), (4, NULL), (5, '2019-7-x')"));

    // juce::Time counts months from 0, so 6 is July. The last argument asks for local time: the Z
    // in the text does not shift the hour.
    const auto expected = juce::Time (2019, 6, 5, 10, 20, 30, 0, true);
    // An empty text, a NULL, an id without a row and a negative id all end in the same zero time.
    const std::vector<std::pair<int, juce::Time>> cases{
        {1, expected},       {2, expected},        {3, juce::Time (0)},
        {4, juce::Time (0)}, {99, juce::Time (0)}, {-1, juce::Time (0)},
    };
    for (const auto& [id, time] : cases)
        EXPECT_EQ (ProductInformationDatabase::Record (products, id).getReleasedAtAsTime(), time) << id;

    // Unreadable digits read as 0: month 7, day 0 is 30 June.
    EXPECT_EQ (ProductInformationDatabase::Record (products, 5).getReleasedAtAsTime(),
               juce::Time (2019, 6, 0, 0, 0, 0, 0, true));
    EXPECT_EQ (ProductInformationDatabase::Record (products, 1).getField ("id"), "1");
}

TEST_F (ProductInformationDatabaseTest, beforeTheFirstSyncThereIsNoTableAndNothingIsFound)
{
    EXPECT_EQ (ProductInformationDatabase::Record (products, 1).getReleasedAtAsTime(), juce::Time (0));
    EXPECT_EQ (ProductInformationDatabase::Record (products, 1).getField ("title"), "");
}

TEST_F (ProductInformationDatabaseTest, theFileFollowsTheServerSelection)
{
    // Numbers outside 0 to 3 fall back to the name for selection 0.
    const std::vector<std::pair<int, juce::String>> cases{{0, "pid"},       {1, "pid_staging"}, {2, "pid_dev"},
                                                          {3, "pid_local"}, {7, "pid"},         {-1, "pid"}};
    for (const auto& [selection, name] : cases)
        EXPECT_EQ (ProductInformationDatabase::baseNameForServerSelection (selection), name);
}

namespace
{
/** A product catalogue as the product sync writes it, with every column of "products":

        id  enabled  label           labelid  title            maingenre  genres
         5  1        Houselabel One  77       Bass Lines       House      House, Techno
         9  1        Houselabel One  77       Deep bass Tools  Techno     Techno
        12  1        Houselabel One  77       Subbass          House      House
        20  0        Houselabel One  77       Bass Disabled    Ambient    Ambient
        30  1        Keys Co         88       Keys             NULL       (not XML) */
class ProductCatalogueTest : public ::testing::Test
{
protected:
    ProductCatalogueTest()
    {
        // The rows go through a separate function because the ASSERT macros cannot be used in a
        // constructor.
        create (products, {"(5, 1, 'Houselabel One', 77, 'Bass Lines', 'House', "
                           "'<genres><genre>House</genre><genre>Techno</genre></genres>')",
                           "(9, 1, 'Houselabel One', 77, 'Deep bass Tools', 'Techno', "
                           "'<genres><genre>Techno</genre></genres>')",
                           "(12, 1, 'Houselabel One', 77, 'Subbass', 'House', '<genres><genre>House</genre></genres>')",
                           "(20, 0, 'Houselabel One', 77, 'Bass Disabled', 'Ambient', "
                           "'<genres><genre>Ambient</genre></genres>')",
                           "(30, 1, 'Keys Co', 88, 'Keys', NULL, 'House, Techno <')"});
    }

    // Static and given its database, so that a test can fill a second catalogue next to the
    // fixture's own.
    static void create (const ProductInformationDatabase& database, const juce::StringArray& rows)
    {
        // The rows below set seven of these columns. The others stay NULL, which the getters must
        // read as an empty text or list.
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
            database.getDatabase(),
            "create table products (id INTEGER UNIQUE, title TEXT, techspec TEXT, description TEXT, labelname TEXT, "
            "maingenre TEXT, coverImageUrl TEXT, bannerImageUrl TEXT, demosong TEXT, enabled INTEGER, labelid "
            "INTEGER, genres TEXT, contentTypes TEXT, free INTEGER, shortDescription TEXT, releasedAt TEXT, "
            "coverImageBigUrl TEXT)"));
        // One statement per row, so that a failure names the row that SQLite refused.
        for (const auto& row : rows)
            ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
                database.getDatabase(),
                "insert into products (id, enabled, labelname, labelid, title, maingenre, genres) values " + row))
                << row;
    }

    juce::StringArray warnings (const juce::String& text) const
    {
        return svtest::linesContaining (world.logLinesWith ("criticality=WARNING"), text);
    }

    // As in the fixture above, the world has to outlive the database that keeps its file there.
    svtest::ItemDatabaseTestWorld world;
    ProductInformationDatabase products{world.fileNamed ("pid.db")};
};

// The searches return ids from high to low, so the newest product is the one with the highest id.
// Product 20 is disabled and must not turn up, even when its genre is asked for.
TEST_F (ProductCatalogueTest, idSearchesFindEnabledProductsNewestFirst)
{
    using Ids = std::vector<int>;
    struct Case
    {
        const char* what;
        Ids found, expected;
    };
    // A zero or negative limit finds nothing, although SQLite itself takes a negative LIMIT as no
    // limit. The "%" in "%o" works as a wildcard and so matches both labels. In the genre list
    // "Tech" finds 5 and 9 but not 30, whose text has the word outside a genre element. "bass"
    // must begin a word, which rules out "Subbass".
    const Case cases[] = {
        {"all", products.findAllProducts(), {30, 12, 9, 5}},
        {"label prefix, limit 2", products.findProductsWithLabel ("hou", 2), {12, 9}},
        {"label, no limit", products.findProductsWithLabel ("Houselabel", 0), {}},
        {"label, negative limit", products.findProductsWithLabel ("Houselabel", -1), {}},
        {"label wildcard", products.findProductsWithLabel ("%o", 10), {30, 12, 9, 5}},
        {"genre list", products.findProductsWithGenre ("Tech", 10, true), {9, 5}},
        {"main genre", products.findProductsWithGenre ("Tech", 10, false), {9}},
        {"disabled genre", products.findProductsWithGenre ("Ambient", 10, false), {}},
        {"word start", products.findProducts ("bass", 10), {9, 5}},
        {"title start", products.findProducts ("Ke", 10), {30}},
        {"empty text", products.findProducts ("", 10), {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.found, c.expected) << c.what;

    // The order is random, so the ids are sorted before the comparison; with a limit of 2 just the
    // number can be checked.
    auto random = products.findRandomProducts (10);
    std::sort (random.begin(), random.end());
    EXPECT_EQ (random, Ids ({5, 9, 12, 30}));
    EXPECT_EQ (products.findRandomProducts (2).size(), 2u);
    EXPECT_TRUE (products.findRandomProducts (0).empty());
}

TEST_F (ProductCatalogueTest, randomProductsOfASmallCatalogueAreAllOfThem)
{
    ProductInformationDatabase small (world.fileNamed ("small.db"));
    create (small, {"(1, 1, 'A', 1, 'One', 'House', '')", "(2, 1, 'B', 2, 'Two', 'House', '')",
                    "(3, 0, 'C', 3, 'Three', 'House', '')"});
    // Asks for three although two products are enabled: the result must be shorter, without
    // repeats and without the disabled product.
    auto random = small.findRandomProducts (3);
    std::sort (random.begin(), random.end());
    EXPECT_EQ (random, std::vector<int> ({1, 2}));
}

TEST_F (ProductCatalogueTest, smallLookUpsCountEveryRowButSearchOnlyEnabledOnes)
{
    // Counting and hasProduct include the disabled product 20, unlike the searches.
    EXPECT_EQ (products.getNumProducts(), 5);
    EXPECT_TRUE (products.hasProduct (20));
    EXPECT_FALSE (products.hasProduct (21));
    EXPECT_FALSE (products.hasProduct (-1));
    // The empty entry comes from Keys, whose main genre is NULL. Ambient is absent because its one
    // product is disabled.
    EXPECT_EQ (products.getActiveProductGenres(), juce::StringArray ({"", "House", "Techno"}));

    // The label must match in full but not in case: "houselabel one" gives 77, while the mere
    // beginning "houselabel" further down gives -1 and a warning.
    EXPECT_EQ (products.findLabelId ("houselabel one"), 77);
    EXPECT_EQ (products.findLabelId ("Keys Co"), 88);
    // Has to stand before the failing look-up, which adds the very line searched for here.
    EXPECT_TRUE (warnings ("no label with name").isEmpty());
    EXPECT_EQ (products.findLabelId ("houselabel"), -1);
    const auto missing = warnings ("product info db error no label with name");
    ASSERT_EQ (missing.size(), 1);
    EXPECT_TRUE (missing[0].contains ("additional_data=houselabel")) << missing[0];

    // No result is checked; the call just has to get through on a filled catalogue.
    products.warmCache();
}

TEST_F (ProductCatalogueTest, recordGettersReadOnlyTheColumnsOfProducts)
{
    // A Record can be made for an id that is negative or has no row; the difference shows in the
    // values it returns.
    const ProductInformationDatabase::Record record (products, 5), noProduct (products, -1), unknown (products, 99);
    EXPECT_EQ (record.getIntField ("labelid"), 77);
    EXPECT_EQ (record.getField ("title"), "Bass Lines");
    EXPECT_EQ (record.getField ("demosong"), "");
    EXPECT_EQ (record.getStringListField ("genres"), juce::StringArray ({"House", "Techno"}));
    // The genres of product 30 are not well-formed XML, and this gives an empty list and not a
    // partial one.
    EXPECT_TRUE (ProductInformationDatabase::Record (products, 30).getStringListField ("genres").isEmpty());
    EXPECT_TRUE (record.getStringListField ("contentTypes").isEmpty());

    EXPECT_EQ (noProduct.getIntField ("labelid"), 0);
    EXPECT_EQ (noProduct.getField ("title"), "");
    EXPECT_TRUE (noProduct.getStringListField ("genres").isEmpty());
    EXPECT_EQ (noProduct.getReleasedAtAsTime(), juce::Time (0));
    EXPECT_EQ (unknown.getIntField ("labelid"), 0);
    EXPECT_EQ (unknown.getField ("title"), "");

    // A column name from outside never reaches the SQL.
    const juce::String hostile[] = {"title from products; drop table products; --", "TITLE", "rowid", ""};
    for (const auto& column : hostile)
    {
        // "TITLE" is refused although SQLite ignores case in column names, and "rowid" although
        // SQLite would answer it: a name has to equal one of the known columns exactly.
        EXPECT_EQ (record.getIntField (column), 0) << column;
        EXPECT_EQ (record.getField (column), "") << column;
        EXPECT_TRUE (record.getStringListField (column).isEmpty()) << column;
    }
    // Four names times three getters make 12 warnings, one for each refused call.
    EXPECT_EQ (warnings ("product info db: unknown column").size(), 12);
    // The table still has its five rows, so the "drop table" in the first name was not run.
    EXPECT_EQ (products.getNumProducts(), 5);
}

TEST_F (ProductCatalogueTest, aSingleLabelOrGenreTagDecidesAloneOtherwiseTheText)
{
    // The tag manager is given this object, so it is declared first and destroyed last.
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    // Adds a tag under the given parent and returns its new random id, which can serve as the
    // parent of the next one. That allows the nested calls below, where the inner call creates the
    // category first.
    auto addTag = [&tags] (const juce::String& name, const juce::Uuid& parent)
    {
        const juce::Uuid id;
        tags.addTagToMemoryCache ({id, parent, name, juce::Colours::orange, true}, false);
        return id;
    };
    const auto system = addTag ("System", CommonTag::rootTagId);
    const auto label = addTag ("Houselabel One", addTag ("Labels", system));
    const auto genre = addTag ("Techno", addTag ("Genres", system));
    const auto other = addTag ("Kick", addTag ("Instruments", system));
    // The searches below depend on the category name, so this makes sure the small tag tree is
    // understood as intended.
    ASSERT_TRUE (tags.getCategoryName (label).equalsIgnoreCase ("labels")) << tags.getCategoryName (label);

    auto query = [&tags] (std::vector<juce::Uuid> selected, const juce::String& text)
    {
        svsdk::SearchQuery q (tags);
        for (const auto& tag : selected)
            q.setTag (tag, TagState::selected, true);
        q.set (svsdk::SearchQuery::Ids::string, text);
        return q;
    };
    using Ids = std::vector<int>;
    // The single label tag decides, so the products of label 77 come back although the text "keys"
    // matches none of them.
    EXPECT_EQ (products.findProducts (tags, query ({label}, "keys"), 10), Ids ({12, 9, 5}));
    // A genre tag compares the main genre: product 5 lists Techno too, but its main genre is
    // House.
    EXPECT_EQ (products.findProducts (tags, query ({genre}, "keys"), 10), Ids ({9}));
    // A tag from another category does not count, and the text "keys" finds product 30.
    EXPECT_EQ (products.findProducts (tags, query ({other}, "keys"), 10), Ids ({30}));
    // With two tags neither decides, so the text is used: "bass" gives 9 and 5, where the label
    // alone would have added 12.
    EXPECT_EQ (products.findProducts (tags, query ({label, genre}, "bass"), 10), Ids ({9, 5}));
    EXPECT_EQ (products.findProducts (tags, query ({}, "bass"), 1), Ids ({9}));
    EXPECT_TRUE (products.findProducts (tags, query ({}, ""), 10).empty());
}

TEST_F (ProductCatalogueTest, listenersAreCalledNewestFirstUntilRemoved)
{
    // Writes its number into the shared list, so that one list shows who was called and in what
    // order.
    struct Recorder : ProductInformationDatabase::Listener
    {
        Recorder (std::vector<int>& c, int n) : calls (c), number (n) {}
        void productDatabaseUpdated() override { calls.push_back (number); }
        std::vector<int>& calls;
        int number;
    };
    std::vector<int> calls;
    Recorder first (calls, 1), second (calls, 2);
    products.addListener (&first);
    products.addListener (&second);
    products.notifyListeners();
    products.removeListener (&second);
    products.notifyListeners();
    // The first round gives 2 then 1, as the listener added last is called first. After the
    // removal of the second, another 1 follows.
    EXPECT_EQ (calls, std::vector<int> ({2, 1, 1}));
}

// Uses a world of its own in place of the fixture, since the fixture would create the table that
// has to be absent here.
TEST (ProductInformationDatabase, withoutAProductsTableEveryAnswerIsEmptyAfterOneWarning)
{
    svtest::ItemDatabaseTestWorld world;
    ProductInformationDatabase products{world.fileNamed ("pid_local.db")};
    // Checked before any query is made, so this one warning comes from opening the database.
    EXPECT_EQ (svtest::linesContaining (world.logLinesWith ("criticality=WARNING"), "product info db error").size(), 1);
    EXPECT_TRUE (world.logLinesWith ("criticality=ERROR").isEmpty());

    EXPECT_EQ (products.getNumProducts(), 0);
    EXPECT_TRUE (products.findAllProducts().empty());
    EXPECT_TRUE (products.findProducts ("bass", 10).empty());
    EXPECT_TRUE (products.getActiveProductGenres().isEmpty());
    EXPECT_FALSE (products.hasProduct (5));
    EXPECT_EQ (ProductInformationDatabase::Record (products, 5).getIntField ("labelid"), 0);
    EXPECT_TRUE (ProductInformationDatabase::Record (products, 5).getStringListField ("genres").isEmpty());
}
} // namespace
