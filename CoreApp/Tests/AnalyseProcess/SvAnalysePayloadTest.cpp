/*
 * Checks a payload layout of two 64-bit little-endian sizes, the JSON text and then the binary.
 * One test assembles a payload and splits it again, while the other hands split hand-made headers
 * to pin down which sizes it accepts.
 */
#include "AnalyseProcess/SvAnalysePayload.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock payloadWithSizes (size_t totalBytes, juce::uint64 jsonSize, juce::uint64 binarySize)
{
    // The block starts zeroed. Below 16 bytes the sizes are not written, because the copies would
    // not fit.
    juce::MemoryBlock payload (totalBytes, true);
    if (totalBytes >= 16)
    {
        const auto j = juce::ByteOrder::swapIfBigEndian (jsonSize);
        const auto b = juce::ByteOrder::swapIfBigEndian (binarySize);
        payload.copyFrom (&j, 0, 8);
        payload.copyFrom (&b, 8, 8);
    }
    return payload;
}
} // namespace

TEST (SvAnalysePayloadTest, assembledPayloadIsSizesThenTextThenBinary)
{
    const juce::MemoryBlock binary ("\x01\x02\x03", 3);
    const auto payload = SvAnalysePayload::assemble ("{\"a\":1}", binary);

    ASSERT_EQ (payload.getSize(), 16u + 7u + 3u);
    const auto* bytes = static_cast<const unsigned char*> (payload.getData());
    const unsigned char header[16] = {7, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ (memcmp (bytes, header, 16), 0);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes + 16, 7), "{\"a\":1}");
    EXPECT_EQ (memcmp (bytes + 23, binary.getData(), 3), 0);

    SvAnalysePayload::Parts parts;
    ASSERT_EQ (SvAnalysePayload::split (payload, parts), SvAnalysePayload::SplitResult::ok);
    EXPECT_EQ (parts.jsonSize, 7);
    EXPECT_EQ (parts.binarySize, 3);
    // These compare addresses, not contents: the parts point into payload, so it has to outlive
    // them.
    EXPECT_EQ (parts.json, (const char*) bytes + 16);
    EXPECT_EQ (parts.binary, (const char*) bytes + 23);
}

TEST (SvAnalysePayloadTest, sizesMustFitTheBytesAfterTheHeader)
{
    using Result = SvAnalysePayload::SplitResult;
    constexpr auto topBit = juce::uint64 (1) << 63;
    struct Case
    {
        const char* name;
        size_t totalBytes;
        juce::uint64 jsonSize, binarySize;
        Result expected;
    };
    // A 25-byte payload leaves 9 bytes after the header, so 5 + 4 fits and 5 + 5 does not. The
    // wrapping case has a binary size of 2^64 - 4: added to 5 in 64 bits it gives 1, which would
    // pass a check that only compares the sum with 9.
    for (const auto& [name, totalBytes, jsonSize, binarySize, expected] :
         {Case{"empty", 0, 0, 0, Result::shorterThanHeader}, Case{"15 bytes", 15, 0, 0, Result::shorterThanHeader},
          Case{"header only", 16, 0, 0, Result::ok}, Case{"exact fit", 25, 5, 4, Result::ok},
          Case{"trailing bytes ignored", 25, 5, 0, Result::ok},
          Case{"binary one too long", 25, 5, 5, Result::sizesDoNotFit},
          Case{"text too long", 25, 10, 0, Result::sizesDoNotFit},
          Case{"negative text size", 25, topBit, 0, Result::sizesDoNotFit},
          Case{"negative binary size", 25, 5, topBit, Result::sizesDoNotFit},
          Case{"sizes that wrap around", 25, 5, ~juce::uint64 (0) - 3, Result::sizesDoNotFit}})
    {
        SvAnalysePayload::Parts parts;
        EXPECT_EQ (SvAnalysePayload::split (payloadWithSizes (totalBytes, jsonSize, binarySize), parts), expected)
            << name;
    }
}
