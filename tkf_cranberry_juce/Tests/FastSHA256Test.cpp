/*
 * Checks that the hash comes out the same whether the bytes arrive as a raw buffer, a memory
 * block, a stream or a file. Known digests of "abc" and of empty input fix the result, and the
 * longer inputs compare one route with another. The last test covers the system activity
 * controller, which reports through a log callback set outside the object.
 */
#include "FastSHA256.h"
#include "ScopedSystemActivityController.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
const juce::String abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const juce::String emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The length comes from strlen, so the closing zero byte is not part of the block.
juce::MemoryBlock bytesOf (const char* text)
{
    return { text, std::strlen (text) };
}
} // namespace

TEST (FastSHA256Test, bufferAndBlockGiveTheStandardVector)
{
    EXPECT_EQ (tkf::FastSHA256 ("abc", 3).toHexString(), abcDigest);
    EXPECT_EQ (tkf::FastSHA256 (bytesOf ("abc")).toHexString(), abcDigest);
    EXPECT_EQ (tkf::FastSHA256 ("", 0).toHexString(), emptyDigest);
    EXPECT_EQ (tkf::FastSHA256 ("abc", 3).getRawData().getSize(), 32u);
}

TEST (FastSHA256Test, streamHashesOnlyThePrefixUpToTheMaximum)
{
    const auto data = bytesOf ("0123456789abcdefghijklmnopqrstuvwxyz");

    // With false the stream reads straight from the block without a copy, so the block must
    // outlive it.
    juce::MemoryInputStream limited (data, false);
    EXPECT_EQ (tkf::FastSHA256 (limited, 10), tkf::FastSHA256 (data.getData(), 10));

    juce::MemoryInputStream whole (data, false);
    // A negative maximum means the whole stream, whereas the zero below means no bytes at all and
    // gives the digest of empty input.
    EXPECT_EQ (tkf::FastSHA256 (whole, -1), tkf::FastSHA256 (data));

    juce::MemoryInputStream nothing (data, false);
    EXPECT_EQ (tkf::FastSHA256 (nothing, 0).toHexString(), emptyDigest);
}

TEST (FastSHA256Test, streamLongerThanOneReadBlockMatchesTheBuffer)
{
    juce::MemoryBlock data (700000);
    // As 31 is odd, the low byte takes all 256 values before it repeats. A read that was dropped
    // or done twice would change the length and so the digest.
    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = (char) (i * 31);

    juce::MemoryInputStream input (data, false);
    EXPECT_EQ (tkf::FastSHA256 (input, -1), tkf::FastSHA256 (data));
}

TEST (FastSHA256Test, fileIsHashedAndAnUnmappableFileGivesZeros)
{
    svtest::TemporaryFolder temp;
    const auto file = temp.getChildFile ("abc.bin");
    ASSERT_TRUE (file.replaceWithText ("abc"));
    EXPECT_EQ (tkf::FastSHA256 (file).toHexString(), abcDigest);

    const auto empty = temp.getChildFile ("empty.bin");
    ASSERT_TRUE (empty.create());
    // An empty file differs from an empty buffer or stream: it gives 64 zeros, the same as a
    // missing file, and not the digest of empty input.
    EXPECT_EQ (tkf::FastSHA256 (empty).toHexString(), juce::String::repeatedString ("0", 64));
    EXPECT_EQ (tkf::FastSHA256 (temp.getChildFile ("missing.bin")).toHexString(), juce::String::repeatedString ("0", 64));
}

TEST (ScopedSystemActivityControllerTest, refusalIsLoggedNotSilent)
{
    juce::StringArray lines;
    tkf::setSystemActivityLogCallback ([&lines] (const juce::String& line) { lines.add (line); });
    {
        tkf::ScopedSystemActivityController activity ("test");
        // Held where logind runs; otherwise the refusal must have been reported.
        if (! activity.isHeld())
        {
            EXPECT_FALSE (lines.isEmpty());
        }
    }
    // The callback refers to the local list, so it is taken away before the list goes out of
    // scope, and after the controller has ended.
    tkf::setSystemActivityLogCallback ({});
}
