/*
 * Checks the two-way mapping between feature ids and their display names. The expected names are
 * put together here from a literal list and two name patterns, so a slip in the library's table
 * cannot hide in the test. Each name must map back to the id it came from, while near misses are
 * refused without touching the output. The last test calls both directions from many threads at
 * once, because the lookup tables are built on first use.
 */
#include "Features/FeatureType.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace SvAnalysis;

namespace
{
// Every name outside the two regular families (MFCC 107-158, chroma 159-194), written out
// independently of the library's table: ids 0-106, then 195-225.
const char* const irregularNames = R"(File name
File format
Sample rate
Num channels
Analyser version
Length is BPM aligned
Duration
Duration (ex silence)
Start time
End time
Attack time
Decay time
Temporal centroid (abs)
Temporal centroid (norm)
Log duration
Log duration (ex silence)
Log start time
Log end time
Log attack time
Log decay time
Log temporal centroid
Peak level
Peak level periodicity
Average RMS
Maximum RMS
RMS level periodicity
Stereo width
Stereo width (loud)
Stereo width (quiet)
Transient peak
Transient periodicity
Thump peak
Thump periodicity
Spectral centroid
Spectral centroid stddev
Spectral centroid periodicity
Spectral spread
Spectral spread stddev
Spectral spread periodicity
Spectral slope
Spectral slope stddev
Spectral slope periodicity
Spectral skew
Spectral skew stddev
Spectral skew periodicity
Spectral kurtosis
Spectral kurtosis stddev
Spectral kurtosis periodicity
Spectral flatness
Spectral flatness stddev
Spectral flatness periodicity
Spectral irregularity
Spectral irregularity stddev
Spectral irregularity periodicity
Spectral entropy
Spectral entropy stddev
Spectral entropy periodicity
Spectral flux
Spectral flux stddev
Spectral flux periodicity
Bass proportion
Treble proportion
Low rolloff frequency
Low rolloff frequency stddev
Low rolloff frequency periodicity
High Rolloff Frequency
High Rolloff Frequency stddev
High Rolloff Frequency periodicity
Log spectral centroid
Log spectral centroid stddev
Log spectral centroid periodicity
Log spectral spread
Log spectral spread stddev
Log spectral spread periodicity
Log spectral slope
Log spectral slope stddev
Log spectral slope periodicity
Log spectral skew
Log spectral skew stddev
Log spectral skew periodicity
Log spectral kurtosis
Log spectral kurtosis stddev
Log spectral kurtosis periodicity
Log low rolloff frequency
Log low rolloff frequency stddev
Log low rolloff frequency periodicity
Log high rolloff frequency
Log high rolloff frequency stddev
Log high rolloff frequency periodicity
Energy band 1
Energy band 2
Energy band 3
Energy band 4
Energy band 5
Energy band 6
Energy band 1 stddev
Energy band 2 stddev
Energy band 3 stddev
Energy band 4 stddev
Energy band 5 stddev
Energy band 6 stddev
Energy band 1 periodicity
Energy band 2 periodicity
Energy band 3 periodicity
Energy band 4 periodicity
Energy band 5 periodicity
Energy band 6 periodicity
Chroma max average
Chroma min average
Chroma stddev average
Chroma entropy average
Chroma max stddev
Chroma min stddev
Chroma stddev stddev
Chroma entropy stddev
Chroma max periodicity
Chroma min periodicity
Chroma stddev periodicity
Chroma entropy periodicity
Chroma periodicity mean
Chroma periodicity min
Chroma periodicity max
Chroma periodicity stddev
Monophonicity
Monophonicity stddev
Monophonicity periodicity
Harmonicity
Harmonicity stddev
Harmonicity periodicity
Odd harmonic energy
Odd harmonic energy stddev
Odd harmonic energy periodicity
Even harmonic energy
Even harmonic energy stddev
Even harmonic energy periodicity
Swing
Rhythmic density
Frame data)";

// Builds the list indexed by id in two parts: the literal lines fill both ends, and the patterns
// fill 107 to 194 between them.
std::vector<juce::String> expectedNames()
{
    std::vector<juce::String> names (numFeatureTypes);
    const auto lines = juce::StringArray::fromLines (irregularNames);
    // One counter runs through both loops, since the text jumps from id 106 straight to 195. 107 +
    // 31 = 138 lines are used; a line lost from the text would shift each name after it.
    int line = 0;
    for (int id = 0; id <= 106; ++id)
        names[(size_t) id] = lines[line++];
    for (int id = 195; id <= 225; ++id)
        names[(size_t) id] = lines[line++];
    const char* const mfccSuffixes[] = {"", " stddev", " periodicity", " RMS delta"};
    for (int family = 0; family < 4; ++family)
        for (int n = 1; n <= 13; ++n)
            names[(size_t) (106 + 13 * family + n)] = "MFCC " + juce::String (n) + mfccSuffixes[family];
    // Pitch classes start at A, not C, so "Chroma C" is 159 + 3 = 162.
    const char* const pitchClasses[] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    const char* const chromaSuffixes[] = {"", " stddev", " periodicity"};
    for (int family = 0; family < 3; ++family)
        for (int p = 0; p < 12; ++p)
            names[(size_t) (159 + 12 * family + p)] = juce::String ("Chroma ") + pitchClasses[p] + chromaSuffixes[family];
    return names;
}
} // namespace

TEST (FeatureNamesTest, everyNameMatchesTheTableAndMapsBackToItsId)
{
    const auto expected = expectedNames();
    for (int id = 0; id < numFeatureTypes; ++id)
    {
        EXPECT_EQ (getNameOfFeature (featureId (id)), expected[(size_t) id]) << id;
        // Starts from a value that is no valid id, so a lookup that returns true without writing
        // its output is caught below.
        auto feature = featureId (-1);
        ASSERT_TRUE (stringToFeature (expected[(size_t) id], feature)) << expected[(size_t) id];
        EXPECT_EQ (static_cast<int> (feature), id);
    }
    // The regular families at their first and last members.
    const std::pair<const char*, int> ends[] = {{"MFCC 1", 107},           {"MFCC 13 RMS delta", 158},
                                                {"Chroma A", 159},         {"Chroma Ab periodicity", 194},
                                                {"Bass proportion", 60},   {"Treble proportion", 61},
                                                {"Spectral spread", 36},   {"Spectral spread stddev", 37}};
    for (const auto& [name, id] : ends)
    {
        // Id 0 is not among the expected ids, so an output left unwritten cannot pass.
        auto feature = FeatureType::fileName;
        EXPECT_TRUE (stringToFeature (name, feature));
        EXPECT_EQ (static_cast<int> (feature), id) << name;
    }
    // 226 is the first id past the end. An id out of range must throw instead of giving an empty
    // name.
    for (int id : {226, -1, 1000})
        EXPECT_THROW (getNameOfFeature (featureId (id)), std::out_of_range) << id;
}

TEST (FeatureNamesTest, nearMissesAreRefusedAndLeaveTheOutputAlone)
{
    // Matching is exact in case and white space, including a trailing newline. Family names
    // without a member, such as "MFCCs" or "Energy bands", are no features, and the numbers just
    // outside 1 to 13 are refused.
    for (const char* name : {"duration", "Duration ", " Duration", "MFCCs", "MFCC 0", "MFCC 14", "Chroma",
                             "chroma A", "Energy bands", "Spectral", "", "high rolloff frequency", "Frame data\n"})
    {
        // None of the tried names resembles "Swing", so a changed value can only come from a
        // lookup that wrote despite failing.
        auto feature = FeatureType::swing;
        EXPECT_FALSE (stringToFeature (name, feature)) << name;
        EXPECT_EQ (feature, FeatureType::swing) << name;
    }
}

TEST (FeatureNamesTest, firstUseFromManyThreadsGivesTheSameAnswers)
{
    // Run alone in its own process (CTest runs each test separately), so the tables are built here.
    constexpr int numThreads = 16;
    // Each thread writes to its own element, so no lock is needed. With vector<bool> the elements
    // would share bytes and the threads would race.
    std::vector<int> wrong (numThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back (
            [t, &wrong]
            {
                for (int i = 0; i < numFeatureTypes; ++i)
                {
                    // Each thread starts 13 ids after the one before, from 0 up to 15 * 13 = 195,
                    // and wraps round at the end. That way the first calls ask for different
                    // names, yet each thread still covers the full range.
                    const int id = (i + t * 13) % numFeatureTypes;
                    auto feature = FeatureType::fileName;
                    if (! stringToFeature (getNameOfFeature (featureId (id)), feature) || static_cast<int> (feature) != id)
                        ++wrong[(size_t) t];
                }
            });
    // The counters may be read only after the joins. Joining also has to come before the vector is
    // destroyed, since destroying a running std::thread ends the program.
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < numThreads; ++t)
        EXPECT_EQ (wrong[(size_t) t], 0) << t;
}
