// The tonal-stems analysis over the scripted stem splitter, whose stems each test chooses so
// that the energy shares come out exactly, and over fake engines.
#include "Vectors/Stems/TonalStemsAnalysis.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "Support/ScriptedStemSplitter.h"
#include "SvOptionKeys.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace svtest;
using Engine = VectorEngineFactory::Engine;

namespace
{
// Plays either engine under a given name. It answers with a fixed vector or with its error, and
// records the calls and the last audio, so a test can tell which engine ran and on what.
class FakeEngine : public VectorEngine
{
public:
    FakeEngine (juce::String nameToUse, juce::String failure = {}) : name (std::move (nameToUse)), error (std::move (failure))
    {
    }

    juce::String getName() const override { return name; }
    juce::String getVersion() const override { return "0.9"; }
    bool supports (VectorFeature) const override { return true; }
    VectorResult analyse (const juce::AudioBuffer<float>& buffer, double, double, VectorFeature feature) override
    {
        // Counted before the error is looked at, so a failing engine shows as called too.
        ++calls;
        // A copy, so that the test can look at the audio after the run has returned.
        analysed = buffer;
        VectorResult result;
        result.feature = feature;
        result.engine = name;
        result.engineVersion = getVersion();
        if (error.isNotEmpty())
            result.error = error;
        else
            result.vector = {1.0f, 2.0f, 3.0f};
        return result;
    }

    const juce::String name, error;
    int calls = 0;
    juce::AudioBuffer<float> analysed;
};

/** A mono mix of ones; the drums take the first `drums` samples, the bass the next `bass` and
    other the rest. With N samples in all, the tonal share is (N - drums) / N and the bass share
    bass / (N - drums), exactly. */
struct ChosenStems
{
    // Also installs the stems as the splitter's script, so a run on mix after this gets exactly
    // these four back.
    ChosenStems (int total, int drumSamples, int bassSamples)
        : mix (1, total), vocals (1, total), bass (1, total), drums (1, total), other (1, total)
    {
        // A new AudioBuffer does not clear its samples, and the loop below writes only the ones;
        // vocals stay silent throughout.
        for (auto* buffer : {&mix, &vocals, &bass, &drums, &other})
            buffer->clear();
        // Each sample goes to exactly one stem, so the stems add up to the mix and nothing is
        // unexplained. With (200, 100, 30), samples 0 to 99 are drums, 100 to 129 bass and 130 to
        // 199 other: tonal share 100 / 200, bass share 30 / 100.
        for (int i = 0; i < total; ++i)
        {
            mix.setSample (0, i, 1.0f);
            (i < drumSamples ? drums : i < drumSamples + bassSamples ? bass : other).setSample (0, i, 1.0f);
        }
        // The library copies the samples. A test that changes a stem afterwards must call
        // scriptStems again, or the splitter answers with the old ones.
        scriptStems (&vocals, &bass, &drums, &other);
    }
    // The script belongs to the loaded library, not to this object: with two ChosenStems alive the
    // newer one counts, and the end of either clears it.
    ~ChosenStems() { scriptStems(); }

    juce::AudioBuffer<float> mix, vocals, bass, drums, other;
};

constexpr double rate = 1000.0; // so that N samples last N ms

// Holds what the runs share: the environment, a recording logger, two fake engines, a source name
// and a fixed time. The splitter is the process-wide scripted library, so its script is cleared
// after each test.
class TonalStemsAnalysisTest : public ::testing::Test
{
protected:
    TonalStemsAnalysisTest()
    {
        environment.startLogging();
        logger = std::make_unique<RecordingCoreLogger>(); // after the environment's, so it takes the lines
    }

    ~TonalStemsAnalysisTest() override { scriptStems(); }

    // Runs the recipe over the chosen mix with the given analysis. The recipe name must be a known
    // one, as the optional is dereferenced unchecked. Without sound match a null pointer is
    // passed, as in a build that lacks that engine.
    TonalStemsAnalysis::Outcome run (const juce::String& recipe, const ChosenStems& stems,
                                     TonalStemsAnalysis& analysis, bool withSoundMatch = true)
    {
        return analysis.run (*TonalStemsRecipe::fromName (recipe), source, stems.mix, rate, 120.0, &zezevaru,
                             withSoundMatch ? &soundMatch : nullptr);
    }

    TonalStemsAnalysis::Outcome run (const juce::String& recipe, const ChosenStems& stems, bool withSoundMatch = true)
    {
        // The empty file selects the default output root.
        TonalStemsAnalysis analysis ({}, scriptedStemSplitter(), clock());
        return run (recipe, stems, analysis, withSoundMatch);
    }

    TonalStemsAnalysis::Clock clock() const
    {
        // Reads now at each call through the fixture, so an analysis with this clock must not
        // outlive the test.
        return [this] { return now; };
    }

    /** The core log's line of the last analytics event. */
    juce::String lastEvent()
    {
        // Later matches overwrite earlier ones. Without any event the result is empty, which the
        // missing-engine test relies on.
        juce::String found;
        for (const auto& line : environment.readCoreLog())
            if (line.contains ("tonal_stems_analysis"))
                found = line;
        return found;
    }

    SharedTestEnvironment environment;
    std::unique_ptr<RecordingCoreLogger> logger;
    // Their call counts run on through the whole test, so tests that loop over cases set them back
    // to 0.
    FakeEngine zezevaru{"zezevaru"}, soundMatch{"sound-match"};
    // The name without its extension, "pad 120", becomes the end of the run folder names; the full
    // path is written to decision.json.
    juce::File source{"/samples/Loops/pad 120.wav"};
    // juce::Time counts months from 0, so 2 is March and the run folders start with
    // "2026-03-14_09-30-05".
    juce::Time now{2026, 2, 14, 9, 30, 5, 0, true};
};

// A missing or malformed file gives a void var, which has no dynamic object.
juce::var parseFile (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}
} // namespace

TEST (TonalStemsRecipeTest, namesLabelsAndEngines)
{
    // Names are matched with their case, and an engine's own name is not a recipe.
    EXPECT_FALSE (TonalStemsRecipe::fromName ("tstems-Standard").has_value());
    EXPECT_FALSE (TonalStemsRecipe::fromName ("zezevaru").has_value());
    EXPECT_FALSE (TonalStemsRecipe::fromName ("").has_value());

    // The "high" fields are what is expected at a bass share of 0.8, the "low" ones at 0.79.
    struct Case
    {
        juce::String name, label;
        std::vector<Engine> needed;
        Engine atHighBass, atLowBass;
        juce::String describedHigh, describedLow;
    };
    // The first two recipes keep one engine whatever the bass share is. Only the selective one
    // needs both engines, and only its description names the choice it made.
    const Case cases[] = {
        {"tstems-standard", "tStems->Standard", {Engine::zezevaru}, Engine::zezevaru, Engine::zezevaru,
         "tStems->Standard", "tStems->Standard"},
        {"tstems-sound-match", "tStems->sound-match", {Engine::soundMatch}, Engine::soundMatch, Engine::soundMatch,
         "tStems->sound-match", "tStems->sound-match"},
        {"tstems-selective", "tStems->Selective", {Engine::zezevaru, Engine::soundMatch}, Engine::soundMatch,
         Engine::zezevaru, "tStems->Selective->sound-match", "tStems->Selective->Standard"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto recipe = TonalStemsRecipe::fromName (c.name);
        ASSERT_TRUE (recipe.has_value());
        EXPECT_EQ (recipe->getName(), c.name);
        EXPECT_EQ (recipe->getLabel(), c.label);
        EXPECT_EQ (recipe->enginesNeeded(), c.needed);
        // The limit itself belongs to the high side: 0.8 already turns to sound match, 0.79 does
        // not.
        EXPECT_EQ (recipe->engineFor (0.8), c.atHighBass);
        EXPECT_EQ (recipe->engineFor (0.79), c.atLowBass);
        // A NaN share has to fall on the low side, so a broken measurement never selects sound
        // match.
        EXPECT_EQ (recipe->engineFor (std::nan ("")), c.atLowBass);
        EXPECT_EQ (recipe->describeResult (recipe->engineFor (0.8)), c.describedHigh);
        EXPECT_EQ (recipe->describeResult (recipe->engineFor (0.79)), c.describedLow);
    }
}

TEST_F (TonalStemsAnalysisTest, aDrumLoopIsNothingTonalAndNoEngineIsCalled)
{
    const ChosenStems stems (1000, 985, 0); // 1.5 % tonal
    TonalStemsAnalysis analysis ({}, scriptedStemSplitter(), clock());
    const auto outcome = run ("tstems-standard", stems, analysis);

    EXPECT_TRUE (outcome.nothingTonal);
    EXPECT_TRUE (outcome.vectors.empty());
    EXPECT_EQ (outcome.error, "Nothing tonal: the drum-free audio is 1.5% of the mix's energy");
    // Both engines were handed to the run, so zero calls shows that it ended before using them.
    EXPECT_EQ (zezevaru.calls, 0);
    EXPECT_EQ (soundMatch.calls, 0);

    // Without debug_logging and with the default root, nothing is kept.
    EXPECT_FALSE (analysis.keepsStems());
    // The default root must not even be created when nothing is kept.
    EXPECT_FALSE (TonalStemsAnalysis::defaultOutputRoot().exists());
    EXPECT_EQ (analysis.getOutputRoot(), environment.getFilesFolder().getChildFile ("temp/tonal-stems"));
    // The separation time differs from run to run, so the summary is compared only before and
    // after it.
    EXPECT_TRUE (outcome.summary.startsWith ("tStems->Standard (nothing tonal): separated 1.0s in ")) << outcome.summary;
    // The drum share of 985 / 1000 appears with two decimals as 0.98, while the tonal share has
    // three, 0.015. The analysis time is exactly 0 because no engine ran.
    EXPECT_TRUE (outcome.summary.endsWith ("ms, drums 0.98 of mix, tonal 0.015 of mix, bass 0.00 of tonal, "
                                           "unexplained 0.000, analysed in 0ms, stems not kept"))
        << outcome.summary;
    EXPECT_TRUE (logger->takeLines().contains ("DEBUG " + outcome.summary));

    // Shares in whole per cent, ties to even: 98.5 gives 98, 1.5 gives 2.
    const auto event = lastEvent();
    for (const auto* field : {"array_data_recipe=tstems-standard", "array_data_engine=none",
                              "array_data_nothing_tonal=true", "array_data_audio_ms_int=1000",
                              "array_data_analyse_ms_int=0", "array_data_tonal_share_pct_int=2",
                              "array_data_bass_share_pct_int=0", "array_data_drum_share_pct_int=98"})
        EXPECT_TRUE (event.contains (field)) << field << "\n" << event;
    // The value is a measured time, so only the presence of the field is checked.
    EXPECT_TRUE (event.contains ("array_data_separate_ms_int=")) << event;
    EXPECT_TRUE (event.contains ("criticality=INFO")) << event;
}

TEST_F (TonalStemsAnalysisTest, theNothingTonalLineLiesAtTwoPerCent)
{
    // With 981 drum samples 19 of 1000 are tonal, 1.9 %, and the run stops. With 980 it is exactly
    // 2 %, which is still analysed.
    const std::pair<int, bool> cases[] = {{981, true}, {980, false}};
    for (const auto& [drumSamples, nothingTonal] : cases)
    {
        const ChosenStems stems (1000, drumSamples, 0);
        zezevaru.calls = 0;
        const auto outcome = run ("tstems-standard", stems);
        EXPECT_EQ (outcome.nothingTonal, nothingTonal) << drumSamples;
        EXPECT_EQ (zezevaru.calls, nothingTonal ? 0 : 1) << drumSamples;
        EXPECT_EQ (outcome.vectors.size(), nothingTonal ? 0u : 1u) << drumSamples;
    }

    // Silence: every share 0, nothing tonal.
    ChosenStems silence (100, 0, 0);
    // With no drums and no bass the constructor put ones into mix and other; clearing these two
    // makes all five buffers silent.
    silence.mix.clear();
    silence.other.clear();
    // The splitter still holds the constructor's copy and would answer with the ones without this
    // call.
    scriptStems (&silence.vocals, &silence.bass, &silence.drums, &silence.other);
    const auto outcome = run ("tstems-standard", silence);
    EXPECT_TRUE (outcome.nothingTonal);
    // A silent mix has no energy to divide by, so the share must come out as 0 and not as NaN.
    EXPECT_EQ (outcome.error, "Nothing tonal: the drum-free audio is 0.0% of the mix's energy");
}

TEST_F (TonalStemsAnalysisTest, theSelectiveRecipeTurnsToSoundMatchFromFourFifthsBass)
{
    struct Case
    {
        int bassSamples;
        bool nanInBass;
        const char* engineCalled;
        const char* description;
    };
    // 80 of the 100 tonal samples give a share of 0.8 and 79 give 0.79. The third case has enough
    // bass for sound match, but the NaN must lead to the Standard side.
    const Case cases[] = {
        {80, false, "sound-match", "tStems->Selective->sound-match"},
        {79, false, "zezevaru", "tStems->Selective->Standard"},
        {80, true, "zezevaru", "tStems->Selective->Standard"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bassSamples);
        ChosenStems stems (200, 100, c.bassSamples); // the tonal half, c.bassSamples of its 100 in the bass
        if (c.nanInBass)
        {
            // Sample 0 lies in the drum half, where the bass stem is silent, so the 80 bass
            // samples stay as they were; one NaN is enough to make the sum of the bass energy NaN.
            stems.bass.setSample (0, 0, std::nanf (""));
            scriptStems (&stems.vocals, &stems.bass, &stems.drums, &stems.other);
        }
        zezevaru.calls = soundMatch.calls = 0;
        const auto outcome = run ("tstems-selective", stems);
        ASSERT_EQ (outcome.vectors.size(), 1u) << outcome.error;
        // Exactly one engine may run, although the selective recipe is given both.
        EXPECT_EQ (zezevaru.calls + soundMatch.calls, 1);
        const auto& result = outcome.vectors[0];
        // The result's engine field carries the recipe's description; the engine that really ran
        // is named in the version, along with the version of the splitter.
        EXPECT_EQ (result.engine, c.description);
        EXPECT_EQ (result.engineVersion, juce::String (c.engineCalled) + " 0.9, stems scripted 2.5");
        EXPECT_EQ (result.feature, VectorFeature::harmony);
        EXPECT_EQ (result.vector, (std::vector<float>{1.0f, 2.0f, 3.0f}));
        // 200 samples at the test rate of 1000 last 0.2 s.
        EXPECT_TRUE (outcome.summary.startsWith (juce::String (c.description) + ": separated 0.2s")) << outcome.summary;
    }
}

TEST_F (TonalStemsAnalysisTest, theEngineAnalysesTheDrumFreePartAndItsFailureIsTheOutcome)
{
    const ChosenStems stems (100, 50, 10);
    const auto outcome = run ("tstems-standard", stems);
    ASSERT_EQ (outcome.vectors.size(), 1u);
    EXPECT_EQ (outcome.error, "");
    EXPECT_FALSE (outcome.nothingTonal);
    ASSERT_EQ (zezevaru.analysed.getNumSamples(), 100);
    // The first 50 samples belong to the drums and must be silent. The other 50 are ones, whether
    // they came from the bass (10) or from other (40).
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (zezevaru.analysed.getSample (0, i), i < 50 ? 0.0f : 1.0f) << i;
    EXPECT_EQ (outcome.vectors[0].engine, "tStems->Standard");
    EXPECT_EQ (outcome.vectors[0].engineVersion, "zezevaru 0.9, stems scripted 2.5");

    FakeEngine failing ("sound-match", "model session failed");
    TonalStemsAnalysis analysis ({}, scriptedStemSplitter(), clock());
    // Calls the analysis directly because the helper would pass the fixture's sound match. The
    // working zezevaru is passed as well, yet the failure stays the outcome: no other engine takes
    // over.
    const auto failed = analysis.run (*TonalStemsRecipe::fromName ("tstems-sound-match"), source, stems.mix, rate,
                                      120.0, &zezevaru, &failing);
    EXPECT_TRUE (failed.vectors.empty());
    EXPECT_EQ (failed.error, "Analysis failed: model session failed");
    // A failing engine still leaves a summary, unlike a missing one.
    EXPECT_TRUE (failed.summary.startsWith ("tStems->sound-match: separated")) << failed.summary;
}

TEST_F (TonalStemsAnalysisTest, aMissingEngineEndsTheRunWithItsName)
{
    // 1 % tonal, so the run is both without its engine and without tonal content; the error names
    // the engine, while nothingTonal is still set.
    const ChosenStems stems (1000, 990, 0);
    const auto outcome = run ("tstems-sound-match", stems, false);
    EXPECT_EQ (outcome.error, "No sound-match vector engine in this build");
    EXPECT_TRUE (outcome.nothingTonal) << "measured before the engine is looked for";
    // Ending here leaves neither a summary nor an analytics event.
    EXPECT_EQ (outcome.summary, "");
    EXPECT_EQ (lastEvent(), "");

    // A separation that fails ends the run before anything is measured.
    TonalStemsAnalysis unavailable ({}, stemSplitterLibrary (juce::File ("/nonexistent/libsv_stem_splitter.so")));
    // The library file does not exist, so the separation fails with the loader's reason in the
    // error.
    const auto failed = run ("tstems-standard", stems, unavailable);
    EXPECT_EQ (failed.error, "Tonal stems are not available: not found: /nonexistent/libsv_stem_splitter.so");
    EXPECT_EQ (failed.summary, "");
    // Covers both runs: the first was a sound-match recipe, the second never got as far as an
    // engine.
    EXPECT_EQ (zezevaru.calls, 0);
}

TEST_F (TonalStemsAnalysisTest, aGivenRootKeepsTheStemsAndTheDecision)
{
    const auto root = environment.getTemporaryFolder().getChildFile ("runs");
    TonalStemsAnalysis analysis (root, scriptedStemSplitter(), clock());
    EXPECT_TRUE (analysis.isExplicitRoot());
    // debug_logging is off here, so the given root alone is enough to keep the stems.
    EXPECT_TRUE (analysis.keepsStems());

    // 100 samples of drums, 30 of bass and 70 of other; the shares in decision.json below follow
    // from these.
    const ChosenStems stems (200, 100, 30);
    const auto outcome = run ("tstems-standard", stems, analysis);
    ASSERT_EQ (outcome.vectors.size(), 1u);
    const auto folder = root.getChildFile ("2026-03-14_09-30-05-pad 120");
    ASSERT_TRUE (folder.isDirectory()) << root.findChildFiles (juce::File::findDirectories, false).size();
    EXPECT_TRUE (outcome.summary.endsWith ("stems in " + folder.getFullPathName())) << outcome.summary;

    // Five 32-bit WAV files, each the stem the splitter gave.
    juce::WavAudioFormat wav;
    // The null entry marks the tonal file, which has no chosen stem to compare with; its samples
    // are worked out in the loop instead.
    const std::pair<const char*, const juce::AudioBuffer<float>*> files[] = {
        {"vocals.wav", &stems.vocals}, {"bass.wav", &stems.bass}, {"drums.wav", &stems.drums},
        {"other.wav", &stems.other},   {"tonal.wav", nullptr}};
    for (const auto& [name, expected] : files)
    {
        SCOPED_TRACE (name);
        // createReaderFor takes over the stream, hence the release; the last argument has it
        // deleted even when no reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (folder.getChildFile (name).createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->bitsPerSample, 32u);
        EXPECT_EQ (reader->numChannels, 1u);
        EXPECT_EQ (reader->sampleRate, rate);
        ASSERT_EQ (reader->lengthInSamples, 200);
        juce::AudioBuffer<float> read (1, 200);
        reader->read (&read, 0, 200, 0, true, true);
        for (int i = 0; i < 200; ++i)
        {
            // The tonal file is silent over the 100 drum samples and one after them. Zeros and
            // ones survive the float file unchanged, so the comparison can be exact.
            const float want = expected != nullptr ? expected->getSample (0, i) : (i < 100 ? 0.0f : 1.0f);
            ASSERT_EQ (read.getSample (0, i), want) << i;
        }
    }

    const auto decisionFile = folder.getChildFile ("decision.json");
    const auto text = decisionFile.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once the CR LF pairs are taken out, any line feed left over had no carriage return before
    // it.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfChar ('\n'), -1) << "every line ends in CR LF";
    const auto decision = parseFile (decisionFile);
    auto* object = decision.getDynamicObject();
    ASSERT_NE (object, nullptr);
    // Gathered in the order of the file, so the comparison fixes the order of the properties as
    // well as their names.
    juce::StringArray names;
    for (const auto& property : object->getProperties())
        names.add (property.name.toString());
    EXPECT_EQ (names, juce::StringArray ({"source", "recipe", "bpm", "sampleRate", "seconds", "drumShareOfMix",
                                          "tonalShareOfMix", "nothingTonalShare", "nothingTonal", "bassShareOfTonal",
                                          "unexplainedShareOfMix", "selectiveBassShare", "engine", "result",
                                          "separateMs", "analyseMs", "stemsVersion", "error"}));
    EXPECT_EQ (decision["source"].toString(), source.getFullPathName());
    EXPECT_EQ (decision["recipe"].toString(), "tstems-standard");
    EXPECT_EQ ((double) decision["bpm"], 120.0);
    EXPECT_EQ ((double) decision["sampleRate"], rate);
    EXPECT_EQ ((double) decision["seconds"], 0.2);
    // 100 of 200 samples are drums and the rest tonal, 0.5 each; below, 30 bass samples of 100
    // tonal ones give 0.3.
    EXPECT_EQ ((double) decision["drumShareOfMix"], 0.5);
    EXPECT_EQ ((double) decision["tonalShareOfMix"], 0.5);
    EXPECT_EQ ((double) decision["nothingTonalShare"], 0.02);
    EXPECT_FALSE ((bool) decision["nothingTonal"]);
    EXPECT_EQ ((double) decision["bassShareOfTonal"], 0.3);
    EXPECT_EQ ((double) decision["unexplainedShareOfMix"], 0.0);
    EXPECT_EQ ((double) decision["selectiveBassShare"], 0.8);
    EXPECT_EQ (decision["engine"].toString(), "zezevaru");
    EXPECT_EQ (decision["result"].toString(), "tStems->Standard");
    // Measured times vary, so only the type is checked; a JSON integer may come back as int or
    // int64.
    EXPECT_TRUE (decision["separateMs"].isInt() || decision["separateMs"].isInt64());
    EXPECT_TRUE (decision["analyseMs"].isInt() || decision["analyseMs"].isInt64());
    EXPECT_EQ (decision["stemsVersion"].toString(), "scripted 2.5");
    EXPECT_EQ (decision["error"].toString(), "");

    // Nothing tonal: no engine in the file, 0 ms analysing; the run folder gets a number.
    const ChosenStems drumLoop (200, 199, 0);
    // Only 1 of 200 samples is tonal, 0.5 %. Clock and source are unchanged, so the folder name is
    // already taken and the new one ends in "_2".
    const auto second = run ("tstems-standard", drumLoop, analysis);
    const auto secondDecision = parseFile (root.getChildFile ("2026-03-14_09-30-05-pad 120_2/decision.json"));
    // The file leaves the engine empty, whereas the analytics event checked below says "none".
    EXPECT_EQ (secondDecision["engine"].toString(), "");
    EXPECT_EQ ((int) secondDecision["analyseMs"], 0);
    EXPECT_EQ (secondDecision["result"].toString(), "tStems->Standard (nothing tonal)");
    EXPECT_TRUE ((bool) secondDecision["nothingTonal"]);
    EXPECT_TRUE (lastEvent().contains ("array_data_engine=none"));
}

TEST_F (TonalStemsAnalysisTest, debugLoggingKeepsRunsUnderTheDefaultRoot)
{
    // The option is set application-wide and not on the analysis, so it is switched back at the
    // end of the test.
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    TonalStemsAnalysis analysis ({}, scriptedStemSplitter(), clock());
    // Runs can be kept without a given root: debug logging is the second way to get there.
    EXPECT_FALSE (analysis.isExplicitRoot());
    EXPECT_TRUE (analysis.keepsStems());
    const ChosenStems stems (100, 50, 10);
    const auto outcome = run ("tstems-standard", stems, analysis);
    const auto folder = TonalStemsAnalysis::defaultOutputRoot().getChildFile ("2026-03-14_09-30-05-pad 120");
    EXPECT_TRUE (folder.getChildFile ("decision.json").existsAsFile());
    EXPECT_TRUE (outcome.summary.endsWith (", stems in " + folder.getFullPathName())) << outcome.summary;
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, false);
}

TEST_F (TonalStemsAnalysisTest, runFolderNamesAreLegalAndNeverReused)
{
    const auto root = environment.getTemporaryFolder().getChildFile ("runs");
    TonalStemsAnalysis analysis (root, scriptedStemSplitter(), clock());
    const juce::String stamp = "2026-03-14_09-30-05-";
    // Each list holds the names of three runs in the same second. The number follows the name
    // directly, but after a digit an underscore parts them, so a second "kick 7" does not become
    // "kick 72". Characters such as ? and * are dropped, and a name is cut to 60 characters before
    // its number is added.
    const std::pair<juce::String, juce::StringArray> cases[] = {
        {"/a/kick.wav", {"kick", "kick2", "kick3"}},
        {"/a/kick 7.wav", {"kick 7", "kick 7_2", "kick 7_3"}},
        {"/a/what?*:<>|.wav", {"what", "what2", "what3"}},
        {"/a/" + juce::String::repeatedString ("x", 80) + ".flac",
         {juce::String::repeatedString ("x", 60), juce::String::repeatedString ("x", 60) + "2",
          juce::String::repeatedString ("x", 60) + "3"}},
    };
    // The folders of earlier passes stay in place, and they are what forces the next number, so
    // the order of the expected names matters.
    for (const auto& [path, expected] : cases)
        for (const auto& name : expected)
        {
            const auto folder = analysis.makeRunFolder (juce::File (path));
            EXPECT_TRUE (folder.isDirectory());
            EXPECT_EQ (folder.getParentDirectory(), root);
            EXPECT_EQ (folder.getFileName(), stamp + name) << path;
        }

    // A root that cannot hold folders: nothing is written, nothing is reported, the run succeeds.
    const auto blocked = environment.getTemporaryFolder().getChildFile ("blocked");
    // A plain file at the root's path keeps any folder from being made below it.
    ASSERT_TRUE (blocked.replaceWithText ("a file where the root should be"));
    TonalStemsAnalysis unwritable (blocked, scriptedStemSplitter(), clock());
    const ChosenStems stems (100, 50, 10);
    const auto outcome = run ("tstems-standard", stems, unwritable);
    EXPECT_EQ (outcome.vectors.size(), 1u);
    EXPECT_EQ (outcome.error, "");
    // The summary still gives a place under the root, though nothing could be written there.
    EXPECT_TRUE (outcome.summary.contains ("stems in " + blocked.getFullPathName())) << outcome.summary;
}

TEST_F (TonalStemsAnalysisTest, oldRunsAreRemovedFromTheDefaultRootOnly)
{
    const auto root = TonalStemsAnalysis::defaultOutputRoot();
    const auto elsewhere = environment.getTemporaryFolder().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.getChildFile ("keep.txt").create().wasOk());
    // The link's target is made older than any limit, so its age gives no reason to spare it.
    ASSERT_TRUE (elsewhere.setLastModificationTime (now - juce::RelativeTime::days (30)));

    // Fills the default root with four run folders, a loose file and a link. It is called again
    // after each cleaning and has to cope with the entries that survived, so it replaces an
    // existing link.
    const auto makeRuns = [&]
    {
        // The negative age puts "from later" one hour after the test's clock; such a folder is
        // expected to survive every cleaning.
        for (const auto& [name, age] : {std::pair{"hour old", juce::RelativeTime::hours (1)},
                                        std::pair{"six days old", juce::RelativeTime::days (6)},
                                        std::pair{"eight days old", juce::RelativeTime::days (8)},
                                        std::pair{"from later", juce::RelativeTime::hours (-1)}})
        {
            const auto folder = root.getChildFile (name);
            ASSERT_TRUE (folder.getChildFile ("drums.wav").create().wasOk());
            // Set after the file inside was created, because creating it renews the folder's own
            // time.
            ASSERT_TRUE (folder.setLastModificationTime (now - age));
        }
        const auto loose = root.getChildFile ("loose.txt");
        ASSERT_TRUE (loose.replaceWithText ("a file"));
        // Older than seven days, yet expected to stay: only folders and links are removed.
        ASSERT_TRUE (loose.setLastModificationTime (now - juce::RelativeTime::days (9)));
        ASSERT_TRUE (elsewhere.createSymbolicLink (root.getChildFile ("link"), true));
    };
    const auto remaining = [&]
    {
        juce::StringArray names;
        for (const auto& entry : juce::RangedDirectoryIterator (root, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());
        // Directory entries come in no fixed order, so they are sorted before being compared.
        names.sort (false);
        return names;
    };

    // Without debug_logging every earlier run goes; the link goes as a link.
    makeRuns();
    // Drops the lines logged so far, so that the check below sees only what the removal reports.
    logger->takeLines();
    TonalStemsAnalysis (juce::File(), scriptedStemSplitter(), clock()).removeOldRuns();
    // Gone are "hour old", "six days old", "eight days old" and the link, the 4 that the log line
    // reports.
    EXPECT_EQ (remaining(), juce::StringArray ({"from later", "loose.txt"}));
    EXPECT_TRUE (elsewhere.getChildFile ("keep.txt").existsAsFile()) << "a link's target is never touched";
    EXPECT_TRUE (logger->takeLines().contains ("INFO TonalStemsAnalysis: removed 4 old tonal stems runs from " +
                                               root.getFullPathName()));

    // With it, runs are kept for 7 days.
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    makeRuns();
    TonalStemsAnalysis (juce::File(), scriptedStemSplitter(), clock()).removeOldRuns();
    // Of the dated folders only "eight days old" is past the limit; the link goes as well.
    EXPECT_EQ (remaining(), juce::StringArray ({"from later", "hour old", "loose.txt", "six days old"}));
    EXPECT_TRUE (elsewhere.getChildFile ("keep.txt").existsAsFile());

    // A root the caller gave is never cleaned.
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, false);
    makeRuns();
    // The same path as the default root, but given by the caller, and that alone must keep it from
    // being cleaned.
    TonalStemsAnalysis (root, scriptedStemSplitter(), clock()).removeOldRuns();
    // All that makeRuns puts there: four folders, the loose file and the link.
    EXPECT_EQ (remaining().size(), 6);
    logger->takeLines();
    TonalStemsAnalysis (root, scriptedStemSplitter(), clock()).removeOldRuns();
    // Leaving a given root alone is not reported either.
    EXPECT_TRUE (logger->takeLines().isEmpty());
}
