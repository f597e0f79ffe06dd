/*
 * Decides whether a decoded sound gets similarity vectors and runs the vector engine on it, once
 * per supported feature. Both shouldAnalyse and analyse take the tempo from bpmFor. Apart from a
 * missing engine or buffer, analyse repeats none of the refusals, so callers ask shouldAnalyse
 * first. Each engine call leaves its start time in engineCallStart, from which
 * millisecondsInEngineCall works out its duration so far.
 */
#include "UcVectorAnalyser.h"

#include "Files/SvFileExtensions.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Tags/CommonTag.h"

#include <pthread.h>

namespace
{
/** The name the system knows the calling thread by (the pool names its threads so). */
juce::String currentThreadName()
{
    // Zeroed, so a thread without a system name leaves an empty string and the JUCE name is tried
    // next. The fixed word at the end is for threads that JUCE did not start.
    char name[64] = {};
    if (pthread_getname_np (pthread_self(), name, sizeof (name)) == 0 && name[0] != 0)
        return juce::String::fromUTF8 (name);
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->getThreadName();
    return "thread";
}

/** Resets the engine-call start when the call ends, also by an exception. */
struct EngineCall
{
    explicit EngineCall (std::atomic<juce::int64>& startToSet) : start (startToSet)
    {
        start = juce::Time::currentTimeMillis();
    }
    ~EngineCall() { start = 0; }

    std::atomic<juce::int64>& start;
};
} // namespace

UcVectorAnalyser::UcVectorAnalyser (std::unique_ptr<VectorEngine> engineToUse) : engine (std::move (engineToUse))
{
}

bool UcVectorAnalyser::shouldAnalyse (const CloudItem& item, const juce::String& path, const CloudItemArchive& archive,
                                      const CloudItemFlags& flags, const SvAnalysis::DeepTaggerFileInfo& file) const
{
    if (engine == nullptr || ! flags.test (CloudItemFlags::ANALYSE_VECTORS) || ! Sv::hasAudioExtension (path, true))
        return false;

    // A one-shot is refused even when it has a tempo, and both cases log the same text.
    if (archive.tags.count (CommonTag::oneShotTag) != 0 || bpmFor (item, archive) <= 0.0)
    {
        SV_CORE_LOG (debug, "UcVectorAnalyser: no BPM for " + path + ", vectors skipped");
        return false;
    }

    // A missing buffer counts as 0 frames and passes the length test; analyse then returns no
    // vectors for it.
    const auto frames = file.buffer != nullptr ? (double) file.buffer->getNumSamples() : 0.0;
    // At 44100 Hz the limit is 2646000 frames: exactly that many pass, one more is refused. An
    // unknown rate of 0 skips the test.
    if (file.sampleRate > 0.0 && frames > file.sampleRate * maxSeconds)
    {
        SV_CORE_LOG (debug, "UcVectorAnalyser: " + path + " is longer than " + juce::String (maxSeconds) +
                                " s, vectors skipped");
        return false;
    }
    return true;
}

double UcVectorAnalyser::bpmFor (const CloudItem& item, const CloudItemArchive& archive)
{
    // An archive value of 0 or less does not end the search: with 0 in the archive and 120 on the
    // item, the result is 120.
    if (const auto found = archive.attributes.find ("bpm"); found != archive.attributes.end())
        if (const auto bpm = (double) found->second; bpm > 0.0)
            return bpm;
    if (const auto bpm = item.getAttribute ("bpm").getDoubleValue(); bpm > 0.0)
        return bpm;
    return 0.0;
}

std::vector<VectorsTable::LocalVector> UcVectorAnalyser::analyse (const CloudItem& item,
                                                                  const CloudItemArchive& archive,
                                                                  const SvAnalysis::DeepTaggerFileInfo& file) const
{
    std::vector<VectorsTable::LocalVector> vectors;
    if (engine == nullptr || file.buffer == nullptr)
        return vectors;

    const double bpm = bpmFor (item, archive);
    juce::String timings;
    for (const auto feature : VectorEngine::allFeatures())
    {
        if (! engine->supports (feature))
            continue;

        const double started = juce::Time::getMillisecondCounterHiRes();
        VectorResult result;
        {
            // The inner scope ends the timing right after the engine returns, so logging and error
            // reports do not count as engine time.
            const EngineCall call (engineCallStart);
            result = engine->analyse (*file.buffer, file.sampleRate, bpm, feature);
        }
        // Noted before the result is checked, so a failed feature's time appears in the log as
        // well.
        timings << " " << toString (feature) << " "
                << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started) << "ms";

        // An empty vector counts as a failure even without an error text. The loop goes on, so the
        // other features still get their vectors.
        if (result.error.isNotEmpty() || result.vector.empty())
        {
            SvError ("Vector analysis failed for a User Content file", __FILE__, __LINE__, SvStructuredLogger::warning)
                .withUuid (item.getUuid())
                .withAdditionalData (result.error)
                .raise();
            continue;
        }
        vectors.push_back ({feature, std::move (result.vector)});
    }

    // A rate of 1 or less is replaced by 1 to avoid dividing by zero; the value is used only in
    // the log line.
    const double seconds = (double) file.buffer->getNumSamples() / (file.sampleRate > 1.0 ? file.sampleRate : 1.0);
    SV_CORE_LOG (debug, "UcVectorAnalyser: " + currentThreadName() + " analysed " +
                            juce::String (seconds, 1) + "s, bpm " + juce::String (bpm, 1) + "," + timings);
    return vectors;
}

juce::int64 UcVectorAnalyser::millisecondsInEngineCall() const
{
    // Read once into a local: the call may end at any moment, and a second read giving 0 would
    // return the whole clock time as a duration.
    const auto start = engineCallStart.load();
    return start == 0 ? 0 : juce::Time::currentTimeMillis() - start;
}
