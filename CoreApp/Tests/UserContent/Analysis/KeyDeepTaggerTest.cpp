/*
 * Checks how the key tagger chooses between file name rules and audio analysis, and how a detected
 * key becomes tags. KeyWorld loads two rules and builds taggers around a scripted analysis, which
 * returns the key set in the script and records each call's skipTonalCheck. A test sets the
 * script, analyses scanned items and compares the archive's tags, the recorded calls and the log.
 * Rules and tags have to be in place before makeTagger is called, because a tagger keeps the key
 * tags it found when built.
 */
#include "UserContent/Analysis/KeyDeepTagger.h"

#include "TaggerTestSupport.h"
#include "Search/BulkTaggerRules.h"

#include <gtest/gtest.h>

using svtest::KeyScript;

namespace
{
constexpr juce::uint64 bit (int n)
{
    return CloudItemFlags::bit (n);
}
constexpr juce::uint64 pitch = CloudItemFlags::bit (CloudItemFlags::ANALYSE_PITCH);

struct KeyWorld : svtest::TaggerWorld
{
    KeyWorld()
    {
        // The first rule names a note and a mode. The second names a mode and a tag that is no
        // key, so it matches a file without settling its key.
        const auto rules = "\"_Am_\"," + id ("A").toDashedString() + "," + id ("Minor").toDashedString() + "\n" +
                           "\"_dark_\"," + id ("Minor").toDashedString() + "," + id ("Kick").toDashedString() + "\n";
        const auto loaded = keyRules.load (rules, tags, nullptr);
        EXPECT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    }

    std::unique_ptr<KeyDeepTagger> makeTagger()
    {
        return std::make_unique<KeyDeepTagger> (tags, keyRules, std::make_unique<svtest::ScriptedKeyAnalysis> (script),
                                                svtest::sharedLogger (log));
    }

    juce::Uuid id (const juce::String& name) const { return svtest::tagNamed (tags, name); }

    std::set<juce::Uuid> ids (const juce::StringArray& names) const
    {
        std::set<juce::Uuid> found;
        for (const auto& name : names)
            found.insert (id (name));
        return found;
    }

    BulkTaggerRules keyRules;
    KeyScript script;
    svtest::RecordingLogger log;
};

// Notes count semitones up from C, so 2 is D, 6 is F# and 11 is B. Mode 1 is major, 2 is minor and
// 0 adds no mode tag.
SvAnalysis::KeyInfo key (int note, int mode, bool conclusive = true)
{
    SvAnalysis::KeyInfo info;
    info.rootPitchClass = note;
    info.mode = mode;
    info.isConclusive = conclusive;
    return info;
}
} // namespace

TEST (KeyDeepTaggerTest, fileNameRulesSettleTheKeyOnlyWhenTheyNameANote)
{
    // The scripted key differs from the one in the name, so the tags show which source was used:
    // "Pad_Am_.wav" gets A minor although the script offers D major. An empty analyses list means
    // the audio was not consulted, which holds for both MIDI files, even the one that ends without
    // a key.
    const struct
    {
        const char* name;
        const char* file;
        juce::uint64 flags;
        SvAnalysis::KeyInfo key;
        juce::StringArray tags;
        std::vector<bool> analyses; // skipTonalCheck of each audio analysis
    } cases[] = {
        {"a note from the name", "Pad_Am_.wav", pitch, key (2, 1), {"A", "Minor"}, {}},
        {"a mode alone goes to the audio", "Pad_dark_.wav", pitch, key (2, 1), {"D", "Major"}, {false}},
        {"no filename skips the rules", "Keys_Am_.wav", bit (CloudItemFlags::ANALYSE_PITCH_NOFILENAME), key (4, 2),
         {"E", "Minor"}, {false}},
        {"no tonal check", "Bell.wav", pitch | bit (CloudItemFlags::ANALYSE_PITCH_NOTONALCHECK), key (7, 2),
         {"G", "Minor"}, {true}},
        {"inconclusive", "Noise.wav", pitch, key (7, 2, false), {}, {false}},
        {"mode 0 tags the note", "Hum.wav", pitch, key (11, 0), {"B"}, {false}},
        {"MIDI without a key", "Riff.mid", pitch, key (0, 1), {}, {}},
        {"MIDI with a key in the name", "Riff_Am_.mid", pitch, key (0, 1), {"A", "Minor"}, {}},
    };
    KeyWorld world;
    juce::StringArray files;
    for (const auto& c : cases)
        files.add (c.file);
    const auto items = world.itemsFor (files);
    auto tagger = world.makeTagger();
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        world.script.key = c.key;
        world.script.skipTonalChecks.clear();
        CloudItemArchive archive;
        EXPECT_TRUE (tagger->shouldAnalyse (items[i], c.file, c.flags));

        EXPECT_TRUE (tagger->analyse (items[i], c.flags, archive, {}).wasOk());

        EXPECT_EQ (archive.tags, world.ids (c.tags));
        EXPECT_EQ (world.script.skipTonalChecks, c.analyses);
    }
}

TEST (KeyDeepTaggerTest, itLogsWhatTheNameGaveAndWhenItTurnsToTheAudio)
{
    KeyWorld world;
    const auto items = world.itemsFor ({"Pad_Am_.wav", "Pad_dark_.wav"});
    auto tagger = world.makeTagger();
    CloudItemArchive archive;

    ASSERT_TRUE (tagger->analyse (items[0], pitch, archive, {}).wasOk());
    ASSERT_TRUE (tagger->analyse (items[1], pitch, archive, {}).wasOk());

    // Four lines in all also means that the Kick tag of the second rule is not reported as a key
    // match.
    EXPECT_EQ (world.log.getLines().size(), 4) << world.log.getLines().joinIntoString ("\n");
    EXPECT_TRUE (world.log.hasLineStartingWith ("debug: Matched key tag <A> from filename Pad_Am_.wav"));
    EXPECT_TRUE (world.log.hasLineStartingWith ("debug: Matched key tag <Minor> from filename Pad_Am_.wav"));
    EXPECT_TRUE (world.log.hasLineStartingWith ("debug: Matched key tag <Minor> from filename Pad_dark_.wav"));
    EXPECT_TRUE (world.log.hasLineStartingWith (
        "debug: No key tags found in filename Pad_dark_.wav, attempting audio key analysis."));
    // The rule's tags were dropped with its mode: only the audio's key remains (none, inconclusive).
    EXPECT_EQ (archive.tags, world.ids ({"A", "Minor"}));
}

TEST (KeyDeepTaggerTest, aFailingOrThrowingAnalysisFailsTheTagger)
{
    KeyWorld world;
    const auto item = world.itemsFor ({"Pad.wav"})[0];
    auto tagger = world.makeTagger();
    CloudItemArchive archive;

    world.script.result = juce::Result::fail ("no detector");
    EXPECT_EQ (tagger->analyse (item, pitch, archive, {}).getErrorMessage(), "no detector");
    // With the result back to ok, the next message can only come from the exception, which the
    // tagger has to turn into a failed result rather than let through.
    world.script.result = juce::Result::ok();
    world.script.throws = true;
    EXPECT_EQ (tagger->analyse (item, pitch, archive, {}).getErrorMessage(), "NaN power in the pre-check");
    EXPECT_TRUE (archive.tags.empty());

    EXPECT_FALSE (tagger->shouldAnalyse (item, "/a/Pad.wav", bit (CloudItemFlags::ANALYSE_BPM_WIDE)));
    // The pitch bit is set here, so it is the file extension that is refused.
    EXPECT_FALSE (tagger->shouldAnalyse (item, "/a/lead.fxp", pitch));
    EXPECT_TRUE (tagger->shouldAnalyse (item, "/a/Pad.AIFF", pitch));
}

TEST (KeyDeepTaggerTest, theKeyTagsAreTheTreesAsItWasWhenTheTaggerWasBuilt)
{
    KeyWorld world;
    auto before = world.makeTagger();
    // Looked up before the new tags go in, so these names cannot resolve to them.
    const auto fSharpMajor = world.ids ({"F#", "Major"}), aMinor = world.ids ({"A", "Minor"});
    // A second spelling of F# and a repeated mode name, added after the first tagger was built.
    const juce::Uuid gFlat, secondMajor;
    world.tags.addTagToMemoryCache ({gFlat, CommonTag::keyTagId, "Gb", juce::Colours::grey, true}, false);
    world.tags.addTagToMemoryCache ({secondMajor, CommonTag::keyTagId, "major", juce::Colours::grey, true}, false);
    auto after = world.makeTagger();

    // Note 6 with mode 1 still gives the two original tags, although the tree now holds another
    // "major".
    EXPECT_EQ (before->resultsToTags (key (6, 1)), fSharpMajor);
    auto expected = fSharpMajor;
    expected.insert (secondMajor); // names compare ignoring case; the spelling "Gb" is never named
    EXPECT_EQ (after->resultsToTags (key (6, 1)), expected);
    EXPECT_TRUE (after->resultsToTags (key (6, 1, false)).empty());
    EXPECT_EQ (after->resultsToTags (key (9, 2)), aMinor);
}
