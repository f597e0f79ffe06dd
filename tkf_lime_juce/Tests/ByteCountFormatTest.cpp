/*
 * Compares the text made from byte counts with a table, and names the inputs of a row that fails.
 */
#include "ByteCountFormat.h"

#include <gtest/gtest.h>

TEST (ByteCountFormatTest, formatsWithSignificantFiguresAndBinaryUnits)
{
    struct Case
    {
        juce::int64 bytes;
        int figures;
        const char* expected;
    };
    // 123456 / 1024 is about 120.56; two significant figures make that 120, not 121.
    const Case cases[] = {
        { 0, 3, "0" },
        { 1536, 3, "1.50Kb" },
        { 1000, 3, "1000" },
        { 1024, 3, "1.000Kb" }, // an exact power of ten shows one decimal more
        { -2048, 2, "-2.0Kb" },
        { 5000000000LL, 2, "4.7Gb" },
        { 123456, 2, "120Kb" },
        { 1, 3, "1.000" },
        { 3LL << 40, 3, "3.00Tb" },
        { 5LL << 50, 3, "5120Tb" }, // beyond Tb the unit stays Tb
    };

    for (const auto& c : cases)
        EXPECT_EQ (tkf::bytesToFormattedString (c.bytes, c.figures), juce::String (c.expected))
            << c.bytes << " bytes, " << c.figures << " figures";
}
