#pragma once

#include "StandardScaler.h"

#include <juce_core/juce_core.h>

/** Reading the JSON description files of the tagging models. A key whose value has the wrong
    type reads as absent. Failures throw std::runtime_error with the models' messages. */
namespace ModelDescription
{
/** The parsed file; a file that is not JSON gives a void var, whose keys all read as absent.
    Throws "meta file not found" when the file does not exist. */
juce::var read (const juce::File& file);

/** The number under the key; 0 when absent or not a number. */
int readInt (const juce::var& description, const juce::Identifier& key);

/** The array's entries as 32-bit floats; empty when the value is not an array. */
std::vector<float> readFloats (const juce::var& array);

/** The array's entries as texts; empty when the value is not an array. */
juce::StringArray readTexts (const juce::var& array);

/** The "scaler" object, empty when absent. Throws "malformed meta file" when its "mean" and
    "scale" differ in length or their length is not numInputs. */
StandardScaler readScaler (const juce::var& description, int numInputs);

[[noreturn]] void failMalformed();
} // namespace ModelDescription
