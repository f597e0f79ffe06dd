#pragma once

#include "VectorIndexBenchmark.h"
#include "VectorRecall.h"

#include <functional>
#include <map>
#include <vector>

/** One measurement of the vector index benchmark at one library size N: a fresh temporary
    database with only the shipped 64-centroid sets, N synthetic items, the index built,
    three top-ups and the move to the larger shipped sets, each phase checked for complete
    indexes, then the probed search of each feature against brute force. The first failed check ends the run; what was measured before it stays in the
    result. Made, run once and destroyed (deleting its database files) on its step's thread. */
class IndexSizeRun
{
public:
    /** The cluster sizes of one feature after the build. */
    struct Clusters
    {
        int used = 0;
        int median = 0;
        int largest = 0;
    };

    /** One top-up: its items were written before the measured maintenance. */
    struct Measurement
    {
        juce::String name;
        juce::int64 itemsBefore = 0;
        VectorIndexBenchmark::BenchmarkDatabase::Maintenance maintenance;
        /** Harmony and rhythm, always both, zero for a feature that had no top-up hold. */
        std::map<VectorFeature, VectorIndexBenchmark::HoldLedger::Totals> holds;
    };

    struct Result
    {
        int n = 0;
        /** Set by the session when it skips the size; empty when the run took place. */
        juce::String skipReason;
        double writeSeconds = 0.0;
        double buildSeconds = 0.0;
        double buildLongestHoldMs = 0.0;
        double moveSeconds = 0.0;
        double moveLongestHoldMs = 0.0;
        /** The purpose of the move's longest hold. */
        juce::String longestHoldIs;
        /** The "vector.dropSet" milliseconds of all holds of the move. */
        double dropOldSetsMs = 0.0;
        int moveHolds = 0;
        /** Per feature, the k of its active set after the move; filled when the move ran. */
        std::map<VectorFeature, int> clustersAfterMove;
        /** The whole run, set by the session. */
        double wholeSeconds = 0.0;
        juce::int64 peakDiskBytes = 0;
        /** Per feature after the build; filled when the build was complete. */
        std::map<VectorFeature, Clusters> clusters;
        std::vector<Measurement> topUps;
        /** Per feature, the search measured on the index after the move; a feature whose
            search failed has none. */
        std::map<VectorFeature, VectorRecall::Measurement> searches;
    };

    /** How a feature's search is measured on the moved index: VectorRecall::measure. */
    using SearchMeasure = std::function<VectorRecall::Measurement (VectorSearch&, int engine, VectorFeature,
                                                                   const VectorRecall::Rows&, int k)>;

    /** The sets and the console are the session's and must outlive the run. */
    IndexSizeRun (int n, const CentroidSet& harmonySet, const CentroidSet& rhythmSet,
                  const std::vector<CentroidSet>& largerSets, const VectorIndexBenchmark::Console& console,
                  const juce::File& databaseFile);

    /** Runs every phase: "" when every check passed, else the first failure's text. */
    juce::String buildAndMeasure();

    /** The peak disk use grows to the database files' present size when that is larger. */
    void notePeak();

    const Result& getResult() const noexcept { return result; }

    /** For tests: a measurement in place of the shared one. */
    SearchMeasure measureSearch = VectorRecall::measure;

private:
    juce::String checkComplete (const juce::String& failure);
    juce::String measureSearches (const juce::String& prefix);

    const int n;
    const CentroidSet& harmonySet;
    const CentroidSet& rhythmSet;
    const std::vector<CentroidSet>& largerSets;
    const VectorIndexBenchmark::Console& console;
    // Before the database: the database's destructor removes the callback that refers to it.
    VectorIndexBenchmark::HoldLedger ledger;
    VectorIndexBenchmark::BenchmarkDatabase database;
    VectorIndexBenchmark::SyntheticVectors vectors;
    Result result;

    JUCE_DECLARE_NON_COPYABLE (IndexSizeRun)
};
