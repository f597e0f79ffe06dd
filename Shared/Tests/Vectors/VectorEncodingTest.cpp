#include "Vectors/VectorEncoding.h"

#include <gtest/gtest.h>

TEST (VectorEncodingTest, base64BytesAreReadAsLittleEndianFloats)
{
    // 1.0f = 00 00 80 3f, -2.5f = 00 00 20 c0
    const unsigned char bytes[] = {0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0};
    const auto text = juce::Base64::toBase64 (bytes, sizeof (bytes));
    EXPECT_EQ (VectorEncoding::decodeF32Base64 (text), (std::vector<float>{1.0f, -2.5f}));

    struct Case
    {
        const char* label;
        juce::String text;
    };
    const Case empty[] = {
        {"no bytes", ""},
        {"six bytes", juce::Base64::toBase64 (bytes, 6)},
        {"not base64", "AAAAgD8=!"},
        {"blank inside", "AAAA gD8="},
    };
    for (const auto& c : empty)
        EXPECT_TRUE (VectorEncoding::decodeF32Base64 (c.text).empty()) << c.label;
}
