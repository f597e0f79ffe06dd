#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

/** One of the 200 slices of a waveform overview. Every producer keeps the fields in range
    (level and hue 0-63, saturation 0-15): packing does not mask them. */
struct WaveformSlice
{
    uint8_t level = 0;
    uint8_t hue = 0;
    uint8_t saturation = 0;
};

/** The 200-slice waveform overview of an audio file, with its packed form (401 bytes for a
    valid record, one type byte for any other type, nothing for an empty one) and the Base64
    text of that form, which is what the cloud sends and the plug-in API hands out. A value
    type; any thread. */
struct WaveformPreviewData
{
    /** Stored as read: a type other than these three is invalid data the cache reports. */
    enum Type : int32_t
    {
        empty = 0,
        valid = 1,
        noAudio = 2
    };

    static constexpr int numSlices = 200;
    static constexpr size_t packedValidSize = 1 + 2 * (size_t) numSlices;
    using Slices = std::array<WaveformSlice, numSlices>;

    WaveformPreviewData() = default;
    /** All slices zero. */
    explicit WaveformPreviewData (int32_t recordType) noexcept : type (recordType) {}
    /** Type valid. */
    explicit WaveformPreviewData (const Slices& computedSlices) noexcept : slices (computedSlices), type (valid) {}
    /** Parses a packed block into an empty record. */
    explicit WaveformPreviewData (const juce::MemoryBlock& packed);
    /** Decodes Base64 up to its first stray character, then parses the bytes of the complete
        four-character groups before it. */
    explicit WaveformPreviewData (const juce::String& base64);

    /** Parses a packed block over this record without clearing it first: an empty block
        changes nothing and a type other than valid keeps the slices. */
    void fillArrayFromMemBlock (const juce::MemoryBlock& packed);
    /** Writes the packed form; a valid record grows a block of 400 bytes or fewer to 401 and
        leaves the bytes of a larger block after offset 400 alone. */
    void outputBinaryData (juce::MemoryBlock& packed) const;
    /** Standard padded Base64 of the packed form. */
    juce::String outputAsBase64() const;

    const Slices& getRawData() const noexcept { return slices; }

    Slices slices{};
    int32_t type = empty;

    /** What the cache returns when it has nothing: type empty, every slice zero. */
    static const WaveformPreviewData dummyItem;
};

inline const WaveformPreviewData WaveformPreviewData::dummyItem{};
