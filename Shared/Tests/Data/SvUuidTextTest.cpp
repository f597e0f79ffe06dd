/*
 * Checks that Sv::isProbablyUuid takes a whole dashed uuid in either letter case and refuses a
 * wrong version, variant, separator, length or digit.
 */
#include "Data/SvUuidText.h"

#include <gtest/gtest.h>

TEST (SvUuidTextTest, acceptsOnlyWholeDashedUuidsOfVersionsOneToFive)
{
    const std::pair<const char*, bool> cases[] = {
        {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", true},   {"1B4E28BA-2FA1-41D2-B83F-0016D3CCA427", true},
        {"1b4e28ba-2fa1-51d2-a83f-0016d3cca427", true},   {"1b4e28ba-2fa1-01d2-883f-0016d3cca427", false},
        {"1b4e28ba-2fa1-61d2-883f-0016d3cca427", false},  {"1b4e28ba-2fa1-11d2-c83f-0016d3cca427", false},
        {" 1b4e28ba-2fa1-11d2-883f-0016d3cca427", false}, {"1b4e28ba-2fa1-11d2-883f-0016d3cca427x", false},
        {"1b4e28ba2fa111d2883f0016d3cca427", false},      {"1b4e28ba-2fa1-11d2-883f-0016d3cca42g", false},
        {"1b4e28ba_2fa1-11d2-883f-0016d3cca427", false},  {"", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (Sv::isProbablyUuid (text), expected) << text;
    // The last two bytes are one character, so this text is 36 bytes but 35 characters long. A
    // length check on bytes alone would let it through.
    EXPECT_FALSE (Sv::isProbablyUuid (juce::String::fromUTF8 ("1b4e28ba-2fa1-11d2-883f-0016d3cca4\xc3\xa4")));
}
