#include "Vectors/VectorEncoding.h"

#include <cstring>

std::vector<float> VectorEncoding::decodeF32Base64 (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    if (! juce::Base64::convertFromBase64 (bytes, text))
        return {};

    const auto size = bytes.getDataSize();
    if (size == 0 || size % 4 != 0)
        return {};

    const auto* data = static_cast<const char*> (bytes.getData());
    std::vector<float> values (size / 4);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto word = juce::ByteOrder::littleEndianInt (data + 4 * i);
        std::memcpy (&values[i], &word, sizeof (float));
    }
    return values;
}
