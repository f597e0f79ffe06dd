/*
 * Converts a centroid set to line-based text and back. toText writes the headers, then the probes,
 * then the flat centroid array cut into one row per line. parse reads the lines in a single pass,
 * appends the rows to a flat array again and checks at the end that they add up to k. Numbers go
 * through std::to_chars and std::from_chars, so the locale has no effect on them.
 */
#include "CentroidSetText.h"

#include <charconv>

juce::String floatToText (float value)
{
    char text[32];
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer. The shortest form of a float fits easily in 32 characters.
    const auto end = std::to_chars (text, text + sizeof (text), value).ptr;
    return juce::String (text, (size_t) (end - text));
}

namespace
{
juce::String floatsToText (const float* values, int count)
{
    juce::StringArray parts;
    for (int i = 0; i < count; ++i)
        parts.add (floatToText (values[i]));
    return parts.joinIntoString (" ");
}

// Refills values from one line and stops with false at the first token that is not a number from
// end to end. Values read before it stay, so "0.5 x 1" leaves one value and parse reports a line
// of 1 values.
bool textToFloats (const juce::String& line, std::vector<float>& values)
{
    values.clear();
    for (const auto& token : juce::StringArray::fromTokens (line, " ", ""))
    {
        // Two spaces in a row give an empty token, which from_chars would reject.
        if (token.isEmpty())
            continue;
        const auto utf8 = token.toStdString();
        float value = 0.0f;
        const auto [end, error] = std::from_chars (utf8.data(), utf8.data() + utf8.size(), value);
        if (error != std::errc() || end != utf8.data() + utf8.size())
            return false;
        values.push_back (value);
    }
    return true;
}
} // namespace

juce::String CentroidSetText::toText() const
{
    const int d = set.dimension();
    juce::String text;
    text << "# A shipped centroid set, written by tools/sv_centroid_sets; the build makes the .svvc file.\n"
         << "engine: " << set.engine.name << " " << set.engine.version << " " << set.engine.harmonyDimension << " "
         << set.engine.rhythmDimension << "\n"
         << "feature: " << toString (set.feature) << "\n"
         << "k: " << set.k << "\n"
         << "file_version: " << set.fileVersion << "\n"
         << "library: " << libraryVersion << "\n"
         << "packages: " << packageVersions << "\n"
         << "seed: " << (juce::int64) seed << "\n"
         << "clips: " << clips << "\n";
    for (const auto& probe : probes)
        text << "probe: " << floatsToText (probe.data(), (int) probe.size()) << "\n";
    for (int c = 0; c < set.k; ++c)
        text << floatsToText (set.centroids.data() + (size_t) c * (size_t) d, d) << "\n";
    return text;
}

std::optional<CentroidSetText> CentroidSetText::parse (const juce::String& text, juce::String& error)
{
    CentroidSetText result;
    result.set.centroids.clear();
    std::vector<float> values;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;
        // The cut is at the first ": " only, so a value may hold one itself: "packages: a: 1"
        // gives the key "packages" and the value "a: 1".
        const auto key = line.upToFirstOccurrenceOf (": ", false, false);
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);
        if (! line.contains (": "))
        {
            // The length is checked against the dimension of the set as read so far, so the engine
            // and feature lines have to come before the probes and centroids, as toText writes
            // them.
            if (! textToFloats (line, values) || (int) values.size() != result.set.dimension())
            {
                error = "a centroid line of " + juce::String ((int) values.size()) + " values";
                return {};
            }
            result.set.centroids.insert (result.set.centroids.end(), values.begin(), values.end());
        }
        else if (key == "engine")
        {
            const auto parts = juce::StringArray::fromTokens (value, " ", "");
            if (parts.size() != 4)
                break;
            result.set.engine = {parts[0], parts[1], parts[2].getIntValue(), parts[3].getIntValue()};
        }
        else if (key == "feature")
            result.set.feature = value == "harmony" ? VectorFeature::harmony : VectorFeature::rhythm;
        else if (key == "k")
            result.set.k = value.getIntValue();
        else if (key == "file_version")
            result.set.fileVersion = value.getIntValue();
        else if (key == "library")
            result.libraryVersion = value;
        else if (key == "packages")
            result.packageVersions = value;
        else if (key == "seed")
            result.seed = (juce::uint32) value.getLargeIntValue();
        else if (key == "clips")
            result.clips = value.getIntValue();
        else if (key == "probe")
        {
            if (! textToFloats (value, values) || (int) values.size() != result.set.dimension())
            {
                error = "a probe of " + juce::String ((int) values.size()) + " values";
                return {};
            }
            result.probes.push_back (values);
        }
    }
    // Catches a text cut short or with rows too many: k 64 at dimension 12 needs exactly 768
    // values. k is tested for its sign first because a negative one would become huge in the cast
    // to size_t.
    if (result.set.k <= 0 || result.set.centroids.size() != (size_t) result.set.k * (size_t) result.set.dimension())
    {
        error = "k " + juce::String (result.set.k) + " does not match the centroid lines";
        return {};
    }
    return result;
}
