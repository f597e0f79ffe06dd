/*
 * Checks when the feature tagger extracts features anew, which of them it copies into attributes,
 * and what it leaves behind on failure. FeatureWorld gives the tagger a function in place of the
 * real extractor; it counts its calls and hands back a prepared map and result. Since feature n
 * holds n + 0.5, an attribute's value tells which feature it was copied from. What earlier taggers
 * would have written, such as the loop tag or a tempo, is put into the archive before the run.
 */
#include "UserContent/Analysis/FeatureDeepTagger.h"

#include "TaggerTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using SvAnalysis::FeatureType;
using SvAnalysis::featureId;

/** Every summary feature, id n holding n + 0.5 (the version 0.21 at id 4); swing and density only when asked. */
SvAnalysis::FeatureMap fullMap (bool withRhythm)
{
    SvAnalysis::FeatureMap features;
    for (int id = 0; id < SvAnalysis::numFeatureTypes - 1; ++id)
        if (withRhythm || (id != 223 && id != 224))
            features[featureId (id)] = id + 0.5;
    // This has to follow the loop, which has already put 4.5 at this id. The float widened to
    // double is slightly below 0.21, so it is not equal to the double literal.
    features[FeatureType::analyserVersion] = (double) 0.21f;
    return features;
}

struct FeatureWorld
{
    FeatureDeepTagger& tagger()
    {
        // The lambda captures this and reads extracted and outcome at each call, so a test may
        // change them after the tagger is built, but the world must not move.
        if (made == nullptr)
            made = std::make_unique<FeatureDeepTagger> (
                [this] (const SvAnalysis::DeepTaggerFileInfo&, SvAnalysis::FeatureMap& features)
                {
                    ++extractions;
                    // The map is filled even when the outcome is a failure, which lets a test see
                    // that the tagger then discards it.
                    features = extracted;
                    return outcome;
                },
                svtest::sharedLogger (log));
        return *made;
    }

    juce::Result run (CloudItemArchive& archive) { return tagger().analyse ({}, {}, archive, {}); }

    SvAnalysis::FeatureMap extracted = fullMap (false);
    juce::Result outcome = juce::Result::ok();
    int extractions = 0;
    svtest::RecordingLogger log;
    std::unique_ptr<FeatureDeepTagger> made;
};

juce::StringArray audioAttributeNames (const CloudItemArchive& archive)
{
    juce::StringArray names;
    for (const auto& [name, value] : archive.attributes)
        if (name.startsWith ("audio_"))
            names.add (name);
    return names;
}
} // namespace

TEST (FeatureDeepTaggerTest, featuresOfTheCurrentVersionAreReusedOthersExtractedAgain)
{
    const struct
    {
        const char* name;
        juce::var storedVersion; // void: no features stored
        bool extracts;
    } cases[] = {
        {"0.21 in single precision", (double) 0.21f, false},
        {"0.21 as written", 0.21, false},
        {"0.2", 0.2, true},
        {"none", {}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FeatureWorld world;
        CloudItemArchive archive;
        // The stored peak level of -3 marks reuse: a fresh extraction gives 21.5 instead, the
        // value of feature 21.
        if (! c.storedVersion.isVoid())
            archive.features = {{FeatureType::analyserVersion, c.storedVersion}, {FeatureType::peakLevel, -3.0}};

        ASSERT_TRUE (world.run (archive).wasOk());

        EXPECT_EQ (world.extractions, c.extracts ? 1 : 0);
        EXPECT_DOUBLE_EQ ((double) archive.attributes["audio_peakLevel"], c.extracts ? 21.5 : -3.0);
    }
}

// The loop tag already in the archive decides whether swing and density are copied. A one-shot
// keeps the 0.54 written before, though the map offers 223.5; a loop takes the map's value if
// there is one and otherwise keeps 0.54 too.
TEST (FeatureDeepTaggerTest, oneShotsGetTwentyAttributesAndLoopsAllThatTheMapHolds)
{
    const struct
    {
        const char* name;
        bool loop, rhythmInMap;
        int attributes;
        double swing; // what "audio_swing" holds afterwards; the tempo tagger wrote 0.54
    } cases[] = {
        {"one-shot", false, true, 20, 0.54},
        {"loop, map with swing and density", true, true, 22, 223.5},
        {"loop, map without them", true, false, 22, 0.54},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FeatureWorld world;
        world.extracted = fullMap (c.rhythmInMap);
        CloudItemArchive archive;
        archive.attributes["audio_swing"] = 0.54;
        archive.attributes["audio_rhythmicDensity"] = 0.75;
        if (c.loop)
            archive.tags.insert (CommonTag::loopTag);

        ASSERT_TRUE (world.run (archive).wasOk());

        auto names = audioAttributeNames (archive);
        // Both names were put in before the run, so without this a one-shot would count 22, the
        // same as a loop.
        if (! c.loop)
        {
            names.removeString ("audio_swing");
            names.removeString ("audio_rhythmicDensity");
        }
        EXPECT_EQ (names.size(), c.attributes);
        EXPECT_DOUBLE_EQ ((double) archive.attributes["audio_swing"], c.swing);
        EXPECT_DOUBLE_EQ ((double) archive.attributes["audio_analysisVersion"], (double) 0.21f);
        EXPECT_DOUBLE_EQ ((double) archive.attributes["audio_rolloffHF"], 65.5);
        EXPECT_DOUBLE_EQ ((double) archive.attributes["audio_trebleProportion"], 61.5);
        // The whole map is stored, including features that do not become attributes.
        EXPECT_EQ (archive.features.size(), world.extracted.size());
    }
}

TEST (FeatureDeepTaggerTest, anExtractionFailureIsLoggedAndStopsTheChain)
{
    FeatureWorld world;
    world.outcome = juce::Result::fail ("the sound is longer than 300 s");
    CloudItemArchive archive;
    archive.attributes["bpm"] = 100.0;

    const auto result = world.run (archive);

    EXPECT_EQ (result.getErrorMessage(), "the sound is longer than 300 s");
    EXPECT_TRUE (archive.features.empty());
    // The tempo set before the run is the one attribute left: a failure neither adds to nor
    // removes the work of earlier taggers.
    EXPECT_EQ (archive.attributes.size(), 1u);
    ASSERT_EQ (world.log.getLines().size(), 1);
    EXPECT_TRUE (world.log.getLines()[0].startsWith ("report: ")) << world.log.getLines()[0];
    EXPECT_TRUE (world.log.getLines()[0].contains ("the sound is longer than 300 s"));

    const CloudItem none;
    const auto features = CloudItemFlags::bit (CloudItemFlags::ANALYSE_FEATURES);
    EXPECT_TRUE (world.tagger().shouldAnalyse (none, "/a/kick.wav", features));
    EXPECT_FALSE (world.tagger().shouldAnalyse (none, "/a/riff.mid", features));
    EXPECT_FALSE (world.tagger().shouldAnalyse (none, "/a/kick.wav", CloudItemFlags::bit (CloudItemFlags::ANALYSE_PITCH)));
}
