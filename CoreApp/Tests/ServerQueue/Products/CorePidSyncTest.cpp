/*
 * Runs the product database sync against a scripted cloud client and real files, then judges it by
 * what it leaves behind: the timestamp and hash files, the broadcast topics, and the rows seen
 * through a second database connection. A full update compares checksums, downloads the catalogue
 * if needed and removes rows the catalogue lacks; the paged changes are applied after it. The
 * server time is stored only when the update went through, so the tests for failures mainly check
 * that this time stays and that the work is repeated. Server time is passed in as a number, which
 * lets a test move the clock by adding seconds.
 */
#include "ServerQueue/Products/CorePidSync.h"

#include "PidSyncFakes.h"

#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace svtest;

namespace
{
// Seconds, unlike the missing-products file, which holds milliseconds of the machine's own clock.
constexpr juce::int64 serverTime = 1'700'000'000;
// Mixed case on purpose: a sync that changed the case before storing the checksum would fail the
// comparison with the hash file.
const juce::String validMd5 = "0123456789abcdef0123456789ABCDEF";

/** Whether the recorder took a line containing the text (the lines are taken). */
bool logged (const RecordingCoreLogger& logger, const juce::String& text)
{
    for (const auto& line : logger.takeLines())
        if (line.contains (text))
            return true;
    return false;
}

/** A value of one column of one row, as text; "NULL" for NULL, "none" without a row. */
juce::String cell (const ProductInformationDatabase& database, int id, const juce::String& column)
{
    // A column name cannot be a bound parameter, so it is joined into the statement; pass only
    // fixed names from the tests. The first result column tells NULL from an empty text, which the
    // second alone would not.
    SqlScopedStatement statement (database.getDatabase(),
                                  "select " + column + " is null, " + column + " from products where id = ?");
    statement->bind (1, id);
    // A step can succeed and still be done, which means that no row has this id.
    if (! statement->step() || statement->isDone())
        return "none";
    return statement->getColumnInt (0) != 0 ? "NULL" : statement->getColumnString (1);
}

/** One column of every row of a statement run on the management connection. */
juce::StringArray columnOf (const ProductInformationDatabase& database, const juce::String& sql, int column)
{
    juce::StringArray values;
    const auto result = database.getDatabase().execOnMgmntConnection (sql,
                                                                      [&] (int, char** row, char**)
                                                                      {
                                                                          // A NULL value arrives as a null pointer, which
                                                                          // juce::String turns into an empty text, so this
                                                                          // helper cannot tell the two apart; cell() can.
                                                                          values.add (row[column]);
                                                                          return true;
                                                                      });
    // This does not stop the test: after a failed statement the caller goes on with the rows
    // collected so far.
    EXPECT_TRUE (result.wasOk()) << sql;
    return values;
}

// Gives each test its own environment, scripted client and recorders. Members are built in this
// order and destroyed in reverse, so the environment exists before XDG_CACHE_HOME is changed and
// outlives everything that is declared after it.
class CorePidSyncTest : public ::testing::Test
{
protected:
    SharedTestEnvironment environment;
    ScopedEnvironmentVariable cacheHome{"XDG_CACHE_HOME", {}};
    RecordingCoreLogger logger;
    ScriptedProductApi api;
    RecordingBus bus;

    // The stop question handed to sync(): no stop is wanted. A test of an interrupted sync passes
    // its own function that returns true.
    std::function<bool()> never = [] { return false; };

    // Selection 3 makes the sync use the pid_local files, the names which removePidFiles() and the
    // schema test rely on.
    void SetUp() override { Sv::getAppOptions().setOption (Sv::optionServerSelection, 3); }

    // The checksum is a fixed text and not computed from the zip. Serving another catalogue
    // therefore looks unchanged to a sync that has already stored this hash.
    void serveCatalogue (const juce::StringArray& products)
    {
        api.zip = gzip (catalogueXml (products));
        api.md5 = validMd5;
    }

    /** A row that only a successful full update may delete. */
    /** A fresh machine for the next case of a table. */
    static void removePidFiles()
    {
        // The pattern covers the database, hash, timestamp and missing-products files together.
        // Call it while no CorePidSync or reader is alive, as the loops do at the top of each
        // pass, since both work on these files.
        for (const auto& file : Sv::getSvFilesLocation().findChildFiles (juce::File::findFiles, false, "pid_local*"))
            file.deleteFile();
    }

    // Writes the row through the sync's own import. Tests choose an id that the catalogue lacks or
    // marks as deleted, so its presence afterwards shows whether the full update reached its
    // clean-up.
    static void seedRow (CorePidSync& sync, int id)
    {
        sync.importProduct (*juce::parseXML (productXml ({{"id", juce::String (id)}, {"title", "seed"}})));
    }

    // Opens a connection separate from the one in the sync, so a test sees what has reached the
    // file and not what the sync still holds.
    std::unique_ptr<ProductInformationDatabase> openedDatabase (const CorePidSync& sync)
    {
        return std::make_unique<ProductInformationDatabase> (sync.getDatabaseFile());
    }
};
} // namespace

// Builds a database with nine columns by hand, lets the CorePidSync constructor upgrade it, and
// checks that the eight further columns are there and the old row survives.
TEST_F (CorePidSyncTest, TheSchemaHasTheSeventeenColumnsAndBothIndexesAndOlderFilesGainTheAddedColumns)
{
    // This must be the path that selection 3 leads to; otherwise the sync would create a new file
    // and the upgrade would go untested.
    const auto file = Sv::getSvFilesLocation().getChildFile ("pid_local.db");
    {
        // A file of an older version: the nine first columns only, with one row.
        SqliteDB old;
        ASSERT_TRUE (old.open (file, 1, SqliteDB::noMessage).wasOk());
        ASSERT_TRUE (old.execOnMgmntConnection (
                            "CREATE TABLE PRODUCTS (title TEXT, id INTEGER, techspec TEXT, description TEXT, "
                            "labelname TEXT, maingenre TEXT, coverImageUrl TEXT, bannerImageUrl TEXT, demosong TEXT, "
                            "UNIQUE (id)); INSERT INTO PRODUCTS (id, title) VALUES (7, 'Old')")
                         .wasOk());
    }

    // The old connection was closed by the end of its block, so the sync opens the file without a
    // second user. No sync() call is needed: construction alone upgrades the table.
    CorePidSync sync (api, bus);
    const auto reader = openedDatabase (sync);
    // Column 1 of a table_info row is the column's name.
    const auto columns = columnOf (*reader, "PRAGMA table_info(PRODUCTS)", 1);
    // The order matters here: SQLite appends added columns, so the nine old ones come first and
    // "enabled" begins the eight new ones, 17 in total.
    EXPECT_EQ (columns.joinIntoString (","),
               "title,id,techspec,description,labelname,maingenre,coverImageUrl,bannerImageUrl,demosong,enabled,"
               "labelid,genres,contentTypes,free,shortDescription,releasedAt,coverImageBigUrl");

    // SQLite also lists the automatic index behind UNIQUE (id), so the test looks for the two
    // names instead of comparing the whole list.
    const auto indexes = columnOf (*reader, "SELECT name FROM sqlite_master WHERE type = 'index'", 0);
    EXPECT_TRUE (indexes.contains ("PRODUCTS_idx_id")) << indexes.joinIntoString (",");
    EXPECT_TRUE (indexes.contains ("PRODUCTS_idx_maingenre_enabled")) << indexes.joinIntoString (",");

    EXPECT_EQ (cell (*reader, 7, "title"), "Old");
    // Upgrading leaves the added columns NULL in existing rows. An import stores a value instead,
    // such as -1 for a product without a label.
    for (const auto* added : {"enabled", "labelid", "genres", "free", "coverImageBigUrl"})
        EXPECT_EQ (cell (*reader, 7, added), "NULL") << added;
}

TEST_F (CorePidSyncTest, ServerSelectionChoosesTheFileFamily)
{
    const std::pair<int, const char*> cases[] = {{0, "pid"}, {1, "pid_staging"}, {2, "pid_dev"}, {3, "pid_local"}};
    for (const auto& [selection, base] : cases)
    {
        // Set before the sync is built, because the constructor already creates the files: without
        // any sync() call the database exists and the timestamp file holds "0".
        Sv::getAppOptions().setOption (Sv::optionServerSelection, selection);
        CorePidSync sync (api, bus);
        const auto folder = Sv::getSvFilesLocation();
        EXPECT_EQ (sync.getDatabaseFile(), folder.getChildFile (juce::String (base) + ".db"));
        EXPECT_EQ (sync.getHashFile(), folder.getChildFile (juce::String (base) + ".hash"));
        EXPECT_EQ (sync.getMissingProductsFile(),
                   folder.getChildFile (juce::String (base) + "_missing_products_resync.dat"));
        EXPECT_EQ (sync.getTimestampFile().getFileName(), juce::String (base) + "_sync_timestamp.dat");
        EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), "0") << base;
        EXPECT_TRUE (sync.getDatabaseFile().existsAsFile()) << base;
    }
}

// Follows one complete first run: timestamp "0" leads to the full file, then to the paged changes,
// and the changes win over the full file for the same id.
TEST_F (CorePidSyncTest, FreshMachineImportsTheFullFileThenTheLastWeeksChanges)
{
    serveCatalogue ({productXml ({{"id", "1"}, {"title", "Bass One"}}), productXml ({{"id", "2"}, {"title", "Two"}})});
    // Product 1 is in the full file and deleted here, product 2 is renamed. Applied in the wrong
    // order, the full file would bring back product 1 and the title "Two". The upper-case "TRUE"
    // also counts as deleted.
    api.changedProducts = {productXml ({{"id", "2"}, {"title", "Two, renamed"}}),
                           productXml ({{"id", "1"}, {"deleted", "TRUE"}})};

    CorePidSync sync (api, bus);
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), "0");
    sync.sync (serverTime, never);

    EXPECT_EQ (api.zipRequests, 1);
    // After a full update the changes are asked from 7 x 86400 = 604800 seconds back, here from
    // 1699395200, as the full file may be older than the server's newest changes.
    ASSERT_EQ (api.pagedSince, std::vector<juce::int64>{serverTime - 604800});
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime));
    EXPECT_EQ (sync.getHashFile().loadFileAsString(), validMd5) << "stored exactly as received";
    EXPECT_EQ (bus.getTopics(), juce::StringArray{"productDatabase"});

    const auto reader = openedDatabase (sync);
    EXPECT_FALSE (reader->hasProduct (1)) << "deleted by the incremental update";
    EXPECT_EQ (ProductInformationDatabase::Record (*reader, 2).getField ("title"), "Two, renamed");

    // Less than half an hour of server time later nothing is asked.
    const auto requests = api.totalRequests();
    // 1000 seconds are below the 1800 of half an hour. The total includes checksum requests, so
    // the sync has to return before it contacts the server at all.
    sync.sync (serverTime + 1000, never);
    EXPECT_EQ (api.totalRequests(), requests);
    EXPECT_EQ (bus.getTopics().size(), 1);
}

// Imports one catalogue with good, incomplete, broken and deleted products and checks the stored
// columns, including the defaults for absent elements.
TEST_F (CorePidSyncTest, FieldRulesOfTheFullFile)
{
    // The quote after lang= is never closed, so the fragment has both product markers but cannot
    // be parsed. Products 4 and 5 follow it in the file, which shows that one bad fragment does
    // not end the import.
    const juce::String notXml = "<product><id>3</id><title lang=\"en>Not XML</title></product>";
    ASSERT_EQ (juce::parseXML (notXml), nullptr);
    serveCatalogue ({
        productXml ({{"id", "1"},
                     {"title", "With genres"},
                     {"<genres><genre>House</genre><genre>Techno</genre></genres>", {}},
                     {"label_id", "42"},
                     {"cloud_shop", "TRUE"},
                     {"free", "false"}}),
        productXml ({{"id", "2"}, {"title", "Without genres or label"}}),
        productXml ({{"title", "Without id"}}),
        notXml,
        productXml ({{"id", "4"}, {"title", "Deleted"}, {"deleted", "true"}}),
        productXml ({{"id", "5"}, {"title", "Last"}, {"cloud_shop", "no"}}),
    });

    CorePidSync sync (api, bus);
    // Both rows must go, for different reasons: 4 is marked as deleted in the catalogue, 9 is not
    // mentioned there at all.
    seedRow (sync, 4);
    seedRow (sync, 9);
    sync.sync (serverTime, never);

    const auto reader = openedDatabase (sync);
    struct Case
    {
        int id;
        const char* column;
        juce::String expected;
    };
    // Absent elements differ by column: labelid becomes -1, genres and contentTypes become NULL,
    // techspec an empty text and enabled 0. The enabled column comes from cloud_shop, where "TRUE"
    // gives 1 and "no" gives 0.
    const Case cases[] = {
        {1, "labelid", "42"},
        {1, "enabled", "1"},
        {1, "free", "0"},
        {1, "genres", "<genres><genre>House</genre><genre>Techno</genre></genres>"},
        {1, "contentTypes", "NULL"},
        {2, "labelid", "-1"},
        {2, "genres", "NULL"},
        {2, "enabled", "0"},
        {2, "techspec", ""},
        {3, "title", "none"},
        {4, "title", "none"},
        {9, "title", "none"},
        {5, "title", "Last"},
        {5, "enabled", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (cell (*reader, c.id, c.column), c.expected) << c.id << " " << c.column;
    // Products 1, 2 and 5 remain. This count also catches the product without an id, which no
    // lookup by id could find.
    EXPECT_EQ (reader->getNumProducts(), 3);
    EXPECT_EQ (ProductInformationDatabase::Record (*reader, 1).getStringListField ("genres").size(), 2);
    EXPECT_EQ (reader->findProductsWithGenre ("House", 10, true), std::vector<int>{1});
}

// Each case breaks the full update at another point and expects the same outcome: old rows stay,
// nothing is recorded as done, and the next sync tries again.
TEST_F (CorePidSyncTest, AFailedFullUpdateDeletesNothingAndIsRepeated)
{
    const auto good = catalogueXml ({productXml ({{"id", "1"}, {"title", "One"}})});
    auto truncated = gzip (good);
    // Keeps the first half of the bytes, so the gzip header is intact and the error shows up only
    // while unpacking.
    truncated.setSize (truncated.getSize() / 2);

    struct Case
    {
        const char* what;
        juce::MemoryBlock zip;
        ServerOutcome zipOutcome;
    };
    // The second case is valid XML without products; it counts as a failure, since accepting it
    // would empty the table. In the third the gzip data is complete and only the product inside is
    // cut off.
    const Case cases[] = {
        {"truncated gzip", truncated, ServerOutcome::completed},
        {"no product", gzip ("<?xml version=\"1.0\"?><products></products>"), ServerOutcome::completed},
        {"ends inside a product", gzip ("<products><product><id>1</id>"), ServerOutcome::completed},
        {"download failed", gzip (good), ServerOutcome::postponed},
    };
    for (const auto& c : cases)
    {
        removePidFiles();
        ScriptedProductApi scripted;
        RecordingBus recording;
        scripted.md5 = validMd5;
        scripted.zip = c.zip;
        scripted.zipOutcome = c.zipOutcome;

        CorePidSync sync (scripted, recording);
        seedRow (sync, 77);
        sync.sync (serverTime, never);

        // The stored time has to stay "0" and the hash absent: a saved time would put off the
        // retry, and a saved hash would make the catalogue look unchanged.
        EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), "0") << c.what;
        EXPECT_FALSE (sync.getHashFile().exists()) << c.what;
        EXPECT_EQ (scripted.pagedRequests, 0) << c.what;
        EXPECT_TRUE (recording.getTopics().isEmpty()) << c.what;
        EXPECT_TRUE (openedDatabase (sync)->hasProduct (77)) << c.what;

        scripted.zip = gzip (good);
        scripted.zipOutcome = ServerOutcome::completed;
        // Ten seconds would be too soon after a successful sync. The retry runs because the failed
        // one stored no time, and this time row 77 is cleaned up.
        sync.sync (serverTime + 10, never);
        EXPECT_EQ (scripted.zipRequests, 2) << c.what;
        EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime + 10)) << c.what;
        EXPECT_FALSE (openedDatabase (sync)->hasProduct (77)) << c.what;
    }
}

// The download is skipped only if a completed request returns a valid checksum equal to the stored
// one. Any other answer leads to a download, and an invalid one never replaces the stored hash.
TEST_F (CorePidSyncTest, TheChecksumDecidesTheDownloadOnlyWhenItIsAValidAnswer)
{
    struct Case
    {
        const char* what;
        ServerOutcome outcome;
        juce::String answer;
        bool downloads;
        bool hashWritten;
    };
    const Case cases[] = {
        {"unchanged", ServerOutcome::completed, validMd5, false, true},
        {"changed", ServerOutcome::completed, "ffffffffffffffffffffffffffffffff", true, true},
        {"error page equal to the stored text", ServerOutcome::postponed, "<html>busy</html>", true, false},
        {"not a checksum", ServerOutcome::completed, "<html>busy</html>", true, false},
        {"no answer", ServerOutcome::connectionError, "", true, false},
    };
    for (const auto& c : cases)
    {
        removePidFiles();
        ScriptedProductApi scripted;
        RecordingBus recording;
        scripted.zip = gzip (catalogueXml ({productXml ({{"id", "1"}})}));
        scripted.md5Outcome = c.outcome;
        scripted.md5 = c.answer;

        CorePidSync sync (scripted, recording);
        // For a failed request the stored text is made equal to the answer. A sync that compared
        // the texts without looking at the outcome would then skip the download and fail the test.
        const auto stored = juce::String (c.outcome == ServerOutcome::completed ? validMd5 : c.answer);
        ASSERT_TRUE (sync.getHashFile().replaceWithText (stored, false, false, nullptr));
        sync.sync (serverTime, never);

        EXPECT_EQ (scripted.zipRequests, c.downloads ? 1 : 0) << c.what;
        // The stored time is still "0" in each case, so the changes of the last week are asked for
        // even when the checksum saves the download.
        ASSERT_EQ (scripted.pagedSince, std::vector<juce::int64>{serverTime - 604800}) << c.what;
        EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime)) << c.what;
        EXPECT_EQ (sync.getHashFile().loadFileAsString(), c.hashWritten ? c.answer : stored) << c.what;
    }
}

TEST_F (CorePidSyncTest, ResyncRequestedDuringASyncIsAppliedByTheNextOne)
{
    serveCatalogue ({productXml ({{"id", "1"}})});
    CorePidSync sync (api, bus);
    sync.sync (serverTime, never);
    ASSERT_EQ (api.zipRequests, 1);

    // Runs inside the paged request, so the resync is asked for while sync() is still working.
    // Applying it at once would be undone when that sync stores its time at the end.
    api.duringPaging = [&] { sync.requestResync(); };
    sync.sync (serverTime + 3600, never);
    // Cleared because the next sync would otherwise request yet another resync.
    api.duringPaging = nullptr;
    EXPECT_EQ (api.zipRequests, 1);
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime + 3600));
    EXPECT_TRUE (logged (logger, "CorePidSync: resync requested - resetting timestamp and hash"));

    // Ten seconds later is no half hour, but the pending resync starts over anyway.
    sync.sync (serverTime + 3610, never);
    // The served checksum has not changed, so a second download also proves that the resync
    // dropped the stored hash and not just the time.
    EXPECT_EQ (api.zipRequests, 2);
    EXPECT_EQ (api.pagedSince.back(), serverTime + 3610 - 604800);
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime + 3610));
}

TEST_F (CorePidSyncTest, AStoredTimeFarAheadOfTheServerStartsOver)
{
    serveCatalogue ({productXml ({{"id", "1"}})});
    CorePidSync sync (api, bus);
    // Thirty days ahead cannot be a real sync time and leads to a full update; 600 seconds ahead
    // passes as a small clock difference and downloads nothing.
    const std::pair<juce::int64, int> cases[] = {{serverTime + 86400 * 30, 1}, {serverTime + 600, 0}};
    for (const auto& [stored, downloads] : cases)
    {
        api.zipRequests = 0;
        // Without a stored hash a restarted sync has to download, so the number of downloads shows
        // whether it started over.
        sync.getHashFile().deleteFile();
        sync.setLastTimestamp (stored);
        sync.sync (serverTime, never);
        EXPECT_EQ (api.zipRequests, downloads) << stored;
    }
}

// Limits the resyncs that store pages can cause: the first request is accepted, and a second
// within a day is refused and logged with its own product count.
TEST_F (CorePidSyncTest, MissingProductsResyncIsAcceptedOnceADay)
{
    serveCatalogue ({productXml ({{"id", "1"}})});
    CorePidSync sync (api, bus);
    sync.sync (serverTime, never);
    ASSERT_EQ (api.zipRequests, 1);

    EXPECT_TRUE (sync.requestResyncForMissingProducts (12));
    EXPECT_FALSE (sync.requestResyncForMissingProducts (3));
    EXPECT_TRUE (
        logged (logger, "CorePidSync: 3 products missing from a store page, already resynced in the last day"));
    // Sixty seconds are too few for a regular sync, so the second download comes from the accepted
    // request.
    sync.sync (serverTime + 60, never);
    EXPECT_EQ (api.zipRequests, 2);

    // A time stored far in the future does not block the requests.
    ASSERT_TRUE (sync.getMissingProductsFile().replaceWithText (
        juce::String (juce::Time::currentTimeMillis() + 10LL * 86400000), false, false, nullptr));
    // Ten days ahead is treated like no stored time. Otherwise a clock once set wrong would block
    // requests until that date had passed.
    EXPECT_TRUE (sync.requestResyncForMissingProducts (1));
    // Within the last day it is refused.
    ASSERT_TRUE (sync.getMissingProductsFile().replaceWithText (
        juce::String (juce::Time::currentTimeMillis() - 3600000), false, false, nullptr));
    EXPECT_FALSE (sync.requestResyncForMissingProducts (1));
}

TEST_F (CorePidSyncTest, MissingProductsResyncWritesAStructuredEntry)
{
    // Started before the sync exists, so that the entry of the request below reaches the log that
    // is read back.
    environment.startLogging();
    CorePidSync sync (api, bus);
    ASSERT_TRUE (sync.requestResyncForMissingProducts (12));
    const auto lines = environment.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (lines.contains ("pid_resync_for_missing_products")) << lines;
    EXPECT_TRUE (lines.contains ("missing_products_int")) << lines;
    environment.stopLogging();
}

TEST_F (CorePidSyncTest, IncrementalChangesCollectedBeforeAFailureAreWrittenButTheTimeStays)
{
    serveCatalogue ({productXml ({{"id", "1"}}), productXml ({{"id", "2"}})});
    CorePidSync sync (api, bus);
    sync.sync (serverTime, never);
    ASSERT_EQ (bus.getTopics().size(), 1);

    // The fake hands over both changes before it returns the error, so the sync already holds them
    // when the request fails.
    api.changedProducts = {productXml ({{"id", "3"}, {"title", "New"}}),
                           productXml ({{"id", "2"}, {"deleted", "true"}})};
    api.pagedOutcome = ServerOutcome::connectionError;
    sync.sync (serverTime + 7200, never);
    // The rows are written, yet neither the time nor a broadcast follows. With the old time kept,
    // the period counts as unfinished and is asked for again.
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime));
    EXPECT_EQ (bus.getTopics().size(), 1);
    const auto reader = openedDatabase (sync);
    EXPECT_TRUE (reader->hasProduct (3));
    EXPECT_FALSE (reader->hasProduct (2));

    // A stop asked for meanwhile also keeps the time.
    api.pagedOutcome = ServerOutcome::completed;
    // Here the request completes, so only the stop function can be what keeps the time from moving
    // to serverTime + 9000.
    sync.sync (serverTime + 9000, [] { return true; });
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), juce::String (serverTime));
}

// Fills the download folder with leftovers before a sync and checks which of them its clean-up
// removes.
TEST_F (CorePidSyncTest, TheDownloadFolderIsPrivateAndItsCleanUpNeverFollowsALink)
{
    serveCatalogue ({productXml ({{"id", "1"}})});
    CorePidSync sync (api, bus);
    const auto folder = sync.getDownloadFolder();
    EXPECT_EQ (folder, environment.getTemporaryFolder().getChildFile ("home/.cache/StemvaultCore"))
        << folder.getFullPathName();
    ASSERT_TRUE (folder.createDirectory());

    const auto outside = environment.getTemporaryFolder().getChildFile ("other/important.pid");
    ASSERT_TRUE (outside.getParentDirectory().createDirectory());
    ASSERT_TRUE (outside.replaceWithText ("keep"));
    // The link has a name that the clean-up matches, but it points outside the folder. The file
    // behind it must keep its text.
    ASSERT_EQ (symlink (outside.getFullPathName().toRawUTF8(),
                        folder.getChildFile ("planted.pid").getFullPathName().toRawUTF8()),
               0);
    ASSERT_TRUE (folder.getChildFile ("left.pid").replaceWithText ("old"));
    ASSERT_TRUE (folder.getChildFile ("left.stemvault").replaceWithText ("old"));
    // Neither .pid nor .stemvault, so the clean-up has to leave it alone.
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("old"));

    sync.sync (serverTime, never);
    ASSERT_EQ (api.zipRequests, 1);
    EXPECT_EQ (outside.loadFileAsString(), "keep");
    EXPECT_FALSE (folder.getChildFile ("left.pid").exists());
    EXPECT_FALSE (folder.getChildFile ("left.stemvault").exists());
    EXPECT_TRUE (folder.getChildFile ("notes.txt").exists());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "products*").size(), 0) << "the download is gone";
}

TEST_F (CorePidSyncTest, ADownloadFolderThatIsALinkIsRefused)
{
    serveCatalogue ({productXml ({{"id", "1"}})});
    CorePidSync sync (api, bus);
    const auto elsewhere = environment.getTemporaryFolder().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    // Only the parent is created: symlink() fails if the name of the download folder is already
    // taken.
    ASSERT_TRUE (sync.getDownloadFolder().getParentDirectory().createDirectory());
    ASSERT_EQ (
        symlink (elsewhere.getFullPathName().toRawUTF8(), sync.getDownloadFolder().getFullPathName().toRawUTF8()), 0);

    sync.sync (serverTime, never);
    // The folder is checked before the request, so nothing is written through the link. The time
    // stays "0", which keeps the full update due.
    EXPECT_EQ (api.zipRequests, 0);
    EXPECT_EQ (sync.getTimestampFile().loadFileAsString(), "0");
}
