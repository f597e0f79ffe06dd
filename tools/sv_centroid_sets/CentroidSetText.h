#pragma once

#include "Vectors/CentroidSetFile.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** A shipped centroid set as text, the form the repository keeps: "key: value" header lines
    (engine, feature, k, file version, library and package versions, the seed, the clips used
    and the vectors of three rendered probe clips), then one centroid per line, floats in
    shortest round-trip form. The build turns it into a ".svvc" file. */
struct CentroidSetText
{
    CentroidSet set;
    juce::String libraryVersion, packageVersions;
    juce::uint32 seed = 0;
    int clips = 0;
    std::vector<std::vector<float>> probes;

    juce::String toText() const;
    /** Nothing, with a message, for a text toText would not write. */
    static std::optional<CentroidSetText> parse (const juce::String& text, juce::String& error);
};

/** Shortest text that reads back as the same float. */
juce::String floatToText (float value);
