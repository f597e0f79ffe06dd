#include "Vectors/VectorEncoding.h"

#include "Data/SvBase64Digit.h"
#include "Vectors/VectorCodec.h"

#include <algorithm>

namespace
{
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

/** Standard Base64 to bytes; false for text that is not exactly that. */
bool decodeBase64 (const juce::String& text, std::vector<uint8_t>& bytes)
{
    const int length = text.length();
    if (length % 4 != 0)
        return false;

    bytes.reserve ((size_t) (length / 4) * 3);
    auto p = text.getCharPointer();
    for (int group = 0; group < length; group += 4)
    {
        const bool lastGroup = group + 4 == length;
        int sextets[4];
        int padding = 0;
        for (int i = 0; i < 4; ++i)
        {
            const auto c = p.getAndAdvance();
            if (c == '=')
            {
                // Only the third and fourth places of the last group may be filled.
                if (! lastGroup || i < 2)
                    return false;
                ++padding;
                sextets[i] = 0;
                continue;
            }
            if (padding > 0)
                return false; // "=" followed by a character of the alphabet
            sextets[i] = Sv::base64DigitValue (c);
            if (sextets[i] < 0)
                return false;
        }

        const uint32_t word = ((uint32_t) sextets[0] << 18) | ((uint32_t) sextets[1] << 12) |
                              ((uint32_t) sextets[2] << 6) | (uint32_t) sextets[3];
        bytes.push_back ((uint8_t) (word >> 16));
        if (padding < 2)
            bytes.push_back ((uint8_t) (word >> 8));
        if (padding < 1)
            bytes.push_back ((uint8_t) word);
    }
    return true;
}
} // namespace

juce::String VectorEncoding::encodeF32Base64 (const std::vector<float>& values)
{
    const auto bytes = VectorCodec::encodeFloat32 (values);
    std::string text;
    text.reserve ((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t available = std::min<size_t> (3, bytes.size() - i);
        uint32_t word = (uint32_t) bytes[i] << 16;
        if (available > 1)
            word |= (uint32_t) bytes[i + 1] << 8;
        if (available > 2)
            word |= (uint32_t) bytes[i + 2];
        text += alphabet[(word >> 18) & 63];
        text += alphabet[(word >> 12) & 63];
        text += available > 1 ? alphabet[(word >> 6) & 63] : '=';
        text += available > 2 ? alphabet[word & 63] : '=';
    }
    return juce::String (text);
}

std::vector<float> VectorEncoding::decodeF32Base64 (const juce::String& text)
{
    std::vector<uint8_t> bytes;
    if (! decodeBase64 (text, bytes))
        return {};
    return VectorCodec::decodeFloat32 (bytes.data(), bytes.size());
}
