/*
 * Checks how an analyser built over a vector engine decides whether a file gets vectors, collects
 * one vector per feature, copes with a failing engine and reports the time spent in a running
 * call. A scripted engine stands in for the real one, and a small world object owns the analyser,
 * the sample buffer and the captured debug log. Each test scripts the engine, hands it over, then
 * reads results back through the world. Later analysers and files replace earlier ones in the same
 * world, so the order of calls within a test matters.
 */
#include "UserContent/Analysis/UcVectorAnalyser.h"

#include "AnalysisTestSupport.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "Tags/CommonTag.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
/** An engine that answers from a script: a vector of the feature's length, an error, an
    exception, or a wait until released. */
class FakeEngine final : public VectorEngine
{
public:
    juce::String getName() const override { return "fake"; }
    juce::String getVersion() const override { return "1"; }
    bool supports (VectorFeature feature) const override
    {
        return feature == VectorFeature::harmony || supportsRhythm;
    }
    // The order of the checks sets what each script means: a rhythm error returns before the throw
    // and the wait, and it leaves harmony calls alone. `throws` and `block` apply to whichever
    // feature gets past that first check.
    VectorResult analyse (const juce::AudioBuffer<float>&, double, double bpmGiven, VectorFeature feature) override
    {
        bpm = bpmGiven;
        VectorResult result;
        result.feature = feature;
        if (feature == VectorFeature::rhythm && ! rhythmError.isEmpty())
        {
            result.error = rhythmError;
            return result;
        }
        if (throws)
            throw std::runtime_error ("engine broke");
        if (block)
        {
            // Set before the wait, so a test thread that sees it knows the call is still in
            // progress.
            entered = true;
            while (! released)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        // The length tells the features apart: 192 floats for harmony, 704 for rhythm.
        result.vector.assign (feature == VectorFeature::harmony ? 192 : 704, 0.5f);
        return result;
    }

    bool supportsRhythm = true, throws = false, block = false;
    juce::String rhythmError;
    // Atomic because the test thread and the thread inside `analyse` both touch them while the
    // call is running.
    std::atomic<bool> entered{false}, released{false};
    double bpm = 0.0;
};

struct VectorWorld : svtest::AnalysisWorld
{
    /** An analyser over a fake engine; the engine stays reachable through `engine`. */
    UcVectorAnalyser& analyser (std::function<void (FakeEngine&)> script = {})
    {
        // The script runs while the engine is still owned here, so its settings are in place
        // before the analyser gets it. The raw pointer stays valid only until the next call of
        // this method replaces `vectors`, which also ends the life of the reference returned
        // earlier.
        auto made = std::make_unique<FakeEngine>();
        engine = made.get();
        if (script)
            script (*made);
        vectors = std::make_unique<UcVectorAnalyser> (std::move (made));
        return *vectors;
    }

    SvAnalysis::DeepTaggerFileInfo fileOf (int frames, double sampleRate)
    {
        // Every file info points at this one buffer, so a later call also changes the length seen
        // through infos made before it. The infos must not outlive the world.
        buffer.setSize (1, frames);
        buffer.clear();
        SvAnalysis::DeepTaggerFileInfo file;
        file.buffer = &buffer;
        file.sampleRate = sampleRate;
        file.path = "/loops/loop.wav";
        return file;
    }

    static CloudItemArchive archiveWithBpm (double bpm)
    {
        CloudItemArchive archive;
        archive.attributes["bpm"] = bpm;
        return archive;
    }

    FakeEngine* engine = nullptr;
    std::unique_ptr<UcVectorAnalyser> vectors;
    juce::AudioBuffer<float> buffer;
    svtest::RecordingCoreLogger debugLog;
};

const CloudItemFlags vectorsAsked{CloudItemFlags::bit (CloudItemFlags::ANALYSE_VECTORS)};
} // namespace

TEST (UcVectorAnalyserTest, shouldAnalyseTestsItsConditionsInOrderAndLogsOnlyTheTempoAndLengthRefusals)
{
    VectorWorld world;
    const auto loopFile = world.tree.audio ("loop.wav");
    auto item = world.itemFor (loopFile);
    item.setAttribute ("bpm", "98.5");
    CloudItemArchive oneShot = VectorWorld::archiveWithBpm (120.0);
    oneShot.tags.insert (CommonTag::oneShotTag);
    CloudItem noTempo;

    struct Case
    {
        const char* name;
        bool engine;
        CloudItemFlags flags;
        juce::String path;
        CloudItemArchive archive;
        const CloudItem* item;
        int frames;
        double rate;
        bool expected;
        const char* debugLine; // "" for silence
    };
    const auto archive = VectorWorld::archiveWithBpm (120.0);
    const auto zeroBpm = VectorWorld::archiveWithBpm (0.0);
    // Each refusal changes one thing against an otherwise accepted input. The limit is inclusive
    // and counted in frames: 60 * 44100 = 2646000 passes and 2646001 does not, and at 48 kHz the
    // edge moves to 2880000. The one-shot is refused even though its archive says 120 and its item
    // 98.5.
    const std::vector<Case> cases{
        {"no engine", false, vectorsAsked, "/a/loop.wav", archive, &item, 100, 44100.0, false, ""},
        {"no vectors asked", true, {}, "/a/loop.wav", archive, &item, 100, 44100.0, false, ""},
        {"not an analysed extension", true, vectorsAsked, "/a/loop.txt", archive, &item, 100, 44100.0, false, ""},
        {"a one-shot", true, vectorsAsked, "/a/loop.wav", oneShot, &item, 100, 44100.0, false, "no BPM for /a/loop.wav"},
        {"tempo from the archive", true, vectorsAsked, "/a/loop.wav", archive, &noTempo, 100, 44100.0, true, ""},
        {"tempo from the item", true, vectorsAsked, "/a/loop.wav", zeroBpm, &item, 100, 44100.0, true, ""},
        {"no tempo anywhere", true, vectorsAsked, "/a/loop.wav", zeroBpm, &noTempo, 100, 44100.0, false,
         "UcVectorAnalyser: no BPM for /a/loop.wav, vectors skipped"},
        {"60 s at 44.1 kHz", true, vectorsAsked, "/a/loop.wav", archive, &item, 2646000, 44100.0, true, ""},
        {"one frame more", true, vectorsAsked, "/a/loop.wav", archive, &item, 2646001, 44100.0, false,
         "UcVectorAnalyser: /a/loop.wav is longer than 60 s, vectors skipped"},
        {"60 s at 48 kHz", true, vectorsAsked, "/a/loop.wav", archive, &item, 2880000, 48000.0, true, ""},
        {"one frame more at 48 kHz", true, vectorsAsked, "/a/loop.wav", archive, &item, 2880001, 48000.0, false,
         "is longer than 60 s"},
        {"a rate of 0 is no length", true, vectorsAsked, "/a/loop.wav", archive, &item, 5000000, 0.0, true, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops lines left by the previous case, so the count below belongs to this case alone.
        world.debugLog.takeLines();
        UcVectorAnalyser withoutEngine (nullptr);
        auto& analyser = c.engine ? world.analyser() : withoutEngine;
        const auto file = world.fileOf (c.frames, c.rate);
        EXPECT_EQ (analyser.shouldAnalyse (*c.item, c.path, c.archive, c.flags, file), c.expected);
        const auto lines = world.debugLog.takeLines();
        if (juce::String (c.debugLine).isEmpty())
            EXPECT_TRUE (lines.isEmpty()) << lines.joinIntoString ("\n");
        else
        {
            // Fatal, because the next check reads `lines[0]`; a failure here also ends the
            // remaining cases.
            ASSERT_EQ (lines.size(), 1);
            EXPECT_TRUE (lines[0].startsWith ("DEBUG ") && lines[0].contains (c.debugLine)) << lines[0];
        }
    }
    // An archive tempo of 0 counts as missing, so the item's text attribute "98.5" is used.
    EXPECT_EQ (UcVectorAnalyser::bpmFor (item, zeroBpm), 98.5);
}

TEST (UcVectorAnalyserTest, eachFeatureTheEngineSupportsGivesAVectorAndAFailingCallCostsOnlyItsOwn)
{
    VectorWorld world;
    CloudItem item;
    const auto file = world.fileOf (8 * 44100, 44100.0);

    auto vectors = world.analyser ([] (FakeEngine& e) { e.supportsRhythm = false; })
                       .analyse (item, VectorWorld::archiveWithBpm (120.0), file);
    ASSERT_EQ (vectors.size(), 1u);
    EXPECT_EQ (vectors[0].feature, VectorFeature::harmony);
    EXPECT_EQ (vectors[0].floats.size(), 192u);
    EXPECT_EQ (world.engine->bpm, 120.0);
    auto lines = world.debugLog.takeLines();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].matchesWildcard ("DEBUG UcVectorAnalyser: * analysed 8.0s, bpm 120.0, harmony *ms", false))
        << lines[0];

    // Counted beforehand so that only the increase matters, whatever the core log already holds.
    const auto warningsBefore = world.coreLogLinesWith ("Vector analysis failed for a User Content file").size();
    // Harmony succeeds and rhythm returns an error, so one vector remains. The debug line still
    // times both calls, and it rounds: 22050 frames at 44100 Hz give 0.5s, and 97.26 is shown as
    // 97.3.
    vectors = world.analyser ([] (FakeEngine& e) { e.rhythmError = "rhythm engine refused"; })
                  .analyse (item, VectorWorld::archiveWithBpm (97.26), world.fileOf (44100 / 2, 44100.0));
    ASSERT_EQ (vectors.size(), 1u) << "the harmony vector stays";
    EXPECT_EQ (vectors[0].feature, VectorFeature::harmony);
    const auto warnings = world.coreLogLinesWith ("Vector analysis failed for a User Content file");
    ASSERT_EQ (warnings.size(), warningsBefore + 1);
    EXPECT_TRUE (warnings[warnings.size() - 1].contains ("rhythm engine refused")) << warnings[warnings.size() - 1];
    lines = world.debugLog.takeLines();
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].matchesWildcard ("* analysed 0.5s, bpm 97.3, harmony *ms rhythm *ms", false)) << lines[0];

    // A throwing engine leaves the call's start reset; the exception is the job's to catch.
    auto& throwing = world.analyser ([] (FakeEngine& e) { e.throws = true; });
    EXPECT_THROW (throwing.analyse (item, VectorWorld::archiveWithBpm (120.0), file), std::runtime_error);
    EXPECT_EQ (throwing.millisecondsInEngineCall(), 0);

    UcVectorAnalyser none (nullptr);
    // Without an engine the result is empty rather than an error.
    EXPECT_TRUE (none.analyse (item, VectorWorld::archiveWithBpm (120.0), file).empty());
}

TEST (UcVectorAnalyserTest, theTimeInsideAnEngineCallGrowsDuringTheCallAndIsZeroBetweenCalls)
{
    VectorWorld world;
    CloudItem item;
    const auto file = world.fileOf (44100, 44100.0);
    auto& analyser = world.analyser ([] (FakeEngine& e) { e.block = true; });
    EXPECT_EQ (analyser.millisecondsInEngineCall(), 0);

    std::thread call ([&] { analyser.analyse (item, VectorWorld::archiveWithBpm (120.0), file); });
    // Waits until the engine is really inside the call; a reading taken sooner could still be 0.
    while (! world.engine->entered)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    const auto early = analyser.millisecondsInEngineCall();
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
    // The sleep lasts at least 30 ms, and asking for 20 leaves room for rounding. The check is
    // non-fatal on purpose: returning here would destroy a joinable thread and terminate the
    // program.
    EXPECT_GE (analyser.millisecondsInEngineCall(), early + 20);
    // Must come before the join, which would otherwise wait forever. It stays true, so the rhythm
    // call that follows harmony passes straight through.
    world.engine->released = true;
    call.join();
    EXPECT_EQ (analyser.millisecondsInEngineCall(), 0);

    // The first call claims the report and later ones are refused, even though no call is running
    // now.
    EXPECT_TRUE (analyser.markStallReported());
    EXPECT_FALSE (analyser.markStallReported()) << "reported once for the analyser's life";
}
