/*
 * Checks that float vectors survive the trip to Base64 text and back, and that text which is not
 * exact standard Base64 decodes to an empty vector. Known texts pin the byte layout, random
 * vectors cover many lengths, and a table of malformed texts covers the refusals.
 */
#include "Vectors/VectorEncoding.h"

#include <gtest/gtest.h>

#include <random>

TEST (VectorEncodingTest, knownVectorsEncodeToTheirTextAndBack)
{
    const std::vector<float> values{0.0f, 1.0f, -1.0f, 0.5f, 3.1415927f};
    EXPECT_EQ (VectorEncoding::encodeF32Base64 (values), "AAAAAAAAgD8AAIC/AAAAP9sPSUA=");
    EXPECT_EQ (VectorEncoding::decodeF32Base64 ("AAAAAAAAgD8AAIC/AAAAP9sPSUA="), values);
    EXPECT_EQ (VectorEncoding::encodeF32Base64 ({}), "");
}

TEST (VectorEncodingTest, randomVectorsOfManyLengthsRoundTrip)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> spread (-1e6f, 1e6f);
    // Steps of 7 shift the remainder modulo 3, so lengths 1, 8 and 15 end in two, one and no
    // padding characters.
    for (size_t length = 1; length < 300; length += 7)
    {
        std::vector<float> values (length);
        for (auto& v : values)
            v = spread (random);
        const auto text = VectorEncoding::encodeF32Base64 (values);
        // Four bytes a float, rounded up to groups of three: length 8 gives 32 bytes, 11 groups
        // and 44 characters.
        ASSERT_EQ (text.length(), (int) ((length * 4 + 2) / 3 * 4)) << length;
        ASSERT_EQ (VectorEncoding::decodeF32Base64 (text), values) << length;
        // The same bytes as the framework's own Base64.
        ASSERT_EQ (text, juce::Base64::toBase64 (values.data(), values.size() * sizeof (float))) << length;
    }
}

TEST (VectorEncodingTest, textThatIsNotExactlyStandardBase64GivesAnEmptyVector)
{
    struct Case
    {
        const char* label;
        juce::String text;
    };
    // The texts with a blank or line break inside are 12 characters long, so a length check alone
    // would let them pass. The non-ASCII literal is split because the hex escape would otherwise
    // swallow the D8A after it.
    const Case cases[] = {
        {"empty", ""},
        {"two bytes", "AAA="},
        {"six bytes", "AAAAAAAA"},
        {"not base64", "not base64!"},
        {"character outside the alphabet", "AAAA-D8="},
        {"url-safe alphabet", "AAAAgD8_"},
        {"blank inside", "AAAA gD8AAAA"},
        {"line break inside", "AAAA\ngD8AAAA"},
        {"trailing line break", "AAAAgD8AAAA=\n"},
        {"= first in a group", "=AAAgD8A"},
        {"= second in a group", "A=AAgD8A"},
        {"= before the last group", "AAA=AAAA"},
        {"== before the last group", "AA==AAAA"},
        {"= then a letter", "AAAAAA=A"},
        {"short last group", "AAAAgD8"},
        {"one character", "A"},
        {"byte count not a multiple of 4", "AAAAAAA="},
        {"non-ASCII letter", juce::String::fromUTF8 ("AAAA\xc3\xa9"
                                                     "D8A")},
    };
    for (const auto& c : cases)
        EXPECT_TRUE (VectorEncoding::decodeF32Base64 (c.text).empty()) << c.label;

    // Eight characters with two of padding hold four bytes, which is one float.
    EXPECT_EQ (VectorEncoding::decodeF32Base64 ("AACAPw==").size(), 1u) << "padding in the last group is fine";
    EXPECT_EQ (VectorEncoding::decodeF32Base64 ("AAAAAAAAgD8=").size(), 2u);
}
