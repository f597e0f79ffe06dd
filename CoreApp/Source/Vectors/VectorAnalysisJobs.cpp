/*
 * Runs vector analyses of audio files one after another on a background thread and keeps their
 * outcomes in a map that callers poll. resolve turns an engine name into an engine, a recipe or a
 * failure; request then stores the analysing state and queues runJob. runResolvedJob decodes the
 * file and takes either the tonal-stems path or the feature-by-feature engine path, both ending in
 * finish or fail. The engines are set at construction and not replaced, so resolve reads them
 * without the lock, while the states and the shutdown flag are accessed under it.
 */
#include "VectorAnalysisJobs.h"

#include "Logging/CoreLogger.h"
#include "Stems/TonalStemSeparator.h"
#include "VectorJobSupport.h"

#include <cmath>
#include <exception>

using Phase = VectorAnalysisJobs::State::Phase;
using Engine = VectorEngineFactory::Engine;

namespace
{
VectorAnalysisJobs::State failedState (const juce::String& message)
{
    VectorAnalysisJobs::State state;
    state.phase = Phase::failed;
    state.message = message;
    return state;
}

VectorAnalysisJobs::Resolved unresolved (const juce::String& message)
{
    VectorAnalysisJobs::Resolved resolved;
    resolved.failure = failedState (message);
    return resolved;
}

} // namespace

VectorAnalysisJobs::VectorAnalysisJobs (std::unique_ptr<VectorEngine> zezevaruEngine,
                                        std::unique_ptr<VectorEngine> soundMatchEngine, const juce::File& outputRoot,
                                        const juce::String& stemsUnavailableReason,
                                        const StemSplitterLibrary& stemSplitter)
    : zezevaru (std::move (zezevaruEngine)), soundMatch (std::move (soundMatchEngine)),
      stemsUsable (stemsUnavailableReason.isEmpty()), tonalStems (outputRoot, stemSplitter)
{
    // The constructor's engine parameters have been moved from by now, so the log has to read the
    // members.
    juce::StringArray engines;
    if (zezevaru != nullptr)
        engines.add (zezevaru->getName() + " " + zezevaru->getVersion());
    if (soundMatch != nullptr)
        engines.add (soundMatch->getName() + " " + soundMatch->getVersion());
    if (stemsUsable)
        engines.add ("tonal stems " + TonalStemSeparator::getVersion (stemSplitter));
    SV_CORE_LOG (info, "VectorAnalysisJobs: engines " + (engines.isEmpty() ? juce::String ("none") : engines.joinIntoString (", ")));
    if (! stemsUsable)
        SV_CORE_LOG (info, "VectorAnalysisJobs: tonal stems unavailable, a tonal stems engine setting runs Standard instead: "
                               + stemsUnavailableReason);

    // Before any analysis: the start-up job is the first in the queue.
    pool.addJob ([this]
                 {
                     // As the pool has one thread, no analysis can overlap this removal. A failure
                     // is only logged; it touches no state, and the analyses queued behind it
                     // still run.
                     vectorjobs::runGuarded ([this] { tonalStems.removeOldRuns(); },
                                             [] (const juce::String& failure)
                                             { SV_CORE_LOG (warn, "VectorAnalysisJobs: removing old runs: " + failure); });
                 });
}

VectorAnalysisJobs::~VectorAnalysisJobs()
{
    shutdown();
}

// Uses the name as requested, not the engine it resolves to. A recipe that falls back to zezevaru
// is therefore kept apart from a plain zezevaru request for the same file. Example:
// "zezevaru|/a/kick.wav|120.00".
juce::String VectorAnalysisJobs::keyFor (const juce::String& engineName, const juce::File& file, double bpm)
{
    return engineName + "|" + file.getFullPathName() + "|" + vectorjobs::fixed (bpm, 2);
}

VectorEngine* VectorAnalysisJobs::engineFor (VectorEngineFactory::Engine engine) const
{
    switch (engine)
    {
    case Engine::zezevaru:
        return zezevaru.get();
    case Engine::soundMatch:
        return soundMatch.get();
    }
    return nullptr;
}

// The fallback for a recipe whose stems cannot be separated. It ignores the recipe's kind, so even
// "tstems-sound-match" runs zezevaru when that engine exists. The recipe is left empty, which
// sends the job down the plain engine path.
VectorAnalysisJobs::Resolved VectorAnalysisJobs::resolveWithoutStems() const
{
    Resolved resolved;
    resolved.engine = zezevaru != nullptr ? zezevaru.get() : soundMatch.get();
    if (resolved.engine == nullptr)
        resolved.failure = failedState ("No vector engine available");
    return resolved;
}

VectorAnalysisJobs::Resolved VectorAnalysisJobs::resolve (const juce::String& engineName) const
{
    if (const auto recipe = TonalStemsRecipe::fromName (engineName))
    {
        if (! stemsUsable)
            return resolveWithoutStems();

        // Selective needs both engines present although it ends up with one, because the choice
        // depends on a bass share that is not known yet.
        const auto needed = recipe->enginesNeeded();
        for (const auto id : needed)
            if (engineFor (id) == nullptr)
                return unresolved ("No " + VectorEngineFactory::nameOf (id) + " vector engine in this build");

        Resolved resolved;
        resolved.recipe = recipe;
        // Callers test the engine for null to detect failure, so a recipe must set one too. Its
        // job does not use this pointer but hands both engines to the stems analysis.
        resolved.engine = needed.empty() ? nullptr : engineFor (needed.front());
        if (resolved.engine == nullptr)
            resolved.failure = failedState ("No vector engine available");
        return resolved;
    }

    // A plain engine name has no substitute: if its engine is missing the request fails, even when
    // the other engine is there.
    if (engineName == VectorEngineFactory::nameOf (Engine::zezevaru))
    {
        if (zezevaru == nullptr)
            return unresolved ("No vector engine available");
        Resolved resolved;
        resolved.engine = zezevaru.get();
        return resolved;
    }

    if (engineName == VectorEngineFactory::nameOf (Engine::soundMatch))
    {
        if (soundMatch == nullptr)
            return unresolved ("No " + engineName + " vector engine in this build");
        Resolved resolved;
        resolved.engine = soundMatch.get();
        return resolved;
    }

    return unresolved ("Unknown vector engine: '" + engineName + "' (zezevaru, sound-match or a tstems- recipe)");
}

VectorAnalysisJobs::State VectorAnalysisJobs::request (const juce::File& file, double bpm, const juce::String& engineName)
{
    const auto resolved = resolve (engineName);

    const juce::ScopedLock held (lock);
    // Tested before the resolve failure, so after shutdown an unknown engine name is also answered
    // with the shutdown message.
    if (shuttingDown)
        return failedState ("Core is shutting down");
    if (resolved.engine == nullptr)
        return resolved.failure;

    const auto key = keyFor (engineName, file, bpm);
    auto& entry = states[key];
    // A new key starts in phase none through operator[]. Analysing and done entries are returned
    // as they are, so repeated requests do not queue the same work twice.
    if (entry.phase == Phase::none || entry.phase == Phase::failed)
    {
        entry = State();
        entry.phase = Phase::analysing;
        // The captured copy of resolved holds a raw engine pointer. It stays valid because the
        // pool is stopped before the engines are destroyed.
        pool.addJob ([this, key, resolved, file, bpm] { runJob (key, resolved, file, bpm); });
    }
    return entry;
}

VectorAnalysisJobs::State VectorAnalysisJobs::getState (const juce::File& file, double bpm,
                                                        const juce::String& engineName) const
{
    // A name that cannot be resolved gets the same failure here as from request; such failures are
    // not stored, so the map could not supply them.
    const auto resolved = resolve (engineName);
    if (resolved.engine == nullptr)
        return resolved.failure;

    const auto key = keyFor (engineName, file, bpm);
    const juce::ScopedLock held (lock);
    const auto found = states.find (key);
    return found != states.end() ? found->second : State();
}

void VectorAnalysisJobs::runJob (const juce::String& key, const Resolved& resolved, const juce::File& file, double bpm)
{
    {
        // A queued job that the pool's thread reaches after shutdown began is dropped like the
        // others: its entry stays "analysing" and nothing runs.
        const juce::ScopedLock held (lock);
        if (shuttingDown)
            return;
    }

    // Whatever the analysis throws must reach fail, since request restarts a failed key but not
    // one stuck at analysing.
    vectorjobs::runGuarded ([&] { runResolvedJob (key, resolved, file, bpm); },
                            [&] (const juce::String& failure) { fail (key, failure); });
}

void VectorAnalysisJobs::runResolvedJob (const juce::String& key, const Resolved& resolved, const juce::File& file,
                                         double bpm)
{
    if (! loader.canLoad (file))
        return fail (key, "Cannot decode this file type");

    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto decoded = vectorjobs::decode (loader, file);
    if (! decoded.ok)
        return fail (key, "Decode failed: " + decoded.error);
    const auto t1 = juce::Time::getMillisecondCounterHiRes();

    if (resolved.recipe.has_value())
    {
        // Either engine may be null here. resolve has checked only those the recipe needs, so the
        // sound-match recipe can run without zezevaru.
        auto outcome = tonalStems.run (*resolved.recipe, file, decoded.buffer, decoded.sampleRate, bpm, zezevaru.get(),
                                       soundMatch.get());
        // Empty vectors mean failure. The separate reason lets a caller tell a sound with nothing
        // tonal in it from other errors without parsing the message.
        if (outcome.vectors.empty())
            return fail (key, outcome.error, outcome.nothingTonal ? juce::String ("nothingTonal") : juce::String());
        State done;
        done.phase = Phase::done;
        done.results = std::move (outcome.vectors);
        return finish (key, std::move (done));
    }

    auto& engine = *resolved.engine;
    std::vector<VectorResult> results;
    juce::String timings;
    juce::StringArray errors;
    // One successful feature is enough for a done state: if two of three fail, the key is done
    // with three results, two of them carrying errors. Unsupported features leave no result, and
    // an engine that supports none fails.
    bool anySucceeded = false;
    for (const auto feature : VectorEngine::allFeatures())
    {
        if (! engine.supports (feature))
            continue;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        auto result = engine.analyse (decoded.buffer, decoded.sampleRate, bpm, feature);
        const auto ended = juce::Time::getMillisecondCounterHiRes();
        timings << " " << toString (feature) << " " << vectorjobs::roundedMs (ended - started) << "ms";
        if (result.succeeded())
            anySucceeded = true;
        else
            errors.add (toString (feature) + ": " + result.error);
        // Moved last, since the success test and the error text above still read from it.
        results.push_back (std::move (result));
    }

    if (! anySucceeded)
        return fail (key, "Analysis failed: " + errors.joinIntoString ("; "));

    // The test avoids dividing by a zero rate; 441000 samples at 44100 Hz are logged as 10.0s.
    const auto seconds = decoded.sampleRate > 0.0 ? decoded.buffer.getNumSamples() / decoded.sampleRate : 0.0;
    auto line = "VectorAnalysisJobs: " + engine.getName() + " analysed " + vectorjobs::fixed (seconds, 1) + "s at "
                + vectorjobs::plain (decoded.sampleRate) + "Hz, bpm " + vectorjobs::fixed (bpm, 1) + ", decode "
                + vectorjobs::roundedMs (t1 - t0) + "ms," + timings;
    if (! errors.isEmpty())
        line << " (" << errors.joinIntoString ("; ") << ")";
    SV_CORE_LOG (info, line);

    State done;
    done.phase = Phase::done;
    done.results = std::move (results);
    finish (key, std::move (done));
}

// Replaces the whole entry in one step under the lock, so a poll sees either the analysing state
// or the complete outcome. Taking the state by value and moving it keeps the results from being
// copied while the lock is held.
void VectorAnalysisJobs::finish (const juce::String& key, State state)
{
    const juce::ScopedLock held (lock);
    states[key] = std::move (state);
}

// The reason stays empty except when the stems analysis found nothing tonal.
void VectorAnalysisJobs::fail (const juce::String& key, const juce::String& message, const juce::String& reason)
{
    SV_CORE_LOG (warn, "VectorAnalysisJobs: " + message + " (" + key + ")");
    auto state = failedState (message);
    state.reason = reason;
    finish (key, std::move (state));
}

// The lock is released before the wait, because the running job takes it in finish and could
// otherwise never end. The start-up removal runs on the same pool, so this may wait for it as
// well.
void VectorAnalysisJobs::shutdown()
{
    {
        const juce::ScopedLock held (lock);
        if (shuttingDown)
            return;
        shuttingDown = true;
    }

    // Once this returns no job is running, so the engines, the loader and the stems analysis can
    // be destroyed.
    vectorjobs::stopPool (pool, warningDelayMs, "VectorAnalysisJobs: analysis job still running at shutdown");
}
