/*
 * Holds the display names of the file features and the per-frame series, and turns a file
 * feature's name back into its id. Two builders each fill a vector in which the position is the
 * numeric id. The lookup functions keep these vectors as function-local statics, built on the
 * first call and only read afterwards. The reverse table is derived from the forward lookup, so
 * both directions follow from one list. Because ids are stored with analyses, a name moved to
 * another position would label existing data wrongly.
 */
#include "FeatureType.h"

#include <array>
#include <utility>
#include <stdexcept>

namespace SvAnalysis
{
namespace
{
// The order is that of the chroma ids: the index here is the distance from chromaA, in the file
// features as well as in the frame series.
const char* const pitchClasses[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};

// Sizes the vector to all 226 ids first and then assigns by index, so the blocks below could be
// filled in any order. An id that no block assigned would keep an empty name.
std::vector<juce::String> buildFeatureNames()
{
    std::vector<juce::String> names (numFeatureTypes);
    // The position in this list is the id, and its 33 entries cover 0 to 32. An insertion in the
    // middle would shift every later name to a wrong id.
    const char* const first[] = {"File name",
                                 "File format",
                                 "Sample rate",
                                 "Num channels",
                                 "Analyser version",
                                 "Length is BPM aligned",
                                 "Duration",
                                 "Duration (ex silence)",
                                 "Start time",
                                 "End time",
                                 "Attack time",
                                 "Decay time",
                                 "Temporal centroid (abs)",
                                 "Temporal centroid (norm)",
                                 "Log duration",
                                 "Log duration (ex silence)",
                                 "Log start time",
                                 "Log end time",
                                 "Log attack time",
                                 "Log decay time",
                                 "Log temporal centroid",
                                 "Peak level",
                                 "Peak level periodicity",
                                 "Average RMS",
                                 "Maximum RMS",
                                 "RMS level periodicity",
                                 "Stereo width",
                                 "Stereo width (loud)",
                                 "Stereo width (quiet)",
                                 "Transient peak",
                                 "Transient periodicity",
                                 "Thump peak",
                                 "Thump periodicity"};
    int id = 0;
    for (auto* name : first)
        names[(size_t) id++] = name;

    // Writes the layout of mean, stddev and periodicity at three consecutive ids, so the next
    // triple starts at base + 3.
    auto addTriple = [&names] (int base, const juce::String& name)
    {
        names[(size_t) base] = name;
        names[(size_t) base + 1] = name + " stddev";
        names[(size_t) base + 2] = name + " periodicity";
    };
    const char* const spectral[] = {"Spectral centroid",     "Spectral spread",   "Spectral slope",
                                    "Spectral skew",         "Spectral kurtosis", "Spectral flatness",
                                    "Spectral irregularity", "Spectral entropy",  "Spectral flux"};
    // std::exchange hands over the current id and moves id on by 3: centroid gets 33 to 35, spread
    // 36 to 38, and flux, the ninth, ends at 59.
    id = 33;
    for (auto* name : spectral)
        addTriple (std::exchange (id, id + 3), name);
    names[60] = "Bass proportion";
    names[61] = "Treble proportion";
    const char* const rolloffs[] = {"Low rolloff frequency", "High Rolloff Frequency",    "Log spectral centroid",
                                    "Log spectral spread",   "Log spectral slope",        "Log spectral skew",
                                    "Log spectral kurtosis", "Log low rolloff frequency", "Log high rolloff frequency"};
    // Nine triples from 62 fill the ids up to 88, right below the first energy band.
    id = 62;
    for (auto* name : rolloffs)
        addTriple (std::exchange (id, id + 3), name);

    // Grouped by statistic, not by band: each block of six holds one statistic. Band 2 has its
    // value at 90, its stddev at 96 and its periodicity at 102.
    for (int b = 1; b <= 6; ++b)
    {
        const auto name = "Energy band " + juce::String (b);
        names[(size_t) 88 + b] = name;
        names[(size_t) 94 + b] = name + " stddev";
        names[(size_t) 100 + b] = name + " periodicity";
    }
    // Four blocks of 13 ids each. As n starts at 1, the offsets are one below the block starts:
    // MFCC 1 lands on 107, 120, 133 and 146.
    for (int n = 1; n <= 13; ++n)
    {
        const auto name = "MFCC " + juce::String (n);
        names[(size_t) 106 + n] = name;
        names[(size_t) 119 + n] = name + " stddev";
        names[(size_t) 132 + n] = name + " periodicity";
        names[(size_t) 145 + n] = name + " RMS delta";
    }
    // Here p starts at 0, so the offsets are the block starts themselves: D, with p = 5, has the
    // ids 164, 176 and 188.
    for (int p = 0; p < 12; ++p)
    {
        const auto name = juce::String ("Chroma ") + pitchClasses[p];
        names[(size_t) 159 + p] = name;
        names[(size_t) 171 + p] = name + " stddev";
        names[(size_t) 183 + p] = name + " periodicity";
    }
    const char* const chromaStats[] = {"Chroma max", "Chroma min", "Chroma stddev", "Chroma entropy"};
    // Blocks of four, again by statistic: "Chroma min", with s = 1, has the ids 196, 200 and 204.
    for (int s = 0; s < 4; ++s)
    {
        names[(size_t) 195 + s] = juce::String (chromaStats[s]) + " average";
        names[(size_t) 199 + s] = juce::String (chromaStats[s]) + " stddev";
        names[(size_t) 203 + s] = juce::String (chromaStats[s]) + " periodicity";
    }
    // These differ from the names above only in word order: "Chroma periodicity min" is 208,
    // "Chroma min periodicity" is 204.
    names[207] = "Chroma periodicity mean";
    names[208] = "Chroma periodicity min";
    names[209] = "Chroma periodicity max";
    names[210] = "Chroma periodicity stddev";
    addTriple (211, "Monophonicity");
    addTriple (214, "Harmonicity");
    addTriple (217, "Odd harmonic energy");
    addTriple (220, "Even harmonic energy");
    names[223] = "Swing";
    names[224] = "Rhythmic density";
    names[225] = "Frame data";
    return names;
}

// The position is the FrameFeatureType value, so the 24 literals stand for 0 to 23 and each
// push_back below takes the next id. Note that log kurtosis (20) comes before log skew (21), while
// the linear pair runs the other way round.
std::vector<juce::String> buildFrameFeatureNames()
{
    std::vector<juce::String> names = {"RMS",
                                       "Side RMS",
                                       "Peak level",
                                       "Transient peak",
                                       "Thump peak",
                                       "Spectral energy",
                                       "Spectral centroid",
                                       "Spectral spread",
                                       "Spectral slope",
                                       "Spectral flatness",
                                       "Spectral irregularity",
                                       "Spectral entropy",
                                       "Spectral skew",
                                       "Spectral kurtosis",
                                       "Spectral flux",
                                       "Low rolloff frequency",
                                       "High Rolloff Frequency",
                                       "Log spectral centroid",
                                       "Log spectral spread",
                                       "Log spectral slope",
                                       "Log spectral kurtosis",
                                       "Log spectral skew",
                                       "Log low rolloff frequency",
                                       "Log high rolloff frequency"};
    // The appended groups must keep this sequence: bands from 24, MFCCs from 30, delta MFCCs from
    // 43, chroma from 56 and the remaining eight from 68 to 75.
    for (int b = 1; b <= 6; ++b)
        names.push_back ("Energy band " + juce::String (b));
    for (int n = 1; n <= 13; ++n)
        names.push_back ("MFCC " + juce::String (n));
    for (int n = 1; n <= 13; ++n)
        names.push_back ("Delta MFCC " + juce::String (n));
    for (auto* p : pitchClasses)
        names.push_back (juce::String ("Chroma ") + p);
    // Min stands before max here, unlike in the file features, because chromaMin is 68 and
    // chromaMax is 69.
    for (auto* name : {"Chroma min", "Chroma max", "Chroma std dev", "Chroma entropy", "Monophonicity", "Harmonicity",
                       "Odd harmonic energy", "Even harmonic energy"})
        names.push_back (name);
    return names;
}
} // namespace

juce::String getNameOfFeature (FeatureType id)
{
    static const auto names = buildFeatureNames();
    return names.at ((size_t) static_cast<int> (id)); // negative ids wrap to huge values and throw too
}

bool stringToFeature (const juce::String& name, FeatureType& feature)
{
    // The initialiser runs once, even when several threads make the first call together.
    static const auto ids = []
    {
        std::map<juce::String, FeatureType> table;
        // emplace keeps an existing entry, so if two ids ever shared a name, the lower id would
        // win.
        for (int id = 0; id < numFeatureTypes; ++id)
            table.emplace (getNameOfFeature (featureId (id)), featureId (id));
        return table;
    }();
    const auto found = ids.find (name);
    if (found == ids.end())
        return false;
    feature = found->second;
    return true;
}

// The bounds check of at() turns an id outside 0 to 75 into the exception, as in getNameOfFeature.
juce::String getNameOfFrameFeature (FrameFeatureType id)
{
    static const auto names = buildFrameFeatureNames();
    return names.at ((size_t) static_cast<int> (id));
}

} // namespace SvAnalysis
