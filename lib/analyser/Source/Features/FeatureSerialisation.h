#pragma once

#include "Features/FeatureType.h"

#include <juce_core/juce_core.h>

namespace SvAnalysis
{

/** "<file>.features.json": scalars as one-element arrays, the ten feature groups as named arrays.
    Throws std::out_of_range when a grouped feature is missing; nothing is written then.
*/
void writeFeaturesToJSON (const juce::File& audioFile, const FeatureMap& features);

/** Replaces features with what the JSON file holds. Throws std::runtime_error "expected array
    for feature <name>" when a group array has the wrong length.
*/
juce::Result readFeaturesFromJSON (const juce::File& audioFile, FeatureMap& features);

/** The fixed binary record of version 1: the channel count and 169 features as floats.
    Throws std::out_of_range when one of them is missing.
*/
juce::MemoryBlock featuresToBinary (const FeatureMap& features);

/** Sets the channel count and the recorded features; other entries stay as they are. */
juce::Result featuresFromBinary (const juce::MemoryBlock& block, FeatureMap& features);

/** The group name for an id inside one of the ten groups, else getNameOfFeature (id). */
juce::String getNameOfFeatureArray (FeatureType id);

/** The ids of the binary record, in record order, and its size in bytes. */
const std::vector<int>& getBinaryFeatureIds();
size_t getBinaryRecordSize();

} // namespace SvAnalysis
