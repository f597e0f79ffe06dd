/*
 * Scores a candidate sound against a reference on one background thread and keeps the outcomes in
 * a map that callers poll. request marks a key as analysing and queues runJob, which calls score;
 * score takes both bar profiles from the Analyser's cache, runs the scorer for the method and ends
 * in store or fail. The state map and the shutdown flag are shared between threads under the lock.
 * The analyser has no lock of its own: jobs use it one at a time, and shutdown releases it only
 * after the pool has stopped.
 */
#include "TransposeScoreJobs.h"

#include "InferenceBackend.h"
#include "Logging/CoreLogger.h"
#include "VectorJobSupport.h"

#include <algorithm>
#include <cmath>
#include <exception>

using Phase = TransposeScoreJobs::State::Phase;

namespace
{
TransposeScoreJobs::State failedState (const juce::String& message, bool unavailable = false)
{
    TransposeScoreJobs::State state;
    state.phase = Phase::failed;
    state.message = message;
    state.unavailable = unavailable;
    return state;
}

// Serves both as the profile cache key and as half of a job key. Tempi that agree to two decimals
// share an entry: 120.001 and 120.004 both read as 120.00.
juce::String sideKey (const TransposeScoreJobs::Side& side)
{
    return side.file.getFullPathName() + "|" + vectorjobs::fixed (side.bpm, 2);
}

soundmatch::TransposeScorer::Options similarityOptions()
{
    soundmatch::TransposeScorer::Options options;
    options.method = 1;
    return options;
}

soundmatch::TransposeAnalyser makeAnalyser (const TransposeScoreJobs::BackendFactory& makeBackend)
{
    // Calling an empty std::function would throw, so it is tested first and the library's default
    // analyser is used instead.
    if (makeBackend)
        return soundmatch::TransposeAnalyser ({}, makeBackend());
    return soundmatch::TransposeAnalyser();
}

} // namespace

TransposeScoreJobs::Analyser::Analyser (const BackendFactory& makeBackend)
    : analyser (makeAnalyser (makeBackend)), scorer (similarityOptions())
{
}

const std::vector<soundmatch::BarProfile>* TransposeScoreJobs::Analyser::profileFor (AudioFileLoader& loader,
                                                                                     const Side& side,
                                                                                     juce::String& error)
{
    const auto key = sideKey (side);
    // The returned pointer leads into the map. std::map never moves its elements on insertion, so
    // the reference's profile stays valid while the candidate's is added.
    if (const auto found = profiles.find (key); found != profiles.end())
        return &found->second;

    if (! loader.canLoad (side.file))
    {
        error = "Cannot decode this file type: " + side.file.getFileName();
        return nullptr;
    }

    auto decoded = vectorjobs::decode (loader, side.file);
    if (! decoded.ok)
    {
        error = "Decode failed: " + decoded.error;
        return nullptr;
    }

    const int channels = decoded.buffer.getNumChannels(), frames = decoded.buffer.getNumSamples();
    // Both factors are widened before multiplying, so a long file cannot overflow int.
    std::vector<float> interleaved ((size_t) channels * (size_t) frames);
    // Turns one array per channel into frame order: in stereo, channel 1 of frame 3 lands at 3 * 2
    // + 1 = 7.
    for (int c = 0; c < channels; ++c)
    {
        const auto* samples = decoded.buffer.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            interleaved[(size_t) i * (size_t) channels + (size_t) c] = samples[i];
    }
    // The samples now live in the interleaved copy, so the decoded buffer is emptied before
    // profiling to avoid holding the audio twice.
    decoded.buffer.setSize (0, 0);

    const soundmatch::AudioBlock block{interleaved.data(), channels, frames, decoded.sampleRate, side.bpm};
    // The right side is evaluated first, so a throw while profiling leaves no empty entry that a
    // retry would take for a cached profile.
    return &(profiles[key] = analyser.profile (block));
}

TransposeScoreJobs::TransposeScoreJobs (bool isEnabled, BackendFactory makeBackend)
    : enabled (isEnabled), backendFactory (std::move (makeBackend))
{
    SV_CORE_LOG (info, juce::String ("TransposeScoreJobs: ")
                           + (enabled ? "sound-match transpose scorer available" : "no transpose scorer available"));
}

TransposeScoreJobs::~TransposeScoreJobs()
{
    shutdown();
}

juce::String TransposeScoreJobs::keyFor (const Side& reference, const Side& candidate, Method method)
{
    return sideKey (reference) + "||" + sideKey (candidate) + "||" + methodToString (method);
}

juce::String TransposeScoreJobs::methodToString (Method method)
{
    return method == Method::similarity ? "similarity" : "musical";
}

std::optional<TransposeScoreJobs::Method> TransposeScoreJobs::methodFromString (const juce::String& text)
{
    if (text == "musical")
        return Method::musical;
    if (text == "similarity")
        return Method::similarity;
    return std::nullopt;
}

// The remainder keeps the sign of its operand in C++, hence the correction: -1 becomes 11 and then
// -1 again. Of the upper half, 7 becomes -5 and 6 becomes -6, while 5 stays 5.
int TransposeScoreJobs::moveFor (int best)
{
    auto b = best % 12;
    if (b < 0)
        b += 12;
    return b < 6 ? b : b - 12;
}

TransposeScoreJobs::State TransposeScoreJobs::request (const Side& reference, const Side& candidate, Method method)
{
    const auto key = keyFor (reference, candidate, method);
    const juce::ScopedLock held (lock);
    // Both refusals return before the map is touched, so they leave no entry behind. Testing the
    // flag under the lock also means that no job is added once shutdown has set it.
    if (shuttingDown)
        return failedState ("Core is shutting down");
    if (! enabled)
        return failedState ("No transpose scorer available", true);

    // A key seen for the first time gets a default entry in phase none, which starts a job just as
    // a failed one does.
    auto& entry = states[key];
    if (entry.phase == Phase::analysing || entry.phase == Phase::done)
        return entry;

    // Starting from a fresh state drops the message of an earlier failure.
    entry = State();
    entry.phase = Phase::analysing;
    // The job copies its arguments because the caller's references may be gone when it runs. It is
    // queued under the lock, which runJob takes first, so the caller gets the analysing state even
    // if the thread is idle.
    pool.addJob ([this, key, reference, candidate, method] { runJob (key, reference, candidate, method); });
    return entry;
}

TransposeScoreJobs::State TransposeScoreJobs::getState (const Side& reference, const Side& candidate,
                                                        Method method) const
{
    const auto key = keyFor (reference, candidate, method);
    const juce::ScopedLock held (lock);
    const auto found = states.find (key);
    // An unknown key answers with a default state in phase none and is not added to the map.
    return found != states.end() ? found->second : State();
}

void TransposeScoreJobs::runJob (const juce::String& key, const Side& reference, const Side& candidate, Method method)
{
    {
        // A queued job that the pool's thread reaches after shutdown began is dropped like the
        // others: its entry stays "analysing" and nothing runs.
        const juce::ScopedLock held (lock);
        if (shuttingDown)
            return;
    }

    // An exception has to end as a failed state: an entry left at analysing would make request
    // return it forever without a new job.
    vectorjobs::runGuarded ([&] { score (key, reference, candidate, method); },
                            [&] (const juce::String& failure) { fail (key, failure); });
}

void TransposeScoreJobs::score (const juce::String& key, const Side& reference, const Side& candidate, Method method)
{
    // Built here so that the cost falls on the pool's thread. If the constructor throws, the
    // pointer stays null and the next job tries again.
    if (analyser == nullptr)
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        analyser = std::make_unique<Analyser> (backendFactory);
        SV_CORE_LOG (info, "TransposeScoreJobs: analyser built in "
                               + vectorjobs::roundedMs (juce::Time::getMillisecondCounterHiRes() - started) + "ms");
    }

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    juce::String error;
    const auto* referenceBars = analyser->profileFor (loader, reference, error);
    if (referenceBars == nullptr)
        return fail (key, "Reference: " + error);
    // When only this side fails, the reference's profile remains cached, so a retry does not
    // decode the reference again.
    const auto* candidateBars = analyser->profileFor (loader, candidate, error);
    if (candidateBars == nullptr)
        return fail (key, "Candidate: " + error);

    // Both methods read the same profiles, so asking for the other method on the same pair needs
    // no further decoding.
    const auto heatmap = method == Method::similarity ? analyser->scorer.score (*referenceBars, *candidateBars)
                                                      : analyser->analyser.score (*referenceBars, *candidateBars);
    const auto t1 = juce::Time::getMillisecondCounterHiRes();

    State done;
    done.phase = Phase::done;
    done.score = heatmap.scores;
    done.best = heatmap.best;
    // The index counts upward shifts only; a best of 9 is reported as a move of -3.
    done.move = moveFor (heatmap.best);

    float top = heatmap.scores[0];
    for (const auto value : heatmap.scores)
        top = std::max (top, value);
    SV_CORE_LOG (info, "TransposeScoreJobs: " + candidate.file.getFileName() + " over " + reference.file.getFileName()
                           + " (" + methodToString (method) + "): move " + juce::String (done.move) + ", top "
                           + vectorjobs::fixed (top, 2) + ", " + vectorjobs::roundedMs (t1 - t0) + "ms");
    store (key, done);
}

void TransposeScoreJobs::store (const juce::String& key, const State& state)
{
    const juce::ScopedLock held (lock);
    states[key] = state;
}

void TransposeScoreJobs::fail (const juce::String& key, const juce::String& message)
{
    SV_CORE_LOG (warn, "TransposeScoreJobs: " + message + " (" + key + ")");
    store (key, failedState (message));
}

// The flag is set in a scope of its own because a running job needs the lock to store its result;
// holding it while waiting for the pool would deadlock. A second caller returns at once, even if
// the first is still waiting.
void TransposeScoreJobs::shutdown()
{
    {
        const juce::ScopedLock held (lock);
        if (shuttingDown)
            return;
        shuttingDown = true;
    }

    // The analyser goes only once the running job has ended.
    vectorjobs::stopPool (pool, warningDelayMs, "TransposeScoreJobs: score job still running at shutdown");
    analyser.reset();
}
