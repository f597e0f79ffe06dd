/*
 * Has a local HTTP service analyse an audio file and returns the resulting vector for a search.
 * The resolver posts the file's path, tempo and engine, then polls a state address with the same
 * three values until the state is "done", something other than "analysing", or the time limit is
 * reached. Between polls it sleeps in short slices so that a cancel is noticed soon. Failures go
 * through one helper that logs the technical detail and gives the caller a readable message. The
 * call blocks its thread throughout.
 */
#include "Vectors/CoreVectorFileResolver.h"

#include "Logging/SvError.h"

namespace
{
constexpr int analyseTimeoutMs = 5000;
// Five slices of 50 ms put about 250 ms between two polls, while a cancel waits for one slice at
// most.
constexpr int pollSlices = 5;
constexpr int pollSliceMs = 50;

bool isSuccess (int status)
{
    return status >= 200 && status <= 299;
}

bool isRhythm (svsdk::SearchQuery::ZezevaruMode mode)
{
    return (int) mode == 2;
}
} // namespace

const juce::String CoreVectorFileResolver::notResponding ("Stemvault Core is not responding. Restart Stemvault and try again.");
const juce::String CoreVectorFileResolver::couldNotAnalyse ("Could not analyse the reference audio for matching.");
const juce::String CoreVectorFileResolver::nothingTonal (
    "Nothing tonal to match here. Try a clip with chords, melody or bass.");
const juce::String CoreVectorFileResolver::tookTooLong ("Analysing the reference audio took too long. Try again.");
const juce::String CoreVectorFileResolver::cancelledMessage ("Search cancelled.");

CoreVectorFileResolver::CoreVectorFileResolver (int timeLimitMs, CoreLocalApiClient clientToUse)
    : analysisTimeLimitMs (timeLimitMs), client (std::move (clientToUse))
{
}

// The tempo from the "meta.json" beside the audio file, or 0 when that file is missing, is not a
// JSON object or has no numeric "bpm". The type test keeps out a string such as "120", which the
// cast would convert.
double CoreVectorFileResolver::readSiblingMetaBpm (const juce::File& file)
{
    const auto meta = juce::JSON::parse (file.getSiblingFile ("meta.json").loadFileAsString());
    if (! meta.isObject())
        return 0.0;
    const auto bpm = meta.getProperty ("bpm", 0.0);
    return bpm.isDouble() || bpm.isInt() || bpm.isInt64() ? (double) bpm : 0.0;
}

juce::String CoreVectorFileResolver::analyseRequestBody (const juce::File& file, double bpm,
                                                         const juce::String& engine)
{
    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("path", file.getFullPathName());
    body->setProperty ("bpm", bpm);
    body->setProperty ("engine", engine);
    // The var takes over the released object and deletes it with its last reference. Paths are
    // escaped by the JSON writer, so backslashes and quotes in them are no problem.
    return juce::JSON::toString (juce::var (body.release()), false, 15);
}

// Percent-encodes the UTF-8 bytes, not the characters, so a letter outside ASCII becomes several
// groups: "é" is C3 A9 and gives "%C3%A9".
juce::String CoreVectorFileResolver::escapeQueryValue (const juce::String& text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    juce::String escaped;
    for (const auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto byte = (uint8_t) *p;
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
            || juce::String ("_-.~()").containsChar ((juce::juce_wchar) byte))
        {
            escaped << (char) byte;
        }
        else
        {
            // The high half of the byte comes first: a slash is 0x2F, so 2 and then F give "%2F".
            escaped << '%' << hex[byte >> 4] << hex[byte & 15];
        }
    }
    return escaped;
}

// The tempo is written with two decimals, 120 as "120.00", and needs no escaping; the path and
// engine may hold "&" or spaces and do.
juce::String CoreVectorFileResolver::statePollPath (const juce::File& file, double bpm, const juce::String& engine)
{
    return "/api/v1/vectors/state?bpm=" + juce::String (bpm, 2) + "&path=" + escapeQueryValue (file.getFullPathName())
           + "&engine=" + escapeQueryValue (engine);
}

// Logs the stage and detail as a warning and puts only the message into the result. It returns the
// same result so that callers can fail and return in one statement.
CoreVectorFileResolver::Result& CoreVectorFileResolver::fail (Result& result, const juce::String& stage,
                                                              const juce::String& detail, const juce::String& message)
{
    auto text = "Listen reference analysis failed: " + stage;
    if (detail.isNotEmpty())
        text << " - " << detail;
    SvError (text, "Shared/Source/ZezevaruFileResolver", __LINE__, SvStructuredLogger::warning).raise();
    result.message = message;
    return result;
}

// Picks the first entry of the wanted feature from a finished state and copies its fields. An
// entry can carry its own error although the whole state is "done", so that is tested before the
// data.
CoreVectorFileResolver::Result& CoreVectorFileResolver::takeVector (Result& result, const juce::var& state,
                                                                    svsdk::SearchQuery::ZezevaruMode mode)
{
    const juce::String feature = isRhythm (mode) ? "rhythm" : "harmony";
    const juce::var* entry = nullptr;
    if (const auto* vectors = state.getProperty ("vectors", {}).getArray())
    {
        for (const auto& candidate : *vectors)
        {
            if (candidate.getProperty ("feature", {}).toString() == feature)
            {
                // Points into the array that the state shares, so it is valid only as long as the
                // state lives.
                entry = &candidate;
                break;
            }
        }
    }
    if (entry == nullptr)
        return fail (result, "done without a " + feature + " vector", {}, couldNotAnalyse);

    const auto error = entry->getProperty ("error", {}).toString();
    if (error.isNotEmpty())
        return fail (result, feature + " analysis", error, couldNotAnalyse);

    result.data = entry->getProperty ("data", {}).toString();
    result.engine = entry->getProperty ("engine", {}).toString();
    result.engineVersion = entry->getProperty ("engineVersion", {}).toString();
    result.ok = result.data.isNotEmpty();
    if (! result.ok)
        return fail (result, "done without vector data", {}, couldNotAnalyse);
    return result;
}

ZezevaruFileResolver::Result CoreVectorFileResolver::resolve (const juce::File& file,
                                                              svsdk::SearchQuery::ZezevaruMode mode,
                                                              Sv::HarmonicMatchEngine engine, double bpm,
                                                              const std::function<bool()>& cancelled)
{
    Result result;
    if (! checkFileExists (file, result))
        return result;
    // Done before both requests are built, so that the analysis and the polls name the same tempo.
    // It may still be 0 afterwards and is then sent as 0.
    if (bpm <= 0.0)
        bpm = readSiblingMetaBpm (file);

    // Rhythm has a fixed engine name; the engine argument counts only for the other modes.
    const auto requestEngine = isRhythm (mode) ? juce::String ("zezevaru") : SvHarmonicMatchEngine::toName (engine);
    const auto posted = client.postJsonForResponse ("/api/v1/vectors/analyse",
                                                    analyseRequestBody (file, bpm, requestEngine), analyseTimeoutMs);
    if (! isSuccess (posted.status))
        return fail (result, "analyse POST to Core", "HTTP " + juce::String (posted.status), notResponding);

    const auto pollPath = statePollPath (file, bpm, requestEngine);
    // The reply to the POST is treated as a first state, so a result that is already there returns
    // without a poll.
    auto state = juce::JSON::parse (posted.body);
    const auto started = juce::Time::getMillisecondCounter();
    for (;;)
    {
        // The unsigned difference stays right when the millisecond counter wraps: from 4294967290
        // to 10 it is 16. The limit is tested before the state, so a "done" that arrives too late
        // still counts as a timeout.
        if ((juce::int64) (juce::Time::getMillisecondCounter() - started) >= analysisTimeLimitMs)
            return fail (result, "timeout after " + juce::String (analysisTimeLimitMs) + " ms", {}, tookTooLong);

        const auto s = state.getProperty ("state", {}).toString();
        if (s == "done")
            return takeVector (result, state, mode);
        // A reply that is not valid JSON has no "state" and gives an empty string, which ends here
        // as not responding. Only "failed" is looked into for its reason.
        if (s != "analysing")
        {
            const auto message = s != "failed"                                            ? notResponding
                                 : state.getProperty ("reason", {}).toString() == "nothingTonal" ? nothingTonal
                                                                                                 : couldNotAnalyse;
            return fail (result, "state=" + (s.isEmpty() ? juce::String ("<unparseable>") : s),
                         state.getProperty ("message", {}).toString(), message);
        }

        for (int slice = 0; slice < pollSlices; ++slice)
        {
            // An empty function means that the search cannot be cancelled. Cancelling sets just
            // the message and logs no warning, as it is not an error.
            if (cancelled && cancelled())
            {
                result.message = cancelledMessage;
                return result;
            }
            juce::Thread::sleep (pollSliceMs);
        }

        const auto polled = client.get (pollPath);
        if (! isSuccess (polled.status))
            return fail (result, "state poll", "HTTP " + juce::String (polled.status), notResponding);
        state = juce::JSON::parse (polled.body);
    }
}
