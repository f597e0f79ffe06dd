#pragma once

#include <juce_core/juce_core.h>

/** The kind of a similarity vector. The numbers are stored in the vector tables and must not
    change: 1 harmony (192 floats, transposable), 2 rhythm (704 floats, never transposed). */
enum class VectorFeature : int
{
    harmony = 1,
    rhythm = 2
};

/** "harmony" or "rhythm"; any other value gives its number as text. */
inline juce::String toString (VectorFeature feature)
{
    switch (feature)
    {
    case VectorFeature::harmony:
        return "harmony";
    case VectorFeature::rhythm:
        return "rhythm";
    }
    return juce::String ((int) feature);
}
