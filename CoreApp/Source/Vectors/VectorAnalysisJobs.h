#pragma once

#include "AudioFileLoader.h"
#include "Stems/TonalStemsAnalysis.h"
#include "Stems/TonalStemsRecipe.h"
#include "VectorEngine.h"
#include "VectorEngineFactory.h"
#include "VectorJobState.h"

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

/** The vectors of single audio files, computed in the background on request: by engine name
    ("zezevaru", "sound-match") or by tonal-stems recipe ("tstems-standard", ...), one file at a
    time on a pool of one thread, each outcome kept under a key of the engine name, the file and
    the tempo with two decimals, so that callers start a job and poll for its state.

    Per key:  (none) -> analysing        on request
              analysing -> done | failed when the job ends
              failed -> analysing        on the next request
    A done key is final for the life of the object; nothing is evicted.

    Owns its two engines (either may be missing), its own loader and tonal-stems analysis,
    which only the pool's thread uses. request and getState may be called from any thread.
    A running job is never interrupted: shutdown and the destructor wait for it to end before
    anything it uses is released. */
class VectorAnalysisJobs
{
public:
    using State = VectorJobState;

    /** What an engine name reads as: an engine (with a recipe for a tonal-stems name whose
        stems can be separated), or no engine and the failure to answer. */
    struct Resolved
    {
        VectorEngine* engine = nullptr;
        std::optional<TonalStemsRecipe> recipe;
        State failure;
    };

    /** The engines are owned; an empty output root gives the tonal-stems analysis its default;
        a non-empty stems reason says why stems cannot be separated (recipes then run as plain
        analyses). The stem splitter library defaults to the process's. */
    VectorAnalysisJobs (std::unique_ptr<VectorEngine> zezevaruEngine, std::unique_ptr<VectorEngine> soundMatchEngine,
                        const juce::File& outputRoot, const juce::String& stemsUnavailableReason,
                        const StemSplitterLibrary& stemSplitter = StemSplitterLibrary::get());
    ~VectorAnalysisJobs();

    /** Starts a job unless one for the key is queued, running or done; the key's state after
        that. After shutdown: failed, "Core is shutting down", nothing stored. */
    State request (const juce::File& file, double bpm, const juce::String& engineName);
    /** The key's state; starts nothing. */
    State getState (const juce::File& file, double bpm, const juce::String& engineName) const;

    /** Refuses further requests, drops queued jobs and waits for a running one (logging a
        warning after shutdownWaitMs, then waiting on until it ends). A second call does
        nothing. */
    void shutdown();

    /** engine name + "|" + full path + "|" + tempo with two decimals. */
    static juce::String keyFor (const juce::String& engineName, const juce::File& file, double bpm);
    /** "analysing", "done", "failed"; "unknown" for anything else. */
    static juce::String phaseToString (State::Phase phase) { return vectorjobs::phaseText (phase); }

    /** The owned engine for the id, or null. */
    VectorEngine* engineFor (VectorEngineFactory::Engine engine) const;
    Resolved resolve (const juce::String& engineName) const;
    Resolved resolveWithoutStems() const;

    /** The body of one queued job; the pool's thread. Never throws. */
    void runJob (const juce::String& key, const Resolved& resolved, const juce::File& file, double bpm);

    static constexpr int shutdownWaitMs = 10000;

    /** How long shutdown waits before its warning; tests shorten it. */
    void setShutdownWarningDelay (int milliseconds) noexcept { warningDelayMs = milliseconds; }

private:
    void runResolvedJob (const juce::String& key, const Resolved& resolved, const juce::File& file, double bpm);
    void finish (const juce::String& key, State state);
    void fail (const juce::String& key, const juce::String& message, const juce::String& reason = {});

    std::unique_ptr<VectorEngine> zezevaru;
    std::unique_ptr<VectorEngine> soundMatch;
    const bool stemsUsable;
    AudioFileLoader loader;
    TonalStemsAnalysis tonalStems;

    juce::CriticalSection lock;
    std::map<juce::String, State> states; // guarded by lock; never evicted
    bool shuttingDown = false;            // guarded by lock
    int warningDelayMs = shutdownWaitMs;

    // Last, so it stops before anything its job uses goes.
    juce::ThreadPool pool{1};

    JUCE_DECLARE_NON_COPYABLE (VectorAnalysisJobs)
};
