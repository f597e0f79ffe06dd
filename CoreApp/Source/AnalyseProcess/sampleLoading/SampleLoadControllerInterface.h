#pragma once

#include "SampleLoadOutcome.h"

/** The core's way to decoded audio, as analysis threads see it: name a file, learn whether its
    audio is ready, on its way (ask again shortly), refused, or should be asked for again.
    Callers poll while the status is kRequested, analyse on kLoaded, finish the file without
    audio on kFailed to kBlacklisted (it cannot be loaded) and on kNoDecoder (nothing can be
    decoded), and end their attempt on kRetry. Any thread. */
class SampleLoadControllerInterface
{
public:
    virtual ~SampleLoadControllerInterface() = default;

    /** The status only; a stored reply is kept. */
    virtual SampleLoadState requestSample (const juce::File& file) = 0;

    /** With kLoaded the outcome holds the audio, and the broker forgets the file. */
    virtual SampleLoadOutcome requestSampleAndGetData (const juce::File& file) = 0;
};
