#pragma once

#include <array>
#include <cstdint>

/** One of the 200 slices of a waveform overview. */
struct WaveformSlice
{
    uint8_t level = 0;
    uint8_t hue = 0;
    uint8_t saturation = 0;
};

/** The 200-slice waveform overview of an audio file. */
struct WaveformPreviewData
{
    enum Type : int32_t
    {
        empty = 0,
        valid = 1,
        noAudio = 2
    };

    std::array<WaveformSlice, 200> slices {};
    int32_t type = empty;

    /** What the cache returns when it has nothing: type empty, every slice zero. */
    static const WaveformPreviewData dummyItem;
};

inline const WaveformPreviewData WaveformPreviewData::dummyItem {};
