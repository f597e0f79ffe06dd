#pragma once

#include "Search/SearchQuery.h"
#include "Vectors/SvHarmonicMatchEngine.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Turns a reference audio file into what a similar-sound store search sends: its content hash
    and its feature text. The vector code implements it; the store search calls it on its own
    thread and may be given none. */
class ZezevaruFileResolver
{
public:
    struct Result
    {
        bool success = false;
        /** The content hash, the feature text, two texts the store search does not use, and
            the message for the user on failure. */
        juce::String contentHash, featureText, third, fourth, failureMessage;
    };

    virtual ~ZezevaruFileResolver() = default;

    /** @param shouldCancel answers true when the caller no longer wants the result */
    virtual Result resolve (const juce::File& file, svsdk::SearchQuery::ZezevaruMode mode,
                            Sv::HarmonicMatchEngine engine, double number,
                            const std::function<bool()>& shouldCancel) = 0;
};
