/*
 * Tests the tagger that turns a classifier network's outputs into instrument tags on a record,
 * using small networks with fixed outputs instead of a trained model. The fixture builds a tag
 * tree and a tags.xml from one table of ids, so a label's XML entry and its tree tag share a uuid.
 * A typical test writes a model, makes the tagger from it, analyses a record and compares tags and
 * log. The last two tests install the tagger in a UcAnalyser, which leaves it out when it cannot
 * be built.
 */
#include "UserContent/Analysis/AIDeepTagger.h"

#include "AnalysisTestSupport.h"
#include "Features/FeatureExtractor.h"
#include "Files/SvAssets.h"
#include "Logging/SvError.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "TestModelFiles.h"
#include "UserContent/Analysis/UcAnalyser.h"
#include "UserContent/Rules/DeepTaggerRules.h"

using SvAnalysis::FeatureType;
using svtest::errorOf;

namespace
{
// The position here is the output's index in the network, so the output lists below follow this
// order. "Snare drum" is in mixed case to test the pairing by normalised name.
const juce::StringArray labels{"KICK", "SNARE", "HAT", "CLAP", "TOM", "STRINGS", "VIOLIN", "CELLO", "Snare drum"};

/** Keeps every entry; the tagger's information records and debug lines alike. */
struct RecordingLogger final : SvLogger
{
    // All three levels land in one list without their level, so a test on debugLines also fails on
    // an unexpected warning or error.
    void debug (const juce::String& text) override { debugLines.add (text); }
    void warn (const juce::String& text) override { debugLines.add (text); }
    void error (const juce::String& text) override { debugLines.add (text); }
    void log (const SvError& report) override { reports.add (report.getMessage()); }

    juce::StringArray reports, debugLines;
};

/** A tag tree with an instrument branch (DRUMS over KICK, SNARE, HAT, CLAP, TOM; STRINGS over
    VIOLIN and CELLO) and one tag outside it, the model's files and an extractor. */
struct AIDeepTaggerTest : ::testing::Test
{
    // Order matters: tag() fills tagIds while the tree is built, and writeTagsXml lists what it
    // finds there, so it comes last, after the folder exists.
    AIDeepTaggerTest()
    {
        folder.createDirectory();
        add (CommonTag::instrumentsTag, CommonTag::rootTagId, "Instruments");
        add (tag ("DRUMS"), CommonTag::instrumentsTag, "Drums");
        add (tag ("STRINGS"), CommonTag::instrumentsTag, "Strings");
        for (auto* name : {"KICK", "SNARE", "HAT", "CLAP", "TOM", "SNARE DRUM"})
            add (tag (name), tag ("DRUMS"), name);
        for (auto* name : {"VIOLIN", "CELLO"})
            add (tag (name), tag ("STRINGS"), juce::String (name).toLowerCase());
        add (tag ("LOOP"), CommonTag::rootTagId, "Loop");
        writeTagsXml();
    }

    void add (const juce::Uuid& uuid, const juce::Uuid& parent, const juce::String& name)
    {
        tags.addTagToMemoryCache ({uuid, parent, name, juce::Colours::orange, true}, false);
    }

    // The first use of a name makes a random uuid, later uses return the same one. A misspelt name
    // is therefore no error: it gets an id that neither the tree nor tags.xml knows.
    juce::Uuid tag (const juce::String& name)
    {
        auto& uuid = tagIds[name];
        return uuid;
    }

    /** Entries in mixed case, one without a uuid and one without a name. */
    void writeTagsXml()
    {
        juce::String xml = "<tags>";
        for (const auto& [name, uuid] : tagIds)
            xml << "<tag uuid=\"" << uuid.toDashedString() << "\" name=\"" << name.toLowerCase() << "\"/>";
        // Both stray entries follow the good ones; the HAT without a uuid must not displace the
        // earlier pairing.
        xml << "<tag name=\"HAT\"/><tag uuid=\"" << juce::Uuid().toDashedString() << "\"/></tags>";
        ASSERT_TRUE (tagsFile.replaceWithText (xml));
    }

    /** A model whose outputs are fixed, on the feature "Duration". */
    juce::File writeModel (std::vector<float> outputs, const juce::StringArray& modelLabels = labels,
                           const juce::StringArray& features = {"Duration"})
    {
        // Short lists are filled with zeros, so a test names the leading outputs alone, and {}
        // makes a model with no result above zero.
        outputs.resize ((size_t) modelLabels.size(), 0.0f);
        return svtest::writeModel (folder, "model.pb", svtest::fixedOutputNetwork (features.size(), outputs),
                                   svtest::describe (features.size(), modelLabels.size(), features, modelLabels));
    }

    std::unique_ptr<AIDeepTagger> make (const juce::File& model)
    {
        return std::make_unique<AIDeepTagger> (extractor, tags, model, tagsFile, "Instrument_classifier", &log);
    }

    /** A record whose features were made by this analysis version. */
    static CloudItemArchive recordWith (std::set<juce::Uuid> recordTags)
    {
        CloudItemArchive record{"hash", 2, std::move (recordTags), {}, {}};
        // The float is widened, giving about 0.2099999934 rather than 0.21; a plain double 0.21
        // would not compare equal to it.
        record.features[FeatureType::analyserVersion] = (double) 0.21f;
        record.features[FeatureType::duration] = 1.5;
        return record;
    }

    // info belongs to the fixture, so file data and buffer set by a test stay in place until it
    // clears them. The item is empty; the path in info is what the reports show.
    juce::Result analyse (AIDeepTagger& tagger, CloudItemArchive& record)
    {
        info.path = "/samples/one shot.wav";
        return tagger.analyse (CloudItem(), CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI)), record, info);
    }

    svtest::SharedTestEnvironment environment;
    juce::TemporaryFile temp;
    // The temporary name is used as a folder. Later members depend on earlier ones: tagsFile on
    // folder, tags on api.
    juce::File folder = temp.getFile();
    juce::File tagsFile = folder.getChildFile ("tags.xml");
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    std::map<juce::String, juce::Uuid> tagIds;
    SvAnalysis::FeatureExtractor extractor;
    SvAnalysis::DeepTaggerFileInfo info;
    RecordingLogger log;
};
} // namespace

TEST_F (AIDeepTaggerTest, constructionFailsOnMissingOrEmptyFiles)
{
    const auto model = writeModel ({});
    const auto path = tagsFile.getFullPathName();
    struct Row
    {
        const char* name;
        const char* xml; // nullptr: no file
        std::string error;
    };
    const Row rows[] = {
        {"no tags file", nullptr, ("Error - can't load XML file " + path).toStdString()},
        {"not XML", "<<tags", ("Error - can't load XML file " + path).toStdString()},
        {"no entries", "<tags></tags>", ("Error loading analyser labels from " + path).toStdString()},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        tagsFile.deleteFile();
        if (row.xml != nullptr)
        {
            ASSERT_TRUE (tagsFile.replaceWithText (row.xml));
        }
        EXPECT_EQ (errorOf ([&] { make (model); }), row.error);
    }
    // The last row left a tags file without entries, yet the model's error is reported, so the
    // model file is checked first.
    EXPECT_EQ (errorOf ([&] { make (folder.getChildFile ("absent.pb")); }), "model file not found");
}

TEST_F (AIDeepTaggerTest, labelsPairWithTagsByNormalisedName)
{
    const auto tagger = make (writeModel ({}));
    const auto& labelTags = tagger->getLabelTags();
    EXPECT_EQ (labelTags.at ("KICK"), tag ("KICK"));
    EXPECT_EQ (labelTags.at ("SNARE DRUM"), tag ("SNARE DRUM")) << "label and entry both normalise to it";
    EXPECT_EQ (labelTags.at ("CELLO"), tag ("CELLO"));
    EXPECT_EQ (labelTags.at ("HAT"), tag ("HAT")) << "the entry without a uuid paired nothing";
    // Nine labels, nine pairs: entries such as drums or loop, which no label names, add nothing.
    EXPECT_EQ (labelTags.size(), (size_t) labels.size());
    EXPECT_EQ (tagger->getSkipTagIds(), (std::vector<juce::Uuid>{tag ("CELLO"), tag ("VIOLIN")})) << "in skip-list order";
}

// Up to four outputs of at least 0.25 are taken. If there is none, the best alone is taken when
// above 0.1, so {0.24, 0.20} gives KICK and not SNARE. With STRINGS at 0.5 and VIOLIN at 0.4 the
// parent gives way to its more specific child.
TEST_F (AIDeepTaggerTest, choiceReplacesInstrumentTagsOnlyWhenATagIsTaken)
{
    struct Row
    {
        const char* name;
        std::vector<float> outputs; // in label order
        juce::StringArray taken;    // empty: the record keeps its tags
        // Number of tags taken. In the first row CLAP and TOM tie at 0.25 for the fourth place, so
        // taken names three tags and the count covers whichever wins.
        size_t count;
    };
    const Row rows[] = {
        {"four of five, 0.25 inclusive", {0.60f, 0.30f, 0.26f, 0.25f, 0.25f}, {"KICK", "SNARE", "HAT"}, 4},
        {"fallback above 0.1", {0.24f, 0.20f}, {"KICK"}, 1},
        {"nothing good enough", {0.09f, 0.05f}, {}, 0},
        {"an ancestor of a taken tag is dropped", {0, 0, 0, 0, 0, 0.5f, 0.4f}, {"VIOLIN"}, 1},
        {"label not in normalised form", {0, 0, 0, 0, 0, 0, 0, 0, 0.7f}, {"SNARE DRUM"}, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        log.reports.clear();
        auto tagger = make (writeModel (row.outputs));
        auto record = recordWith ({tag ("TOM"), tag ("DRUMS"), tag ("LOOP")});
        const auto before = record.tags;
        ASSERT_TRUE (analyse (*tagger, record).wasOk());

        ASSERT_EQ (log.reports.size(), 1);
        const auto& text = log.reports[0];
        if (row.count == 0)
        {
            EXPECT_EQ (record.tags, before);
            EXPECT_TRUE (text.startsWith ("**Did not find a good enough match, discarding results **\n"
                                          "\nClassifier results for file: /samples/one shot.wav\n"))
                << text;
            continue;
        }
        // The chosen tags plus LOOP. For the fallback row that is 1 + 1 = 2: KICK and LOOP, with
        // TOM and DRUMS gone.
        EXPECT_EQ (record.tags.size(), row.count + 1);
        EXPECT_TRUE (record.tags.count (tag ("LOOP")) == 1) << "tags outside the instruments stay";
        for (const auto& name : row.taken)
            EXPECT_TRUE (record.tags.count (tag (name)) == 1) << name;
        EXPECT_TRUE (text.startsWith ("\nClassifier results for file: /samples/one shot.wav\n ")) << text;
        EXPECT_TRUE (text.contains (" KICK (") && text.contains (" Snare drum (")) << "every result is logged";
        // TOM's 0.25 is printed as "025%" in the first row whether or not it won the tie; in the
        // others its output is zero.
        EXPECT_EQ (text.contains ("TOM (025%)"), row.count == 4);
    }
}

TEST_F (AIDeepTaggerTest, aLabelWithoutTagIsPassedOverAndLoggedOnce)
{
    // THEREMIN scores highest at 0.9 but is not in tags.xml, so KICK at 0.3 is taken instead.
    auto tagger = make (writeModel ({0.3f, 0.0f, 0.9f, 0.0f}, {"KICK", "SNARE", "THEREMIN", "CLAP"}));
    for (int run = 0; run < 2; ++run)
    {
        auto record = recordWith ({tag ("TOM")});
        ASSERT_TRUE (analyse (*tagger, record).wasOk());
        EXPECT_EQ (record.tags, (std::set<juce::Uuid>{tag ("KICK")}));
    }
    EXPECT_EQ (log.debugLines.joinIntoString ("|"), "AI classifier label without a tag in tags.xml: THEREMIN");
}

TEST_F (AIDeepTaggerTest, filesWithASpecificInstrumentTagAreSkipped)
{
    // Without the skip, KICK at 0.9 would replace the violin and cello tags, so an unchanged
    // record shows that no choice was applied.
    auto tagger = make (writeModel ({0.9f}));
    auto record = recordWith ({tag ("KICK"), tag ("VIOLIN"), tag ("CELLO")});
    const auto before = record.tags;
    ASSERT_TRUE (analyse (*tagger, record).wasOk());
    EXPECT_EQ (record.tags, before);

    // The first skip tag in uuid byte order names the reason.
    const auto first = tag ("VIOLIN") < tag ("CELLO") ? juce::String ("Violin") : juce::String ("Cello");
    // The uuids are random, so which of the two comes first changes between runs and the expected
    // name is worked out above.
    EXPECT_EQ (log.reports.joinIntoString ("|"),
               "\nAI classifier skipped file /samples/one shot.wav, because it had tag " + first + "\n");
}

TEST_F (AIDeepTaggerTest, featuresAreReusedOnlyFromThisAnalysisVersion)
{
    // One second of audio: extraction gives a duration near 1.0, against the 1.5 that recordWith
    // stores, so the duration tells which map was used.
    const auto wav = svtest::makeWavBytes (44100);
    juce::WavAudioFormat format;
    // The stream does not copy wav's bytes, so wav must outlive the reader, which owns the stream.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (wav, false), true));
    ASSERT_NE (reader, nullptr);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    info.fileData = &wav;
    info.buffer = &buffer;
    info.sampleRate = reader->sampleRate;

    auto tagger = make (writeModel ({0.9f}));
    const std::pair<const char*, juce::var> rows[] = {{"this version", (double) 0.21f}, {"older", 0.2}, {"none", {}}};
    for (const auto& [name, version] : rows)
    {
        SCOPED_TRACE (name);
        auto record = recordWith ({});
        record.features[SvAnalysis::featureId (200)] = 777.0; // a value no extraction gives
        // A void version stands for no entry at all rather than an entry holding nothing.
        if (version.isVoid())
            record.features.erase (FeatureType::analyserVersion);
        else
            record.features[FeatureType::analyserVersion] = version;
        ASSERT_TRUE (analyse (*tagger, record).wasOk());
        const bool reused = juce::String (name) == "this version";
        EXPECT_EQ (record.features[SvAnalysis::featureId (200)] == juce::var (777.0), reused);
        EXPECT_NEAR ((double) record.features[FeatureType::duration], reused ? 1.5 : 1.0, 1e-3);
        EXPECT_EQ (record.tags, (std::set<juce::Uuid>{tag ("KICK")}));
    }

    // A failed extraction is logged and ends the call; the record keeps its tags.
    info.fileData = nullptr;
    info.buffer = nullptr;
    log.reports.clear();
    auto record = recordWith ({tag ("TOM")});
    // The old version forces an extraction, which has neither file data nor buffer to work from.
    record.features[FeatureType::analyserVersion] = 0.2;
    const auto failed = analyse (*tagger, record);
    EXPECT_TRUE (failed.failed());
    EXPECT_EQ (log.reports.joinIntoString ("|"), failed.getErrorMessage());
    EXPECT_EQ (record.tags, (std::set<juce::Uuid>{tag ("TOM")}));
}

TEST_F (AIDeepTaggerTest, aMissingFeatureOrAWrongInputCountFailsTheCall)
{
    // The record's map is of the current version, so nothing is extracted and the absent "Peak
    // level" is not filled in.
    auto missing = make (writeModel ({0.9f}, labels, {"Peak level"}));
    auto record = recordWith ({tag ("TOM")});
    // This ends in an exception, not in a failed Result as an extraction error does, so a caller
    // has both to handle.
    EXPECT_EQ (errorOf ([&] { (void) analyse (*missing, record); }), "missing feature Peak level");
    EXPECT_EQ (record.tags, (std::set<juce::Uuid>{tag ("TOM")}));

    // A name that is neither a feature nor a group adds no input; the network refuses the list.
    auto unknown = make (writeModel ({0.9f}, labels, {"Duration", "Loudness"}));
    // "Duration" gives one value and "Loudness" none, while the network was built for two inputs:
    // hence 1 against 2.
    EXPECT_EQ (errorOf ([&] { (void) analyse (*unknown, record); }), "Feature size (1) does not match input size (2)");
}

TEST_F (AIDeepTaggerTest, runsForAudioPathsWithTheModelRequest)
{
    auto tagger = make (writeModel ({}));
    const CloudItemFlags withRequest (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI));
    const CloudItemFlags without (CloudItemFlags::bit (CloudItemFlags::ANALYSE_FEATURES));
    EXPECT_TRUE (tagger->shouldAnalyse (CloudItem(), "/a/kick.wav", withRequest));
    // An upper-case extension counts as audio too, while the .mid path below is refused even with
    // the request.
    EXPECT_TRUE (tagger->shouldAnalyse (CloudItem(), "/a/KICK.AIFF", withRequest));
    EXPECT_FALSE (tagger->shouldAnalyse (CloudItem(), "/a/kick.wav", without));
    EXPECT_FALSE (tagger->shouldAnalyse (CloudItem(), "/a/groove.mid", withRequest));
}

//==============================================================================
namespace
{
/** Stands in for the feature tagger earlier in the chain: leaves a map of this analysis
    version, with a value no extraction gives. */
struct FeatureMapTagger final : DeepTagger
{
    bool shouldAnalyse (const CloudItem&, const juce::String&, CloudItemFlags) override { return true; }
    juce::Result analyse (const CloudItem&, CloudItemFlags, CloudItemArchive& archive,
                          const SvAnalysis::DeepTaggerFileInfo&) override
    {
        // The classifier accepts a map by this version; with another it would extract again and
        // the 777 would be lost.
        archive.features[FeatureType::analyserVersion] = (double) 0.21f;
        archive.features[FeatureType::duration] = 3.0;
        archive.features[SvAnalysis::featureId (200)] = 777.0;
        return juce::Result::ok();
    }
};
} // namespace

TEST_F (AIDeepTaggerTest, analyserReplacesTheOldInstrumentTagsWithTheChosenOnes)
{
    svtest::AnalysisWorld world;
    UcAnalyser analyser (world.archive, world.logger, world.temp.getChildFile ("tracker.txt"));
    // Installed first so that it runs first and the classifier finds its map.
    analyser.installTagger ([] { return std::make_unique<FeatureMapTagger>(); });
    // SNARE at 0.7 and VIOLIN at 0.3 reach 0.25; KICK at 0.1 does not, so its old tag goes too.
    const auto model = writeModel ({0.1f, 0.7f, 0.0f, 0.0f, 0.0f, 0.0f, 0.3f});
    analyser.installTagger ([&] {
        return std::make_unique<AIDeepTagger> (analyser.getFeatureExtractor(), tags, model, tagsFile, "Instrument_classifier", &log);
    });
    // installTagger does not pass on a construction error, as the next test shows, so the count
    // proves that both are in place.
    ASSERT_EQ (analyser.getNumTaggers(), 2);

    const auto file = world.tree.audio ("one shot.wav");
    const auto item = world.itemFor (file);
    CloudItemArchive working{svtest::AnalysisWorld::sha256Of (file), 2, {tag ("KICK"), tag ("TOM"), tag ("LOOP")}, {}, {}};
    const CloudItemFlags flags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI));
    const auto result = analyser.analyzeTagsAndAttributes (item, file.getFullPathName(), working, flags,
                                                           svtest::makeWavBytes (22050), "WAV file");

    ASSERT_EQ (result.kind, AnalysisJobResult::Kind::completed);
    EXPECT_EQ (result.archive.tags, (std::set<juce::Uuid>{tag ("SNARE"), tag ("VIOLIN"), tag ("LOOP")}));
    EXPECT_EQ (result.archive.features.at (SvAnalysis::featureId (200)), juce::var (777.0)) << "the map was not extracted again";
}

TEST_F (AIDeepTaggerTest, withoutAnInstalledModelTheChainHasNoClassifier)
{
    svtest::AnalysisWorld world;
    UcAnalyser analyser (world.archive, world.logger, world.temp.getChildFile ("tracker.txt"));
    DeepTaggerRules rules (tags, folder.getChildFile ("rules"));
    // The test needs a place where no model is installed; otherwise the expected error would not
    // come.
    ASSERT_FALSE (Sv::getAsset ("classifiers/instruments", "model.pb").existsAsFile());
    analyser.addTaggers (tags, world.settings(), rules);
    EXPECT_EQ (world.coreLogLinesWith ("Error initialising analyser: model file not found").size(), 1);
    const auto installed = analyser.getNumTaggers(); // the four taggers before the classifier

    // A corrupt network: OpenCV's error stays in the analyser, which runs without the tagger.
    const auto model = writeModel ({0.5f});
    // The file still exists, so the check for a missing model passes and the failure comes from
    // reading the network.
    ASSERT_TRUE (model.replaceWithText ("not a frozen graph"));
    analyser.installTagger ([&] {
        return std::make_unique<AIDeepTagger> (analyser.getFeatureExtractor(), tags, model, tagsFile, "Instrument_classifier", &log);
    });
    EXPECT_EQ (analyser.getNumTaggers(), installed);
    EXPECT_EQ (world.coreLogLinesWith ("Error initialising analyser: OpenCV").size(), 1);
}
