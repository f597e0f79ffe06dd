/*
 * Runs three stem recipes through the vector analysis jobs and judges each by its job state, its
 * harmony vector and the files in its run folder. Set-up writes the loops and builds the engine
 * source and the jobs in the shared fixture; each step then requests one job and polls it until it
 * leaves the analysing phase or runs out of time. A check function per recipe has the last word,
 * and an empty string from it means success. Steps copy their input path when they are made, so
 * createSteps() has to follow setUpFixture().
 */
#include "TonalStemsSuite.h"

#include "Logging/CoreLogger.h"
#include "SelfCheckWorkFolder.h"
#include "SyntheticLoops.h"
#include "Vectors/Stems/TonalStemSeparator.h"

namespace
{
constexpr const char* suiteName = "TonalStemsSuite";
constexpr int timeLimitMs = 120000;
// Part of the key that request() and getState() share, and the true tempo of the loops, whose hits
// are 22,050 frames apart.
constexpr double tempo = 120.0;

using Engine = VectorEngineFactory::Engine;
using State = VectorJobsAccess::State;
using Check = std::function<juce::String (const VectorResult&, const juce::var& decision)>;

juce::String logPrefix()
{
    return juce::String (suiteName) + ": ";
}

// One recipe run on one loop. The jobs are reached through the fixture reference at each call, so
// the fixture must outlive the step. A non-empty expectedReason turns the test round: the job then
// has to fail with exactly that reason.
class RecipeStep final : public TestStep
{
public:
    RecipeStep (TonalStemsSuite::Fixture& f, juce::String stepName, juce::String recipe, const juce::File& input,
                std::vector<Engine> engines, Check check, juce::String expectedReason)
        : fixture (f), stepName (std::move (stepName)), recipe (std::move (recipe)), input (input),
          engines (std::move (engines)), check (std::move (check)), expectedReason (std::move (expectedReason))
    {
    }

    juce::String name() const override { return stepName; }

    // Either leaves a job for poll() to follow or sets settled, which fixes the outcome at once:
    // failed when there are no jobs, skipped when the separator or a needed engine is absent.
    void start() override
    {
        if (fixture.jobs == nullptr)
        {
            failureReason = "no vector analysis jobs";
            settled = true;
            return;
        }
        // Comes before the skip checks, so a step that ends skipped has made its request too.
        fixture.jobs->request (input, tempo, recipe);
        if (fixture.separatorReason.isNotEmpty())
        {
            SV_CORE_LOG (info, logPrefix() + "skipped " + recipe + ", no stem separator in this build (" +
                                   fixture.separatorReason + ")");
            settled = isSkipped = true;
            return;
        }
        // One absent engine is enough to skip, since the expected label depends on the engines
        // listed for the recipe.
        for (const auto engine : engines)
            if (! fixture.jobs->hasEngine (engine))
            {
                SV_CORE_LOG (info, logPrefix() + "skipped " + recipe + ", no " + VectorEngineFactory::nameOf (engine) +
                                       " engine");
                settled = isSkipped = true;
                return;
            }
    }

    // Passes through three gates in order: the job's phase, the contents of the run folder, then
    // the recipe's own check. The first fault found becomes the failure reason.
    Status poll (int, int elapsedMs) override
    {
        if (settled)
            return isSkipped ? skipped : (failureReason.isEmpty() ? succeeded : failed);

        const auto state = fixture.jobs->getState (input, tempo, recipe);
        const auto phaseText = vectorjobs::phaseText (state.phase);
        if (state.phase == State::Phase::analysing)
        {
            // The limit itself still counts as running: 120,000 ms waits on, 120,001 ms times out.
            if (elapsedMs <= timeLimitMs)
                return running;
            return fail ("timed out");
        }

        // Stays default-constructed when a failure is expected, so a check used with
        // expectedReason can rely on the decision record only.
        VectorResult harmony;
        if (expectedReason.isNotEmpty())
        {
            if (state.phase != State::Phase::failed || state.reason != expectedReason)
                return fail (recipe + " job " + phaseText + " with reason '" + state.reason +
                             "', expected to fail with '" + expectedReason + "'");
        }
        else if (state.phase == State::Phase::done)
        {
            const VectorResult* last = nullptr;
            // No break, so the last harmony result in the list is the one judged.
            for (const auto& result : state.results)
                if (result.feature == VectorFeature::harmony)
                    last = &result;
            if (last == nullptr || last->error.isNotEmpty() || last->vector.empty())
                return fail ("no harmony vector");
            harmony = *last;
        }
        else
        {
            // Reached by a job that failed when it should have succeeded, and by any phase other
            // than analysing or done.
            return fail (recipe + " job " + phaseText + ": " + state.message);
        }

        juce::var decision;
        // Runs for expected failures as well, because such a job must still leave its stems and
        // its decision.
        if (const auto folderFault = readRunFolder (decision); folderFault.isNotEmpty())
            return fail (folderFault);
        return fail (check (harmony, decision));
    }

private:
    // Also the way to succeed: an empty reason returns succeeded, which lets poll() pass on a
    // check's answer unchanged.
    Status fail (const juce::String& reason)
    {
        failureReason = reason;
        return reason.isEmpty() ? succeeded : failed;
    }

    /** The newest run folder of this input must hold the five stems and the decision record. */
    juce::String readRunFolder (juce::var& decision) const
    {
        const auto stem = input.getFileNameWithoutExtension();
        juce::File newest;
        // Matches folders whose name contains the loop's file name. None of the three names
        // contains another, so "*drums_only*" can't pick up a run of "bass_and_drums". On equal
        // creation times the folder found first is kept.
        for (const auto& folder :
             fixture.runRoot.findChildFiles (juce::File::findDirectories, false, "*" + stem + "*"))
            if (newest == juce::File() || folder.getCreationTime() > newest.getCreationTime())
                newest = folder;

        // With no matching folder, newest is still an empty File and the first name, vocals.wav,
        // is reported with an empty path.
        for (const auto* fileName : {"vocals.wav", "bass.wav", "drums.wav", "other.wav", "tonal.wav", "decision.json"})
            if (newest == juce::File() || ! newest.getChildFile (fileName).existsAsFile())
                return juce::String ("run folder has no ") + fileName + " (" + newest.getFullPathName() + ")";

        // JUCE returns a void var for text it can't parse, and the checks then read their default
        // values from it.
        decision = juce::JSON::parse (newest.getChildFile ("decision.json").loadFileAsString());
        SV_CORE_LOG (info, logPrefix() + recipe + ", decision " + juce::JSON::toString (decision, true, 15));
        return {};
    }

    TonalStemsSuite::Fixture& fixture;
    const juce::String stepName, recipe;
    const juce::File input;
    const std::vector<Engine> engines;
    const Check check;
    const juce::String expectedReason;
    bool settled = false, isSkipped = false;
};

// Works out the label the decision record calls for and compares it with the vector's. With a
// threshold of 0.5, a bass share of 0.5 or 0.62 calls for sound-match and 0.3 for Standard.
juce::String checkSelective (const VectorResult& result, const juce::var& decision)
{
    const auto& label = result.engine;
    // Tested first so that a vector from another recipe is reported by its label, not as a wrong
    // choice between the two engines.
    if (! label.startsWith ("tStems->Selective->"))
        return "vector labelled '" + label + "'";
    const auto share = (double) decision.getProperty ("bassShareOfTonal", 0.0);
    const auto threshold = (double) decision.getProperty ("selectiveBassShare", 0.0);
    const juce::String expected = share >= threshold ? "tStems->Selective->sound-match" : "tStems->Selective->Standard";
    if (label != expected)
        return "bass share " + juce::String (share, 2) + " but labelled '" + label + "'";
    return {};
}

juce::String checkStandard (const VectorResult& result, const juce::var&)
{
    return result.engine == "tStems->Standard" ? juce::String() : "vector labelled '" + result.engine + "'";
}

// A record without the property counts as false and fails the step.
juce::String checkNothingTonal (const VectorResult&, const juce::var& decision)
{
    return (bool) decision.getProperty ("nothingTonal", false) ? juce::String()
                                                               : "decision.json does not say nothing tonal";
}
} // namespace

TonalStemsSuite::TonalStemsSuite()
    : TonalStemsSuite (Components{VectorEngineSource::makeFactory, VectorJobsAccess::makeReal,
                                  [] { return TonalStemSeparator::getUnavailableReason(); }})
{
}

TonalStemsSuite::TonalStemsSuite (Components c) : components (std::move (c)) {}

// A virtual call made in a destructor runs this class's own version, so a derived override would
// not be reached.
TonalStemsSuite::~TonalStemsSuite()
{
    tearDownFixture();
}

void TonalStemsSuite::setUpFixture()
{
    // Jobs of an earlier set-up go first, before the folder and the engine source they were built
    // with are replaced.
    fixture.jobs.reset();
    workFolder = SelfCheckWorkFolder::create ("sv_tonal_stems_suite_");
    fixture.runRoot = workFolder.getChildFile ("runs");
    fixture.bassAndDrums = workFolder.getChildFile ("bass_and_drums.wav");
    fixture.chordAndDrums = workFolder.getChildFile ("chord_and_drums.wav");
    fixture.drumsOnly = workFolder.getChildFile ("drums_only.wav");
    // The && chain stops at the first loop that can't be written. That is only logged here; set-up
    // carries on and the steps show the consequences.
    const bool written = SyntheticLoops::writeStereoDrumLoop (fixture.bassAndDrums, {55.0}, 0.5) &&
                         SyntheticLoops::writeStereoDrumLoop (fixture.chordAndDrums, {261.63, 329.63, 392.0}, 0.15) &&
                         SyntheticLoops::writeStereoDrumLoop (fixture.drumsOnly, {}, 0.0);
    if (! written)
        SV_CORE_LOG (warn, logPrefix() + "could not write the test loops in " + workFolder.getFullPathName());

    // Read once and given to both the jobs and the steps, so they go by the same answer.
    fixture.separatorReason = components.separatorUnavailableReason();
    fixture.engines = components.makeEngines();
    fixture.jobs = components.makeJobs (fixture.engines->create (Engine::zezevaru),
                                        fixture.engines->create (Engine::soundMatch), fixture.runRoot,
                                        fixture.separatorReason);
}

void TonalStemsSuite::tearDownFixture()
{
    // The jobs work on a thread of their own and write below the work folder, so they go before
    // the engine source and before the folder is removed.
    fixture.jobs.reset();
    fixture.engines.reset();
    SelfCheckWorkFolder::remove (workFolder);
}

TestSuite::Steps TonalStemsSuite::createSteps()
{
    Steps steps;
    steps.push_back (std::make_unique<RecipeStep> (
        fixture, "a bass loop with drums under tstems-selective leaves its stems and follows its bass share",
        "tstems-selective", fixture.bassAndDrums, std::vector<Engine>{Engine::zezevaru, Engine::soundMatch},
        checkSelective, juce::String()));
    steps.push_back (std::make_unique<RecipeStep> (
        fixture, "a chord loop with drums under tstems-standard is labelled tStems->Standard", "tstems-standard",
        fixture.chordAndDrums, std::vector<Engine>{Engine::zezevaru}, checkStandard, juce::String()));
    // The only step that expects a failed job; its loop has no sine at all, just the noise hits.
    steps.push_back (std::make_unique<RecipeStep> (
        fixture, "drums alone under tstems-sound-match fail as nothing tonal and still leave their stems",
        "tstems-sound-match", fixture.drumsOnly, std::vector<Engine>{Engine::soundMatch}, checkNothingTonal,
        "nothingTonal"));
    return steps;
}
