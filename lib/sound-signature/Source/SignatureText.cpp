/*
 * Turns signature floats into prefixed Base64 text and back. Encoding writes the values as they
 * come, while decoding lets through only finite vectors of 192 or 704 floats. It goes from the
 * cheap length and prefix checks to Base64 and then the floats, and hands the result over last, so
 * a failure at any step leaves the caller's vector as it was.
 */
#include "SignatureText.h"

#include <cmath>
#include <cstring>

namespace SvSignature
{

namespace
{
constexpr const char* prefix = "zzs1:";
constexpr size_t prefixLength = 5;
// Longer texts than the longest signature's are refused before anything is decoded.
constexpr size_t maxTextLength = prefixLength + (704 * 4 + 2) / 3 * 4;
} // namespace

juce::String encodeSignature (const std::vector<float>& values)
{
    juce::MemoryOutputStream bytes;
    for (float v : values)
        bytes.writeFloat (v); // little-endian
    return prefix + juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}

bool decodeSignature (const char* text, size_t length, std::vector<float>& values)
{
    // The upper bound for 704 floats: 2816 bytes fill 939 groups of three, so 3756 characters and
    // the prefix make 3761.
    if (text == nullptr || length <= prefixLength || length > maxTextLength ||
        std::memcmp (text, prefix, prefixLength) != 0)
        return false;

    for (size_t i = prefixLength; i < length; ++i)
        if (! (juce::CharacterFunctions::isLetterOrDigit (text[i]) || text[i] == '+' || text[i] == '/' ||
               text[i] == '=') ||
            (unsigned char) text[i] >= 0x80)
            return false;

    const auto encoded = juce::String::fromUTF8 (text + prefixLength, (int) (length - prefixLength));
    juce::MemoryOutputStream bytes;
    // Encoding the bytes again refuses a second spelling of the same bytes, such as one with stray
    // bits before the padding.
    if (! juce::Base64::convertFromBase64 (bytes, encoded) ||
        juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize()) != encoded)
        return false;

    const size_t count = bytes.getDataSize() / 4;
    if (bytes.getDataSize() % 4 != 0 || (count != 192 && count != 704))
        return false;

    std::vector<float> decoded (count);
    juce::MemoryInputStream input (bytes.getData(), bytes.getDataSize(), false);
    for (auto& v : decoded)
    {
        v = input.readFloat();
        if (! std::isfinite (v))
            return false;
    }
    values = std::move (decoded);
    return true;
}

} // namespace SvSignature
