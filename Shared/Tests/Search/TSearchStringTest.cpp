/*
 * Compiles query text into an expression tree and checks which items that tree accepts. Most tests
 * are tables of queries and expected file names: expectCases passes each query to matchingFiles,
 * which compiles it for the world's library and asks the tree about every file in turn. Other
 * tests look at the steps around this, such as splitting text into tokens, telling tag ids from
 * tag names and finding files by fingerprint. The rest use items or searches that lack something,
 * such as compact copies, invalid handles or a search without a database, and texts of extreme
 * size.
 */
#include "Search/TSearchString.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/CloudItemLite.h"
#include "Databases/Caches/AncestorOnlineCache.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Search/TSearchStringNodes.h"
#include "SearchTestLibrary.h"

#include <gtest/gtest.h>

namespace
{
// No file in the library has this name, so a query that fails to compile stays distinct from one
// that compiles and matches nothing, which gives an empty list.
const juce::String compileFailed{"<compile failed>"};

struct QueryCase
{
    juce::String query;
    juce::StringArray expected; // the matching files' names in any order, or compileFailed
};

// Sorting makes the order of the files irrelevant, while a name that appears twice still shows.
// One joined text also lets a failed check print both lists in full.
juce::String describe (const juce::StringArray& names)
{
    auto sorted = names;
    sorted.sort (false);
    return sorted.joinIntoString (", ");
}
} // namespace

class TSearchStringTest : public ::testing::Test
{
protected:
    /** The names of the library files the query matches; compileFailed when it does not
        compile (and then there must be no expression). */
    juce::StringArray matchingFiles (const juce::String& query, ProductInformationDatabase* products = nullptr)
    {
        TSearchString search (world.tags, products);
        search.setQueryText (query);
        // A failed compile must also leave a null expression, which is checked here for every
        // malformed query in the tables.
        if (! search.compileSearchString (nullptr, world.library.get()))
        {
            EXPECT_EQ (search.getExpression(), nullptr) << query;
            return {compileFailed};
        }
        juce::StringArray names;
        // The tree is asked straight after compiling, with no preloading, so tag terms are
        // answered from each item itself.
        for (const auto& item : world.allFiles())
            if (search.getExpression()->matches (item))
                names.add (item.getFileName());
        return names;
    }

    // Without a product database the release: key falls back to a file-name term, so only the
    // release test passes one.
    void expectCases (const std::vector<QueryCase>& cases, ProductInformationDatabase* products = nullptr)
    {
        for (const auto& c : cases)
            EXPECT_EQ (describe (matchingFiles (c.query, products)), describe (c.expected)) << "query: " << c.query;
    }

    svtest::SearchTestLibrary world;
    // The ten files that world is expected to hold, for queries that match everything. A file
    // added to the library must be added here too.
    const juce::StringArray allFiles{"kick1.wav",  "kick2.wav",      "kick3.wav",      "foo:bar.wav", "snare1.wav",
                                     "snare2.wav", "Snare Roll.WAV", "rockn roll.aif", "fill 1.wav",  "loop.wav"};
};

// AND and OR have the same rank, and whatever follows an operator is its right-hand side. The
// usual precedence would read "snare AND roll OR kick1" as (snare AND roll) OR kick1 and find
// kick1.wav as well; here only Snare Roll.WAV is found.
TEST_F (TSearchStringTest, wordsOperatorsAndParenthesesGroupToTheRightWithoutPrecedence)
{
    // NOT takes in the whole rest of the query too, so "NOT kick AND 1" leaves out just the one
    // name that contains both words.
    auto allBut = [this] (const juce::String& name)
    {
        auto names = allFiles;
        names.removeString (name);
        return names;
    };

    expectCases ({
        {"kick", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"KICK 2", {"kick2.wav"}},
        {"kick AND 2", {"kick2.wav"}},
        {"kick and 2", {}}, // lower-case "and" is a word no name contains
        {"kick AND bpm:120", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"snare AND roll OR kick1", {"Snare Roll.WAV"}},      // snare AND (roll OR kick1)
        {"kick1 OR kick2 AND 2", {"kick1.wav", "kick2.wav"}}, // kick1 OR (kick2 AND 2)
        {"(kick1 OR kick2) AND 2", {"kick2.wav"}},
        {"NOT kick AND 1", allBut ("kick1.wav")}, // NOT (kick AND 1)
        {"NOT kick 1", allBut ("kick1.wav")},
        {"(NOT kick) AND 1", {"snare1.wav", "fill 1.wav"}},
        {"kick AND (snare OR 3)", {"kick3.wav"}},
        {"\"AND\" kick", {compileFailed}}, // a quoted operator is still the operator
    });
}

TEST_F (TSearchStringTest, malformedQueriesLeaveNoExpression)
{
    // One character more than the longest pattern accepted. The last test of this file shows that
    // 1,000 still compile.
    const juce::String longPattern = "regex:" + juce::String::repeatedString ("a", 1001);
    // Plain words may stand side by side, but a key-value term, a NOT or a bracket needs an
    // operator before it. Empty brackets, unbalanced brackets and operators without an operand
    // fail as well, and so does a pattern that is not a valid regular expression.
    expectCases ({
        {"", {compileFailed}},
        {"   ", {compileFailed}},
        {"()", {compileFailed}},
        {"(kick OR snare", {compileFailed}},
        {"kick OR snare)", {compileFailed}},
        {")(", {compileFailed}},
        {"AND", {compileFailed}},
        {"kick AND", {compileFailed}},
        {"NOT", {compileFailed}},
        {"kick bpm:120", {compileFailed}}, // no AND next to a key-value term
        {"kick NOT snare", {compileFailed}},
        {"kick (snare OR hat)", {compileFailed}},
        {"kick(snare)", {compileFailed}},
        {"folder:\"drum fills\"", {compileFailed}}, // key and value become two tokens
        {"regex:[", {compileFailed}},
        {"regex:(a", {compileFailed}},
        {longPattern, {compileFailed}},
    });

    // A compile failure after a success discards the earlier tree.
    TSearchString search (world.tags, nullptr);
    search.setQueryText ("kick");
    ASSERT_TRUE (search.compileSearchString (nullptr, nullptr));
    // The same object is compiled twice on purpose. If the tree for "kick" survived the failure, a
    // caller could go on matching with a query that is no longer set.
    search.setQueryText ("kick)");
    EXPECT_FALSE (search.compileSearchString (nullptr, nullptr));
    EXPECT_EQ (search.getExpression(), nullptr);
}

TEST_F (TSearchStringTest, quotesAndEscapesShapeTheTokens)
{
    // Used just for splitting text, which needs no compile.
    TSearchString search (world.tags, nullptr);
    // An opening quote starts a new token, but a closing one does not end it: in tag:"a b"c the
    // text after the quotes joins on and gives "a bc". Either kind of quote closes a quoted part,
    // so in "rock'n roll" the n follows directly on "rock", and the space is then outside the
    // quotes and splits the text.
    const std::vector<std::pair<juce::String, juce::StringArray>> cases{
        {"\"folder:drum fills\"", {"folder:drum fills"}},
        {"folder:\"drum fills\"", {"folder:", "drum fills"}},
        {"\"rock'n roll\"", {"rockn", "roll"}}, // the single quote closes the double-quoted part
        {"a\"\"b", {"a", "b"}},                 // an opening quote ends the token before it
        {"\"\" kick", {"kick"}},
        {"kick(snare)", {"kick", "(", "snare", ")"}},
        {"\"unclosed (quote", {"unclosed (quote"}},
        {"fill\\ 1", {"fill 1"}},
        {"\\(kick\\)", {"(kick)"}},
        {"a\\\"b", {"a\"b"}},
        {"kick\\", {"kick"}}, // a trailing backslash ends the text
        {"tag:\"a b\"c", {"tag:", "a bc"}},
    };
    for (const auto& [text, tokens] : cases)
        EXPECT_EQ (search.getTokensForShunting (text), tokens) << text;

    // An escaped space makes one term that must occur in the name as it stands. "kick 1" with the
    // space occurs in no name, whereas the two separate words in "KICK 2" of the earlier test do
    // find kick2.wav.
    expectCases ({
        {"\"folder:drum fills\"", {"fill 1.wav"}},
        {"\"rock'n roll\"", {"rockn roll.aif"}},
        {"fill\\ 1", {"fill 1.wav"}},
        {"kick\\ 1", {}},
    });
}

TEST_F (TSearchStringTest, everyKeyMatchesItsFieldOfTheItem)
{
    // This form has 32 digits and no dashes. The snare row further down uses the dashed form in
    // upper case, so both spellings are covered.
    auto uuidWithoutDashes = world.kick.toString();
    // Ranges for bpm and recent work in either order. Values that cannot be read as numbers, such
    // as bpm:abc and flags:x, match every file, and an unknown word after downloaded: acts like
    // yes, but after online: it matches nothing. A regex must cover the whole name and respects
    // case. The four backslashes in the source are two in the query and one in the pattern, which
    // gives snare\d\.wav. multipletags: needs two tags of the family, so Drums finds kick3.wav
    // alone, which has both Kick and Snare.
    expectCases ({
        {"bpm:120", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"bpm:140-120", {"kick1.wav", "kick2.wav", "kick3.wav", "Snare Roll.WAV"}},
        {"bpm:-5", {"foo:bar.wav", "snare1.wav", "snare2.wav", "fill 1.wav", "loop.wav"}},
        {"bpm:0", allFiles},
        {"bpm:-", allFiles},
        {"bpm:abc", allFiles},
        {"recent:3", {"kick1.wav", "kick3.wav"}},
        {"recent:3-10", {"kick2.wav"}},
        {"recent:10-3", {"kick2.wav"}},
        {"recent:5-5", {}},
        {"recent:0", {"kick3.wav"}},
        {"recent:1", {"kick3.wav"}},
        {"downloaded:yes",
         {"kick1.wav", "kick2.wav", "foo:bar.wav", "snare1.wav", "snare2.wav", "fill 1.wav", "loop.wav"}},
        {"downloaded:maybe",
         {"kick1.wav", "kick2.wav", "foo:bar.wav", "snare1.wav", "snare2.wav", "fill 1.wav", "loop.wav"}},
        {"downloaded:ERROR", {"kick3.wav"}},
        {"downloaded:no", {"Snare Roll.WAV"}},
        {"downloaded:Downloading", {"rockn roll.aif"}},
        {"online:yes", allFiles},
        {"online:no", {}},
        {"online:maybe", {}},
        {"flags:64", {"Snare Roll.WAV"}},
        {"flags:256", {"loop.wav"}},
        {TSearchString::withAllFlags ("Snare OR loop", 1ull << CloudItemFlags::USER_CONTENT), {"loop.wav"}},
        {"flags:0", allFiles},
        {"flags:x", allFiles},
        {"regex:kick", {}},
        {"regex:kick.*", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"regex:KICK.*", {}},
        {"REGEX:snare\\\\d\\\\.wav", {"snare1.wav", "snare2.wav"}}, // a backslash reaches the pattern escaped
        {"extension:WAV",
         {"kick1.wav", "kick2.wav", "kick3.wav", "foo:bar.wav", "snare1.wav", "snare2.wav", "Snare Roll.WAV",
          "fill 1.wav", "loop.wav"}},
        {"extension:.wav", {}},
        {"extension:aif", {"rockn roll.aif"}},
        {"all:yes", allFiles},
        {"all:no", {}},
        {"folder:kicks", {"kick1.wav", "kick2.wav", "kick3.wav", "foo:bar.wav"}},
        {"folder:DRUMS/snares", {"snare1.wav", "snare2.wav", "Snare Roll.WAV", "rockn roll.aif"}},
        {"sha:abc123", {"kick1.wav", "snare1.wav"}}, // exact, case-sensitive
        {"sha:ABC123", {"kick2.wav"}},
        {"sha:abc", {}},
        {"tag:Drums", {"kick1.wav", "kick2.wav", "kick3.wav", "snare1.wav", "snare2.wav"}},
        {"tag:kick", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"tag:" + uuidWithoutDashes, {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"tag:" + world.snare.toDashedString().toUpperCase(), {"kick3.wav", "snare1.wav", "snare2.wav"}},
        {"tag:No Such Tag", {compileFailed}},
        {"\"tag:No Such Tag\"", {}},
        {"tag:Instruments AND NOT tag:Drums", {"loop.wav"}},
        {"exacttag:Drums", {}}, // the tag alone, not its descendants
        {"exacttag:Kick", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"multipletags:Drums", {"kick3.wav"}},
        {"multipletags:Genres", {}},
        {"foo:bar", {"foo:bar.wav"}}, // an unknown key is part of a file-name term
    });

    // The first table saw every file online. Marking the user's root as offline moves loop.wav to
    // the other side and leaves the remaining nine as they were.
    world.library->getAncestorOnlineCache().setOnlineStatus (world.fixture.userRoot, false);
    auto allButLoop = allFiles;
    allButLoop.removeString ("loop.wav");
    expectCases ({{"online:no", {"loop.wav"}}, {"online:yes", allButLoop}});
}

TEST_F (TSearchStringTest, filesWithAFingerprintAreFoundByItsExactText)
{
    // Collects the names from the lookup in the database, which is separate from the sha: term of
    // a query. Case counts here as well: abc123 and ABC123 are different fingerprints.
    const auto names = [this] (const juce::String& sha)
    {
        juce::StringArray found;
        for (const auto& item : world.library->findAllItemsWithSHA (sha))
            found.add (item.getFileName());
        return describe (found);
    };
    EXPECT_EQ (names ("abc123"), "kick1.wav, snare1.wav") << "the folder with the same fingerprint is left out";
    EXPECT_EQ (names ("ABC123"), "kick2.wav");
    // The quotes are part of the text being looked up. Pasted into the SQL they would make the
    // condition true for other rows, so an empty result shows that the text is treated as data.
    EXPECT_EQ (names ("abc123' OR '1'='1"), "");

    std::unique_ptr<LocalSampleDatabase> withoutFingerprints;
    ASSERT_TRUE (LocalSampleDatabase::create (withoutFingerprints, juce::File(), false).wasOk());
    EXPECT_TRUE (withoutFingerprints->findAllItemsWithSHA ("abc123").empty());
}

TEST_F (TSearchStringTest, tagReferencesAreUuidTextOnlyInTheirTwoExactForms)
{
    // An id is either 32 hex digits or the same digits with dashes after the 8th, 12th, 16th and
    // 20th. Upper and lower case may be mixed. Text in another form, such as an id in braces, is
    // not taken as an id.
    const std::vector<std::pair<juce::String, bool>> cases{
        {"0123456789abcdef0123456789ABCDEF", true},
        {"01234567-89ab-cdef-0123-456789abcdef", true},
        {"01234567-89ab-cdef-0123-456789abcde", false},  // 31 digits
        {"0123456789ab-cdef-0123-456789abcdef", false},  // three dashes
        {"012345678-9ab-cdef-0123-456789abcdef", false}, // a dash out of place
        {"0123456789abcdef0123456789abcdeg", false},
        {"{0123456789abcdef0123456789abcdef}", false},
        {"Kick", false},
    };
    for (const auto& [text, isUuid] : cases)
        EXPECT_EQ (SearchTagReference::isUuidText (text), isUuid) << text;

    // Names are found without regard to case. An unknown name gives the invalid id and not an
    // error, so callers have to compare with it.
    EXPECT_EQ (SearchTagReference::resolve (world.tags, "kICK"), world.kick);
    EXPECT_EQ (SearchTagReference::resolve (world.tags, "Nothing"), CommonTag::invalidTagId);
    EXPECT_EQ (SearchTagReference::resolve (world.tags, world.kick.toString()), world.kick);
}

TEST_F (TSearchStringTest, aCompactCopyAnswersOnlyTagAllAndOperatorTerms)
{
    // The copy brings the item's tags along, which is what lets tag: terms answer without the
    // database.
    CloudItemLite kickCopy (world.fileNamed ("kick1.wav"));
    ASSERT_EQ (kickCopy.tags, std::vector<juce::Uuid> ({world.kick}));

    // Terms that the copy cannot answer say false, and a NOT turns that into true: "NOT kick"
    // accepts the copy of kick1.wav, and "NOT flags:0" holds although flags:0 matches every
    // library file. A result for a compact copy can therefore differ from that for the item
    // itself.
    const std::vector<std::pair<juce::String, bool>> cases{
        {"tag:Kick", true},       {"tag:Drums", true},
        {"tag:Snare", false},     {"kick", false},
        {"NOT kick", true},       {"all:yes", true},
        {"all:no", false},        {"tag:Drums AND all:yes", true},
        {"bpm:120", false},       {"tag:Snare OR NOT flags:0", true},
        {"exacttag:Kick", false},
    };
    for (const auto& [query, expected] : cases)
    {
        TSearchString search (world.tags, nullptr);
        search.setQueryText (query);
        ASSERT_TRUE (search.compileSearchString (nullptr, world.library.get())) << query;
        EXPECT_EQ (search.getExpression()->matches (kickCopy), expected) << query;
    }
}

TEST_F (TSearchStringTest, anInvalidHandleMatchesOnlyWhatAnEmptyItemWould)
{
    // The handle acts like an item with no name, no tags and no flags. It is not an error to ask
    // about it: "regex:.*" accepts the empty name, and it counts as online but not downloaded.
    const std::vector<std::pair<juce::String, bool>> cases{
        {"kick", false},           {"tag:Kick", false},  {"multipletags:Drums", false}, {"downloaded:no", true},
        {"downloaded:yes", false}, {"online:yes", true}, {"online:no", false},          {"flags:0", true},
        {"folder:drums", false},   {"regex:.*", true},
    };
    for (const auto& [query, expected] : cases)
    {
        TSearchString search (world.tags, nullptr);
        search.setQueryText (query);
        ASSERT_TRUE (search.compileSearchString (nullptr, world.library.get())) << query;
        EXPECT_EQ (search.getExpression()->matches (CloudItem()), expected) << query;
    }
}

TEST_F (TSearchStringTest, termsThatNeedWhatIsMissingWarnAndFallBack)
{
    expectCases ({{"release:1-2", {}}}); // no product database: a file-name term
    {
        // Compiled without a database, both terms still compile but match nothing. kick1.wav is a
        // telling choice, as with the library it matches both queries.
        TSearchString search (world.tags, nullptr);
        for (const auto& query : {"exacttag:Kick", "sha:abc123"})
        {
            search.setQueryText (query);
            ASSERT_TRUE (search.compileSearchString (nullptr, nullptr)) << query;
            EXPECT_FALSE (search.getExpression()->matches (world.fileNamed ("kick1.wav"))) << query;
        }
    }

    // A snapshot of the log after the three queries above. The check for the bpm message has to
    // read the log again, because its query runs later.
    const auto log = world.fixture.environment.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("release date used in a search but no product database is available"));
    EXPECT_TRUE (log.contains ("exacttag: query was used in a context where it was not permitted"));
    EXPECT_TRUE (log.contains ("sha: query was used in a context where it was not permitted"));
    // The unreadable number is reported in the log, yet the term still matches all files, so the
    // result alone would not reveal the mistake.
    EXPECT_EQ (describe (matchingFiles ("bpm:abc")), describe (allFiles));
    EXPECT_TRUE (world.fixture.environment.readCoreLog().joinIntoString ("\n").contains ("error in bpm search"));
}

TEST_F (TSearchStringTest, releaseMatchesStoreItemsOfProductsReleasedInTheRange)
{
    const auto file = world.fixture.fileNamed ("pid.db");
    ProductInformationDatabase products (file);
    {
        // A separate connection creates the table in the file that products refers to. The block
        // closes it before the first record is read.
        SqliteDB writer;
        ASSERT_TRUE (writer.open (file, 1, SqliteDB::defaultMessage).wasOk());
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (writer, "create table products (id INTEGER UNIQUE, "
                                                                 "releasedAt TEXT)"));
        // Product 7 has a release date and product 8 an empty one.
        ASSERT_TRUE (svtest::ItemDatabaseTestWorld::run (
            writer, "insert into products values (7, '2021-06-15T10:20:30Z'), (8, '')"));
    }
    // JUCE counts months from 0, so 5 is June. Dividing by 1000 turns milliseconds into seconds,
    // the unit in which release: takes its numbers.
    const auto released = juce::Time (2021, 5, 15, 10, 20, 30, 0, true).toMilliseconds() / 1000;
    EXPECT_EQ (ProductInformationDatabase::Record (products, 7).getReleasedAtAsTime().toMilliseconds() / 1000,
               released);

    // Every library file except loop.wav, which lies outside the product's folders.
    const juce::StringArray drumsFiles{"kick1.wav",  "kick2.wav",      "kick3.wav",      "foo:bar.wav", "snare1.wav",
                                       "snare2.wav", "Snare Roll.WAV", "rockn roll.aif", "fill 1.wav"};
    const auto range = [] (juce::int64 from, juce::int64 to)
    { return "release:" + juce::String (from) + "-" + juce::String (to); };
    // The range includes both ends: released to released finds the files, while starting one
    // second later finds none. Unlike bpm:140-120, a range given in reverse stays empty.
    expectCases (
        {
            {range (released, released), drumsFiles}, // both ends included
            {range (released - 100, released + 100), drumsFiles},
            {range (released + 1, released + 100), {}},
            {range (released + 100, released - 100), {}}, // no swap
            {"release:" + juce::String (released), {}},   // one number: time 0 only
        },
        &products);

    // The user's own files never match, whatever their folder says.
    TSearchString search (world.tags, &products);
    // This range would include the product's date, so a rejected file cannot be put down to the
    // date.
    search.setQueryText (range (0, released));
    ASSERT_TRUE (search.compileSearchString (nullptr, world.library.get()));
    // A query with a single term has that term's node as its root, which makes the node's own
    // state open to inspection.
    auto* node = dynamic_cast<TSearchString::SearchReleaseDate*> (search.getExpression());
    ASSERT_NE (node, nullptr);
    // This call has to come before the check of matchedFolders, because asking about kick1.wav is
    // what adds its folder. The set holds that one folder, as no other file has been asked about
    // yet.
    EXPECT_TRUE (node->matches (world.fileNamed ("kick1.wav")));
    EXPECT_EQ (node->matchedFolders, std::set<juce::Uuid> ({world.fixture.kicks}));
    EXPECT_FALSE (node->matches (world.fileNamed ("loop.wav")));
}

TEST_F (TSearchStringTest, hostileTextNeverCrashes)
{
    // Long runs of words, deep nesting, chains of operators, nothing but escapes, one huge word,
    // and characters of several bytes with an unclosed quote. The brackets enclose nothing and the
    // NOTs have no operand, so some of these fail to compile, which is acceptable here.
    const std::vector<juce::String> texts{
        juce::String::repeatedString ("kick ", 2000),
        juce::String::repeatedString ("(", 5000) + juce::String::repeatedString (")", 5000),
        juce::String::repeatedString ("NOT ", 2500),
        juce::String::repeatedString ("\\", 10000),
        juce::String::repeatedString ("x", 10000),
        juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac \xf0\x9f\x8e\xb9 \"")),
    };
    // The returned names are not compared. The point is that the call comes back, and that a
    // failed compile leaves no expression.
    for (const auto& text : texts)
        matchingFiles (text);

    // A short pattern whose automaton the library refuses to build fails the compile instead
    // of ending the thread.
    EXPECT_EQ (matchingFiles ("regex:((a{100}){100}){100}"), juce::StringArray (compileFailed));
    // 500 times two characters is exactly the limit, and the "regex:" in front is not counted.
    // Only the compile is checked here, not which files match.
    EXPECT_NE (matchingFiles ("regex:" + juce::String::repeatedString ("k?", 500)), juce::StringArray (compileFailed))
        << "1,000 characters are still accepted";
}
