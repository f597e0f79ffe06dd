#pragma once

#include "AudioFileLoader.h"
#include "JobPhase.h"

#include "transpose_analyser.h"

#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace basic_pitch
{
class InferenceBackend;
}

/** By how many semitones a candidate sound sits best with a reference sound: the twelve
    upward transpositions of the candidate scored against the reference with the sound-match
    library, musically or by plain similarity, in the background on a pool of one thread. Each
    outcome is kept under a key of both files, both tempi (two decimals) and the method, so
    that callers start a job and poll for its state; a failed key is retried by the next
    request, a done key is final, nothing is evicted.

    The analyser (which loads the pitch model) is built by the first job and kept, with the
    bar profile of every file and tempo profiled since, until shutdown; only the pool's thread
    uses it and the loader. request and getState may be called from any thread. A running job
    is never interrupted: shutdown waits for it to end before the analyser is released. */
class TransposeScoreJobs
{
public:
    struct Side
    {
        juce::File file;
        double bpm = 0.0;
    };

    enum class Method
    {
        musical = 0,
        similarity = 1
    };

    struct State
    {
        using Phase = vectorjobs::Phase;

        Phase phase = Phase::none;
        /** score[j] rates the candidate moved up by j semitones; higher is better. */
        std::array<float, 12> score{};
        /** The first largest score's index, 0..11. */
        int best = 0;
        /** best in -6..5. */
        int move = 0;
        float acceptable = 0.75f;
        juce::String message;
        /** True only when no scorer is available. */
        bool unavailable = false;
    };

    /** What makes the pitch-transcription backend of the analyser; empty for the build's own. */
    using BackendFactory = std::function<std::unique_ptr<basic_pitch::InferenceBackend>()>;

    /** The analyser with both scorers and the cached bar profiles; pool thread only. */
    struct Analyser
    {
        explicit Analyser (const BackendFactory& makeBackend = {});

        /** The cached profile of the side, decoded and profiled on first use; null with the
            error set when the file cannot be decoded. Throws what the pitch model throws. */
        const std::vector<soundmatch::BarProfile>* profileFor (AudioFileLoader& loader, const Side& side,
                                                               juce::String& error);

        soundmatch::TransposeAnalyser analyser; ///< musical scoring
        soundmatch::TransposeScorer scorer;     ///< similarity scoring
        std::map<juce::String, std::vector<soundmatch::BarProfile>> profiles;
    };

    /** Logs whether a scorer is available. A disabled object answers every request with
        "No transpose scorer available". */
    explicit TransposeScoreJobs (bool isEnabled, BackendFactory makeBackend = {});
    ~TransposeScoreJobs();

    /** Whether this build carries a transposition scorer: the sound-match library's, always. */
    static bool hasScorer() { return true; }
    bool isEnabled() const noexcept { return enabled; }

    /** Starts a job unless one for the key is queued, running or done; the key's state after
        that. */
    State request (const Side& reference, const Side& candidate, Method method);
    /** The key's state; starts nothing. */
    State getState (const Side& reference, const Side& candidate, Method method) const;

    /** Refuses further requests, drops queued jobs, waits for a running one (warning after
        shutdownWaitMs, then waiting on until it ends) and releases the analyser. A second
        call does nothing. */
    void shutdown();

    /** reference path|tempo||candidate path|tempo||method, tempi with two decimals. */
    static juce::String keyFor (const Side& reference, const Side& candidate, Method method);
    /** "similarity" for similarity, "musical" for anything else. */
    static juce::String methodToString (Method method);
    /** Exactly "musical" or "similarity"; anything else is none. */
    static std::optional<Method> methodFromString (const juce::String& text);
    /** "analysing", "done", "failed"; "unknown" for anything else. */
    static juce::String phaseToString (State::Phase phase) { return vectorjobs::phaseText (phase); }
    /** A best index brought into 0..11, then expressed in -6..5. */
    static int moveFor (int best);

    /** The body of one queued job; the pool's thread. Never throws. */
    void runJob (const juce::String& key, const Side& reference, const Side& candidate, Method method);

    static constexpr int shutdownWaitMs = 10000;

    /** How long shutdown waits before its warning; tests shorten it. */
    void setShutdownWarningDelay (int milliseconds) noexcept { warningDelayMs = milliseconds; }

private:
    void score (const juce::String& key, const Side& reference, const Side& candidate, Method method);
    void fail (const juce::String& key, const juce::String& message);
    void store (const juce::String& key, const State& state);

    const bool enabled;
    const BackendFactory backendFactory;
    std::unique_ptr<Analyser> analyser; // pool thread; built by the first job, released by shutdown
    AudioFileLoader loader;

    juce::CriticalSection lock;
    std::map<juce::String, State> states; // guarded by lock; never evicted
    bool shuttingDown = false;            // guarded by lock
    int warningDelayMs = shutdownWaitMs;

    // Last, so it stops before anything its job uses goes.
    juce::ThreadPool pool{1};

    JUCE_DECLARE_NON_COPYABLE (TransposeScoreJobs)
};
