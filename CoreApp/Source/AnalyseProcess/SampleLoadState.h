#pragma once

#include <juce_core/juce_core.h>

/** Outcome of one decode. The decode pipe carries kNotRequested and kLoaded to kBlacklisted;
    the core's broker adds kRequested and kRetry for its own callers, and a core without
    its analysis child answers kNoDecoder. The numbers travel on
    the wire and must not change. */
enum class [[nodiscard]] SampleLoadState : juce::int32{
    kNotRequested = 0, ///< not set: a reply that no decoder filled in
    kRequested = 1,    ///< core only: a request is on its way
    kLoaded = 2,       ///< decoded; the reply's audio holds a WAV file
    kFailed = 3,       ///< decoder failed, decode cancelled, WAV not written, or an exception
    kTooLarge = 4,     ///< longer than 5 minutes or more than 460,800,000 samples
    kUnreadable = 5,   ///< no format reads it, rate below 1 Hz, no samples, or not 1 to 64 channels
    kBlacklisted = 6,  ///< NaN/Inf samples, a hung decode, or the child crashed on it
    kRetry = 7,        ///< core only: no reply in time, the request was dropped
    kNoDecoder = 8     ///< core only: the core runs without its analysis child
};
