/*
 * Converts waveform overviews between slices, packed bytes and Base64 text. Text is first decoded
 * to a block and then parsed by the same routine as a packed block; writing text likewise goes
 * through the binary writer. Reader and writer must agree on two bytes per slice, high bits first:
 * six of level, six of hue and four of saturation.
 */
#include "Waveforms/WaveformPreviewData.h"

#include "Data/SvBase64Digit.h"

namespace
{
/** Decodes whole groups of four; a stray character or a group cut short by the end of the
    text ends the decoding, keeping the bytes of the groups before it. "=" may stand in a
    group's last two places and ends that group's bytes. */
juce::MemoryBlock decodeBase64Groups (const juce::String& text)
{
    juce::MemoryOutputStream bytes;
    auto p = text.getCharPointer();
    for (;;)
    {
        juce::juce_wchar group[4];
        int count = 0;
        while (count < 4 && ! p.isEmpty())
            group[count++] = p.getAndAdvance();
        if (count < 4)
            break;

        const int a = Sv::base64DigitValue (group[0]);
        const int b = Sv::base64DigitValue (group[1]);
        const bool thirdIsPad = group[2] == '=';
        const bool fourthIsPad = group[3] == '=';
        const int c = thirdIsPad ? 0 : Sv::base64DigitValue (group[2]);
        const int d = fourthIsPad ? 0 : Sv::base64DigitValue (group[3]);
        // A negative digit value marks a stray character. A pad in third place needs one in fourth
        // place too, so "TQ=A" stops the decoding.
        if (a < 0 || b < 0 || c < 0 || d < 0 || (thirdIsPad && ! fourthIsPad))
            break;

        // Four digits of six bits make 24 bits: "TWFu" gives 0x4D616E, three bytes, while "TQ=="
        // gives 0x4D0000, of which only the first byte is written.
        const auto bits = (uint32_t) ((a << 18) | (b << 12) | (c << 6) | d);
        bytes.writeByte ((char) (bits >> 16));
        if (! thirdIsPad)
            bytes.writeByte ((char) ((bits >> 8) & 0xff));
        if (! fourthIsPad)
            bytes.writeByte ((char) (bits & 0xff));
    }
    return bytes.getMemoryBlock();
}
} // namespace

WaveformPreviewData::WaveformPreviewData (const juce::MemoryBlock& packed)
{
    fillArrayFromMemBlock (packed);
}

WaveformPreviewData::WaveformPreviewData (const juce::String& base64)
{
    fillArrayFromMemBlock (decodeBase64Groups (base64));
}

void WaveformPreviewData::fillArrayFromMemBlock (const juce::MemoryBlock& packed)
{
    if (packed.isEmpty())
        return;

    const auto* bytes = static_cast<const uint8_t*> (packed.getData());
    // Sign extension turns a type byte of 0xFF into -1, and the writer's mask turns it back into
    // 0xFF.
    type = (int32_t) (int8_t) bytes[0];
    if (bytes[0] == 0x00)
    {
        // A zero type byte comes from producers that meant "no audio"; empty is never sent.
        type = noAudio;
        return;
    }
    // The loop reads up to byte 400, so shorter blocks must not reach it; bytes beyond that are
    // ignored.
    if (bytes[0] != 0x01 || packed.getSize() < packedValidSize)
        return;

    for (size_t i = 0; i < (size_t) numSlices; ++i)
    {
        const uint8_t c = bytes[1 + 2 * i];
        const uint8_t d = bytes[2 + 2 * i];
        slices[i].level = (uint8_t) (c >> 2);
        // Hue straddles both bytes. For 0xA2 0x59, level is 0xA2 >> 2 = 40, hue is 0xA259 >> 4 &
        // 0x3f = 37 and saturation is 9.
        slices[i].hue = (uint8_t) ((((unsigned) c << 8) | d) >> 4 & 0x3f);
        slices[i].saturation = (uint8_t) (d & 0x0f);
    }
}

void WaveformPreviewData::outputBinaryData (juce::MemoryBlock& packed) const
{
    if (type == empty)
    {
        packed.setSize (0);
        return;
    }
    if (type != valid)
    {
        packed.setSize (1);
        packed[0] = (char) (uint8_t) (type & 0xff);
        return;
    }

    if (packed.getSize() <= packedValidSize - 1)
        packed.setSize (packedValidSize);
    auto* bytes = static_cast<uint8_t*> (packed.getData());
    bytes[0] = (uint8_t) type;
    for (size_t i = 0; i < (size_t) numSlices; ++i)
    {
        const auto& slice = slices[i];
        bytes[1 + 2 * i] = (uint8_t) ((slice.level << 2) | (slice.hue >> 4));
        bytes[2 + 2 * i] = (uint8_t) ((slice.hue << 4) | slice.saturation);
    }
}

juce::String WaveformPreviewData::outputAsBase64() const
{
    // Starting at 401 bytes leaves no surplus tail. A valid record gives 536 characters; noAudio
    // shrinks the block to one byte and gives "Ag==".
    juce::MemoryBlock packed (packedValidSize);
    outputBinaryData (packed);
    return juce::Base64::toBase64 (packed.getData(), packed.getSize());
}
