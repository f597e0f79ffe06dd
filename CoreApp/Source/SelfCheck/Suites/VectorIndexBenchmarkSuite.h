#pragma once

#include "IndexSizeRun.h"
#include "SelfCheck/TestSuite.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

/** Rows of cells as aligned text: every cell right-aligned to its column's widest cell and
    followed by two spaces, trailing white space trimmed, "\n" after each row. The first row
    is the header; a row may have fewer cells than another. */
struct TextTable
{
    std::vector<juce::StringArray> rows;

    juce::String toString() const;
};

/** The manual benchmark of the vector store's cluster index: for each library size of
    SV_VECTOR_BENCH_SIZES one step builds an index in a temporary database, tops it up three
    times and moves it to the larger shipped centroid sets, measuring times, write-lock holds
    and disk use. A size predicted to pass the time or disk limits is skipped. The report,
    "results.txt" in the work folder (SV_VECTOR_BENCH_DIR), is rewritten after every size and
    printed at the end. Runs only when --suite= names it. Message thread, except the step
    bodies, which run one after another on their DbStep threads. */
class VectorIndexBenchmarkSuite : public TestSuite
{
public:
    class Session;

    /** Reads the shipped sets from the sound-signature engine's configuration folder. */
    VectorIndexBenchmarkSuite();
    /** Reads the shipped sets from the given folder. */
    explicit VectorIndexBenchmarkSuite (juce::File configFolder);
    /** Destroys the session without printing its report. */
    ~VectorIndexBenchmarkSuite() override;

    juce::String name() const override { return "VectorIndexBenchmarkSuite"; }
    bool isManual() const override { return true; }
    /** A new session, replacing an older one. */
    void setUpFixture() override;
    /** Prints the session's report, then destroys the session. */
    void tearDownFixture() override;
    /** One step per size of the session. */
    Steps createSteps() override;

private:
    const juce::File configFolder;
    std::unique_ptr<Session> session;
};

/** The benchmark's fixture: the environment, the shipped sets, the console and the results
    of the sizes handled so far. Made on the message thread; runSize runs on a step's thread
    while nothing else touches the session. */
class VectorIndexBenchmarkSuite::Session
{
public:
    static constexpr double timeLimitSeconds = 1200.0;
    static constexpr juce::int64 diskLimitBytes = 4294967296;

    /** Reads SV_VECTOR_BENCH_DIR, SV_VECTOR_BENCH_SIZES and the six shipped sets of the
        folder. Never fails: what goes wrong is kept as the problem, which every size returns. */
    Session (const juce::File& configFolder, VectorIndexBenchmark::Console console = {});

    /** The sizes of the variable's value: every token (split at commas and spaces) whose
        leading number is above 0 and fits an int, in order; the five defaults when none is. */
    static std::vector<int> sizesFrom (const juce::String& value);
    /** The work folder the variable's value names, relative to the working directory; empty
        for the value "". */
    static juce::File workFolderFrom (const juce::String& value);
    /** "VectorIndexBenchmark" in the system's temporary folder. */
    static juce::File defaultWorkFolder();

    /** One size: "" when it passed or was skipped, else the failure text. */
    juce::String runSize (int n);
    /** "" when size n may run, else why not: the last size that ran, scaled to n with a 10 %
        margin, against the time limit, the disk limit and half the free disk, in that order.
        The first size is never skipped. */
    juce::String reasonToSkip (int n) const;
    /** The report of every size handled so far. */
    juce::String describe() const;
    /** Prints the report; says where it was written when some size wrote it. */
    void finish() const;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }
    const std::vector<int>& getSizes() const noexcept { return sizes; }
    const juce::String& getProblem() const noexcept { return problem; }
    const std::vector<IndexSizeRun::Result>& getResults() const noexcept { return results; }
    juce::File resultsFile() const { return workFolder.getChildFile ("results.txt"); }

    /** For tests: results as if the sizes had run, the free space of the work folder's volume
        in place of the real one, and a search measurement in place of the shared one. */
    void addResult (IndexSizeRun::Result result) { results.push_back (std::move (result)); }
    std::function<juce::int64 (const juce::File&)> freeBytes = [] (const juce::File& folder)
    { return folder.getBytesFreeOnVolume(); };
    IndexSizeRun::SearchMeasure measureSearch = VectorRecall::measure;

private:
    juce::String createWorkFolder() const;

    juce::File workFolder;
    /** The default folder in the shared temporary folder: made private and checked. */
    bool workFolderIsDefault = false;
    std::vector<int> sizes;
    std::optional<CentroidSet> harmonySet, rhythmSet;
    std::vector<CentroidSet> largerSets;
    juce::String problem;
    VectorIndexBenchmark::Console console;
    std::vector<IndexSizeRun::Result> results;
    bool wroteResults = false;
};
