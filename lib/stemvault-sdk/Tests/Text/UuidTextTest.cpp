/*
 * Pins down how hexadecimal text becomes bytes and ids. Digits are paired across whatever
 * separates them, and a digit left without a partner is dropped. An id takes the first 16 bytes
 * and has zeros where the text gives fewer, so empty text gives the null id.
 */
#include "Text/UuidText.h"

#include <gtest/gtest.h>

TEST (UuidTextTest, readsHexDigitPairsAndSkipsEverythingElse)
{
    const std::pair<const char*, const char*> cases[] = {
        { "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf", "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf" },
        { "{4EB5D41E-DCC0-438C-BA7C-159D5916CBDF}", "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf" },
        { "4eb5d41edcc0438cba7c159d5916cbdf", "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf" },
        // 33 digits: the unpaired last one is dropped
        { "B7CCA048-701D-701D-701D-BFE819A22F119", "b7cca048-701d-701d-701d-bfe819a22f11" },
        { "zz4eb5xy", "4eb50000-0000-0000-0000-000000000000" }, // letters beyond f are not digits
        { "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf-ffff", "4eb5d41e-dcc0-438c-ba7c-159d5916cbdf" },
        { "", "00000000-0000-0000-0000-000000000000" },
        { "abc", "ab000000-0000-0000-0000-000000000000" },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (svsdk::uuidFromText (text).toDashedString(), expected) << text;

    EXPECT_TRUE (svsdk::uuidFromText ("").isNull());
}

TEST (UuidTextTest, bytesFromHexDigitsCountsDigitPairs)
{
    // Two digits make a byte: 64 digits give 32 bytes, and 67 give 33 with one digit left over. In
    // "xg" neither character is a digit.
    EXPECT_EQ (svsdk::bytesFromHexDigits (juce::String::repeatedString ("a1", 32)).getSize(), 32u);
    EXPECT_EQ (svsdk::bytesFromHexDigits (juce::String::repeatedString ("a", 62)).getSize(), 31u);
    EXPECT_EQ (svsdk::bytesFromHexDigits (juce::String::repeatedString ("a", 67)).getSize(), 33u);
    EXPECT_EQ (svsdk::bytesFromHexDigits (juce::String::repeatedString ("xg", 32)).getSize(), 0u);
    const auto bytes = svsdk::bytesFromHexDigits ("0F:a0");
    ASSERT_EQ (bytes.getSize(), 2u);
    EXPECT_EQ ((int) (juce::uint8) bytes[0], 0x0f);
    // Where char is signed, 0xa0 converted straight to int would be -96, so it passes through
    // uint8 first.
    EXPECT_EQ ((int) (juce::uint8) bytes[1], 0xa0);
}
