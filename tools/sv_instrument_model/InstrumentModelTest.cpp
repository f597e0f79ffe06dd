#include "InstrumentModelFiles.h"
#include "InstrumentModelTool.h"

#include "AudioFileDecoder.h"
#include "DNN.h"
#include "Features/FeatureExtractor.h"
#include "InstrumentTagChoice.h"
#include "TaggerTestSupport.h"
#include "TestSignalGenerator.h"
#include "Files/SvAssets.h"
#include "UserContent/Analysis/AIDeepTagger.h"
#include "UserContent/Analysis/UcAnalyser.h"
#include "UserContent/Rules/DeepTaggerRules.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include <sstream>

namespace
{
const juce::File toolFolder (SV_INSTRUMENT_MODEL_DIR);
const juce::File shippedModel (SV_SHIPPED_MODEL_DIR "/model.pb");
const juce::File evaluationKit ("/usr/share/hydrogen/data/drumkits/GMRockKit");

InstrumentLabelTable loadTable()
{
    InstrumentLabelTable table;
    EXPECT_TRUE (table.load (toolFolder.getChildFile ("instrument_labels.tsv")).wasOk());
    return table;
}

/** Logs nothing; the tagger's records are not looked at here. */
struct QuietLogger final : SvLogger
{
    void debug (const juce::String&) override {}
    void warn (const juce::String&) override {}
    void error (const juce::String&) override {}
    void log (const SvError&) override {}
};

/** The shipped model in an instrument tagger over the built-in tag tree. */
struct ShippedTagger
{
    ShippedTagger() { svtest::loadTagTable (tags); }

    std::unique_ptr<AIDeepTagger> make()
    {
        return std::make_unique<AIDeepTagger> (extractor, tags, shippedModel, shippedModel.getSiblingFile ("tags.xml"),
                                               "Instrument_classifier", &logger);
    }

    /** The instrument tag names the tagger gives the decoded file. */
    juce::StringArray tagNamesFor (AIDeepTagger& tagger, const juce::File& file)
    {
        DecodedAudioFile decoded;
        EXPECT_TRUE (decoder.decode (file, decoded).wasOk()) << file.getFullPathName();
        CloudItemArchive record{"hash", 2, {}, {}, {}};
        const auto result = tagger.analyse (CloudItem(), CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI)),
                                            record, decoded.getInfo());
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        juce::StringArray names;
        for (const auto& tag : record.tags)
            names.add (tags.getTagWithId (tag).name);
        return names;
    }

    svtest::SharedTestEnvironment environment;
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    SvAnalysis::FeatureExtractor extractor;
    AudioFileDecoder decoder;
    QuietLogger logger;
};

/** One labelled file of each kind in the evaluation kit. */
const std::pair<const char*, const char*> evaluationFiles[] = {
    {"Kick-Hard.wav", "Kick"},         {"Snare-Hard.wav", "Snare"}, {"HatClosed-Hard.wav", "Hi-Hat"},
    {"Crash-Hard.wav", "Cymbal"},      {"Tom1-Hard.wav", "Tom"},    {"Cowbell-Hard.wav", "Percussion"},
};

juce::String hashOf (const juce::File& file)
{
    return juce::String::toHexString (file.loadFileAsString().hashCode64()) + ":" + juce::String (file.getSize());
}
} // namespace

TEST (InstrumentLabelTableTest, namesAsThePackagesSpellThemMapToTheirLabels)
{
    const auto table = loadTable();
    const std::pair<const char*, const char*> rows[] = {
        {"Kick", "Kick"},
        {"BassDrum", "Kick"},
        {"c3 - bass drum 1", "Kick"},
        {"Kick (Tama Superstar 22\")", "Kick"},
        {"bd_haus.flac", "Kick"},
        {"drum_bass_hard.flac", "Kick"},
        {"drum_heavy_kick.flac", "Kick"},
        {"Snare Jazz", "Snare"},
        {"Snare Rimshot", "Snare"},
        {"sn_dub.flac", "Snare"},
        {"elec_hi_snare.flac", "Snare"},
        {"Hand Clap", "Clap"},
        {"Hi Hat Closed", "Hi-Hat"},
        {"Hi-Hat Pedal (Paiste Alpha Metal edge 14\")", "Hi-Hat"},
        {"Open HH", "Hi-Hat"},
        {"Side OHH", "Hi-Hat"},
        {"VariBreaks Hat 1 Cl", "Hi-Hat"},
        {"drum_cymbal_pedal.flac", "Hi-Hat"},
        {"Crash Left", "Cymbal"},
        {"Ride Bell", "Cymbal"},
        {"ride-crash20inch", "Cymbal"},
        {"Zildjian Splash Choke", "Cymbal"},
        {"drum_cymbal_hard.flac", "Cymbal"},
        {"drum_splash_soft.flac", "Cymbal"},
        {"Floor Tom", "Tom"},
        {"tomhi2", "Tom"},
        {"drum_tom_lo_soft.flac", "Tom"},
        {"elec_fuzz_tom.flac", "Tom"},
        {"Stick", "Percussion"},
        {"Rim Click (Pearl Free Floating Maple 14x3.5)", "Percussion"},
        {"Shaker", "Percussion"},
        {"Tambourine Pedal (Pearl PTM-10GH)", "Percussion"},
        {"Cowbell", "Percussion"},
        {"perc_snap.flac", "Percussion"},
        // Nothing, or more than one label.
        {"Conga 1", ""},
        {"Djembe1 Slap", ""},
        {"Zap 1", ""},
        {"Sample: beats_01-39.flac", ""},
        {"17", ""},
        {"Bell", ""},
        {"Kick Snare", ""},
        {"Tom Crash", ""},
        {"loop_amen.flac", ""},
    };
    for (const auto& [name, label] : rows)
        EXPECT_EQ (table.labelFor (name), juce::String (label)) << name;
    EXPECT_EQ (table.getEvaluationKit(), "GMRockKit");
}

TEST (InstrumentLabelTableTest, everyLabelIsAnInstrumentTagAndBadLinesAreRefused)
{
    juce::StringPairArray instrumentTags;
    ASSERT_TRUE (readInstrumentTags (svtest::tagTableFile(), instrumentTags).wasOk());
    const auto labels = loadTable().getLabels();
    EXPECT_EQ (labels.size(), 7);
    for (const auto& label : labels)
        EXPECT_TRUE (instrumentTags.containsKey (label)) << label;

    InstrumentLabelTable table;
    EXPECT_EQ (table.parse ("Kick\tkick(\n").getErrorMessage().upToFirstOccurrenceOf (":", false, false),
               "label table line 1");
    EXPECT_EQ (table.parse ("# comment\n\nKick kick\n").getErrorMessage(),
               "label table line 3: expected a label, a tab and a pattern");
}

TEST (OneShotCollectionTest, brokenKitsEmptyInstrumentsAndMissingFilesAreSkippedWithALine)
{
    svtest::TemporaryFolder folder;
    const auto table = loadTable();
    const auto kit = folder.getChildFile ("Kit");
    kit.createDirectory();
    kit.getChildFile ("kick.wav").replaceWithText ("x");
    kit.getChildFile ("drumkit.xml").replaceWithText (R"(<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit">
      <name>Test Kit</name><license>CC0</license><instrumentList>
      <instrument><name>Kick</name><layer><filename>kick.wav</filename></layer></instrument>
      <instrument><name>Snare</name></instrument>
      <instrument><name>Tom Hi</name><layer><filename>gone.wav</filename></layer></instrument>
      <instrument><name>Zap</name><layer><filename>zap.wav</filename></layer></instrument>
      </instrumentList></drumkit_info>)");
    const auto broken = folder.getChildFile ("Broken");
    broken.createDirectory();
    broken.getChildFile ("drumkit.xml").replaceWithText ("<drumkit_info><name>");

    OneShotCollection collection;
    collection.addHydrogenKit (kit.getChildFile ("drumkit.xml"), "pkg", table);
    collection.addHydrogenKit (broken.getChildFile ("drumkit.xml"), "pkg", table);
    ASSERT_EQ (collection.shots.size(), 1u);
    EXPECT_EQ (collection.shots[0].label, "Kick");
    EXPECT_EQ (collection.shots[0].kit, "Test Kit");
    EXPECT_EQ (collection.report, (juce::StringArray{"skipped instrument Test Kit/Snare: no sample files",
                                                     "skipped Test Kit/Tom Hi: missing file gone.wav",
                                                     "skipped kit Broken: drumkit.xml does not parse"}));
    ASSERT_EQ (collection.sources.size(), 1u);
    EXPECT_EQ (collection.sources[0].licence, "CC0");

    // A second kit with a copy of the first one's kick: the copy is left out, and when the
    // second kit is the evaluation kit, the original is.
    const auto copy = folder.getChildFile ("kick copy.wav");
    ASSERT_TRUE (kit.getChildFile ("kick.wav").copyFileTo (copy));
    for (const auto* evaluationKit : {"Test Kit", "Pack"})
    {
        auto withCopy = collection;
        withCopy.addSamplePack ("Pack", {copy}, "pkg", "MIT", table);
        ASSERT_EQ (withCopy.shots.size(), 2u);
        withCopy.dropCopies (evaluationKit);
        ASSERT_EQ (withCopy.shots.size(), 1u);
        EXPECT_EQ (withCopy.shots[0].kit, evaluationKit);
        EXPECT_EQ (withCopy.report.strings.getLast(),
                   "left out 1 files of " + juce::String (juce::String (evaluationKit) == "Pack" ? "Test Kit" : "Pack") +
                       ": copies of files met before");
    }

    EXPECT_EQ (collection.dropThinLabels ({"Kick", "Snare"}, 1, 2), juce::StringArray());
    EXPECT_TRUE (collection.shots.empty());
    EXPECT_EQ (collection.report[3], "dropped label Kick: 1 files from 1 kits (needs 2 files from 1 kits)");

    juce::StringArray files;
    juce::StringPairArray versions;
    EXPECT_EQ (listPackageFiles ("sv-no-such-package", files, versions).getErrorMessage(),
               "package sv-no-such-package is not installed (run scripts/install-deps)");
}

TEST (InstrumentModelToolTest, twoRunsOnReducedMaterialWriteIdenticalFilesAndBadSamplesAreSkipped)
{
    svtest::TemporaryFolder folder;
    juce::StringArray written[2];
    std::string outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        const auto out = folder.getChildFile ("model" + juce::String (run));
        std::ostringstream output, errors;
        const auto exitCode = InstrumentModelTool::run ({"--out", out.getFullPathName(), "--kits",
                                                         "TR808EmulationKit,Audiophob", "--samples", "12",
                                                         "--min-kits", "1", "--min-files", "1", "--threads", "2"},
                                                        output, errors);
        ASSERT_EQ (exitCode, 0) << errors.str() << output.str();
        outputs[run] = output.str().substr (0, output.str().find ("model written to"));
        for (const auto* name : {"model.pb", "model.meta.json", "tags.xml", "provenance.txt"})
        {
            ASSERT_TRUE (out.getChildFile (name).existsAsFile()) << name;
            written[run].add (hashOf (out.getChildFile (name)));
        }
    }
    EXPECT_EQ (written[0], written[1]);
    EXPECT_EQ (outputs[0], outputs[1]);
    // Audiophob names a snare that no decoder reads: one line, not a failed run.
    EXPECT_NE (outputs[0].find ("garage-city-snare-snappy.wav: no audio format reads this file"), std::string::npos);

    std::ostringstream output, errors;
    EXPECT_EQ (InstrumentModelTool::run ({"--kits", "x"}, output, errors), 2);
}

TEST (ShippedInstrumentModelTest, loadsWithNormalisedLabelsTaggedInputsAndEveryOneShotTranslates)
{
    ASSERT_TRUE (shippedModel.existsAsFile()) << "built by the target sv_instrument_model_files";
    DNN model (shippedModel);
    FeatureTranslator translator (&model);
    translator.populate();
    EXPECT_EQ (model.getNumInputs(), translator.getExpectedInputs());
    EXPECT_GE (model.getLabels().size(), 5);

    InstrumentTagChoice::LabelTags labelTags;
    ASSERT_TRUE (InstrumentTagChoice::readLabelTags (shippedModel.getSiblingFile ("tags.xml"), model.getLabels(), labelTags)
                     .wasOk());
    for (const auto& label : model.getLabels())
    {
        EXPECT_EQ (label, InstrumentTagChoice::normalise (label));
        EXPECT_EQ (labelTags.count (label), 1u) << label;
    }

    ShippedTagger shipped;
    const auto tagger = shipped.make();
    EXPECT_EQ (tagger->getLabelTags().size(), (size_t) model.getLabels().size());

    using Kind = SvAnalysisTest::OneShotKind;
    for (auto kind : {Kind::kick, Kind::snare, Kind::hat, Kind::pad, Kind::riser, Kind::effect})
    {
        const auto sound = SvAnalysisTest::renderOneShot (kind, 1.0, 44100.0, 2, SvAnalysisTest::getOneShotName (kind));
        SvAnalysis::DeepTaggerFileInfo info;
        info.fileData = &sound->wavBytes;
        info.buffer = &sound->buffer;
        info.path = sound->path;
        info.sampleRate = sound->sampleRate;
        SvAnalysis::FeatureMap features;
        ASSERT_TRUE (shipped.extractor.analyse (info, features, false).wasOk());
        std::vector<float> values;
        EXPECT_NO_THROW (translator.getModelFeatures (features, values)) << SvAnalysisTest::getOneShotName (kind);
        EXPECT_EQ ((int) values.size(), model.getNumInputs());
    }
}

TEST (ShippedInstrumentModelTest, theTaggerTagsOneShotsOfTheEvaluationKit)
{
    ShippedTagger shipped;
    const auto tagger = shipped.make();
    // The tagger may choose up to four instruments; the kit's own is among them.
    for (const auto& [file, label] : evaluationFiles)
    {
        const auto names = shipped.tagNamesFor (*tagger, evaluationKit.getChildFile (file));
        EXPECT_TRUE (names.contains (label)) << file << ": " << names.joinIntoString (", ");
    }
}

TEST (ShippedInstrumentModelTest, svAnalyseInstrumentPrintsTheTaggersChoice)
{
    svtest::TemporaryFolder folder;
    const auto unreadable = folder.getChildFile ("broken.wav");
    unreadable.replaceWithText ("RIFF but not really a wave file");
    const auto kick = evaluationKit.getChildFile ("Kick-Soft.wav");
    const auto hat = evaluationKit.getChildFile ("HatOpen-Med.wav");

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray{SV_ANALYSE_PATH, "instrument", "--model", shippedModel.getFullPathName(),
                                                  kick.getFullPathName(), hat.getFullPathName(),
                                                  unreadable.getFullPathName()},
                                juce::ChildProcess::wantStdOut));
    const auto lines = juce::StringArray::fromLines (process.readAllProcessOutput().trimEnd());
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 1u);
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[2].startsWith (unreadable.getFullPathName() + "\terror: ")) << lines[2];

    ShippedTagger shipped;
    const auto tagger = shipped.make();
    for (int i = 0; i < 2; ++i)
    {
        const auto fields = juce::StringArray::fromTokens (lines[i], "\t", "");
        const auto file = i == 0 ? kick : hat;
        EXPECT_EQ (fields[0], file.getFullPathName());
        juce::StringArray printed;
        for (int f = 1; f < fields.size(); ++f)
            printed.add (fields[f].upToFirstOccurrenceOf (" (", false, false));
        juce::StringArray tagged;
        for (const auto& name : shipped.tagNamesFor (*tagger, file))
            tagged.add (InstrumentTagChoice::normalise (name));
        printed.sort (false); // the record's tags are a set
        tagged.sort (false);
        EXPECT_EQ (printed, tagged) << lines[i];
    }
}

TEST (ShippedInstrumentModelTest, theCoresAnalyserLoadsItAndTagsAOneShotOfTheEvaluationKit)
{
    // The build tree's assets, found as the core finds them.
    ::setenv ("XDG_DATA_DIRS", SV_APP_SHARE_DIR, 1);
    ASSERT_TRUE (Sv::getAsset ("classifiers/instruments", "model.pb").existsAsFile());
    svtest::TaggerWorld world;
    UcAnalyser analyser (*world.database, world.archive, world.logger, world.temp.getChildFile ("tracker.txt"));
    DeepTaggerRules rules (world.tags, world.temp.getChildFile ("rules"));
    analyser.addTaggers (world.tags, world.settings(), rules);
    EXPECT_TRUE (world.coreLogLinesWith ("Error initialising analyser").isEmpty());
    EXPECT_EQ (analyser.getNumTaggers(), 5) << "four taggers and the instrument classifier";

    const auto file = world.tree.getBase().getChildFile ("Snare-Hard.wav");
    ASSERT_TRUE (evaluationKit.getChildFile ("Snare-Hard.wav").copyFileTo (file));
    AudioFileDecoder decoder;
    DecodedAudioFile decoded;
    ASSERT_TRUE (decoder.decode (file, decoded).wasOk());
    const auto item = world.itemFor (file);
    CloudItemArchive working{svtest::AnalysisWorld::sha256Of (file), 2, {}, {}, {}};
    const auto result = analyser.analyzeTagsAndAttributes (item, file.getFullPathName(), working,
                                                           CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI)),
                                                           std::move (decoded.wavBytes), "WAV file");
    ASSERT_EQ (result.kind, AnalysisJobResult::Kind::completed);
    juce::Uuid snare;
    for (const auto& row : svtest::readTagTable())
        if (row.name == "Snare")
            snare = row.id;
    EXPECT_EQ (result.archive.tags.count (snare), 1u);
}
