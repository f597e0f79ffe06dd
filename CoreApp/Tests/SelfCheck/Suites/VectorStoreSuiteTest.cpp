#include "SelfCheck/Suites/VectorStoreSuite.h"

#include "../SelfCheckTestSupport.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "SelfCheck/Suites/VectorStoreSteps.h"
#include "Vectors/VectorsTable.h"

namespace
{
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
};

/** The rows a query answers, each row's columns joined with blanks (NULL as empty text). */
juce::StringArray rowsOf (SqliteDB& database, const juce::String& sql)
{
    juce::StringArray rows;
    const auto result = database.execOnMgmntConnection (sql,
                                                        [&] (int columns, char** values, char**)
                                                        {
                                                            juce::StringArray row;
                                                            for (int i = 0; i < columns; ++i)
                                                                row.add (values[i] != nullptr ? values[i] : "");
                                                            rows.add (row.joinIntoString (" "));
                                                            return true;
                                                        });
    EXPECT_TRUE (result.wasOk()) << sql << ": " << result.getErrorMessage();
    return rows;
}

/** A second connection to the suite's shared-cache database, for breaking a precondition and
    reading what the steps left. Opened before the fixture and closed before it is torn down,
    so the database still vanishes with the suite. */
class SecondConnection
{
public:
    SecondConnection() { EXPECT_TRUE (database->openInMemoryDatabase ("VectorStoreSuite").wasOk()); }

    SqliteDB& operator*() { return *database; }
    SqliteDB* operator->() { return database.get(); }
    void close() { database.reset(); }

    juce::StringArray rows (const juce::String& sql) { return rowsOf (*database, sql); }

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
    VectorStoreSuite suite;
    juce::StringArray names;
    for (const auto& step : suite.createSteps())
        names.add (step->name());
    EXPECT_EQ (names, stepNames);
    EXPECT_EQ (suite.name(), "VectorStoreSuite");
    EXPECT_FALSE (suite.isManual());
}

TEST (VectorStoreSuiteTest, everyStepPassesAndLeavesWhatTheLaterStepsRelyOn)
{
    VectorStoreSuite suite;
    SecondConnection second;
    const auto hook = [&] (const std::vector<svtest::StepOutcome>& soFar)
    {
        const auto after = (int) soFar.size();
        // No step leaves a transaction open: another connection can write at once.
        if (after > 0)
        {
            ASSERT_TRUE (second->beginTransaction()) << "after step " << after;
            EXPECT_TRUE (second->endTransaction (false)) << "after step " << after;
        }
        if (after == 5)
        {
            EXPECT_EQ (
                second.rows ("SELECT itemrowid, feature, status, digest FROM Vectors ORDER BY itemrowid, feature"),
                juce::StringArray ({"1001 1 1 bbbb0002", "1001 2 1 cccc0003", "2002 1 3 ", "4004 1 1 eeee0005",
                                    "4004 2 1 0.2.1/260722"}));
            EXPECT_EQ (second.rows ("SELECT count(*) FROM CLOUDITEMS"), juce::StringArray ("0"));
        }
        if (after == 6)
        {
            // Bit 43 asks for vectors, bit 33 for a tempo; "queued.wav" had bit 43 before.
            EXPECT_EQ (second.rows ("SELECT name FROM CLOUDITEMS WHERE (syncFlag >> 43) & 1 ORDER BY rowid"),
                       juce::StringArray (
                           {"fresh.wav", "old-build.wav", "half.wav", "tagged.wav", "mystery.wav", "queued.wav"}));
            EXPECT_EQ (second.rows ("SELECT name FROM CLOUDITEMS WHERE (syncFlag >> 33) & 1"),
                       juce::StringArray ("mystery.wav"));
            EXPECT_EQ (second.rows ("SELECT digest FROM VectorSweeps"), juce::StringArray ("0.2.1/260722"));
        }
        if (after == 7)
        {
            EXPECT_EQ (second.rows ("SELECT count(*) FROM Vectors v WHERE NOT EXISTS (SELECT 1 FROM CLOUDITEMS c "
                                    "WHERE c.rowid = v.itemrowid AND c.itemuuid = v.itemuuid)"),
                       juce::StringArray ("0"));
        }
        if (after == 8)
        {
            // The last six items are r1 to r6; r4 and r5 were aged two days, r6 has no rows.
            const auto last = second.rows ("SELECT max(rowid) FROM CLOUDITEMS")[0].getLargeIntValue();
            juce::StringArray expected;
            for (auto rowId = last - 5; rowId < last; ++rowId)
                for (const auto feature : {1, 2})
                    expected.add (juce::String (rowId) + " " + juce::String (feature) + " " +
                                  (rowId >= last - 2 ? "aged" : "now"));
            EXPECT_EQ (second.rows ("SELECT itemrowid, feature, CASE WHEN updatedAt < strftime('%s','now') - 86400 "
                                    "THEN 'aged' ELSE 'now' END FROM Vectors WHERE itemrowid > " +
                                    juce::String (last - 6) + " ORDER BY itemrowid, feature"),
                       expected);
        }
        if (after == (int) stepNames.size())
            second.close();
    };
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000, hook);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");

    SqliteDB afterwards (false);
    ASSERT_TRUE (afterwards.openInMemoryDatabase ("VectorStoreSuite").wasOk());
    EXPECT_FALSE (afterwards.tableExists ("CLOUDITEMS")) << "the database outlived the suite";
}

TEST (VectorStoreSuiteTest, aBrokenPreconditionFailsItsStepWithItsOwnTextAndTheLaterStepsStillRun)
{
    struct Case
    {
        const char* fault;
        int beforeStep; // index into the step list
        std::function<void (SecondConnection&)> inject;
        juce::String reasonStart;
        juce::String named;
    };
    const Case cases[] = {
        {"an index on Vectors", 0,
         [] (SecondConnection& second)
         {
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
             second.exec (
                 "INSERT INTO CLOUDITEMS (itemuuid, name, syncFlag) VALUES (randomblob(16), 'extra.wav', 256)");
         },
         "untagged: expected [mystery.wav], got [", "extra.wav"},
    };
    for (const auto& c : cases)
    {
        VectorStoreSuite suite;
        SecondConnection second;
        const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000,
                                                           [&] (const std::vector<svtest::StepOutcome>& soFar)
                                                           {
                                                               if ((int) soFar.size() == c.beforeStep)
                                                                   c.inject (second);
                                                               if (soFar.size() == (size_t) stepNames.size())
                                                                   second.close();
                                                           });
        ASSERT_EQ ((int) outcomes.size(), stepNames.size()) << c.fault;
        const auto& broken = outcomes[(size_t) c.beforeStep];
        EXPECT_EQ (broken.status, TestStep::failed) << c.fault;
        EXPECT_TRUE (broken.reason.startsWith (c.reasonStart)) << c.fault << ": " << broken.reason;
        EXPECT_TRUE (broken.reason.contains (c.named)) << c.fault << ": " << broken.reason;
        EXPECT_EQ (outcomes.back().status, TestStep::succeeded) << c.fault;
    }
}

TEST (VectorStoreSuiteTest, aDatabaseThatDidNotOpenFailsEveryStepThatNeedsIt)
{
    svtest::RecordingCoreLogger logger;
    // An access mode SQLite does not know makes the open fail.
    VectorStoreSuite suite ("unopenable?mode=nonsense");
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    for (const auto& outcome : outcomes)
    {
        const auto needsNoDatabase = outcome.name == stepNames[1] || outcome.name == stepNames[8];
        EXPECT_EQ (outcome.status, needsNoDatabase ? TestStep::succeeded : TestStep::failed) << outcome.name;
        EXPECT_EQ (outcome.reason, needsNoDatabase
                                       ? juce::String()
                                       : juce::String ("VectorStoreSuite: the fixture database is not open"))
            << outcome.name;
    }
    const auto lines = logger.takeLines();
    ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].startsWith ("WARN VectorStoreSuite: could not open an in-memory database: Could not open"))
        << lines[0];
}

TEST (VectorStoreSuiteTest, suitesOfDifferentDatabaseNamesDoNotSeeEachOthersTables)
{
    VectorStoreSuite first, other ("OtherVectorStore");
    first.setUpFixture();
    other.setUpFixture();
    auto steps = first.createSteps();
    steps[0]->start();
    while (steps[0]->poll (1, 0) == TestStep::running)
        std::this_thread::yield();
    EXPECT_EQ (steps[0]->getFailureReason(), "");

    SqliteDB probeFirst (false), probeOther (false);
    ASSERT_TRUE (probeFirst.openInMemoryDatabase ("VectorStoreSuite").wasOk());
    ASSERT_TRUE (probeOther.openInMemoryDatabase ("OtherVectorStore").wasOk());
    EXPECT_TRUE (probeFirst.tableExists ("Vectors"));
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
    const Case cases[] = {
        {"INSERT INTO parent (id) VALUES (1)", ""},
        {"INSERT INTO child (parentId) VALUES (5)", "commit failed: "},
        {"INSERT INTO child (parentId) VALUES (1)", ""},
    };
    for (const auto& c : cases)
    {
        VectorStoreSteps::StepTransaction transaction (database);
        ASSERT_TRUE (database.execOnMgmntConnection (c.sql).wasOk()) << c.sql;
        const auto reason = transaction.commit();
        EXPECT_TRUE (reason.startsWith (c.reasonStart)) << c.sql << ": " << reason;
        EXPECT_EQ (reason.isEmpty(), c.reasonStart.isEmpty()) << c.sql << ": " << reason;
        if (reason.isNotEmpty())
        {
            EXPECT_TRUE (reason.contains ("FOREIGN KEY constraint failed")) << reason;
        }
    }
    EXPECT_EQ (rowsOf (database, "SELECT parentId FROM child"), juce::StringArray ("1"));
}
} // namespace
