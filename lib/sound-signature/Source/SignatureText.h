#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace SvSignature
{

/** The text form of a signature: "zzs1:" and the Base64 of its floats as float32
    little-endian. Parsing is strict: the prefix, canonical Base64 (what encoding the decoded
    bytes gives again), a harmony or rhythm length and finite values, or nothing. */
juce::String encodeSignature (const std::vector<float>& values);

/** False, with values untouched, for any text encodeSignature would not write. */
bool decodeSignature (const char* text, size_t length, std::vector<float>& values);

} // namespace SvSignature
