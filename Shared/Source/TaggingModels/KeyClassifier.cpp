/*
 * Scores pitch-class energies against fixed key profiles by a weighted sum. The constructor builds
 * the profiles once, and their order there sets the order of getLabels() and of unsorted results.
 * process() first turns the energies into shares of their sum, so a confidence depends on their
 * proportions and not on their overall level.
 */
#include "KeyClassifier.h"

#include <stdexcept>

namespace
{
const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

/** The profile with equal shares of 1 on the classes, and its transpositions to every note. */
void addTransposed (std::vector<KeyProfile>& profiles, const juce::String& suffix, std::initializer_list<int> classes)
{
    // Classes 0, 4, 7 get 1/3 each, giving C major; moved by k = 2 they become 2, 6, 9, named "D
    // major".
    KeyProfile base;
    for (auto pitchClass : classes)
        base.weights[(size_t) pitchClass] = 1.0f / (float) classes.size();
    for (int k = 0; k < 12; ++k)
    {
        // The name is set before transposing because transposed() copies it.
        base.name = noteNames[k] + suffix;
        profiles.push_back (k == 0 ? base : base.transposed (k));
    }
}
} // namespace

KeyClassifier::KeyClassifier()
{
    KeyProfile chromatic{"Chromatic", {}};
    chromatic.weights.fill (1.0f / 12.0f);
    profiles.push_back (chromatic);

    KeyProfile wholetone{"Wholetone", {}};
    for (size_t i = 0; i < 12; i += 2)
        wholetone.weights[i] = 1.0f / 6.0f;
    profiles.push_back (wholetone);
    // One step up gives the odd classes, and a further step would give the even ones again, so two
    // scales cover all cases. Both carry the same name.
    profiles.push_back (wholetone.transposed (1));

    addTransposed (profiles, "", {0});
    addTransposed (profiles, " major", {0, 4, 7});
    addTransposed (profiles, " minor", {0, 3, 7});
}

juce::StringArray KeyClassifier::getFeatureNames() const
{
    return {"Chroma C", "Chroma Db", "Chroma D", "Chroma Eb", "Chroma E",  "Chroma F",
            "Chroma Gb", "Chroma G", "Chroma Ab", "Chroma A", "Chroma Bb", "Chroma B"};
}

juce::StringArray KeyClassifier::getLabels() const
{
    juce::StringArray labels;
    for (const auto& profile : profiles)
        labels.add (profile.name);
    return labels;
}

std::vector<LabelledConfidence> KeyClassifier::process (std::vector<float>& values, bool sort)
{
    // Values beyond the twelfth are accepted and ignored.
    if (values.size() < 12)
        throw std::runtime_error ("KeyClassifier::process: " + std::to_string (values.size()) +
                                  " values, needs twelve pitch classes");
    float sum = 0.0f;
    for (size_t i = 0; i < 12; ++i)
        sum += values[i];
    std::array<float, 12> shares{};
    // Silence would divide by zero; its shares stay 0 instead.
    if (sum != 0.0f)
        for (size_t i = 0; i < 12; ++i)
            shares[i] = values[i] / sum;

    std::vector<LabelledConfidence> results;
    results.reserve (profiles.size());
    for (const auto& profile : profiles)
    {
        // Energies C 2, E 1, G 1 give shares 0.5, 0.25, 0.25: "C" scores 0.5, "C major" 1/3 and "C
        // minor" 0.25.
        float confidence = 0.0f;
        for (size_t i = 0; i < 12; ++i)
            confidence += profile.weights[i] * shares[i];
        results.push_back ({profile.name, confidence});
    }
    if (sort)
        sortByConfidence (results);
    return results;
}
