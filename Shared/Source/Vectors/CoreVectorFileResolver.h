#pragma once

#include "Network/CoreLocalApiClient.h"
#include "Vectors/ZezevaruFileResolver.h"

/** Resolves a reference file through the core's own vectors routes, exactly as the
    user-interface application does: it asks the core to analyse the file and polls the
    analysis state every 250 ms until the vector, a failure, the time limit or cancellation
    (asked every 50 ms). So the analysis runs in the core's vector analysis jobs with their
    engines and caches. Blocks the caller's thread; one call at a time; retries nothing. */
class CoreVectorFileResolver : public ZezevaruFileResolver
{
public:
    /** @param analysisTimeLimitMs how long the analysis may take once the core accepted it */
    CoreVectorFileResolver (int analysisTimeLimitMs, CoreLocalApiClient client);

    Result resolve (const juce::File& file, svsdk::SearchQuery::ZezevaruMode mode, Sv::HarmonicMatchEngine engine,
                    double bpm, const std::function<bool()>& cancelled) override;

    /** The "bpm" of the "meta.json" beside the file, or 0. */
    static double readSiblingMetaBpm (const juce::File& file);
    /** The analyse request: "path", "bpm" and "engine", over several lines. */
    static juce::String analyseRequestBody (const juce::File& file, double bpm, const juce::String& engine);
    /** "/api/v1/vectors/state?bpm=" + two decimals + "&path=" + path + "&engine=" + engine. */
    static juce::String statePollPath (const juce::File& file, double bpm, const juce::String& engine);
    /** Escapes a query value: letters, digits and "_-.~()" stay, every other UTF-8 byte
        becomes "%" and two upper-case hex digits. */
    static juce::String escapeQueryValue (const juce::String& text);
    /** Takes the first entry of the mode's feature from a "done" state into the result. */
    static Result& takeVector (Result& result, const juce::var& state, svsdk::SearchQuery::ZezevaruMode mode);
    /** Reports "Listen reference analysis failed: " + stage [+ " - " + detail] and sets the message. */
    static Result& fail (Result& result, const juce::String& stage, const juce::String& detail,
                         const juce::String& message);

    static const juce::String notResponding, couldNotAnalyse, nothingTonal, tookTooLong, cancelledMessage;

    const int analysisTimeLimitMs;
    const CoreLocalApiClient client;
};
