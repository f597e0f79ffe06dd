#include "SelfCheck/Suites/VectorStoreSuite.h"

#include "../SelfCheckTestSupport.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "SelfCheck/Suites/VectorStoreIndexSteps.h"
#include "SelfCheck/Suites/VectorStoreSteps.h"
#include "Vectors/VectorsTable.h"

namespace
{
// Both the expected list and an index table: other tests pick steps by position, such as
// stepNames[9] for the shipped set, and the fault cases and the hook's checks count in the same
// order. Adding or moving a step therefore shifts those numbers too.
const juce::StringArray stepNames{
    "VectorsTable creates the six tables and the cluster index",
    "the sdk parses the sync page's vectors block",
    "engineId inserts once and looks up after",
    "writeServerVectors follows the digest and status rules",
    "writeLocalVectors yields to server rows and follows its digest",
    "itemsNeedingLocalVectors picks unflagged User Content audio files",
    "removeItem and purgeOrphans clean up",
    "itemsNeedingServerVectors picks unsettled owned files in rowid order",
    "CoreVectorsFetch parses the vectors endpoint's reply",
    "CentroidSetFile reads the shipped k=64 harmony set",
    "CentroidSetFile rejects malformed files",
    "installCentroidSet inserts once and finds the row after",
    "VectorClusterIndex assigns the nearest centroid over all rotations",
    "written rows are assigned, packed in rowid order, and repacked on delete",
    "a library that outgrows its set moves to the larger one",
    "the user's own vectors count towards the size of the index",
    "a move finishes over vectors no set can place",
    "a build ends although a row can never be assigned",
};

/** The build's staged configuration folder, which holds the shipped centroid sets. */
const juce::File stagedConfig{SV_SIGNATURE_CONFIG_DIR};
// The step looks for exactly this file name in the configuration folder, so the tests use it both
// to read the staged file and to name damaged copies.
const juce::String shippedHarmonySet = "harmony.zezevaru-0.0.1.k64.svvc";

/** The suite over its usual database, reading the staged shipped set. */
struct StagedVectorStoreSuite : VectorStoreSuite
{
    // The name given here is also the name of the in-memory database, which is why
    // SecondConnection opens "VectorStoreSuite" to see the same tables.
    StagedVectorStoreSuite() : VectorStoreSuite ("VectorStoreSuite", stagedConfig) {}
};

/** Conditions on the test engine's rows, for the second connection's queries. */
const juce::String testEngineId = "(SELECT engine FROM VectorEngines WHERE name = 'clustertest')";
/** Each set of the test engine that has packed clusters: its k and its packed rows. */
const juce::String packedPerSet = "SELECT s.k, sum(c.count) FROM VectorClusters c JOIN CentroidSets s ON "
                                  "s.centroidSet = c.centroidSet WHERE c.engine = " +
                                  testEngineId + " GROUP BY s.k ORDER BY s.k";
// Answers one row holding a count, so "0" means that no such trigger is left in the schema.
const juce::String stuckRowTriggers = "SELECT count(*) FROM sqlite_master WHERE type='trigger' AND name='stuckRow'";

/** The rows of the test engine's assignments under its set of k, as "rowid cluster". */
juce::String assignmentsUnderK (int k, const juce::String& rows)
{
    // The rows argument is spliced in as the text of an IN list, for example "7401, 7402".
    // Ordering by rowid makes the answer comparable with a fixed array.
    return "SELECT a.itemrowid, a.cluster FROM VectorAssignments a JOIN CentroidSets s ON s.centroidSet = "
           "a.centroidSet WHERE a.engine = " +
           testEngineId + " AND s.k = " + juce::String (k) + " AND a.itemrowid IN (" + rows + ") ORDER BY a.itemrowid";
}

/** The rows a query answers, each row's columns joined with blanks (NULL as empty text). */
juce::StringArray rowsOf (SqliteDB& database, const juce::String& sql)
{
    juce::StringArray rows;
    const auto result = database.execOnMgmntConnection (sql,
                                                        [&] (int columns, char** values, char**)
                                                        {
                                                            // A NULL column still adds an empty entry, so later
                                                            // columns keep their place. A last column without
                                                            // text leaves a trailing blank, as in "2002 1 3 ".
                                                            juce::StringArray row;
                                                            for (int i = 0; i < columns; ++i)
                                                                row.add (values[i] != nullptr ? values[i] : "");
                                                            rows.add (row.joinIntoString (" "));
                                                            return true;
                                                        });
    // A fatal assertion cannot be used in a function that returns a value. After a failed query
    // the caller gets the rows gathered so far, and the message carries the SQL.
    EXPECT_TRUE (result.wasOk()) << sql << ": " << result.getErrorMessage();
    return rows;
}

/** A second connection to the suite's shared-cache database, for breaking a precondition and
    reading what the steps left. Opened before the fixture and closed before it is torn down,
    so the database still vanishes with the suite. */
class SecondConnection
{
public:
    // Joins the database by name, so it only reaches a suite built with the name
    // "VectorStoreSuite". The check is non-fatal because a constructor cannot hold a fatal one.
    SecondConnection() { EXPECT_TRUE (database->openInMemoryDatabase ("VectorStoreSuite").wasOk()); }

    // Valid only until close(), which leaves the pointer null; the same holds for the arrow
    // operator, rows() and exec().
    SqliteDB& operator*() { return *database; }
    SqliteDB* operator->() { return database.get(); }
    // Needed as a call of its own because the object outlives the run: its destructor would come
    // only at the end of the test, after the fixture has gone.
    void close() { database.reset(); }

    juce::StringArray rows (const juce::String& sql) { return rowsOf (*database, sql); }

    // A failing statement is recorded but does not stop the run, so the steps that follow still
    // report their outcomes.
    void exec (const juce::String& sql)
    {
        const auto result = database->execOnMgmntConnection (sql);
        EXPECT_TRUE (result.wasOk()) << sql << ": " << result.getErrorMessage();
    }

private:
    std::unique_ptr<SqliteDB> database = std::make_unique<SqliteDB> (false);
};

TEST (VectorStoreSuiteTest, listsItsStepsInRunOrder)
{
    StagedVectorStoreSuite suite;
    juce::StringArray names;
    // Listing the steps needs no fixture. Comparing whole arrays catches a missing, extra or
    // swapped step as well as a renamed one.
    for (const auto& step : suite.createSteps())
        names.add (step->name());
    EXPECT_EQ (names, stepNames);
    EXPECT_EQ (suite.name(), "VectorStoreSuite");
    EXPECT_FALSE (suite.isManual());
}

TEST (VectorStoreSuiteTest, everyStepPassesAndLeavesWhatTheLaterStepsRelyOn)
{
    StagedVectorStoreSuite suite;
    SecondConnection second;
    // Also called before the first step, with no outcomes, and once more after the last. A fatal
    // assertion in here leaves only the hook, not the test.
    const auto hook = [&] (const std::vector<svtest::StepOutcome>& soFar)
    {
        // Counts finished steps, so it is one more than the index of the step just done: 5 means
        // that stepNames[4], the writeLocalVectors step, has finished.
        const auto after = (int) soFar.size();
        // No step leaves a transaction open: another connection can write at once.
        if (after > 0)
        {
            // Fatal, so that a transaction that never began is not ended. It is ended at once, or
            // this connection would itself hold the lock the next step needs.
            ASSERT_TRUE (second->beginTransaction()) << "after step " << after;
            EXPECT_TRUE (second->endTransaction (false)) << "after step " << after;
        }
        if (after == 5)
        {
            EXPECT_EQ (
                second.rows ("SELECT itemrowid, feature, status, digest FROM Vectors ORDER BY itemrowid, feature"),
                juce::StringArray ({"1001 1 1 bbbb0002", "1001 2 1 cccc0003", "2002 1 3 ", "4004 1 1 eeee0005",
                                    "4004 2 1 0.2.1/260722"}));
            // The vectors listed above thus belong to rowids that have no item yet. The clean-up
            // check two steps later requires such rows to be gone.
            EXPECT_EQ (second.rows ("SELECT count(*) FROM CLOUDITEMS"), juce::StringArray ("0"));
        }
        if (after == 6)
        {
            // Bit 43 asks for vectors, bit 33 for a tempo; "queued.wav" had bit 43 before.
            EXPECT_EQ (second.rows ("SELECT name FROM CLOUDITEMS WHERE (syncFlag >> 43) & 1 ORDER BY rowid"),
                       juce::StringArray (
                           {"fresh.wav", "old-build.wav", "half.wav", "tagged.wav", "mystery.wav", "queued.wav"}));
            // Only "mystery.wav" is in both lists; the other five ask for vectors but not for a
            // tempo.
            EXPECT_EQ (second.rows ("SELECT name FROM CLOUDITEMS WHERE (syncFlag >> 33) & 1"),
                       juce::StringArray ("mystery.wav"));
            // The sweep records the same digest that the local row of 4004, feature 2, carried
            // after the step before.
            EXPECT_EQ (second.rows ("SELECT digest FROM VectorSweeps"), juce::StringArray ("0.2.1/260722"));
        }
        if (after == 7)
        {
            // Matches on rowid and uuid together, so a vector whose rowid has been taken over by a
            // different item counts as an orphan too.
            EXPECT_EQ (second.rows ("SELECT count(*) FROM Vectors v WHERE NOT EXISTS (SELECT 1 FROM CLOUDITEMS c "
                                    "WHERE c.rowid = v.itemrowid AND c.itemuuid = v.itemuuid)"),
                       juce::StringArray ("0"));
        }
        if (after == 8)
        {
            // The last six items are r1 to r6; r4 and r5 were aged two days, r6 has no rows.
            const auto last = second.rows ("SELECT max(rowid) FROM CLOUDITEMS")[0].getLargeIntValue();
            juce::StringArray expected;
            // If the last rowid were 16, r1 to r6 would be 11 to 16. The loop covers 11 to 15 with
            // two features each, ten rows, and calls 14 and 15 aged. The query starts above 10 and
            // so includes 16, which makes the comparison fail if r6 has any vectors.
            for (auto rowId = last - 5; rowId < last; ++rowId)
                for (const auto feature : {1, 2})
                    expected.add (juce::String (rowId) + " " + juce::String (feature) + " " +
                                  (rowId >= last - 2 ? "aged" : "now"));
            // The limit is one day (86400 seconds), well away from both a row written in this run
            // and one aged by two days, so the time the run takes does not sway the result.
            EXPECT_EQ (second.rows ("SELECT itemrowid, feature, CASE WHEN updatedAt < strftime('%s','now') - 86400 "
                                    "THEN 'aged' ELSE 'now' END FROM Vectors WHERE itemrowid > " +
                                    juce::String (last - 6) + " ORDER BY itemrowid, feature"),
                       expected);
        }
        if (after == 14)
        {
            // The k = 4 set: 7004 and 7013 in cluster 0, 7003 in cluster 2, 7011 and 7012 in 3.
            EXPECT_EQ (second.rows ("SELECT cluster, count FROM VectorClusters WHERE engine = " + testEngineId +
                                    " ORDER BY cluster"),
                       juce::StringArray ({"0 2", "2 1", "3 2"}));
            // One line means that only one set has packed clusters, and 5 is the sum 2 + 1 + 2 of
            // the counts above.
            EXPECT_EQ (second.rows (packedPerSet), juce::StringArray ("4 5"));
        }
        if (after == 15)
        {
            // The packed rows now belong to the k = 8 set alone. A leftover k = 4 cluster would
            // show up as an extra line.
            EXPECT_EQ (second.rows (packedPerSet), juce::StringArray ("8 6"));
            // Looks at the assignments apart from the packed clusters, since the old set could be
            // unpacked and still have its assignments lying around.
            EXPECT_EQ (second.rows ("SELECT count(*) FROM VectorAssignments a JOIN CentroidSets s ON s.centroidSet = "
                                    "a.centroidSet WHERE a.engine = " +
                                    testEngineId + " AND s.k = 4"),
                       juce::StringArray ("0"));
            // The eligible files the next step sizes by (E 26, no local rows yet).
            EXPECT_EQ (second.rows ("SELECT count(*) FROM CLOUDITEMS WHERE isDirectory = 0 AND (syncFlag & 256) = 0"),
                       juce::StringArray ("26"));
        }
        if (after == 16)
        {
            // 7200 to 7241 is 42 rowids, so a count of 42 shows the block has no gaps. Later
            // checks address 7200 by number.
            EXPECT_EQ (second.rows ("SELECT min(rowid), max(rowid), count(*) FROM CLOUDITEMS WHERE name = 'own'"),
                       juce::StringArray ("7200 7241 42"));
            // 48 is the 6 rows packed before plus the 42 of this block.
            EXPECT_EQ (second.rows (packedPerSet), juce::StringArray ("16 48"));
        }
        if (after == 17)
        {
            // Cluster -1 marks a row that was handled but not placed. Having such an entry, rather
            // than none, is what sets these two apart from the stuck row checked after the last
            // step.
            EXPECT_EQ (second.rows (assignmentsUnderK (32, "7401, 7402")), juce::StringArray ({"7401 -1", "7402 -1"}));
            // The total stays at 48 across the move to k = 32, so the two unplaced rows are not
            // packed.
            EXPECT_EQ (second.rows (packedPerSet), juce::StringArray ("32 48"));
        }
        if (after == 18)
        {
            // One fewer than before: the row left out is 7200, which has no assignment at all
            // under the new set, not even -1.
            EXPECT_EQ (second.rows (packedPerSet), juce::StringArray ("64 47"));
            EXPECT_EQ (second.rows (assignmentsUnderK (64, "7200")), juce::StringArray());
            EXPECT_EQ (second.rows (stuckRowTriggers), juce::StringArray ("0"));
        }
        // The last moment before the fixture is torn down. A connection still open then would keep
        // the shared in-memory database alive, and the check at the end of this test would find
        // its tables.
        if (after == (int) stepNames.size())
            second.close();
    };
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000, hook);
    // Checked first because a run that stopped early could have no failures among the outcomes it
    // did deliver.
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");

    // Opening the name again joins the old database if some connection still holds it, and
    // otherwise makes an empty one. A missing CLOUDITEMS table therefore shows that the old one is
    // gone.
    SqliteDB afterwards (false);
    ASSERT_TRUE (afterwards.openInMemoryDatabase ("VectorStoreSuite").wasOk());
    EXPECT_FALSE (afterwards.tableExists ("CLOUDITEMS")) << "the database outlived the suite";
}

TEST (VectorStoreSuiteTest, passesTwiceInOneProcess)
{
    // The database vanishes with the first run's fixture, and the second starts from nothing.
    for (int run = 1; run <= 2; ++run)
    {
        StagedVectorStoreSuite suite;
        const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000);
        ASSERT_EQ ((int) outcomes.size(), stepNames.size()) << "run " << run;
        EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty())
            << "run " << run << ": " << svtest::failuresOf (outcomes).joinIntoString ("\n");
    }
}

// Each case runs the whole suite afresh and does its damage just before one step. That step has to
// fail with its own message, and where the damage stays local the later steps must still pass.
TEST (VectorStoreSuiteTest, aBrokenPreconditionFailsItsStepWithItsOwnTextAndTheLaterStepsStillRun)
{
    struct Case
    {
        const char* fault;
        int beforeStep; // index into the step list
        // Runs in the hook, between two steps, so it works on whatever the earlier steps have
        // left.
        std::function<void (SecondConnection&)> inject;
        juce::String reasonStart;
        // Text that must occur somewhere in the reason, used where the message should name the
        // offending index or file.
        juce::String named;
        // Set to false where the damage reaches into the steps that build on the broken one; their
        // outcomes are then not checked.
        bool laterStepsPass = true;
    };
    const Case cases[] = {
        {"an index on Vectors", 0,
         [] (SecondConnection& second)
         {
             // At index 0 no step has run, so constructing the table object is what creates
             // Vectors; without it the index below would have no table to go on.
             const VectorsTable tables (*second);
             second.exec ("CREATE INDEX Vectors_idx_extra ON Vectors (digest)");
         },
         "expected no index on Vectors, found [", "Vectors_idx_extra"},
        {"a second cluster index", 0,
         [] (SecondConnection& second)
         {
             const VectorsTable tables (*second);
             second.exec ("CREATE INDEX VectorAssignments_idx_extra ON VectorAssignments (shift)");
         },
         "expected one cluster index on VectorAssignments, found [", "VectorAssignments_idx_extra"},
        {"a user-content file without tempo marks", 5,
         [] (SecondConnection& second) {
             // The row carries 256 in syncFlag, and the eligible-file count that a later step
             // sizes by takes only rows with that bit clear. The extra file therefore does not
             // disturb that step.
             second.exec (
                 "INSERT INTO CLOUDITEMS (itemuuid, name, syncFlag) VALUES (randomblob(16), 'extra.wav', 256)");
         },
         "untagged: expected [mystery.wav], got [", "extra.wav"},
        {"the real engine's k = 3 set installed already", 11,
         [] (SecondConnection& second)
         {
             // Installs under the real server engine rather than the test engine. The 576 values
             // give 192 for each of the 3 centroids.
             VectorsTable tables (*second);
             CentroidSet set;
             set.engine = VectorsTable::serverZezevaru;
             set.k = 3;
             set.fileVersion = 1;
             set.centroids.assign (576, 0.25f);
             // Makes sure the set was new at this point, so that the step's own insert is the one
             // that finds a row already there.
             EXPECT_TRUE (tables.installCentroidSet (set).inserted);
         },
         "a set was not inserted exactly once", ""},
        {"a centroid of the k = 4 test set lost", 13,
         [] (SecondConnection& second)
         {
             // Takes out one centroid but leaves the row in CentroidSets, so the set still claims
             // k = 4 while only three centroids remain.
             second.exec ("DELETE FROM VectorCentroids WHERE cluster = 2 AND centroidSet = (SELECT centroidSet FROM "
                          "CentroidSets WHERE k = 4 AND engine = " +
                          testEngineId + ")");
         },
         "first build went wrong: ", "", false},
        {"the test engine's packed clusters gone", 16,
         [] (SecondConnection& second) { second.exec ("DELETE FROM VectorClusters WHERE engine = " + testEngineId); },
         "no active set to start from", "", false},
        {"the stuck row's vector gone", 17,
         [] (SecondConnection& second) { second.exec ("DELETE FROM Vectors WHERE itemrowid = 7200 AND feature = 1"); },
         "the row chosen to be stuck has no vector", "", false},
    };
    for (const auto& c : cases)
    {
        StagedVectorStoreSuite suite;
        SecondConnection second;
        const auto outcomes =
            svtest::runSuiteOnRealClock (suite, 120000,
                                         [&] (const std::vector<svtest::StepOutcome>& soFar)
                                         {
                                             // With beforeStep 5 this is true once stepNames[0] to
                                             // [4] are done, so the damage lands right before
                                             // stepNames[5].
                                             if ((int) soFar.size() == c.beforeStep)
                                                 c.inject (second);
                                             // The close has to happen in failing runs too.
                                             // Otherwise the next case, which uses the same
                                             // database name, would start on this case's tables.
                                             if (soFar.size() == (size_t) stepNames.size())
                                             {
                                                 // No step leaves its trigger behind.
                                                 EXPECT_EQ (second.rows (stuckRowTriggers), juce::StringArray ("0"))
                                                     << c.fault;
                                                 second.close();
                                             }
                                         });
        // Fatal because the next line indexes the outcomes. It also shows that a failed step does
        // not end the run.
        ASSERT_EQ ((int) outcomes.size(), stepNames.size()) << c.fault;
        const auto& broken = outcomes[(size_t) c.beforeStep];
        EXPECT_EQ (broken.status, TestStep::failed) << c.fault;
        EXPECT_TRUE (broken.reason.startsWith (c.reasonStart)) << c.fault << ": " << broken.reason;
        EXPECT_TRUE (broken.reason.contains (c.named)) << c.fault << ": " << broken.reason;
        if (c.laterStepsPass)
        {
            // Starts right after the broken step. The earlier ones ran before the damage and are
            // covered by the full run above.
            for (auto later = (size_t) c.beforeStep + 1; later < outcomes.size(); ++later)
                EXPECT_EQ (outcomes[later].status, TestStep::succeeded)
                    << c.fault << ": " << outcomes[later].name << ": " << outcomes[later].reason;
        }
    }
}

TEST (VectorStoreSuiteTest, aDatabaseThatDidNotOpenFailsEveryStepThatNeedsIt)
{
    // Created before the run, so that the warning given when the fixture opens its database is
    // recorded.
    svtest::RecordingCoreLogger logger;
    // An access mode SQLite does not know makes the open fail.
    VectorStoreSuite suite ("unopenable?mode=nonsense", stagedConfig);
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    for (const auto& outcome : outcomes)
    {
        // These four steps only parse replies or read set files, so they must succeed even without
        // a database.
        const auto needsNoDatabase = outcome.name == stepNames[1] || outcome.name == stepNames[8] ||
                                     outcome.name == stepNames[9] || outcome.name == stepNames[10];
        EXPECT_EQ (outcome.status, needsNoDatabase ? TestStep::succeeded : TestStep::failed) << outcome.name;
        // Compared in full: each database step has to report the closed database itself, not some
        // later error that follows from it.
        EXPECT_EQ (outcome.reason, needsNoDatabase
                                       ? juce::String()
                                       : juce::String ("VectorStoreSuite: the fixture database is not open"))
            << outcome.name;
    }
    const auto lines = logger.takeLines();
    // Exactly one line, so the failed open is logged once and not again for each step that trips
    // over it.
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("WARN VectorStoreSuite: could not open an in-memory database: Could not open"))
        << lines[0];
}

/** A folder of its own that is removed with it. Made by mkdtemp, since the tests of this file
    run side by side in separate processes and a name that is merely free may be taken. */
struct ScratchFolder
{
    // Must stay above the next member: members are initialised in order of declaration, and that
    // one asks this one for its folder.
    svtest::TemporaryFolder temporary;
    const juce::File folder = temporary.getFolder();
};

TEST (VectorStoreSuiteTest, theShippedSetStepFailsOnAMissingCutOrNonFiniteFile)
{
    // Read once and kept unchanged; each case damages a copy of its own.
    juce::MemoryBlock staged;
    ASSERT_TRUE (stagedConfig.getChildFile (shippedHarmonySet).loadFileAsData (staged));
    struct Case
    {
        const char* fault;
        std::function<void (juce::MemoryBlock&)> damage; // none: no file at all
        // For the missing file this is only the beginning of the reason, since the path depends on
        // the scratch folder and is added at the comparison.
        juce::String reason;
    };
    // The first case is the control: an untouched copy has to pass, so the failures below come
    // from the damage and not from the copying.
    const Case cases[] = {
        {"the staged file", [] (juce::MemoryBlock&) {}, ""},
        {"no file", nullptr, "shipped set not staged at "},
        {"the last value cut off", [] (juce::MemoryBlock& bytes) { bytes.setSize (bytes.getSize() - 4); },
         "shipped set did not parse"},
        {"a NaN among the centroids",
         [] (juce::MemoryBlock& bytes)
         {
             // The bit pattern of a 32-bit quiet NaN, stored in little-endian order whatever the
             // machine.
             const juce::uint32 quietNaN = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x7fc00000);
             // Counts back 500 values of 4 bytes from the end, so the NaN replaces one whole value
             // and the size of the file stays right. The file still parses, and only the check for
             // finite values can object.
             bytes.copyFrom (&quietNaN, bytes.getSize() - 4 * 500, 4);
         },
         "a centroid value is not finite"},
    };
    for (const auto& c : cases)
    {
        ScratchFolder scratch;
        const auto file = scratch.folder.getChildFile (shippedHarmonySet);
        // An empty function means that no file is written, which leaves the scratch folder without
        // the set.
        if (c.damage)
        {
            auto bytes = staged;
            c.damage (bytes);
            ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize())) << c.fault;
        }
        const auto reason = VectorStoreSteps::shippedCentroidSet (scratch.folder);
        EXPECT_EQ (reason, c.damage ? c.reason : c.reason + file.getFullPathName()) << c.fault;
    }
}

TEST (VectorStoreSuiteTest, aFolderWithoutTheShippedSetFailsThatStepAloneWithThePathItLookedAt)
{
    ScratchFolder scratch;
    // Keeps the usual database name and changes only the configuration folder, so any other step
    // that read from that folder would fail here.
    VectorStoreSuite suite ("VectorStoreSuite", scratch.folder);
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    for (const auto& outcome : outcomes)
    {
        if (outcome.name == stepNames[9])
        {
            EXPECT_EQ (outcome.reason, "shipped set not staged at " +
                                           scratch.folder.getChildFile (shippedHarmonySet).getFullPathName());
        }
        else
        {
            EXPECT_EQ (outcome.status, TestStep::succeeded) << outcome.name << ": " << outcome.reason;
        }
    }
}

// Tests the step itself: given a faulty parser, it has to name the first malformed form that was
// let through.
TEST (VectorStoreSuiteTest, theMalformedFileStepCatchesAParserThatAcceptsADamagedForm)
{
    const auto real = [] (const void* bytes, size_t size) { return CentroidSetFile::parse (bytes, size); };
    // Falls back to an empty set only where the real parser refuses, so the valid set still
    // passes. It would accept a bad magic as well; the truncated payload is reported because the
    // step tries that first.
    const auto acceptsAnything = [real] (const void* bytes, size_t size) -> std::optional<CentroidSet>
    {
        if (auto set = real (bytes, size))
            return set;
        return CentroidSet();
    };
    // Repairs the first four bytes in a copy, as the input is const. Other damage is still
    // refused, so the step gets past the truncated payload and stops at the bad magic.
    const auto ignoresTheMagic = [real] (const void* bytes, size_t size)
    {
        juce::MemoryBlock copy (bytes, size);
        if (size >= 4)
            copy.copyFrom ("SVVC", 0, 4);
        return real (copy.getData(), copy.getSize());
    };
    // Without a valid set that must parse, a parser refusing everything would look perfect. The
    // return type is spelled out because std::nullopt alone would not give an optional set.
    const auto refusesEverything = [] (const void*, size_t) -> std::optional<CentroidSet> { return std::nullopt; };
    const std::pair<VectorStoreSteps::CentroidParse, juce::String> cases[] = {
        {real, ""},
        {acceptsAnything, "a truncated payload parsed"},
        {ignoresTheMagic, "a bad magic parsed"},
        {refusesEverything, "the hand-built set did not parse"},
    };
    for (const auto& [parse, reason] : cases)
        EXPECT_EQ (VectorStoreSteps::malformedCentroidSets (parse), reason);
}

TEST (VectorStoreSuiteTest, suitesOfDifferentDatabaseNamesDoNotSeeEachOthersTables)
{
    VectorStoreSuite first, other ("OtherVectorStore");
    // The fixtures are set up by hand, without the runner, so that both databases are open at the
    // same time.
    first.setUpFixture();
    other.setUpFixture();
    auto steps = first.createSteps();
    steps[0]->start();
    // The step finishes over repeated polls, so the loop gives up its time slice until the state
    // is no longer running.
    while (steps[0]->poll (1, 0) == TestStep::running)
        std::this_thread::yield();
    EXPECT_EQ (steps[0]->getFailureReason(), "");

    SqliteDB probeFirst (false), probeOther (false);
    ASSERT_TRUE (probeFirst.openInMemoryDatabase ("VectorStoreSuite").wasOk());
    ASSERT_TRUE (probeOther.openInMemoryDatabase ("OtherVectorStore").wasOk());
    EXPECT_TRUE (probeFirst.tableExists ("Vectors"));
    // The fixture makes CLOUDITEMS, so finding it shows that this probe reached the other suite's
    // database and not a new empty one. Only then does the missing Vectors table below prove the
    // separation.
    EXPECT_TRUE (probeOther.tableExists ("CLOUDITEMS"));
    EXPECT_FALSE (probeOther.tableExists ("Vectors"));
}

TEST (VectorStoreSuiteTest, aCommitThatFailsGivesItsReasonAndFreesTheWriteLock)
{
    SqliteDB database (false);
    ASSERT_TRUE (database.openInMemoryDatabase ("StepTransactionTest").wasOk());
    // A deferred foreign key is checked at COMMIT, which then fails.
    ASSERT_TRUE (database
                     .execOnMgmntConnection ("PRAGMA foreign_keys=ON; CREATE TABLE parent (id INTEGER PRIMARY KEY); "
                                             "CREATE TABLE child (parentId INTEGER REFERENCES parent (id) "
                                             "DEFERRABLE INITIALLY DEFERRED)")
                     .wasOk());
    struct Case
    {
        const char* sql;
        juce::String reasonStart;
    };
    // The order matters. The first case creates the parent that the third refers to, and the third
    // runs straight after the failed commit, so it can only succeed if that transaction was fully
    // ended.
    const Case cases[] = {
        {"INSERT INTO parent (id) VALUES (1)", ""},
        {"INSERT INTO child (parentId) VALUES (5)", "commit failed: "},
        {"INSERT INTO child (parentId) VALUES (1)", ""},
    };
    for (const auto& c : cases)
    {
        // A new transaction for each case on the same connection. SQLite keeps a transaction open
        // when COMMIT fails on a deferred key, so commit() has to end it before the next one can
        // begin.
        VectorStoreSteps::StepTransaction transaction (database);
        ASSERT_TRUE (database.execOnMgmntConnection (c.sql).wasOk()) << c.sql;
        const auto reason = transaction.commit();
        EXPECT_TRUE (reason.startsWith (c.reasonStart)) << c.sql << ": " << reason;
        // Checks that a reason is given exactly when one is expected, since the prefix test above
        // cannot catch an unexpected reason in the cases that should commit.
        EXPECT_EQ (reason.isEmpty(), c.reasonStart.isEmpty()) << c.sql << ": " << reason;
        if (reason.isNotEmpty())
        {
            EXPECT_TRUE (reason.contains ("FOREIGN KEY constraint failed")) << reason;
        }
    }
    // Only the third case's row remains; the 5 from the failed commit was rolled back and not
    // carried into the next transaction.
    EXPECT_EQ (rowsOf (database, "SELECT parentId FROM child"), juce::StringArray ("1"));
}
} // namespace
