/*
 * Checks how the tempo tagger turns flags, stored attributes and file names into calls on a tempo
 * analysis, and the analysis's answer into tags and attributes. A test stores attributes on a
 * scanned item, runs the tagger through TempoWorld, then compares the calls the script recorded
 * and the contents of the archive. Test and tagger share the script: result fields are set before
 * a run, and call records are cleared between runs so that a check sees one run's calls. MIDI
 * files take another path, where the tempo comes from the file name.
 */
#include "UserContent/Analysis/BPMDeepTagger.h"

#include "TaggerTestSupport.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"

#include <gtest/gtest.h>

using svtest::TempoScript;

namespace
{
// The ANALYSE constants are bit numbers; they have to become masks here before they can be joined
// with |.
constexpr juce::uint64 bit (int n)
{
    return CloudItemFlags::bit (n);
}

struct TempoWorld : svtest::TaggerWorld
{
    // Builds the tagger on first use and keeps it. Its constructor already records a preset in the
    // script, so a test that compares presets must clear them after the first call.
    BPMDeepTagger& tagger()
    {
        if (made == nullptr)
            made = std::make_unique<BPMDeepTagger> (std::make_unique<svtest::ScriptedTempoAnalysis> (script));
        return *made;
    }

    // Writes into the world's one record, which keeps the results of earlier runs. Tests that need
    // a clean archive call analyse directly.
    juce::Result run (const CloudItem& item, juce::uint64 flags)
    {
        return tagger().analyse (item, CloudItemFlags (flags), record, {});
    }

    void store (CloudItem& item, const juce::Identifier& name, const juce::String& value)
    {
        SqlScopedTransaction transaction (database->getDatabase());
        item.setAttribute (name, value);
        transaction.commit();
    }

    TempoScript script;
    CloudItemArchive record;
    std::unique_ptr<BPMDeepTagger> made;
};
} // namespace

TEST (BPMDeepTaggerTest, midiFileNamesGiveTheirTempoAndAlwaysWriteBpm)
{
    // A number counts when "bpm", in any case, follows it directly or after one space or
    // underscore: "Kit_120__BPM" has two and gives 0. The first match wins (100 in
    // "A100BPM_B90BPM"), digits without the suffix are passed over (the 2 in "v2_85bpm"), and a
    // value above 2147483647 gives 0 rather than wrapping.
    const std::pair<const char*, int> names[] = {
        {"Bass_Loop_128BPM", 128},          {"Groove 95 bpm", 95},        {"120BPM Intro", 120},
        {"Kit_120__BPM", 0},                {"Kit 120  BPM", 0},          {"Lead_140_Bpm_v2", 140},
        {"Chords_90bPm", 90},               {"Take 12 of 40", 0},         {"Riff 2024", 0},
        {"Drums_0BPM", 0},                  {"Chords", 0},                {"Loop_99999999999BPM", 0},
        {"Loop_2147483647BPM", 2147483647}, {"Loop_2147483648BPM", 0},    {"A100BPM_B90BPM", 100},
        {"v2_85bpm", 85},
    };
    for (const auto& [name, tempo] : names)
        EXPECT_EQ (BPMDeepTagger::tempoFromMidiFileName (name), tempo) << name;

    TempoWorld world;
    const auto items = world.itemsFor ({"Groove 95 bpm.mid", "Chords.midi", "Loop_99999999999BPM.MID"});
    const int expected[] = {95, 0, 0};
    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (items[i].getFileName());
        CloudItemArchive archive;
        SvAnalysis::DeepTaggerFileInfo file;
        file.path = world.tree[items[i].getFileName()].getFullPathName();
        ASSERT_TRUE (world.tagger().analyse (items[i], bit (CloudItemFlags::ANALYSE_BPM_WIDE), archive, file));
        // This must precede the read below: operator[] would add a missing "bpm" as an empty value
        // that converts to 0, which is what two of the three files expect.
        ASSERT_EQ (archive.attributes.count ("bpm"), 1u);
        EXPECT_EQ ((int) archive.attributes["bpm"], expected[i]);
        EXPECT_TRUE (archive.tags.empty());
    }
    EXPECT_TRUE (world.script.analyses.empty()); // no audio is analysed for MIDI files
}

TEST (BPMDeepTaggerTest, everyCombinationOfTheTempoBitsChoosesItsConfiguration)
{
    TempoWorld world;
    auto item = world.itemsFor ({"loop.wav"})[0];
    world.store (item, "_bpmAnalysisOptions", R"({"min": 90, "max": 140})");
    world.store (item, "bpm", "127.6");

    const int bits[] = {CloudItemFlags::ANALYSE_BPM_WIDE, CloudItemFlags::ANALYSE_BPM_SLOW,
                        CloudItemFlags::ANALYSE_BPM_MED,  CloudItemFlags::ANALYSE_BPM_FAST,
                        CloudItemFlags::ANALYSE_BPM_NOREPLACE, CloudItemFlags::ANALYSE_BPM_OPTIONS};
    // Each number from 1 to 63 selects a subset of the six bits. For example 18 is binary 010010,
    // which picks SLOW and NOREPLACE and so expects preset 1 with hint 128. Zero is left out
    // because it sets no tempo bit.
    for (int combination = 1; combination < 64; ++combination)
    {
        juce::uint64 flags = 0;
        for (int b = 0; b < 6; ++b)
            if ((combination & (1 << b)) != 0)
                flags |= bit (bits[b]);
        const CloudItemFlags word (flags);
        SCOPED_TRACE (word.toString());
        EXPECT_TRUE (world.tagger().shouldAnalyse (item, "/a/loop.wav", word));
        // On the first pass the shouldAnalyse call above has just built the tagger, which recorded
        // preset 0. Clearing any earlier would leave {0, expected} in the list.
        world.script.configs.clear();
        world.script.options.clear();
        world.script.analyses.clear();

        ASSERT_TRUE (world.run (item, flags));

        if (word.test (CloudItemFlags::ANALYSE_BPM_OPTIONS))
        {
            EXPECT_TRUE (world.script.configs.empty());
            ASSERT_EQ (world.script.options.size(), 1u);
            EXPECT_EQ (world.script.options[0].min, 90.0f);
            EXPECT_EQ (world.script.options[0].max, 140.0f);
        }
        else
        {
            // The order of the tests is the precedence: SLOW beats MED, MED beats FAST, and WIDE
            // or NOREPLACE alone falls through to preset 0. The OPTIONS bit, handled above,
            // overrides them all.
            const int expected = word.test (CloudItemFlags::ANALYSE_BPM_SLOW)   ? 1
                                 : word.test (CloudItemFlags::ANALYSE_BPM_MED)  ? 2
                                 : word.test (CloudItemFlags::ANALYSE_BPM_FAST) ? 3
                                                                                : 0;
            EXPECT_EQ (world.script.configs, std::vector<int>{expected});
            EXPECT_TRUE (world.script.options.empty());
        }
        const int hint = word.test (CloudItemFlags::ANALYSE_BPM_NOREPLACE) ? 128 : 0;
        EXPECT_EQ (world.script.analyses, (std::vector<std::pair<bool, int>>{{false, hint}}));
    }
    EXPECT_FALSE (world.tagger().shouldAnalyse (item, "/a/loop.wav", bit (CloudItemFlags::ANALYSE_PITCH)));
    // The item is still loop.wav here, so the path argument alone makes the difference between
    // refusal and acceptance.
    EXPECT_FALSE (world.tagger().shouldAnalyse (item, "/a/notes.txt", bit (CloudItemFlags::ANALYSE_BPM_WIDE)));
    EXPECT_TRUE (world.tagger().shouldAnalyse (item, "/a/riff.MIDI", bit (CloudItemFlags::ANALYSE_BPM_WIDE)));
    // The constructor's default preset, with the debug log given quietly.
    TempoScript fresh;
    BPMDeepTagger constructed (std::make_unique<svtest::ScriptedTempoAnalysis> (fresh));
    EXPECT_EQ (fresh.configs, std::vector<int>{0});
    EXPECT_NE (fresh.reporter, nullptr);
    EXPECT_FALSE (fresh.verbose);
}

TEST (BPMDeepTaggerTest, theOptionsBitHandsTheItemsOwnOptionsToTheAnalysis)
{
    // The text form itself is the analysis library's (its own tests hold the full table); here
    // the tagger must read the item's attribute and pass the options through unchanged.
    using Options = BPMDeepTagger::TempoOptions;
    // The expected values are min, max, whole, bars, names and folders. A key that is absent keeps
    // its default, so the second text leaves max at 0 and bars and names on. Text that is no JSON
    // object, even a valid array, gives all defaults and still reaches the analysis.
    const struct
    {
        const char* text;
        Options expected;
    } cases[] = {
        {R"({"min": 90, "max": 140})", {90.0f, 140.0f, true, true, true, false}},
        {R"({"min": 92.5, "whole": false, "folders": true})", {92.5f, 0.0f, false, true, true, true}},
        {"not json", {}},
        {"[90, 140]", {}},
        {"", {}},
    };
    TempoWorld world;
    auto item = world.itemsFor ({"loop.wav"})[0];
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        world.store (item, "_bpmAnalysisOptions", c.text);
        world.script.options.clear();
        ASSERT_TRUE (world.run (item, CloudItemFlags::bit (CloudItemFlags::ANALYSE_BPM_OPTIONS)));
        ASSERT_EQ (world.script.options.size(), 1u);
        const auto& passed = world.script.options[0];
        EXPECT_EQ (passed.min, c.expected.min);
        EXPECT_EQ (passed.max, c.expected.max);
        EXPECT_EQ (std::vector<bool> ({passed.whole, passed.bars, passed.names, passed.folders}),
                   std::vector<bool> ({c.expected.whole, c.expected.bars, c.expected.names, c.expected.folders}));
    }
}

TEST (BPMDeepTaggerTest, theHintIsTheStoredTempoRoundedHalvesUp)
{
    TempoWorld world;
    auto item = world.itemsFor ({"loop.wav"})[0];
    // 126.5 is the telling case: rounding halves to even would give 126, while 127.5 gives 128
    // under either rule.
    const std::pair<const char*, int> stored[] = {{"0", 0}, {"127.6", 128}, {"127.5", 128}, {"126.5", 127},
                                                  {"99.4", 99}, {"140", 140}};
    for (const auto& [text, hint] : stored)
    {
        world.store (item, "bpm", text);
        world.script.analyses.clear();
        ASSERT_TRUE (world.run (item, bit (CloudItemFlags::ANALYSE_BPM_NOREPLACE)));
        EXPECT_EQ (world.script.analyses, (std::vector<std::pair<bool, int>>{{false, hint}})) << text;
    }
}

TEST (BPMDeepTaggerTest, theVerdictBecomesTagsAndAttributes)
{
    TempoWorld world;
    const auto item = world.itemsFor ({"loop.wav"})[0];
    const auto swingName = "audio_swing", densityName = "audio_rhythmicDensity";

    // A loop: its tempo replaces an earlier one; swing and density as stored by the library.
    world.script.groove.isLoop = true;
    world.script.groove.bpm = 123.5f;
    // Swing is a percentage and is stored as a fraction, 54 becoming 0.54. Onsets per beat are
    // divided by four, 3 becoming 0.75.
    world.script.groove.swing = 54;
    world.script.groove.onsetsPerBeat = 3.0f;
    world.record.attributes["bpm"] = 120.0;
    ASSERT_TRUE (world.run (item, bit (CloudItemFlags::ANALYSE_BPM_WIDE)));
    EXPECT_EQ (world.record.tags, std::set<juce::Uuid>{CommonTag::loopTag});
    EXPECT_DOUBLE_EQ ((double) world.record.attributes["bpm"], 123.5);
    EXPECT_DOUBLE_EQ ((double) world.record.attributes[swingName], 0.54);
    EXPECT_DOUBLE_EQ ((double) world.record.attributes[densityName], 0.75);
    EXPECT_EQ (world.record.attributes["format"].toString(), "WAV file");

    // A one-shot: its tag only; the earlier tempo stays.
    CloudItemArchive oneShot;
    oneShot.attributes["bpm"] = 120.0;
    // The default groove is no loop, so no swing, density or tempo is written: the two attributes
    // counted below are the earlier "bpm" and the new "format".
    world.script.groove = {};
    world.script.format = "AIFF file";
    ASSERT_TRUE (world.tagger().analyse (item, bit (CloudItemFlags::ANALYSE_BPM_WIDE), oneShot, {}));
    EXPECT_EQ (oneShot.tags, std::set<juce::Uuid>{CommonTag::oneShotTag});
    EXPECT_EQ (oneShot.attributes.size(), 2u);
    EXPECT_DOUBLE_EQ ((double) oneShot.attributes["bpm"], 120.0);
    EXPECT_EQ (oneShot.attributes["format"].toString(), "AIFF file");
}

TEST (BPMDeepTaggerTest, aFailedAnalysisKeepsOnlyTheFormatAndStopsTheChain)
{
    TempoWorld world;
    const auto item = world.itemsFor ({"loop.wav"})[0];
    world.script.groove.isLoop = true;
    world.script.groove.bpm = 100.0f;

    // Opening succeeds and only the tempo step fails, so the format is already in the record when
    // the error is returned.
    world.script.tempo = juce::Result::fail ("the sound is too long");
    auto result = world.run (item, bit (CloudItemFlags::ANALYSE_BPM_WIDE));
    EXPECT_EQ (result.getErrorMessage(), "the sound is too long");
    EXPECT_TRUE (world.record.tags.empty());
    EXPECT_EQ (world.record.attributes.size(), 1u);
    EXPECT_EQ (world.record.attributes["format"].toString(), "WAV file");

    world.script.tempo = juce::Result::ok();
    world.script.throws = true;
    CloudItemArchive thrown;
    result = world.tagger().analyse (item, bit (CloudItemFlags::ANALYSE_BPM_WIDE), thrown, {});
    EXPECT_EQ (result.getErrorMessage(), "NaN in the audio");
    EXPECT_EQ (thrown.attributes.size(), 1u);

    // The script is still set to throw, so getting this message shows that a failed opening
    // returns before the analysis runs. No format is known yet, hence the empty attributes.
    world.script.open = juce::Result::fail ("no audio to analyse");
    CloudItemArchive unopened;
    result = world.tagger().analyse (item, bit (CloudItemFlags::ANALYSE_BPM_WIDE), unopened, {});
    EXPECT_EQ (result.getErrorMessage(), "no audio to analyse");
    EXPECT_TRUE (unopened.attributes.empty());
}
