#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The text form "f32le+base64" of a vector, in which vectors cross the core local API and
    arrive with the server's item records: the little-endian float32 bytes in standard Base64
    (A-Z, a-z, 0-9, "+", "/"; "=" fills the last group; no line breaks). Stateless; any thread. */
namespace VectorEncoding
{
/** The name of the encoding, as the encoding field of a vector text carries it. */
inline constexpr const char* f32Base64Name = "f32le+base64";

/** The float32 bytes in Base64; empty text for an empty vector. */
juce::String encodeF32Base64 (const std::vector<float>& values);

/** The floats of the text. Characters outside the alphabet (blanks and line breaks too), "="
    anywhere but the end of the last group, a last group shorter than four characters, or a
    byte count that is 0 or not a multiple of 4 give an empty vector. */
std::vector<float> decodeF32Base64 (const juce::String& text);
} // namespace VectorEncoding
