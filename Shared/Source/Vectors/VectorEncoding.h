#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Conversions between the vector texts the server sends and float lists. */
namespace VectorEncoding
{
/** Base64 to bytes, read as little-endian 32-bit floats. Text that is not Base64, or a byte
    count that is 0 or not a multiple of 4, gives an empty list. */
std::vector<float> decodeF32Base64 (const juce::String& text);
} // namespace VectorEncoding
