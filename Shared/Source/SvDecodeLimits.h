#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** Limits on decoded audio that every decoder of the product holds to. They cap the float
    buffer one decode allocates at 1,843,200,000 bytes, which also keeps a reply within the
    decode pipe's 31-bit frame length. */
namespace Sv
{
inline constexpr double maxDecodeSeconds = 5.0 * 60.0;
inline constexpr juce::uint64 maxDecodeSamples = 460'800'000;

/** True when a stream of this many frames at this rate lasts longer than five minutes. */
inline bool exceedsDecodeDuration (juce::int64 frames, double sampleRate)
{
    // Compared in double precision: a wild rate must not overflow an integer conversion.
    return (double) frames > std::trunc (sampleRate * maxDecodeSeconds);
}

/** True when frames × channels, over all channels, is more than one decode may hold. */
inline bool exceedsDecodeSamples (juce::int64 frames, int channels)
{
    return (juce::uint64) frames * (juce::uint64) channels > maxDecodeSamples;
}
} // namespace Sv
