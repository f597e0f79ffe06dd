/*
 * Tests the vector index benchmark from its small parts up to whole runs. The console, the text
 * table and the hold ledger are checked on given values, and the benchmark database on rows put in
 * by hand. The session is checked on its sizes, folders, predictions and report, and then small
 * sizes are run for real. Those runs read centroid sets that writeSmallShippedSets() puts in the
 * config folder, and take their sizes and work folder from two environment variables, which have
 * to be set before the session or suite is made. The results are read back from the console text
 * and from results.txt.
 */
#include "SelfCheck/Suites/VectorIndexBenchmarkSuite.h"

#include "../SelfCheckTestSupport.h"
#include "BenchmarkReportChecks.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/CentroidSetTestSupport.h"
#include "Vectors/VectorsTable.h"

#include <sstream>
#include <sys/stat.h>

using namespace VectorIndexBenchmark;

namespace
{
/** A console that writes into a string and reads the given clock. */
struct CapturedConsole
{
    // The stream and the time stand before the console because it refers to both. For the same
    // reason the struct must stay where it was made: the console of a moved one would still look
    // at the old object.
    std::ostringstream out;
    double nowMs = 0.0;
    Console console{0.0, [this] { return nowMs; }, out};
};

/** The six shipped file names, holding small random sets of the server's engine (k 4 as the
    k=64 sets and k 8 as every larger one), so that a size run takes seconds and still moves. */
juce::File writeSmallShippedSets (const juce::File& folder, bool withSmall = true, bool withLarger = true)
{
    [[maybe_unused]] const auto made = folder.createDirectory();
    // The seed moves on for sets that are not written too, so a given file has the same content
    // whichever sets are asked for.
    unsigned seed = 1;
    for (auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
        for (const int k : {64, 256, 1024})
        {
            // The k in the file name is not the size of the set: k64 holds 4 clusters, while k256
            // and k1024 hold 8.
            const auto set = svtest::randomCentroidSet (feature, k == 64 ? 4 : 8, seed++);
            const auto file =
                folder.getChildFile (toString (feature) + ".zezevaru-0.0.1.k" + juce::String (k) + ".svvc");
            if (k == 64 ? withSmall : withLarger)
            {
                EXPECT_TRUE (CentroidSetFile::write (set, file).wasOk());
            }
        }
    return folder;
}

// Makes a finished lock hold by hand, so that the ledger can be tested without a database. Phases
// that are not listed are missing from its work, not zero.
SqlLockTimings::Hold hold (const juce::String& purpose, double heldMs,
                           std::initializer_list<std::pair<const char*, SqlLockTimings::Work>> work = {})
{
    SqlLockTimings::Hold h;
    h.purpose = purpose;
    h.heldMs = heldMs;
    for (const auto& [name, w] : work)
        h.work[name] = w;
    return h;
}

SqlLockTimings::Work reread (juce::int64 items, juce::int64 bytes)
{
    // One call of 1 ms. The ledger divides bytes by items to find the row size, so the two
    // arguments together choose the feature.
    return {1.0, 1, items, bytes};
}

/** Every row of the Vectors table as text, for comparing two databases' contents. */
juce::StringArray storedVectors (BenchmarkDatabase& database)
{
    // Order and form are both fixed: rows are sorted by item and feature, and blobs become hex, so
    // equal lists mean equal bytes.
    juce::StringArray rows;
    SqlScopedStatement select (database.getDatabase(),
                               "SELECT itemrowid, feature, hex(itemuuid), hex(data) FROM Vectors ORDER BY 1, 2");
    // A failed step ends the loop just as the last row does, so a caller should also check how
    // many rows came back.
    while (select->step() && ! select->isDone())
        rows.add (select->getColumnString (0) + " " + select->getColumnString (1) + " " + select->getColumnString (2) +
                  " " + select->getColumnString (3));
    return rows;
}

class VectorIndexBenchmarkSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    // The folder is only named here; until a test writes sets into it, the session finds nothing
    // to read.
    juce::File configFolder() const { return temp.getFolder().getChildFile ("zaziz"); }

    CapturedConsole captured;
};
} // namespace

// The time is counted from the console's start of 1000 ms: 13333 gives 12.333 s, which is shown as
// 12.3 after three spaces of padding.
TEST (VectorIndexBenchmarkConsoleTest, saysTheSecondsSinceItsStartPaddedToSevenCharacters)
{
    struct Case
    {
        double nowMs;
        const char* line;
    };
    for (const auto& c : {Case{1000.0, "[bench     0.0 s] hello\n"}, Case{13333.0, "[bench    12.3 s] hello\n"},
                          Case{1235500.0, "[bench  1234.5 s] hello\n"}})
    {
        std::ostringstream out;
        const Console console (
            1000.0, [&] { return c.nowMs; }, out);
        console.say ("hello");
        EXPECT_EQ (out.str(), c.line);
    }
}

TEST (VectorIndexBenchmarkTextTableTest, rightAlignsEveryColumnWithTwoSpacesAndTrimsTheLineEnds)
{
    // The column widths come from the widest cell, here 5, 7 and 7. The third row stops after one
    // cell and gets no trailing spaces, while the empty cell in the last row still takes its full
    // width.
    const TextTable table{{{"N", "write_s", "feature"}, {"4000", "1.5", "harmony"}, {"25000"}, {"7", "", "x"}}};
    EXPECT_EQ (table.toString(), "    N  write_s  feature\n"
                                 " 4000      1.5  harmony\n"
                                 "25000\n"
                                 "    7                 x\n");
    EXPECT_EQ (TextTable{}.toString(), "");
}

TEST (VectorIndexBenchmarkHoldLedgerTest, chargesTopUpHoldsToTheFeatureWhoseRowsTheyRead)
{
    HoldLedger ledger;
    // Harmony rows are 768 bytes, rhythm rows 1408.
    ledger.add (hold ("index-top-up", 3.0, {{"vector.repackRead", reread (10, 7680)}}));
    EXPECT_EQ (ledger.currentFeature, VectorFeature::harmony);
    // 2816 bytes over 2 rows is 1408 a row, which switches the ledger to rhythm.
    ledger.add (hold ("index-top-up", 5.0, {{"vector.repackRead", reread (2, 2816)}}));
    EXPECT_EQ (ledger.currentFeature, VectorFeature::rhythm);
    // A hold that read nothing stays with the feature of the last one that did.
    ledger.add (hold ("index-top-up", 1.0));
    // Build holds count in the totals only.
    ledger.add (hold ("index-build", 50.0, {{"vector.repackRead", reread (10, 1000)}}));

    // The build hold read rows of 100 bytes, a size of neither feature, and yet there is no
    // problem: the size is judged for top-up holds only.
    EXPECT_TRUE (ledger.problem.isEmpty());
    EXPECT_EQ (ledger.all.holds, 4);
    // 3 + 5 + 1 + 50 ms, the build hold included. The items below add up the same way, 10 + 2 +
    // 10, over three calls because one hold read nothing.
    EXPECT_DOUBLE_EQ (ledger.all.totalMs, 59.0);
    EXPECT_EQ (ledger.all.longestIs, "index-build");
    EXPECT_EQ (ledger.all.phase ("vector.repackRead").items, 22);
    EXPECT_EQ (ledger.all.phase ("vector.repackRead").calls, 3);
    ASSERT_EQ (ledger.byFeature.size(), 2u);
    EXPECT_EQ (ledger.byFeature[VectorFeature::harmony].holds, 1);
    EXPECT_EQ (ledger.byFeature[VectorFeature::harmony].phase ("vector.repackRead").bytes, 7680);
    // The 5 ms hold that read rhythm rows and the 1 ms hold that read nothing after it.
    EXPECT_EQ (ledger.byFeature[VectorFeature::rhythm].holds, 2);
    EXPECT_DOUBLE_EQ (ledger.byFeature[VectorFeature::rhythm].totalMs, 6.0);
    EXPECT_DOUBLE_EQ (ledger.byFeature[VectorFeature::rhythm].longestMs, 5.0);

    // A restart also goes back to harmony, the feature that a top-up begins with.
    ledger.restart();
    EXPECT_EQ (ledger.all.holds, 0);
    EXPECT_TRUE (ledger.byFeature.empty());
    EXPECT_EQ (ledger.currentFeature, VectorFeature::harmony);
}

TEST (VectorIndexBenchmarkHoldLedgerTest, aRowSizeOfNeitherFeatureIsAProblemAndStaysWithTheCurrentFeature)
{
    HoldLedger ledger;
    // 1000 bytes over 10 rows is 100 a row. The hold is still charged to the current feature, so
    // its time is not lost from the totals.
    ledger.add (hold ("index-top-up", 2.0, {{"vector.repackRead", reread (10, 1000)}}));
    EXPECT_EQ (ledger.problem, "a top-up hold read rows of 100 bytes, which is neither feature's");
    EXPECT_EQ (ledger.byFeature[VectorFeature::harmony].holds, 1);
    EXPECT_EQ (ledger.byFeature.count (VectorFeature::rhythm), 0u);
    ledger.restart();
    EXPECT_TRUE (ledger.problem.isEmpty());
}

TEST (VectorIndexBenchmarkHoldLedgerTest, aSearchThatFindsNoUnassignedRowEndsHarmonysTopUp)
{
    HoldLedger ledger;
    // The search found 0 items. This hold still counts for harmony, and the switch to rhythm
    // applies from the next one.
    ledger.add (hold ("index-top-up", 1.0, {{"vector.findUnassigned", {0.5, 1, 0, 0}}}));
    EXPECT_EQ (ledger.byFeature[VectorFeature::harmony].holds, 1);
    EXPECT_EQ (ledger.currentFeature, VectorFeature::rhythm);
    // Three items were found, so the feature stays as it is.
    ledger.add (hold ("index-top-up", 1.0, {{"vector.findUnassigned", {0.5, 1, 3, 0}}}));
    EXPECT_EQ (ledger.byFeature[VectorFeature::rhythm].holds, 1);
    EXPECT_EQ (ledger.currentFeature, VectorFeature::rhythm);
}

TEST (VectorIndexBenchmarkHoldLedgerTest, totalsKeepTheFirstOfEqualLongestHoldsAndGiveZeroForAnUnknownPhase)
{
    HoldLedger::Totals totals;
    totals.add (hold ("first", 4.0, {{"vector.nearest", {1.5, 2, 7, 9}}}));
    // Equal in length to the first hold, so it does not take over as the longest, but its work is
    // added to the same phase: 1.5 + 0.5 ms, 2 + 1 calls, 7 + 1 items and 9 + 1 bytes.
    totals.add (hold ("second", 4.0, {{"vector.nearest", {0.5, 1, 1, 1}}}));
    EXPECT_EQ (totals.longestIs, "first");
    const auto nearest = totals.phase ("vector.nearest");
    EXPECT_DOUBLE_EQ (nearest.ms, 2.0);
    EXPECT_EQ (nearest.calls, 3);
    EXPECT_EQ (nearest.items, 8);
    EXPECT_EQ (nearest.bytes, 10);
    // Asking for a phase that no hold had gives zeros, so a report can ask for every phase it
    // knows.
    const auto none = totals.phase ("vector.dropSet");
    EXPECT_EQ (none.ms, 0.0);
    EXPECT_EQ (none.calls, 0);
    EXPECT_EQ (none.items, 0);
    EXPECT_EQ (none.bytes, 0);
}

TEST_F (VectorIndexBenchmarkSuiteTest, stateCountsUsedClustersTheUpperMedianDirtyRowsAndUnassignedRows)
{
    const auto harmony = svtest::randomCentroidSet (VectorFeature::harmony, 5, 3);
    const auto rhythm = svtest::randomCentroidSet (VectorFeature::rhythm, 5, 4);
    const auto file = temp.getFolder().getChildFile ("index-5.svtemp");
    {
        // The ledger stands before the database, which is opened with it, so it is destroyed after
        // the database.
        HoldLedger ledger;
        BenchmarkDatabase database (file);
        // open() returns the error text, and an empty string when it worked.
        ASSERT_EQ (database.open (ledger), "");
        // The engine id comes out of the database, so it can be set only after opening and before
        // items are written.
        database.engine = database.getVectors().engineId (VectorsTable::serverZezevaru);
        EXPECT_EQ (database.state (VectorFeature::harmony).describe(), "0 rows in 0 blobs, 0 unassigned, 0 dirty");

        const int set = database.getVectors().installCentroidSet (harmony).centroidSet;
        ASSERT_GT (set, 0);
        SyntheticVectors vectors (harmony, rhythm);
        database.writeItems (vectors, 3, 2);
        EXPECT_EQ (database.itemsWritten, 3);
        struct Cluster
        {
            int cluster, count, dirty;
        };
        // The cluster rows are put in by hand, so the counts need not match the Vectors table,
        // which holds three items. Cluster 4 is empty but dirty, to show that the two are counted
        // apart.
        for (const auto& c :
             {Cluster{0, 40, 0}, Cluster{1, 5, 1}, Cluster{2, 12, 0}, Cluster{3, 9, 0}, Cluster{4, 0, 1}})
        {
            SqlScopedStatement insert (
                database.getDatabase(),
                "INSERT INTO " + VectorsTable::clustersTable +
                    " (feature, engine, centroidSet, cluster, count, dirty) VALUES (?, ?, ?, ?, ?, ?)");
            insert->bind (1, (int) VectorFeature::harmony);
            insert->bind (2, database.engine);
            insert->bind (3, set);
            insert->bind (4, c.cluster);
            insert->bind (5, c.count);
            insert->bind (6, c.dirty);
            ASSERT_TRUE (insert->step());
        }

        // The used clusters hold 5, 9, 12 and 40 rows. Their number is even, and the upper of the
        // two middle values, 12, is the median. The rows are the sum of the counts, 66, and the
        // unassigned ones are the three items written above, which no index run has placed.
        const auto state = database.state (VectorFeature::harmony);
        EXPECT_EQ (state.used, 4);
        EXPECT_EQ (state.median, 12);
        EXPECT_EQ (state.largest, 40);
        EXPECT_EQ (state.dirty, 2);
        EXPECT_EQ (state.rows, 66);
        EXPECT_EQ (state.unassigned, 3);
        EXPECT_EQ (state.describe(), "66 rows in 4 blobs, 3 unassigned, 2 dirty");
        // The rhythm vectors of the same items exist, but rows come from the cluster counts and
        // rhythm has none.
        EXPECT_EQ (database.state (VectorFeature::rhythm).rows, 0);
        EXPECT_TRUE (file.existsAsFile());
    }
    // The database has gone out of scope here, and its file must be gone along with the two that
    // SQLite keeps beside it.
    for (const auto& name : {"index-5.svtemp", "index-5.svtemp-wal", "index-5.svtemp-shm"})
        EXPECT_FALSE (temp.getFolder().getChildFile (name).exists()) << name;
}

TEST_F (VectorIndexBenchmarkSuiteTest, twoDatabasesWriteTheSameItemsFromTheSameSeed)
{
    const auto harmony = svtest::randomCentroidSet (VectorFeature::harmony, 4, 5);
    const auto rhythm = svtest::randomCentroidSet (VectorFeature::rhythm, 4, 6);
    juce::StringArray written[2];
    for (int i = 0; i < 2; ++i)
    {
        HoldLedger ledger;
        BenchmarkDatabase database (temp.getFolder().getChildFile ("index-" + juce::String (i) + ".svtemp"));
        ASSERT_EQ (database.open (ledger), "");
        database.engine = database.getVectors().engineId (VectorsTable::serverZezevaru);
        // Made anew for each database, so both begin at the start of the random sequence; sharing
        // one would give the second database other values.
        SyntheticVectors vectors (harmony, rhythm);
        // Writing no items must do nothing, not even use up random values in a way that differs
        // between the runs.
        database.writeItems (vectors, 0, 1000);
        database.writeItems (vectors, 7, 3);
        written[i] = storedVectors (database);
    }
    // Seven items with a harmony and a rhythm vector each. The count also keeps two empty lists
    // from passing as equal.
    EXPECT_EQ (written[0].size(), 14);
    EXPECT_EQ (written[0], written[1]);
}

TEST_F (VectorIndexBenchmarkSuiteTest, theEnvironmentGivesTheSizesAndTheWorkFolder)
{
    struct Case
    {
        const char* value;
        std::vector<int> sizes;
    };
    // Used when the text holds no valid size at all; one valid number is enough to replace the
    // whole list.
    const std::vector<int> defaults{4000, 25000, 100000, 250000, 500000};
    // Commas and spaces both separate. Order and duplicates are kept, a number with letters after
    // it counts as the number, and zero and negative entries are dropped. The largest int is still
    // a size.
    for (const auto& c : {Case{"25000, 4000,x,-5", {25000, 4000}}, Case{"", defaults}, Case{"x, -5 ,0", defaults},
                          Case{"12abc 12 12", {12, 12, 12}}, Case{"2147483647", {2147483647}},
                          // Numbers beyond an int are no sizes, however getIntValue would wrap them.
                          Case{"4294967297,300", {300}}, Case{"99999999999999999999999", defaults}})
        EXPECT_EQ (VectorIndexBenchmarkSuite::Session::sizesFrom (c.value), c.sizes) << c.value;

    // A relative folder is taken from the current working directory, an absolute one as it stands.
    EXPECT_EQ (VectorIndexBenchmarkSuite::Session::workFolderFrom ("bench/out"),
               juce::File::getCurrentWorkingDirectory().getChildFile ("bench/out"));
    EXPECT_EQ (VectorIndexBenchmarkSuite::Session::workFolderFrom ("/var/bench"), juce::File ("/var/bench"));

    const svtest::ScopedEnvironmentVariable sizes ("SV_VECTOR_BENCH_SIZES", "300 400");
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", "");
    // The session picks up both variables as it is built, so it comes after them.
    const VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
    EXPECT_EQ (session.getSizes(), (std::vector<int>{300, 400}));
    EXPECT_EQ (session.getWorkFolder(), temp.getFolder().getChildFile ("VectorIndexBenchmark"));
}

TEST_F (VectorIndexBenchmarkSuiteTest, theProblemNamesTheLastShippedSetThatCouldNotBeRead)
{
    const auto path = configFolder().getFullPathName();
    struct Case
    {
        bool small, larger;
        juce::String problem;
    };
    // A later failure replaces an earlier one. With no sets at all the message is about the last
    // set read, k=1024 rhythm; with only the larger ones present the k=64 message remains.
    for (const auto& c :
         {Case{false, false, "the shipped k=1024 rhythm centroid set could not be read from " + path},
          Case{false, true, "the shipped k=64 centroid sets could not be read from " + path}, Case{true, true, ""}})
    {
        // Removes the sets of the case before, which would otherwise hide the ones missing in this
        // case.
        [[maybe_unused]] const auto deleted = configFolder().deleteRecursively();
        writeSmallShippedSets (configFolder(), c.small, c.larger);
        const VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
        EXPECT_EQ (session.getProblem(), c.problem);
    }
}

TEST_F (VectorIndexBenchmarkSuiteTest, aSizeIsSkippedWhenTheLastSizeThatRanPredictsItPastALimit)
{
    const VectorIndexBenchmarkSuite::Session empty (configFolder(), captured.console);
    EXPECT_EQ (empty.reasonToSkip (500000), "") << "the first size is never skipped";

    // Makes a result with just the numbers that the prediction needs: size, seconds and peak disk
    // use.
    const auto ran = [] (int n, double seconds, double megabytes)
    {
        IndexSizeRun::Result result;
        result.n = n;
        result.wholeSeconds = seconds;
        result.peakDiskBytes = (juce::int64) (megabytes * 1048576.0);
        return result;
    };
    const juce::int64 mb = 1048576;
    struct Case
    {
        std::vector<IndexSizeRun::Result> results;
        int n;
        juce::int64 freeBytes;
        juce::String reason;
    };
    // It claims a larger size at no cost, so predicting from it would let everything through.
    auto skipped = ran (100000, 0.0, 0.0);
    skipped.skipReason = "expected to take long";
    // The figures match the last run's cost, scaled by the ratio of the sizes, plus a tenth. From
    // 4000 to 100000 that is 50 x 25 x 1.1 = 1375 s, shown as 22 minutes, while 80000 gives 1100 s
    // and stays under the limit of 1200 s. For disk, 100 x 62.5 x 1.1 = 6875 MB. From 10 MB to ten
    // times the size it is 110 MB, which is over half of 200 MB but not of 300 MB.
    const Case cases[] = {
        {{ran (4000, 50.0, 1.0)}, 100000, 1000000 * mb, "expected to take about 22 minutes, over the 20 minute limit"},
        {{ran (4000, 50.0, 1.0)}, 80000, 1000000 * mb, ""},
        // The disk limit comes before the free space, even with room to spare.
        {{ran (4000, 10.0, 100.0)},
         250000,
         1000000 * mb,
         "expected to need about 6875.0 MB of disk, over the 4096.0 MB limit"},
        {{ran (4000, 1.0, 10.0)},
         40000,
         200 * mb,
         "expected to need about 110.0 MB of disk, over half of what is free"},
        {{ran (4000, 1.0, 10.0)}, 40000, 300 * mb, ""},
        // A skipped size is never the one predicted from.
        {{ran (4000, 1000.0, 1.0), skipped},
         4400,
         1000000 * mb,
         "expected to take about 20 minutes, over the 20 minute limit"},
    };
    for (const auto& c : cases)
    {
        VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
        // Replaces the look at the real disk, so the outcome does not depend on the machine.
        session.freeBytes = [&c] (const juce::File&) { return c.freeBytes; };
        for (const auto& result : c.results)
            session.addResult (result);
        EXPECT_EQ (session.reasonToSkip (c.n), c.reason) << c.n;
    }
}

TEST_F (VectorIndexBenchmarkSuiteTest, aReportWithoutResultsHasEveryHeadingAndHeaderRowAndNoDataRow)
{
    const VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
    const auto report = session.describe();
    // The first two lines are checked apart from the rest, because the second one depends on the
    // build and is compared only by its start.
    const auto firstLines = juce::StringArray::fromLines (report);
    ASSERT_GT (firstLines.size(), 2);
    EXPECT_EQ (firstLines[0], "Vector index top-up benchmark");
#if defined(NDEBUG)
    EXPECT_TRUE (firstLines[1].startsWith ("Release build, ")) << firstLines[1];
#else
    EXPECT_TRUE (firstLines[1].startsWith ("Debug build, ")) << firstLines[1];
#endif
    // Cutting past the first line break twice drops those two lines; the rest has to match to the
    // character.
    EXPECT_EQ (
        report.fromFirstOccurrenceOf ("\n", false, false).fromFirstOccurrenceOf ("\n", false, false),
        "\n"
        "Each index is a fresh database with only the shipped 64-centroid sets, so it stays on 64 clusters\n"
        "until the last measurement, the move, which installs the larger shipped sets.\n"
        "N is vectors per feature. A row is 768 bytes for harmony and 1408 for rhythm. Each vector is a\n"
        "random centroid plus 5% noise, seed 322.\n"
        "\n"
        "The indexes (cluster sizes are rows per cluster after the build; peak disk is database plus WAL):\n"
        "\n"
        "N  write_s  build_s  build_longest_hold_ms  harmony_used  median  largest  rhythm_used  median  "
        "largest  peak_disk_MB  whole_size_s\n"
        "\n"
        "\n"
        "The move, run last on each index: the larger shipped sets are installed and maintain() runs until the "
        "index\n"
        "is on the set its size wants. An index that already fits its 64 clusters does not move. "
        "drop_old_sets_ms\n"
        "is the time spent removing both features' 64-cluster sets, which is spread over many short holds.\n"
        "\n"
        "N  harmony_clusters  rhythm_clusters  move_s  holds  longest_hold_ms  longest_hold_is  "
        "drop_old_sets_ms\n"
        "\n"
        "The top-ups, run in this order on each index: rearmTopUp() then maintain() with its default budget "
        "until\n"
        "nothing is left. The new items were written 50 to a transaction beforehand, and those holds are not "
        "counted.\n"
        "Every time is a write-lock hold of a top-up batch, in ms. `other` is the part of the holds outside the\n"
        "named phases, which includes the commit.\n"
        "\n"
        "N  top-up  feature  holds  total_ms  longest_ms  rows_assigned  clusters_repacked  rows_reread  read_MB  "
        "blob_written_MB  findUnassigned  nearest  assignWrite  dirtyScan  repackRead  repackWrite  other\n"
        "\n"
        "The searches, run last on each index: 20 queries per feature from the index's own rows, probed as the "
        "real-library recall steps probe, against an exact brute-force search over the same vectors.\n"
        "\n"
        "N  feature  k  nprobe  rows_scanned_pct  recall_at_10  search_ms  brute_force_ms\n");
}

TEST_F (VectorIndexBenchmarkSuiteTest, withShippedSetsMissingEveryStepFailsAndNoReportIsWritten)
{
    const svtest::ScopedEnvironmentVariable sizes ("SV_VECTOR_BENCH_SIZES", "300,400");
    const auto work = temp.getFolder().getChildFile ("work");
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", work.getFullPathName());
    // No sets have been written to the config folder, so the session has a problem from the start
    // and no size can run.
    VectorIndexBenchmarkSuite suite (configFolder());
    // The suite's console writes to the standard output. The capture is ended right after the run,
    // before an assertion could leave the test with it still on.
    testing::internal::CaptureStdout();
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    const juce::String output (testing::internal::GetCapturedStdout());

    ASSERT_EQ (outcomes.size(), 2u);
    for (const auto& outcome : outcomes)
    {
        EXPECT_EQ (outcome.status, TestStep::failed);
        EXPECT_EQ (outcome.reason,
                   "the shipped k=1024 rhythm centroid set could not be read from " + configFolder().getFullPathName());
    }
    EXPECT_EQ (outcomes[0].name, "an index of 300 vectors per feature");
    EXPECT_FALSE (work.getChildFile ("results.txt").exists());
    // The summary is still printed when no size ran; only the file is left out.
    EXPECT_TRUE (output.contains ("Vector index top-up benchmark")) << output;
    EXPECT_FALSE (output.contains ("results written to")) << output;
}

TEST_F (VectorIndexBenchmarkSuiteTest, aDefaultWorkFolderThatIsALinkFailsTheSizeAndRunsNothing)
{
    writeSmallShippedSets (configFolder());
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", "");
    const auto elsewhere = temp.getFolder().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    const auto link = temp.getFolder().getChildFile ("VectorIndexBenchmark");
    // The link points to a real folder, so a run that merely checked for a folder at this path
    // would go on and write through it.
    ASSERT_TRUE (elsewhere.createSymbolicLink (link, false));

    VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
    const auto text = session.runSize (200);
    EXPECT_TRUE (text.startsWith ("could not create " + link.getFullPathName() + ": ")) << text;
    EXPECT_TRUE (session.getResults().empty());
    // The target of the link must stay empty, which shows that the refusal came before the first
    // write.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (VectorIndexBenchmarkSuiteTest, aSmallSizeRunsEveryPhaseAndWritesItsReportInAPrivateFolder)
{
    writeSmallShippedSets (configFolder());
    const svtest::ScopedEnvironmentVariable sizes ("SV_VECTOR_BENCH_SIZES", "200");
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", "");
    VectorIndexBenchmarkSuite suite (configFolder());
    testing::internal::CaptureStdout();
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000);
    const juce::String output (testing::internal::GetCapturedStdout());

    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (outcomes[0].status, TestStep::succeeded) << outcomes[0].reason << "\n" << output;
    const auto work = temp.getFolder().getChildFile ("VectorIndexBenchmark");
    struct stat info
    {
    };
    ASSERT_EQ (::stat (work.getFullPathName().toRawUTF8(), &info), 0);
    // The mask leaves the permission bits, and 0700 means that the owner alone can list or enter
    // the folder.
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    // 1500 rows on the k 4 sets want the k 8 ones: the run moves.
    EXPECT_TRUE (svtest::benchmark::inOrder (
        output,
        {"N=200: wrote 200 items' vectors in ", "N=200: index built in ", "N=200: nothing new: ", "N=200: +300 items: ",
         "N=200: +1000 items: ", "N=200: moved to 8 / 8 clusters in ",
         "N=200: search harmony: k 8, nprobe 1, rows scanned ", "N=200: search rhythm: k 8, nprobe 1, rows scanned ",
         "Vector index top-up benchmark", "results written to " + work.getChildFile ("results.txt").getFullPathName()}));

    const auto report = svtest::benchmark::reportWithCrLf (work.getChildFile ("results.txt"));
    // Rows are grouped by their number of cells, split at spaces: 12 for the indexes, 8 for the
    // moves and 19 for the top-ups. The last table has 18 columns, but a name such as "+1000
    // items" fills two cells.
    auto rows = svtest::benchmark::rowsOfSize (report, 200);
    ASSERT_EQ (rows[12].size(), 1u) << report;
    // Cell 4 is harmony_used. The index is built on the small set of 4 clusters, and the move to 8
    // comes later.
    EXPECT_EQ (rows[12][0][4], "4") << "harmony clusters used";
    ASSERT_EQ (rows[8].size(), 1u) << report;
    EXPECT_EQ (rows[8][0][1] + " " + rows[8][0][2], "8 8");
    // Three top-ups with a row for each of the two features; the last is the rhythm row of the
    // +1000 one.
    ASSERT_EQ (rows[19].size(), 6u) << report;
    EXPECT_EQ (rows[19][5][1] + " " + rows[19][5][2] + " " + rows[19][5][3], "+1000 items rhythm");
    // Looking up another cell count above would add an empty group and change this number.
    EXPECT_EQ (rows.size(), 3u) << report;
    // Harmony then rhythm, each on its k 8 set with one probed cluster.
    const auto searches = svtest::benchmark::searchRowsOfSize (report, 200);
    ASSERT_EQ (searches.size(), 2u) << report;
    const char* const searched[] = {"harmony 8 1", "rhythm 8 1"};
    for (size_t i = 0; i < searches.size(); ++i)
    {
        ASSERT_EQ (searches[i].size(), 8) << report;
        EXPECT_EQ (searches[i][1] + " " + searches[i][2] + " " + searches[i][3], searched[i]);
        EXPECT_TRUE (searches[i][5].matchesWildcard ("?.???", false)) << "recall@10 " << searches[i][5];
    }

    // The run's database must be gone, so the report is all that stays in the folder.
    for (const auto& file : work.findChildFiles (juce::File::findFilesAndDirectories, false))
        EXPECT_EQ (file.getFileName(), "results.txt");
}

TEST_F (VectorIndexBenchmarkSuiteTest, aSearchThatFailsFailsTheSizeWhichKeepsWhatItMeasured)
{
    writeSmallShippedSets (configFolder());
    const auto work = temp.getFolder().getChildFile ("work");
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", work.getFullPathName());
    VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
    // Rhythm queries cut to three values: the search refuses their length.
    session.measureSearch = [] (VectorSearch& search, int engine, VectorFeature feature,
                                const VectorRecall::Rows& rows, int k)
    {
        // The rows come in as const and are cut in a copy, so what the session itself holds stays
        // whole.
        auto cut = rows;
        if (feature == VectorFeature::rhythm)
            for (auto& vector : cut.vectors)
                vector.resize (3);
        return VectorRecall::measure (search, engine, feature, cut, k);
    };

    const auto text = session.runSize (200);
    EXPECT_TRUE (text.startsWith ("search failed: failed: ")) << text;
    // The result is stored although runSize() returned an error. Harmony is searched first and so
    // has its numbers, while rhythm has none.
    ASSERT_EQ (session.getResults().size(), 1u);
    EXPECT_EQ (session.getResults()[0].searches.count (VectorFeature::harmony), 1u);
    EXPECT_EQ (session.getResults()[0].searches.count (VectorFeature::rhythm), 0u);
    const juce::String said (captured.out.str());
    EXPECT_TRUE (said.contains ("N=200: search harmony: k 8, nprobe 1, ")) << said;
    EXPECT_FALSE (said.contains ("N=200: search rhythm: ")) << said;

    const auto report = svtest::benchmark::reportWithCrLf (work.getChildFile ("results.txt"));
    auto rows = svtest::benchmark::rowsOfSize (report, 200);
    // The index and the move were measured before the search failed, so their rows are in the
    // report.
    EXPECT_EQ (rows[12].size(), 1u) << report;
    EXPECT_EQ (rows[8].size(), 1u) << report;
    const auto searches = svtest::benchmark::searchRowsOfSize (report, 200);
    ASSERT_EQ (searches.size(), 1u) << report;
    EXPECT_EQ (searches[0][1], "harmony");
    EXPECT_FALSE (work.getChildFile ("index-200.svtemp").exists());
}

TEST_F (VectorIndexBenchmarkSuiteTest, aWorkFolderOrReportThatCannotBeWrittenFailsTheSizeWithItsPath)
{
    writeSmallShippedSets (configFolder());
    // A plain file in the place of the parent folder, so the work folder below it cannot be
    // created.
    const auto blocker = temp.getFolder().getChildFile ("file");
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));
    {
        // The inner scope ends this variable's life before the same name is set again further
        // down.
        const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR",
                                                        blocker.getChildFile ("work").getFullPathName());
        VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
        EXPECT_EQ (session.runSize (100), "could not create " + blocker.getChildFile ("work").getFullPathName());
        EXPECT_TRUE (session.getResults().empty());
    }

    // A size predicted past the time limit is skipped without running; its report cannot
    // replace a folder of the same name that holds something, and the result is kept.
    const auto work = temp.getFolder().getChildFile ("work");
    ASSERT_TRUE (work.getChildFile ("results.txt/kept").createDirectory());
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", work.getFullPathName());
    VectorIndexBenchmarkSuite::Session session (configFolder(), captured.console);
    // Doubling the size from 100 to 200 predicts 2000 x 2 x 1.1 = 4400 s, which is 73 minutes.
    IndexSizeRun::Result slow;
    slow.n = 100;
    slow.wholeSeconds = 2000.0;
    session.addResult (slow);
    EXPECT_EQ (session.runSize (200), "could not write " + work.getChildFile ("results.txt").getFullPathName());
    // The result put in by hand and the skipped one: a skip is kept as a result of its own, with
    // its reason.
    ASSERT_EQ (session.getResults().size(), 2u);
    EXPECT_EQ (session.getResults()[1].skipReason, "expected to take about 73 minutes, over the 20 minute limit");
    EXPECT_TRUE (juce::String (captured.out.str()).contains ("N=200: skipped, expected to take about 73 minutes"));
}

TEST_F (VectorIndexBenchmarkSuiteTest, aSizeThatFailsIsReportedAndTheNextSizeStillRuns)
{
    writeSmallShippedSets (configFolder());
    const auto work = temp.getFolder().getChildFile ("work");
    // A folder in the database file's place, with something in it, cannot be deleted or opened.
    const auto inTheWay = work.getChildFile ("index-150.svtemp");
    ASSERT_TRUE (inTheWay.getChildFile ("kept").createDirectory());
    // The size that fails comes first, so the second outcome shows that the suite goes on after a
    // failure.
    const svtest::ScopedEnvironmentVariable sizes ("SV_VECTOR_BENCH_SIZES", "150 120");
    const svtest::ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", work.getFullPathName());
    VectorIndexBenchmarkSuite suite (configFolder());
    testing::internal::CaptureStdout();
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 120000);
    const juce::String output (testing::internal::GetCapturedStdout());

    ASSERT_EQ (outcomes.size(), 2u);
    EXPECT_EQ (outcomes[0].status, TestStep::failed);
    EXPECT_TRUE (outcomes[0].reason.startsWith ("could not open " + inTheWay.getFullPathName() + ": "))
        << outcomes[0].reason;
    EXPECT_EQ (outcomes[1].status, TestStep::succeeded) << outcomes[1].reason;
    const auto report = svtest::benchmark::reportWithCrLf (work.getChildFile ("results.txt"));
    // This size failed before anything was measured, so unlike a failed search it leaves no row in
    // the report.
    EXPECT_TRUE (svtest::benchmark::rowsOfSize (report, 150).empty()) << report;
    EXPECT_EQ (svtest::benchmark::rowsOfSize (report, 120)[12].size(), 1u) << report;
    // The clean-up of the failed size must not remove a folder that it did not make, nor what is
    // in it.
    EXPECT_TRUE (inTheWay.getChildFile ("kept").isDirectory());
    EXPECT_FALSE (work.getChildFile ("index-120.svtemp").exists());
}
