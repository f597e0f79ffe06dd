/*
 * Reads the pieces of a model's JSON description into plain values. Lookups are lenient, giving 0
 * or an empty list for a missing or mistyped key, while a missing file or an inconsistent scaler
 * throws. Callers therefore have to check for themselves any key they cannot do without.
 */
#include "ModelDescription.h"

#include <stdexcept>

namespace ModelDescription
{
juce::var read (const juce::File& file)
{
    if (! file.existsAsFile())
        throw std::runtime_error ("meta file not found");
    return juce::JSON::parse (file.loadFileAsString());
}

int readInt (const juce::var& description, const juce::Identifier& key)
{
    const auto& value = description[key];
    // A fraction is cut off, so 12.7 reads as 12, and a number written as text, such as "12",
    // reads as 0.
    return value.isInt() || value.isInt64() || value.isDouble() ? (int) value : 0;
}

std::vector<float> readFloats (const juce::var& array)
{
    std::vector<float> values;
    if (const auto* entries = array.getArray())
        for (const auto& entry : *entries)
            values.push_back ((float) (double) entry);
    return values;
}

juce::StringArray readTexts (const juce::var& array)
{
    juce::StringArray texts;
    if (const auto* entries = array.getArray())
        for (const auto& entry : *entries)
            texts.add (entry.toString());
    return texts;
}

StandardScaler readScaler (const juce::var& description, int numInputs)
{
    const auto& scaler = description["scaler"];
    // Without the object, the default scaler passes values through unchanged.
    if (! scaler.isObject())
        return {};
    auto mean = readFloats (scaler["mean"]);
    auto scale = readFloats (scaler["scale"]);
    // A shorter "scale" or a scaler for another number of inputs would read past the end of
    // a list when the model runs.
    if (mean.size() != scale.size() || mean.size() != (size_t) std::max (numInputs, 0))
        failMalformed();
    return {std::move (mean), std::move (scale)};
}

void failMalformed()
{
    throw std::runtime_error ("malformed meta file");
}
} // namespace ModelDescription
