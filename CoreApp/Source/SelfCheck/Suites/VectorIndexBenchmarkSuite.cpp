/*
 * Builds and measures one vector index per requested size and reports the figures as text tables.
 * setUpFixture makes a session, which reads the environment and the centroid sets; createSteps
 * needs that session to make one step per size. Each step calls runSize, which either skips the
 * size on an estimate from an earlier run or lets an IndexSizeRun build and measure it, then adds
 * the result to a list and rewrites the report file. The tables are drawn from that shared list,
 * and tearDownFixture prints the final report before it drops the session.
 */
#include "VectorIndexBenchmarkSuite.h"

#include "Files/SvPrivateFile.h"
#include "SelfCheck/DbStep.h"
#include "Vectors/ZezevaruVectorEngine.h"

#include <limits>

namespace
{
// In ascending order, so that each run gives reasonToSkip a basis for estimating the next, larger
// one.
constexpr int defaultSizes[] = {4000, 25000, 100000, 250000, 500000};

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The token's leading number as getIntValue reads it (white space, a minus sign, digits),
    or nothing when it does not fit an int: such a number would come out as a wrong size. */
std::optional<int> leadingInt (const juce::String& token)
{
    auto text = token.getCharPointer().findEndOfWhitespace();
    const bool negative = *text == '-';
    if (negative)
        ++text;
    juce::int64 value = 0;
    // Checking the limit after each digit keeps value far inside 64 bits however long the token
    // is: 3000000000 is refused at its last digit. Reading stops at the first other character, so
    // "250x" gives 250 and "x" gives 0.
    for (; text.isDigit(); ++text)
    {
        value = value * 10 + (*text - '0');
        if (value > std::numeric_limits<int>::max())
            return std::nullopt;
    }
    return (int) (negative ? -value : value);
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}

juce::String megabytes (juce::int64 bytes)
{
    return oneDecimal ((double) bytes / 1048576.0);
}

juce::String featureName (VectorFeature feature)
{
    return feature == VectorFeature::harmony ? "harmony" : "rhythm";
}

// The phases that get a column of their own in topUpTable, in column order. They must match the
// names the holds carry: a name no hold carries reads as zeros, and time under an unlisted name
// falls under other.
const char* const phaseNames[] = {"vector.findUnassigned", "vector.nearest",    "vector.assignWrite",
                                  "vector.dirtyScan",      "vector.repackRead", "vector.repackWrite"};

TextTable indexesTable (const std::vector<IndexSizeRun::Result>& results)
{
    TextTable table;
    table.rows.push_back (juce::StringArray{"N", "write_s", "build_s", "build_longest_hold_ms", "harmony_used",
                                            "median", "largest", "rhythm_used", "median", "largest", "peak_disk_MB",
                                            "whole_size_s"});
    for (const auto& r : results)
    {
        // Both features must be present before at() is called, which throws on a missing key. A
        // size without both gets no row.
        if (r.skipReason.isNotEmpty() || r.clusters.count (VectorFeature::harmony) == 0 ||
            r.clusters.count (VectorFeature::rhythm) == 0)
            continue;
        const auto& harmony = r.clusters.at (VectorFeature::harmony);
        const auto& rhythm = r.clusters.at (VectorFeature::rhythm);
        table.rows.push_back (juce::StringArray{
            juce::String (r.n), oneDecimal (r.writeSeconds), oneDecimal (r.buildSeconds),
            oneDecimal (r.buildLongestHoldMs), juce::String (harmony.used), juce::String (harmony.median),
            juce::String (harmony.largest), juce::String (rhythm.used), juce::String (rhythm.median),
            juce::String (rhythm.largest), megabytes (r.peakDiskBytes), oneDecimal (r.wholeSeconds)});
    }
    return table;
}

TextTable moveTable (const std::vector<IndexSizeRun::Result>& results)
{
    TextTable table;
    table.rows.push_back (juce::StringArray{"N", "harmony_clusters", "rhythm_clusters", "move_s", "holds",
                                            "longest_hold_ms", "longest_hold_is", "drop_old_sets_ms"});
    for (const auto& r : results)
    {
        // Looks at the clusters recorded after the move, so a size can have a row in indexesTable
        // and none here.
        if (r.skipReason.isNotEmpty() || r.clustersAfterMove.count (VectorFeature::harmony) == 0 ||
            r.clustersAfterMove.count (VectorFeature::rhythm) == 0)
            continue;
        table.rows.push_back (
            juce::StringArray{juce::String (r.n), juce::String (r.clustersAfterMove.at (VectorFeature::harmony)),
                              juce::String (r.clustersAfterMove.at (VectorFeature::rhythm)), oneDecimal (r.moveSeconds),
                              juce::String (r.moveHolds), oneDecimal (r.moveLongestHoldMs), r.longestHoldIs,
                              oneDecimal (r.dropOldSetsMs)});
    }
    return table;
}

// Gives one row per size, top-up and feature with recorded holds. The row and cluster counts are
// the items of the write and read phases, not counts kept by the maintenance.
TextTable topUpTable (const std::vector<IndexSizeRun::Result>& results)
{
    juce::StringArray header{"N",           "top-up",     "feature",        "holds",
                             "total_ms",    "longest_ms", "rows_assigned",  "clusters_repacked",
                             "rows_reread", "read_MB",    "blob_written_MB"};
    for (const auto* phase : phaseNames)
        header.add (juce::String (phase).fromFirstOccurrenceOf (".", false, false));
    header.add ("other");

    TextTable table;
    table.rows.push_back (header);
    for (const auto& r : results)
        for (const auto& measurement : r.topUps)
            for (const auto& [feature, totals] : measurement.holds)
            {
                juce::StringArray row{juce::String (r.n),
                                      measurement.name + (measurement.maintenance.cutShort ? " (cut short)" : ""),
                                      featureName (feature),
                                      juce::String (totals.holds),
                                      oneDecimal (totals.totalMs),
                                      oneDecimal (totals.longestMs),
                                      juce::String (totals.phase ("vector.assignWrite").items),
                                      juce::String (totals.phase ("vector.repackWrite").items),
                                      juce::String (totals.phase ("vector.repackRead").items),
                                      megabytes (totals.phase ("vector.repackRead").bytes),
                                      megabytes (totals.phase ("vector.repackWrite").bytes)};
                double phasesMs = 0.0;
                for (const auto* phase : phaseNames)
                {
                    const double ms = totals.phase (phase).ms;
                    phasesMs += ms;
                    row.add (oneDecimal (ms));
                }
                // Holds of 12.0 ms with 10.5 ms in named phases leave 1.5 ms. If the phases add up
                // to more than the holds, 0.0 is shown instead of a negative time.
                row.add (oneDecimal (std::max (0.0, totals.totalMs - phasesMs)));
                table.rows.push_back (row);
            }
    return table;
}
TextTable searchTable (const std::vector<IndexSizeRun::Result>& results)
{
    TextTable table;
    table.rows.push_back (juce::StringArray{"N", "feature", "k", "nprobe", "rows_scanned_pct", "recall_at_10",
                                            "search_ms", "brute_force_ms"});
    for (const auto& r : results)
        for (const auto& [feature, measured] : r.searches)
            table.rows.push_back (juce::StringArray{
                juce::String (r.n), featureName (feature), juce::String (measured.k), juce::String (measured.nprobe),
                oneDecimal (measured.rowsScannedPercent()), juce::String (measured.recall(), 3),
                oneDecimal (measured.searchMsPerQuery()), oneDecimal (measured.bruteForceMsPerQuery())});
    return table;
}
} // namespace

//==============================================================================
juce::String TextTable::toString() const
{
    // Two passes are needed, as no row can be padded until the cells of every row are measured.
    // Rows may differ in length.
    std::vector<int> widths;
    for (const auto& row : rows)
        for (int i = 0; i < row.size(); ++i)
        {
            if ((size_t) i >= widths.size())
                widths.push_back (0);
            widths[(size_t) i] = std::max (widths[(size_t) i], row[i].length());
        }

    juce::String text;
    for (const auto& row : rows)
    {
        juce::String line;
        // Cells are right-aligned: in a column of "N" and "4000" the heading gets three spaces
        // before it. trimEnd drops the gap after the last cell.
        for (int i = 0; i < row.size(); ++i)
            line << row[i].paddedLeft (' ', widths[(size_t) i]) << "  ";
        text << line.trimEnd() << "\n";
    }
    return text;
}

//==============================================================================
VectorIndexBenchmarkSuite::Session::Session (const juce::File& configFolder, VectorIndexBenchmark::Console c)
    : console (std::move (c))
{
    // An unset and an empty variable both mean the default folder. workFolderIsDefault is kept
    // because createWorkFolder treats that folder more strictly.
    const auto folderValue = juce::SystemStats::getEnvironmentVariable ("SV_VECTOR_BENCH_DIR", {});
    workFolderIsDefault = folderValue.isEmpty();
    workFolder = workFolderIsDefault ? defaultWorkFolder() : workFolderFrom (folderValue);
    sizes = sizesFrom (juce::SystemStats::getEnvironmentVariable ("SV_VECTOR_BENCH_SIZES", {}));

    const auto from = configFolder.getFullPathName();
    harmonySet = CentroidSetFile::read (configFolder.getChildFile ("harmony.zezevaru-0.0.1.k64.svvc"));
    rhythmSet = CentroidSetFile::read (configFolder.getChildFile ("rhythm.zezevaru-0.0.1.k64.svvc"));
    // A failed read does not end construction: problem is stored and runSize returns it for each
    // size. Several failures leave the text of the last one.
    if (! harmonySet.has_value() || ! rhythmSet.has_value())
        problem = "the shipped k=64 centroid sets could not be read from " + from;
    for (const auto* feature : {"harmony", "rhythm"})
        for (const int k : {256, 1024})
        {
            const auto file =
                configFolder.getChildFile (juce::String (feature) + ".zezevaru-0.0.1.k" + juce::String (k) + ".svvc");
            if (auto set = CentroidSetFile::read (file); set.has_value())
                largerSets.push_back (std::move (*set));
            else
                problem = "the shipped k=" + juce::String (k) + " " + feature +
                          " centroid set could not be read from " + from;
        }
}

std::vector<int> VectorIndexBenchmarkSuite::Session::sizesFrom (const juce::String& value)
{
    std::vector<int> found;
    // Commas and spaces both separate, so "4000, 25000" has an empty token between its numbers;
    // that reads as 0 and is dropped, as are negative numbers and words. Order and duplicates are
    // kept.
    for (const auto& token : juce::StringArray::fromTokens (value, ", ", ""))
        if (const auto size = leadingInt (token); size.has_value() && *size > 0)
            found.push_back (*size);
    if (found.empty())
        found.assign (std::begin (defaultSizes), std::end (defaultSizes));
    return found;
}

juce::File VectorIndexBenchmarkSuite::Session::workFolderFrom (const juce::String& value)
{
    // getChildFile takes an absolute path as it is and resolves a relative one against the working
    // directory.
    return value.isEmpty() ? juce::File() : juce::File::getCurrentWorkingDirectory().getChildFile (value);
}

juce::File VectorIndexBenchmarkSuite::Session::defaultWorkFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("VectorIndexBenchmark");
}

juce::String VectorIndexBenchmarkSuite::Session::createWorkFolder() const
{
    const auto path = workFolder.getFullPathName();
    // A folder chosen through the environment may exist already and is used with the access rights
    // it has.
    if (! workFolderIsDefault)
        return workFolder.createDirectory().wasOk() ? juce::String() : "could not create " + path;

    // The shared temporary folder: another user may have made the name first, or put a link
    // there, so the folder is made private and checked before anything is written into it.
    auto made = Sv::createPrivateFolder (workFolder);
    if (made.wasOk())
        made = Sv::checkPrivateFolder (workFolder, false);
    if (made.wasOk())
        return {};
    auto why = made.getErrorMessage();
    // Cuts a leading path off the reason, since the returned text names the path already; the 2 is
    // for the colon and the space.
    if (why.startsWith (path + ": "))
        why = why.substring (path.length() + 2);
    return "could not create " + path + ": " + why;
}

juce::String VectorIndexBenchmarkSuite::Session::runSize (int n)
{
    // Must come first: the centroid sets are dereferenced below, and an empty problem is what
    // shows that they were read.
    if (problem.isNotEmpty())
        return problem;
    // The folder is made before reasonToSkip asks for the free space there.
    if (auto failed = createWorkFolder(); failed.isNotEmpty())
        return failed;

    IndexSizeRun::Result result;
    result.n = n;
    result.skipReason = reasonToSkip (n);
    juce::String text;
    if (result.skipReason.isNotEmpty())
    {
        console.say ("N=" + juce::String (n) + ": skipped, " + result.skipReason);
    }
    else
    {
        // The run's destructor deletes its database files, also when it ends in an exception.
        IndexSizeRun run (n, *harmonySet, *rhythmSet, largerSets, console,
                          workFolder.getChildFile ("index-" + juce::String (n) + ".svtemp"));
        run.measureSearch = measureSearch;
        const double start = nowMs();
        text = run.buildAndMeasure();
        // Replaces the whole result, so wholeSeconds has to be set after it. That time leaves out
        // the deletion of the database files, which happens when run goes out of scope.
        result = run.getResult();
        result.wholeSeconds = (nowMs() - start) / 1000.0;
    }
    // Skipped sizes are kept too, so the report can give their reasons.
    results.push_back (std::move (result));

    // The whole report is rewritten after each size, so the figures so far are on disk if a later
    // size never finishes.
    if (! resultsFile().replaceWithText (describe(), false, false, "\r\n"))
        return "could not write " + resultsFile().getFullPathName();
    wroteResults = true;
    return text;
}

juce::String VectorIndexBenchmarkSuite::Session::reasonToSkip (int n) const
{
    const IndexSizeRun::Result* previous = nullptr;
    // Ends on the latest size that was not skipped, whether larger or smaller than n. The first
    // size has none before it and runs without an estimate.
    for (const auto& result : results)
        if (result.skipReason.isEmpty())
            previous = &result;
    if (previous == nullptr)
        return {};

    // Assumes that time and disk use grow in proportion to n, with a tenth on top. After a run of
    // 4000 that took 60 s, 25000 gives a scale of 6.875 and an expected 412.5 s. n * 1.1 is a
    // double, so the division keeps its fraction.
    const double scale = n * 1.1 / previous->n;
    const double expectedSeconds = previous->wholeSeconds * scale;
    if (expectedSeconds > timeLimitSeconds)
        return "expected to take about " + juce::String ((juce::int64) (expectedSeconds / 60.0)) +
               " minutes, over the " + juce::String ((int) (timeLimitSeconds / 60.0)) + " minute limit";

    const double expectedBytes = scale * (double) previous->peakDiskBytes;
    const auto expectedMegabytes = megabytes ((juce::int64) expectedBytes);
    if (expectedBytes > (double) diskLimitBytes)
        return "expected to need about " + expectedMegabytes + " MB of disk, over the " + megabytes (diskLimitBytes) +
               " MB limit";
    if (expectedBytes > (double) freeBytes (workFolder) / 2.0)
        return "expected to need about " + expectedMegabytes + " MB of disk, over half of what is free";
    return {};
}

// Builds the report afresh from results, for the file after each size and for the console at the
// end, so the time in the heading can differ between the two.
juce::String VectorIndexBenchmarkSuite::Session::describe() const
{
#if defined(NDEBUG)
    const juce::String build = "Release build";
#else
    const juce::String build = "Debug build";
#endif
    juce::String text;
    // The 5% and the row sizes are written out here, not taken from the code that uses them, so
    // they must be changed together with the noise factor and the vector dimensions. The seed is
    // read from its constant.
    text << "Vector index top-up benchmark\n"
         << build << ", " << juce::SystemStats::getCpuModel() << ", " << juce::SystemStats::getOperatingSystemName()
         << ", " << juce::Time::getCurrentTime().toString (true, true, false, true) << "\n\n"
         << "Each index is a fresh database with only the shipped 64-centroid sets, so it stays on 64 clusters\n"
         << "until the last measurement, the move, which installs the larger shipped sets.\n"
         << "N is vectors per feature. A row is 768 bytes for harmony and 1408 for rhythm. Each vector is a\n"
         << "random centroid plus " << 5 << "% noise, seed " << VectorIndexBenchmark::SyntheticVectors::seed << ".\n\n"
         << "The indexes (cluster sizes are rows per cluster after the build; peak disk is database plus WAL):\n\n"
         << indexesTable (results).toString() << "\n";
    for (const auto& result : results)
        if (result.skipReason.isNotEmpty())
            text << "N=" << result.n << " was skipped: " << result.skipReason << "\n";
    text << "\n"
         << "The move, run last on each index: the larger shipped sets are installed and maintain() runs until the "
            "index\n"
         << "is on the set its size wants. An index that already fits its 64 clusters does not move. "
            "drop_old_sets_ms\n"
         << "is the time spent removing both features' 64-cluster sets, which is spread over many short holds.\n\n"
         << moveTable (results).toString() << "\n"
         << "The top-ups, run in this order on each index: rearmTopUp() then maintain() with its default budget "
            "until\n"
         << "nothing is left. The new items were written 50 to a transaction beforehand, and those holds are not "
            "counted.\n"
         << "Every time is a write-lock hold of a top-up batch, in ms. `other` is the part of the holds outside the\n"
         << "named phases, which includes the commit.\n\n"
         << topUpTable (results).toString() << "\n"
         << "The searches, run last on each index: 20 queries per feature from the index's own rows, probed as the "
            "real-library recall steps probe, against an exact brute-force search over the same vectors.\n\n"
         << searchTable (results).toString();
    return text;
}

void VectorIndexBenchmarkSuite::Session::finish() const
{
    console.write ("\n" + describe() + "\n");
    // When a problem or the work folder stopped every size, there is no file to point at.
    if (wroteResults)
        console.say ("results written to " + resultsFile().getFullPathName());
}

//==============================================================================
VectorIndexBenchmarkSuite::VectorIndexBenchmarkSuite() : VectorIndexBenchmarkSuite (juce::File()) {}

// An empty folder stands for the default one, which setUpFixture looks up.
VectorIndexBenchmarkSuite::VectorIndexBenchmarkSuite (juce::File folder) : configFolder (std::move (folder)) {}

VectorIndexBenchmarkSuite::~VectorIndexBenchmarkSuite()
{
    session.reset();
}

void VectorIndexBenchmarkSuite::setUpFixture()
{
    // Frees the old session before the new one reads its centroid sets, so the two are never in
    // memory together.
    session.reset();
    session = std::make_unique<Session> (
        configFolder != juce::File() ? configFolder : ZezevaruVectorEngine::getDefaultConfigDirectory());
}

void VectorIndexBenchmarkSuite::tearDownFixture()
{
    // Covers a call without setUpFixture and a second call in a row.
    if (session == nullptr)
        return;
    session->finish();
    session.reset();
}

TestSuite::Steps VectorIndexBenchmarkSuite::createSteps()
{
    Steps steps;
    if (session == nullptr)
        return steps;
    // The steps capture this and look up session when they run, so it has to live until the last
    // has finished. They go in the order of the sizes, on which the estimates in reasonToSkip
    // rest.
    for (const int n : session->getSizes())
        steps.push_back (std::make_unique<DbStep> ("an index of " + juce::String (n) + " vectors per feature",
                                                   [this, n] { return session->runSize (n); }));
    return steps;
}
