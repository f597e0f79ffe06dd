/*
 * Checks the binary file format of centroid sets, in memory through serialise and parse and on
 * disk through write and read. Valid sets have to come back with the same bits. The refusal tests
 * start from a set or bytes known to be good and alter a copy for each case, so a refusal can be
 * put down to that change. parse and read report failure by an empty optional, write by a failed
 * result, and a refused write must not touch its target.
 */
#include "Vectors/CentroidSetFile.h"

#include "CentroidSetTestSupport.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace svtest;

namespace
{
juce::MemoryBlock bytesOf (const CentroidSet& set)
{
    juce::MemoryBlock bytes;
    const auto made = CentroidSetFile::serialise (set, bytes);
    EXPECT_TRUE (made.wasOk()) << made.getErrorMessage();
    return bytes;
}

std::optional<CentroidSet> parse (const juce::MemoryBlock& bytes)
{
    return CentroidSetFile::parse (bytes.getData(), bytes.getSize());
}

// Writes the low byte first whatever the host's byte order. The block must already reach offset +
// 4, as nothing is grown here.
void putInt32 (juce::MemoryBlock& bytes, size_t offset, int32_t value)
{
    for (size_t b = 0; b < 4; ++b)
        bytes[offset + b] = (char) (((uint32_t) value >> (8 * b)) & 0xff);
}

// Offsets in a file of "zezevaru" (8 bytes) and "0.0.1" (5 bytes).
constexpr size_t nameLength = 12, name = 13, versionLength = 21, version = 22, harmonyDimension = 27,
                 rhythmDimension = 31, feature = 35, kField = 39, payload = 43;

// The centroids are compared by bits, so a NaN equals itself and -0 differs from 0.
void expectSameSet (const CentroidSet& actual, const CentroidSet& expected)
{
    EXPECT_EQ (actual.engine.name, expected.engine.name);
    EXPECT_EQ (actual.engine.version, expected.engine.version);
    EXPECT_EQ (actual.engine.harmonyDimension, expected.engine.harmonyDimension);
    EXPECT_EQ (actual.engine.rhythmDimension, expected.engine.rhythmDimension);
    EXPECT_EQ (actual.feature, expected.feature);
    EXPECT_EQ (actual.k, expected.k);
    EXPECT_EQ (actual.fileVersion, expected.fileVersion);
    EXPECT_TRUE (sameBits (actual.centroids, expected.centroids));
}
} // namespace

TEST (CentroidSetFileTest, validFilesOfBothFeaturesParseWithTheirFileVersion)
{
    const auto harmony = randomCentroidSet (VectorFeature::harmony, 3, 1, 7);
    const auto bytes = bytesOf (harmony);
    // The 43 header bytes include the 8-byte name and the 5-byte version, each after a length
    // byte; with 3 * 192 floats of 4 bytes the file has 43 + 2304 = 2347 bytes.
    ASSERT_EQ (bytes.getSize(), payload + 3 * 192 * 4);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 4), "SVVC");
    const auto parsed = parse (bytes);
    ASSERT_TRUE (parsed.has_value());
    EXPECT_EQ (parsed->k, 3);
    EXPECT_EQ (parsed->centroids.size(), 576u);
    EXPECT_EQ (parsed->fileVersion, 7);
    expectSameSet (*parsed, harmony);

    // Only the set's own dimension must be positive.
    auto rhythm = randomCentroidSet (VectorFeature::rhythm, 2, 2, -5, {"other", "2.0", 0, 704});
    // Harmony dimension 0 is accepted because the rhythm dimension, 704, sizes this payload. The
    // negative file version has to survive too.
    const auto parsedRhythm = parse (bytesOf (rhythm));
    ASSERT_TRUE (parsedRhythm.has_value());
    expectSameSet (*parsedRhythm, rhythm);
}

TEST (CentroidSetFileTest, aFileChangedInOneFieldGivesNothing)
{
    const auto valid = bytesOf (randomCentroidSet (VectorFeature::harmony, 3, 3));
    ASSERT_TRUE (parse (valid).has_value());

    struct Case
    {
        const char* name;
        std::function<void (juce::MemoryBlock&)> change;
    };
    // The inner lambda copies offset and value, since the outer call has returned by the time the
    // case runs.
    const auto setInt = [] (size_t offset, int32_t value)
    { return [offset, value] (juce::MemoryBlock& b) { putInt32 (b, offset, value); }; };
    const auto setByte = [] (size_t offset, char value)
    { return [offset, value] (juce::MemoryBlock& b) { b[offset] = value; }; };
    const auto cutTo = [] (size_t size) { return [size] (juce::MemoryBlock& b) { b.setSize (size); }; };
    // The added bytes are zeroed, so the contents do not vary between runs.
    const auto append = [] (size_t count)
    { return [count] (juce::MemoryBlock& b) { b.setSize (b.getSize() + count, true); }; };

    // Some values are fine in themselves and fail only against the payload size: with k 2 or 4, or
    // dimension 191, the header no longer matches the 3 * 192 floats present.
    const std::vector<Case> cases{
        {"magic", setByte (0, 'X')},
        {"format version 2", setInt (4, 2)},
        {"format version 0", setInt (4, 0)},
        {"empty name", setByte (nameLength, 0)},
        {"name beginning with NUL", setByte (name, 0)},
        {"name cut off", cutTo (name + 4)},
        {"name of invalid UTF-8", setByte (name, (char) 0xff)},
        {"empty version", setByte (versionLength, 0)},
        {"version beginning with NUL", setByte (version, 0)},
        {"version cut off", cutTo (version + 2)},
        {"header cut off", cutTo (kField + 2)},
        {"nothing after k", cutTo (payload)},
        {"feature 0", setInt (feature, 0)},
        {"feature 3", setInt (feature, 3)},
        {"feature 2 with rhythm dimension 0", [&] (juce::MemoryBlock& b)
         {
             // Both fields change, because the rhythm dimension sizes the payload only when the
             // feature is 2.
             putInt32 (b, feature, 2);
             putInt32 (b, rhythmDimension, 0);
         }},
        {"harmony dimension 0", setInt (harmonyDimension, 0)},
        {"harmony dimension -192", setInt (harmonyDimension, -192)},
        {"harmony dimension 191", setInt (harmonyDimension, 191)},
        {"k 0", setInt (kField, 0)},
        {"k -3", setInt (kField, -3)},
        {"k 4", setInt (kField, 4)},
        {"k 2", setInt (kField, 2)},
        {"payload one float short", cutTo (valid.getSize() - 4)},
        {"payload one byte short", cutTo (valid.getSize() - 1)},
        {"a stray byte after the end", append (1)},
        {"one float too many", append (4)},
    };
    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one change from hiding another.
        auto bytes = valid;
        c.change (bytes);
        EXPECT_FALSE (parse (bytes).has_value()) << c.name;
    }
    EXPECT_FALSE (CentroidSetFile::parse (nullptr, 0).has_value());
    EXPECT_FALSE (CentroidSetFile::parse (valid.getData(), 3).has_value());
}

TEST (CentroidSetFileTest, hostileSizesAreRefusedWithoutOverflowOrHugeAllocations)
{
    // One small centroid of dimension 1, so that every size case brings its exact payload
    // where it can.
    CentroidSet small{{"e", "1", 1, 1}, VectorFeature::harmony, 1, 1, {0.5f}};
    const auto valid = bytesOf (small);
    ASSERT_TRUE (parse (valid).has_value());
    // This comes to 28 bytes before k. Going back 12, over the feature and both dimensions, gives
    // 16, where the harmony dimension starts.
    const size_t kAt = 4 + 4 + 4 + 2 + 2 + 4 + 4 + 4; // "e" and "1" take one byte each
    const size_t dAt = kAt - 12;

    struct Case
    {
        const char* name;
        int32_t k, d;
        size_t payloadBytes;
    };
    // 0x40000001 * 4 is 0x100000004, whose low 32 bits are 4, exactly the payload supplied, so a
    // size worked out in 32 bits would seem to match. The two cases just above a limit bring their
    // whole payload, so a size mismatch cannot be what refuses them.
    const std::vector<Case> cases{
        {"k x d x 4 wraps to 4 in 32 bits", 0x40000001, 1, 4},
        {"k x d x 4 wraps to 0 in 32 bits", 0x40000000, 1, 4},
        {"k x d wraps negative", 65536, 65536, 4},
        {"largest int32 k", std::numeric_limits<int32_t>::max(), 1, 4},
        {"k above the limit with its whole payload", CentroidSetFile::maxK + 1, 1, (size_t) (CentroidSetFile::maxK + 1) * 4},
        {"dimension above the limit with its whole payload", 1, CentroidSetFile::maxDimension + 1,
         (size_t) (CentroidSetFile::maxDimension + 1) * 4},
        {"negative dimension", 1, -1, 4},
    };
    for (const auto& c : cases)
    {
        // Keeps the header up to and including k and drops the old payload; a zeroed one of the
        // case's size is added once k and the dimension are set.
        juce::MemoryBlock bytes (valid.getData(), kAt + 4);
        putInt32 (bytes, kAt, c.k);
        putInt32 (bytes, dAt, c.d);
        bytes.setSize (kAt + 4 + c.payloadBytes, true);
        EXPECT_FALSE (parse (bytes).has_value()) << c.name;
    }

    // The limits themselves are allowed.
    CentroidSet largest{{"e", "1", CentroidSetFile::maxDimension, 1}, VectorFeature::harmony, 2, 1, {}};
    largest.centroids.assign (2 * (size_t) CentroidSetFile::maxDimension, 0.25f);
    EXPECT_TRUE (parse (bytesOf (largest)).has_value());
}

TEST (CentroidSetFileTest, writeThenReadGivesTheSetBackExactlyAndBadSetsAreNotWritten)
{
    TemporaryFolder folder;
    auto set = randomCentroidSet (VectorFeature::rhythm, 5, 4, 12);
    // Values that an ordinary comparison cannot check: NaN is unequal to itself, and -0 equals 0.
    set.centroids[0] = std::numeric_limits<float>::quiet_NaN();
    set.centroids[1] = -0.0f;
    set.centroids[2] = std::numeric_limits<float>::infinity();
    set.centroids[3] = std::numeric_limits<float>::denorm_min();
    const auto file = folder.getChildFile ("rhythm.zezevaru-0.0.1.k5.svvc");
    ASSERT_TRUE (CentroidSetFile::write (set, file).wasOk());
    const auto read = CentroidSetFile::read (file);
    ASSERT_TRUE (read.has_value());
    expectSameSet (*read, set);

    struct Case
    {
        const char* name;
        std::function<void (CentroidSet&)> change;
    };
    // The length of the name is stored in one byte, so 255 is the most it can hold; é takes two
    // bytes in UTF-8, and 128 of them make 256.
    const std::vector<Case> refused{
        {"empty name", [] (CentroidSet& s) { s.engine.name = {}; }},
        {"name of 256 bytes", [] (CentroidSet& s) { s.engine.name = juce::String::repeatedString ("é", 128); }},
        {"empty version", [] (CentroidSet& s) { s.engine.version = {}; }},
        {"feature 3", [] (CentroidSet& s) { s.feature = (VectorFeature) 3; }},
        {"k 0", [] (CentroidSet& s) { s.k = 0; }},
        {"dimension 0", [] (CentroidSet& s) { s.engine.rhythmDimension = 0; }},
        {"one value short", [] (CentroidSet& s) { s.centroids.pop_back(); }},
    };
    for (const auto& c : refused)
    {
        auto bad = set;
        c.change (bad);
        // Each case has its own file name in the new folder, so a file found there could only come
        // from the refused write.
        const auto target = folder.getChildFile (juce::String (c.name) + ".svvc");
        const auto result = CentroidSetFile::write (bad, target);
        EXPECT_TRUE (result.failed()) << c.name;
        EXPECT_TRUE (result.getErrorMessage().startsWith ("CentroidSetFile::write: ")) << result.getErrorMessage();
        EXPECT_FALSE (target.exists()) << c.name;
    }
    // A refused write leaves the earlier file as it was.
    auto bad = set;
    bad.k = 0;
    // The target already holds the good set, so reading it afterwards shows that the refusal came
    // before the file was emptied or replaced.
    EXPECT_TRUE (CentroidSetFile::write (bad, file).failed());
    EXPECT_TRUE (CentroidSetFile::read (file).has_value());
}

TEST (CentroidSetFileTest, aMissingOrUnreadableFileGivesNothing)
{
    TemporaryFolder folder;
    EXPECT_FALSE (CentroidSetFile::read (folder.getChildFile ("missing.svvc")).has_value());
    const auto directory = folder.getChildFile ("folder.svvc");
    // Here the path exists but is a directory, so a check for existence alone would not be enough.
    ASSERT_TRUE (directory.createDirectory());
    EXPECT_FALSE (CentroidSetFile::read (directory).has_value());
    const auto empty = folder.getChildFile ("empty.svvc");
    ASSERT_TRUE (empty.create());
    EXPECT_FALSE (CentroidSetFile::read (empty).has_value());
}
