#pragma once

#include "Search/SearchQuery.h"
#include "Vectors/SvHarmonicMatchEngine.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Turns a reference audio file into its similarity vector, for a search that starts from a
    sound rather than from an item. The caller's thread blocks in resolve; a resolver serves one
    call at a time. The store search may be given none. @see CoreVectorFileResolver */
class ZezevaruFileResolver
{
public:
    struct Result
    {
        /** A vector was obtained. */
        bool ok = false;
        /** The content hash, when the resolver knows it. */
        juce::String sha;
        /** The vector as "f32le+base64" text. */
        juce::String data;
        /** The engine that computed the vector, and its version. */
        juce::String engine, engineVersion;
        /** On failure, the sentence to show the user. */
        juce::String message;
    };

    virtual ~ZezevaruFileResolver() = default;

    /** @param mode      2 asks for the rhythm vector, any other value for the harmony vector
        @param bpm       the reference's tempo, 0 or less when unknown
        @param cancelled answers true when the caller no longer wants the result; an empty
                         function never cancels */
    virtual Result resolve (const juce::File& file, svsdk::SearchQuery::ZezevaruMode mode,
                            Sv::HarmonicMatchEngine engine, double bpm, const std::function<bool()>& cancelled) = 0;

    /** Whether the file exists as a file; otherwise reports it and sets the result's message. */
    static bool checkFileExists (const juce::File& file, Result& result);
};
