/*
 * Pins down the byte and base64 formats of a waveform record: one type byte, followed for a valid
 * record by 200 slices of two bytes each. Records are packed with outputBinaryData or
 * outputAsBase64 and parsed back through the constructors or fillArrayFromMemBlock. Much of the
 * checking concerns damaged input, where the type byte may be taken over while the slices stay as
 * they were. The helpers build raw blocks, pack records and supply a patterned record for the
 * round trips.
 */
#include "Waveforms/WaveformPreviewData.h"

#include <gtest/gtest.h>

namespace
{
// Appends the first byte in memory of each int, which on a little-endian machine is its low byte:
// 0x80 adds the single byte 80.
juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (const auto value : values)
        block.append (&value, 1);
    return block;
}

juce::MemoryBlock packedOf (const WaveformPreviewData& record)
{
    // Must start empty, since packing a valid record keeps surplus bytes of a larger block.
    juce::MemoryBlock block;
    record.outputBinaryData (block);
    return block;
}

/** A record whose slices differ from one another and use every field's full range. */
WaveformPreviewData patternedRecord()
{
    WaveformPreviewData::Slices slices;
    // Levels and hues span 0 to 63 and saturations 0 to 15. Slice 10, for example, is {10, 70 % 64
    // = 6, 30 % 16 = 14}. The triples repeat after 64 slices.
    for (size_t i = 0; i < slices.size(); ++i)
        slices[i] = {(uint8_t) (i % 64), (uint8_t) ((i * 7) % 64), (uint8_t) ((i * 3) % 16)};
    return WaveformPreviewData (slices);
}

void expectAllSlicesZero (const WaveformPreviewData& record)
{
    // A fatal assertion leaves just this helper, at the first slice that is not zero; the calling
    // test carries on.
    for (const auto& slice : record.getRawData())
        ASSERT_TRUE (slice.level == 0 && slice.hue == 0 && slice.saturation == 0);
}
} // namespace

TEST (WaveformPreviewDataTest, oneSlicePacksIntoTwoBytesAndBack)
{
    WaveformPreviewData::Slices slices{};
    slices[5] = {10, 37, 9};
    slices[199] = {63, 63, 15};
    const auto packed = packedOf (WaveformPreviewData (slices));

    ASSERT_EQ (packed.getSize(), 401u);
    const auto* bytes = static_cast<const uint8_t*> (packed.getData());
    EXPECT_EQ (bytes[0], 0x01);
    // Level takes the top 6 bits, hue the next 6 and saturation the last 4. For {10, 37, 9} that
    // is 001010 100101 1001, or 0x2A 0x59. Slice i starts at byte 1 + 2 * i, so slice 199 ends at
    // byte 400 and the size is 401.
    EXPECT_EQ (bytes[1 + 2 * 5], 0x2A);
    EXPECT_EQ (bytes[2 + 2 * 5], 0x59);
    EXPECT_EQ (bytes[1 + 2 * 199], 0xFF);
    EXPECT_EQ (bytes[2 + 2 * 199], 0xFF);

    const WaveformPreviewData parsed (packed);
    EXPECT_EQ (parsed.type, WaveformPreviewData::valid);
    EXPECT_EQ (parsed.getRawData()[5].level, 10);
    EXPECT_EQ (parsed.getRawData()[5].hue, 37);
    EXPECT_EQ (parsed.getRawData()[5].saturation, 9);
    EXPECT_EQ (parsed.getRawData()[199].hue, 63);
}

TEST (WaveformPreviewDataTest, packedAndBase64LengthsFollowTheType)
{
    struct Case
    {
        int32_t type;
        size_t packedSize;
        int base64Length;
        const char* base64;
    };
    // Base64 turns each started group of 3 bytes into 4 characters: 401 bytes make 134 groups, so
    // 536 characters. An empty record writes no type byte at all. The type -1 is stored as 0xFF,
    // which encodes to "/w==", and 0x1234 is cut to 0x34, "NA==".
    const Case cases[] = {
        {WaveformPreviewData::empty, 0, 0, ""},
        {WaveformPreviewData::valid, 401, 536, nullptr},
        {WaveformPreviewData::noAudio, 1, 4, "Ag=="},
        {-1, 1, 4, "/w=="},
        {0x1234, 1, 4, "NA=="}, // only the low 8 bits survive
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        const WaveformPreviewData record (c.type);
        EXPECT_EQ (packedOf (record).getSize(), c.packedSize);
        const auto text = record.outputAsBase64();
        EXPECT_EQ (text.length(), c.base64Length);
        if (c.base64 != nullptr)
        {
            EXPECT_EQ (text, c.base64);
        }
    }
    // 401 is 133 * 3 + 2, so the last group holds two bytes and ends in one "=".
    EXPECT_TRUE (WaveformPreviewData (WaveformPreviewData::valid).outputAsBase64().endsWith ("A="));
}

TEST (WaveformPreviewDataTest, aValidRecordKeepsTheBytesOfALargerBlockPastItsEnd)
{
    // Packing grows a block that is too small but does not shrink a larger one, so the size of a
    // reused block does not tell the length of the record.
    juce::MemoryBlock block (410, true);
    block[405] = 0x7f;
    patternedRecord().outputBinaryData (block);
    EXPECT_EQ (block.getSize(), 410u);
    EXPECT_EQ ((uint8_t) block[405], 0x7f);

    juce::MemoryBlock small (12, true);
    WaveformPreviewData (WaveformPreviewData::valid).outputBinaryData (small);
    EXPECT_EQ (small.getSize(), 401u);
}

TEST (WaveformPreviewDataTest, parsingReadsTheTypeByteAndOnlyAFullBlockTouchesTheSlices)
{
    // The type byte says valid, but 200 bytes fall short of the 401 that the slices need.
    auto shortValid = bytesOf ({0x01});
    shortValid.setSize (200, true);
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        int32_t type;
        bool slicesUntouched;
    };
    // The type byte is read as signed, hence 0xFF gives -1 and 0x80 gives -128. Zero is turned
    // into noAudio, and a block without bytes leaves the earlier type 7 in place.
    const Case cases[] = {
        {"empty block", {}, 7, true},
        {"zero byte means no audio", bytesOf ({0x00}), WaveformPreviewData::noAudio, true},
        {"no audio", bytesOf ({0x02}), WaveformPreviewData::noAudio, true},
        {"0xFF is -1", bytesOf ({0xFF}), -1, true},
        {"0x80 is -128", bytesOf ({0x80, 0x55}), -128, true},
        {"0x7F", bytesOf ({0x7F}), 127, true},
        {"short valid block", shortValid, WaveformPreviewData::valid, true},
        {"full valid block", packedOf (patternedRecord()), WaveformPreviewData::valid, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A record with type 7 and marked slices shows what the parse leaves alone.
        WaveformPreviewData record (7);
        // The marked hue is 2 while slice 3 of the pattern has 3 * 7 = 21, so the check can tell
        // untouched slices from parsed ones.
        record.slices[3] = {1, 2, 3};
        record.fillArrayFromMemBlock (c.block);
        EXPECT_EQ (record.type, c.type);
        if (c.slicesUntouched)
            EXPECT_EQ (record.slices[3].hue, 2);
        else
            EXPECT_EQ (record.slices[3].hue, patternedRecord().slices[3].hue);
    }

    const WaveformPreviewData fresh (shortValid);
    EXPECT_EQ (fresh.type, WaveformPreviewData::valid);
    expectAllSlicesZero (fresh);
    EXPECT_EQ (WaveformPreviewData (juce::MemoryBlock()).type, WaveformPreviewData::empty);
    EXPECT_EQ (WaveformPreviewData (juce::String()).type, WaveformPreviewData::empty);
}

TEST (WaveformPreviewDataTest, base64RoundTripsAndStopsAtTheFirstStrayCharacter)
{
    const auto record = patternedRecord();
    const auto text = record.outputAsBase64();
    const WaveformPreviewData decoded (text);
    EXPECT_EQ (decoded.type, WaveformPreviewData::valid);
    // Comparing the packed bytes covers the type and all slices at once.
    EXPECT_EQ (packedOf (decoded), packedOf (record));

    struct Case
    {
        const char* name;
        juce::String text;
        int32_t type;
        bool slicesKept;
    };
    // Decoding keeps the complete groups before the fault. A stray character at index 200 leaves
    // 50 groups, or 150 bytes: enough for the type, too few for the slices. "AgAA*AAA" still
    // yields the bytes 02 00 00, whereas "A!==" and "Ag" have no complete group and give an empty
    // record.
    const Case cases[] = {
        {"stray character in the middle", text.substring (0, 200) + "!" + text.substring (201),
         WaveformPreviewData::valid, false},
        {"text cut inside a group", text.dropLastCharacters (1), WaveformPreviewData::valid, false},
        {"stray in the first group", "A!==", WaveformPreviewData::empty, false},
        {"one byte, padded", "Ag==", WaveformPreviewData::noAudio, false},
        {"one byte, unpadded tail", "Ag", WaveformPreviewData::empty, false},
        {"zero type byte", "AA==", WaveformPreviewData::noAudio, false},
        {"a complete group before a stray", "AgAA*AAA", WaveformPreviewData::noAudio, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const WaveformPreviewData parsed (c.text);
        EXPECT_EQ (parsed.type, c.type);
        expectAllSlicesZero (parsed);
    }
}
