/*
 * Turns a float vector into Base64 text and back by way of VectorCodec's float32 bytes. Encoding
 * packs three bytes at a time into a 24-bit word and reads four characters off it; decoding checks
 * and unpacks the text group by group, and hands the bytes on only when the whole text was valid.
 * Neither direction keeps state between calls.
 */
#include "Vectors/VectorEncoding.h"

#include "Data/SvBase64Digit.h"
#include "Vectors/VectorCodec.h"

#include <algorithm>

namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** Standard Base64 to bytes; false for text that is not exactly that. Any byte outside ASCII
    is outside the alphabet, so the UTF-8 bytes are read directly. */
bool decodeBase64 (const juce::String& text, std::vector<uint8_t>& bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*> (text.toRawUTF8());
    const size_t length = text.getNumBytesAsUTF8();
    if (length % 4 != 0)
        return false;

    // Sized for text without padding and cut to the bytes written at the end: "AACAPw==" has eight
    // characters, so room for six bytes, of which four are kept (00 00 80 3F, the float 1).
    bytes.resize (length / 4 * 3);
    size_t written = 0;
    for (size_t group = 0; group < length; group += 4)
    {
        const bool lastGroup = group + 4 == length;
        int sextets[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto c = p[group + (size_t) i];
            if (c == '=')
            {
                // Only the third and fourth places of the last group may be filled.
                if (! lastGroup || i < 2)
                    return false;
                ++padding;
                // Padding counts as zero bits, so the other sextets keep their places in the word;
                // the padding count then decides how many of its three bytes are written.
                sextets[i] = 0;
                continue;
            }
            if (padding > 0)
                return false; // "=" followed by a character of the alphabet
            sextets[i] = Sv::base64DigitValue ((juce::juce_wchar) c);
            if (sextets[i] < 0)
                return false;
        }

        const uint32_t word = ((uint32_t) sextets[0] << 18) | ((uint32_t) sextets[1] << 12) |
                              ((uint32_t) sextets[2] << 6) | (uint32_t) sextets[3];
        bytes[written++] = (uint8_t) (word >> 16);
        if (padding < 2)
            bytes[written++] = (uint8_t) (word >> 8);
        if (padding < 1)
            bytes[written++] = (uint8_t) word;
    }
    bytes.resize (written);
    return true;
}
} // namespace

juce::String VectorEncoding::encodeF32Base64 (const std::vector<float>& values)
{
    const auto bytes = VectorCodec::encodeFloat32 (values);
    // Filled with "=" beforehand, so the places a short last group leaves unwritten are already
    // padded: four bytes give (4 + 2) / 3 * 4 = 8 characters, the last two untouched.
    std::string text ((bytes.size() + 2) / 3 * 4, '=');
    size_t out = 0;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t available = std::min<size_t> (3, bytes.size() - i);
        uint32_t word = (uint32_t) bytes[i] << 16;
        if (available > 1)
            word |= (uint32_t) bytes[i + 1] << 8;
        if (available > 2)
            word |= (uint32_t) bytes[i + 2];
        text[out] = alphabet[(word >> 18) & 63];
        text[out + 1] = alphabet[(word >> 12) & 63];
        if (available > 1)
            text[out + 2] = alphabet[(word >> 6) & 63];
        if (available > 2)
            text[out + 3] = alphabet[word & 63];
        out += 4;
    }
    // Plain ASCII: no UTF-8 check needed.
    return juce::String (juce::CharPointer_UTF8 (text.data()), text.size());
}

std::vector<float> VectorEncoding::decodeF32Base64 (const juce::String& text)
{
    std::vector<uint8_t> bytes;
    if (! decodeBase64 (text, bytes))
        return {};
    return VectorCodec::decodeFloat32 (bytes.data(), bytes.size());
}
