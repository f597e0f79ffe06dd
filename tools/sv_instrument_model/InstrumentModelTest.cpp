/*
 * Tests the instrument model tool from its label table up to the tagger that uses the finished
 * model. The first tests cover plain data steps: names turned into labels, and sounds collected,
 * thinned and multiplied. One test then runs the whole tool three times on reduced material and
 * compares what it writes. The last tests take the shipped model, which must have been built
 * beforehand, and check its labels, its measured figures, the command line program and the core's
 * analyser. Many of them need Hydrogen drum kits and other sound packages installed on the
 * machine, and the figures test also reads the work folder that the model's build leaves behind.
 */
#include "InstrumentModelFiles.h"
#include "InstrumentModelTool.h"

#include "AudioFileDecoder.h"
#include "DNN.h"
#include "Features/FeatureExtractor.h"
#include "InstrumentTagChoice.h"
#include "TestSignalGenerator.h"
#include "Files/SvAssets.h"
#include "UserContent/Analysis/AIDeepTagger.h"
#include "UserContent/Analysis/TaggerTestSupport.h"
#include "UserContent/Analysis/UcAnalyser.h"
#include "UserContent/Rules/DeepTaggerRules.h"

#include <cstdlib>
#include <iostream>
#include <limits>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace
{
// The folders come in as macros from the build. The model's macro has to be a string literal,
// because the file name is joined to it by literal concatenation.
const juce::File toolFolder (SV_INSTRUMENT_MODEL_DIR);
const juce::File shippedModel (SV_SHIPPED_MODEL_DIR "/model.pb");
const juce::File evaluationKit ("/usr/share/hydrogen/data/drumkits/GMRockKit");

// Uses EXPECT because a gtest ASSERT can't return from a function that has a result. If the load
// fails, the caller goes on with whatever the table then holds, so its later failures may only be
// consequences of this one.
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

    // The tagger is given the address of this object's logger, so it must be destroyed before the
    // ShippedTagger. The tests get that order by declaring the ShippedTagger first and the tagger
    // after it.
    std::unique_ptr<AIDeepTagger> make()
    {
        return std::make_unique<AIDeepTagger> (extractor, tags, shippedModel, shippedModel.getSiblingFile ("tags.xml"),
                                               "Instrument_classifier", &logger);
    }

    /** The instrument tag names the tagger gives the decoded file. */
    juce::StringArray tagNamesFor (AIDeepTagger& tagger, const juce::File& file)
    {
        // A failed decode is reported but doesn't stop the function, so an analysis error after it
        // may have the same cause.
        DecodedAudioFile decoded;
        EXPECT_TRUE (decoder.decode (file, decoded).wasOk()) << file.getFullPathName();
        CloudItemArchive record{"hash", 2, {}, {}, {}};
        // The names are read from the record that was passed in: analyse adds the chosen tags to
        // it, while the result is asked only for success or an error message. The record starts
        // with no tags, so those found afterwards are the tagger's.
        const auto result = tagger.analyse (CloudItem(), CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI)),
                                            record, decoded.getInfo());
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        juce::StringArray names;
        for (const auto& tag : record.tags)
            names.add (tags.getTagWithId (tag).name);
        return names;
    }

    // The order of these members matters: tags is constructed from api, so api must be declared
    // before it, and destruction in reverse order then lets tags go first.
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

// Compares files across runs without keeping their contents. The size is joined to the hash, so
// two files count as identical only when both agree.
juce::String hashOf (const juce::File& file)
{
    return juce::String::toHexString (file.loadFileAsString().hashCode64()) + ":" + juce::String (file.getSize());
}
} // namespace

TEST (InstrumentLabelTableTest, namesAsThePackagesSpellThemMapToTheirLabels)
{
    const auto table = loadTable();
    // The rows pin whole names, because single words don't decide a label. The name "Bell" alone
    // gives nothing, yet "elec_bell.flac" is a Bell and "Dununba1 Bell Hit" is Percussion.
    // Likewise "tabla_ghe3.flac" is Percussion while "loop_tabla.flac" is Drums. An empty label
    // means that no single label could be settled on, which differs from "none", the catch-all
    // label that sounds can be given on purpose. After changing a pattern, expect rows of other
    // labels to move too.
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
        {"Conga 1", "Percussion"},
        {"Djembe1 Slap", "Percussion"},
        {"Dununba1 Bell Hit", "Percussion"},
        {"tabla_ghe3.flac", "Percussion"},
        // The tonal families of the sample pack, and the avldrums sample names as they are read.
        {"bass_hard_c.flac", "Bass"},
        {"guit_em9.flac", "Guitar"},
        {"ambi_piano.flac", "Piano"},
        {"ambi_drone.flac", "Pad"},
        {"elec_bell.flac", "Bell"},
        {"perc_bell2.flac", "Bell"},
        {"elec_blip2.flac", "Synth"},
        {"ambi_choir.flac", "Vocals"},
        {"vinyl_scratch.flac", "FX"},
        {"misc_cineboom.flac", "FX"},
        // The sample pack's drum loops teach Drums; its other loops are the catch-all's.
        {"loop_amen.flac", "Drums"},
        {"loop_breakbeat.flac", "Drums"},
        {"loop_drone_g_97.flac", "none"},
        {"vinyl_hiss.flac", "none"},
        {"pearl22 kick", "Kick"},
        {"sabian rock hat cl", "Hi-Hat"},
        {"zildjian a10 spla", "Cymbal"},
        {"side stick", "Percussion"},
        // Nothing, or more than one label.
        {"Zap 1", ""},
        {"Sample: beats_01-39.flac", ""},
        {"17", ""},
        {"Bell", ""},
        {"Kick Snare", ""},
        {"Tom Crash", ""},
        {"loop_tabla.flac", "Drums"},
    };
    for (const auto& [name, label] : rows)
        EXPECT_EQ (table.labelFor (name), juce::String (label)) << name;
    EXPECT_EQ (table.labelForKit ("belofilms_GuitarStrums"), "Guitar");
    // Two sources of the same recordings must share a group, or a kit held back for evaluation
    // could reach the training through its other packaging. A source without a group line, as on
    // the next line, is its own group.
    EXPECT_EQ (table.groupFor ("avldrums Black_Pearl_4_LV2"), "GMRockKit");
    EXPECT_EQ (table.groupFor ("Millo_MultiLayered2"), "Millo_MultiLayered2");
    EXPECT_EQ (table.getPrograms().at (42).label, "Strings");
    EXPECT_EQ (table.getDrumNotes().at (39), "Clap");
    // The Synthesis ToolKit's instruments, with a preset where the class has them.
    std::map<juce::String, InstrumentLabelTable::StkInstrument> stk;
    // The key is class, preset and lowest note, since one class may stand for several instruments
    // on different notes; a preset of -1 means that none was given. Looking up a key that isn't
    // there inserts an empty instrument, so a missing row shows up below as a wrong label instead
    // of a crash.
    for (const auto& instrument : table.getStkInstruments())
        stk[instrument.className + ":" + juce::String (instrument.preset) + ":" + juce::String (instrument.lowestNote)] =
            instrument;
    EXPECT_EQ (stk["Bowed:-1:43"].label, "Strings");
    EXPECT_EQ (stk["Bowed:-1:43"].highestNote, 88);
    EXPECT_EQ (stk["ModalBar:2:60"].label, "Percussion");
    EXPECT_EQ (stk["Drummer:-1:36"].label, "Kick");
    EXPECT_EQ (stk["Shakers:21:0"].label, "none");
}

TEST (InstrumentLabelTableTest, everyLabelIsAnInstrumentTagAndBadLinesAreRefused)
{
    juce::StringPairArray instrumentTags;
    ASSERT_TRUE (readInstrumentTags (svtest::tagTableFile(), instrumentTags).wasOk());
    const auto table = loadTable();
    auto labels = table.getLabels();
    EXPECT_TRUE (labels.contains (InstrumentLabelTable::catchAll));
    // The catch-all has no tag in the tree, so it is taken out before the comparison. Equal counts
    // here, together with the loop that finds each label among the tags, show that neither side
    // has an entry the other lacks.
    labels.removeString (InstrumentLabelTable::catchAll);
    // The whole instrument branch, Drums (which loops with drums teach) among them.
    EXPECT_EQ (labels.size(), instrumentTags.size());
    for (const auto& label : labels)
        EXPECT_TRUE (instrumentTags.containsKey (label)) << label;
    EXPECT_EQ (table.getDrumLabels(),
               (juce::StringArray{"Kick", "Snare", "Clap", "Hi-Hat", "Cymbal", "Tom", "Percussion", "Drums"}));
    // One evaluation group per family at most, each naming material the table has.
    EXPECT_TRUE (table.getEvaluationGroups().contains ("GMRockKit"));
    EXPECT_GE (table.getEvaluationGroups().size(), 10);

    const std::pair<const char*, const char*> bad[] = {
        {"Kick\tkick(\n", "label table line 1: bad pattern"},
        {"# comment\n\nKick kick\n", "label table line 3: expected a label, a tab and a pattern"},
        {"program\t0\tPiano\n", "label table line 1: expected numbers, a label and a note range"},
        {"program\t0-300\tPiano\t40-80\n", "label table line 1: numbers are N or N-M, from 0 to 127"},
        {"drum-note\t40-30\tSnare\n", "label table line 1: numbers are N or N-M, from 0 to 127"},
        {"group\tA Kit\n", "label table line 1: expected a source and a group"},
        {"evaluation\n", "label table line 1: expected a group"},
        {"stk\tBowed\tStrings\n", "label table line 1: expected a class, a label and a note range"},
        {"stk\tModalBar:x\tBell\t40-80\n", "label table line 1: a preset is a number after the class and a colon"},
    };
    for (const auto& [text, message] : bad)
    {
        InstrumentLabelTable broken;
        // Compares just the start of the message, which leaves room for further detail after it.
        EXPECT_TRUE (broken.parse (text).getErrorMessage().startsWith (message)) << text;
    }
}

TEST (OneShotCollectionTest, brokenKitsEmptyInstrumentsAndMissingFilesAreSkippedWithALine)
{
    svtest::TemporaryFolder folder;
    InstrumentLabelTable table;
    // The group line puts anything from the source "Pack" into the group of the kit. The last part
    // of this test relies on it.
    ASSERT_TRUE (table.parse ("Kick\tkick\nSnare\tsnare\nTom\ttom\ngroup\tPack\tTest Kit\n").wasOk());
    const auto kit = folder.getChildFile ("Kit");
    kit.createDirectory();
    kit.getChildFile ("kick.wav").replaceWithText ("x");
    // Four instruments, four outcomes. Kick is collected. Snare has no layer and Tom Hi names a
    // file that isn't there, so each gets a report line. Zap matches no pattern and leaves no line
    // at all, although its file is missing too: an instrument without a label is passed over
    // silently. The kick's file holds a single letter, which shows that collecting a kit doesn't
    // decode its sounds.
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
    // The kit that doesn't parse must not be listed as a source, since it contributed nothing.
    ASSERT_EQ (collection.sources.size(), 1u);
    EXPECT_EQ (collection.sources[0].licence, "CC0");

    // A second source with a copy of the kit's kick: the copy is left out, and when the second
    // source's group is an evaluation group, the original is. The pack counts as the kit's group.
    const auto copy = folder.getChildFile ("kick copy.wav");
    ASSERT_TRUE (kit.getChildFile ("kick.wav").copyFileTo (copy));
    for (const auto* evaluationGroup : {"Test Kit", "Other"})
    {
        InstrumentLabelTable withEvaluation;
        ASSERT_TRUE (withEvaluation.parse ("Kick\tkick\nevaluation\t" + juce::String (evaluationGroup) + "\n").wasOk());
        // Each round works on its own copy, so the collection itself keeps its one shot and three
        // report lines. The checks after the loop depend on that, down to the index of the report
        // line they read.
        auto withCopy = collection;
        withCopy.addLabelled (copy, "Other", "Kick", withEvaluation);
        ASSERT_EQ (withCopy.shots.size(), 2u);
        // With "Test Kit" held for evaluation the kit's own kick stays and the copy from "Other"
        // goes; with "Other" held it is the reverse. Order of arrival therefore doesn't decide
        // when one of the two is an evaluation sound. If the evaluation copy were the one dropped,
        // its twin would stay in the training material.
        withCopy.dropCopies (withEvaluation);
        ASSERT_EQ (withCopy.shots.size(), 1u);
        EXPECT_EQ (withCopy.shots[0].group, evaluationGroup);
        EXPECT_EQ (withCopy.report.strings.getLast(),
                   "left out 1 files of " + juce::String (juce::String (evaluationGroup) == "Other" ? "Test Kit" : "Other") +
                       ": copies of files met before");
    }
    collection.addLabelled (copy, "Pack", "Kick", table);
    EXPECT_EQ (collection.shots.back().group, "Test Kit");

    // The limits are two groups and one file. Kick now has two files, but both belong to the group
    // "Test Kit", so it fails on groups although it has files enough. Dropping a label takes its
    // shots with it, which leaves the collection empty, and the returned list of remaining labels
    // is empty as well.
    EXPECT_EQ (collection.dropThinLabels ({"Kick", "Snare"}, 2, 1), juce::StringArray());
    EXPECT_TRUE (collection.shots.empty());
    EXPECT_EQ (collection.report[3], "dropped label Kick: 2 files from 1 groups (needs 1 files from 2 groups)");

    juce::StringArray files;
    juce::StringPairArray versions;
    EXPECT_EQ (listPackageFiles ("sv-no-such-package", files, versions).getErrorMessage(),
               "package sv-no-such-package is not installed (run scripts/install-deps)");
    // Licences from the copyright files, in their field or, in older files, in words.
    EXPECT_EQ (readCopyrightLicence ("sonic-pi-samples"), "MIT");
    EXPECT_EQ (readCopyrightLicence ("freepats"), "GPL-2+");
    EXPECT_EQ (readCopyrightLicence ("espeak-ng-data"), "GPL-3+");
}

// A bank whose every render was refused (as when timidity played another bank's sounds) stops
// the tool with the bank's name and the first reason; a bank that lost one program goes on.
TEST (OneShotCollectionTest, aSourceThatYieldedNoSoundIsAnErrorNamingItAndWhy)
{
    OneShotCollection collection;
    collection.sources.push_back ({"freepats", "freepats", "GPL-2+"});
    collection.sources.push_back ({"csound GM bank", "csound-soundfont", "LGPL-2.1+"});
    collection.shots.push_back ({juce::File ("/cache/freepats/0/60-90.wav"), "freepats 000 Acoustic Grand Piano", "g", "Piano"});
    collection.shots.push_back ({juce::File ("/cache/banks/1/60-90.wav"), "csound GM bank 001", "g", "Piano"});
    collection.report.add ("skipped csound GM bank 000: timidity failed: no such patch");
    // Program 000 of the csound bank was refused, but program 001 gave a shot, so the bank counts
    // as having yielded sound. Shots and report lines carry the source's name followed by a
    // program number, not the bare name.
    EXPECT_TRUE (collection.requireSoundOfEverySource().wasOk());

    // Takes away the csound bank's only shot. The freepats shot stays, so the error has to name
    // the bank that is empty and not merely notice that sounds are missing.
    collection.shots.pop_back();
    collection.report.add ("skipped csound GM bank 001: timidity played a sound from outside csound GM bank (Init soundfonts 'X.sf2')");
    EXPECT_EQ (collection.requireSoundOfEverySource().getErrorMessage(),
               "csound GM bank (package csound-soundfont) yielded no sound: skipped csound GM bank 000: timidity failed: "
               "no such patch");
    // With no report line to quote, the error still names the source and its package and falls
    // back to a general reason.
    collection.report.clear();
    EXPECT_EQ (collection.requireSoundOfEverySource().getErrorMessage(),
               "csound GM bank (package csound-soundfont) yielded no sound: nothing was found to play or render");
}

TEST (OneShotCollectionTest, largeGroupsAreThinnedEvenlyAndVariationsFillEachLabelOutsideTheEvaluation)
{
    InstrumentLabelTable table;
    ASSERT_TRUE (table.parse ("Kick\tkick\nevaluation\tHeld\n").wasOk());
    OneShotCollection collection;
    for (int i = 0; i < 10; ++i)
        collection.addLabelled (juce::File ("/kits/big/" + juce::String (i) + ".wav"), "Big", "Kick", table);
    // The first two files of the small group are kicks and the third is a tom, so Tom has one
    // sound in all. That is the case that runs into the upper limit on variations further down.
    for (int i = 0; i < 3; ++i)
        collection.addLabelled (juce::File ("/kits/small/" + juce::String (i) + ".wav"), "Small", i < 2 ? "Kick" : "Tom",
                                table);
    collection.addLabelled (juce::File ("/kits/held/0.wav"), "Held", "Kick", table);

    collection.limitGroups (4);
    juce::StringArray kept;
    for (const auto& shot : collection.shots)
        if (shot.group == "Big")
            kept.add (shot.file.getFileNameWithoutExtension());
    // Four of ten are taken at even steps of 10 / 4 = 2.5, rounded down: 0, 2.5, 5 and 7.5 give
    // files 0, 2, 5 and 7. Taking the first four instead would favour whatever sorts first in a
    // kit. The small group of three and the held group of one are under the limit, so 4 + 3 + 1 =
    // 8 shots remain.
    EXPECT_EQ (kept, (juce::StringArray{"0", "2", "5", "7"}));
    ASSERT_EQ (collection.shots.size(), 8u);

    // Kick has 6 sounds outside the evaluation group: each gets ceil (20 / 6) - 1 = 3 variations;
    // Tom's single sound is held at the most, 5; the evaluation group's sound gets none.
    collection.addVariations (table, 20, 1, 5);
    std::map<juce::String, int> variations;
    // An original has variation 0 and its variations count up from 1, so the originals stay out of
    // these sums. Big has 4 kicks with 3 variations each, which is 12, and Small has 2 kicks,
    // which is 6. Tom would need 20 - 1 = 19 and is held at 5.
    for (const auto& shot : collection.shots)
        if (shot.variation > 0)
            ++variations[shot.group + "/" + shot.label];
    EXPECT_EQ (variations["Big/Kick"], 12);
    EXPECT_EQ (variations["Small/Kick"], 6);
    EXPECT_EQ (variations["Small/Tom"], 5);
    // Asks with count because operator[] would create the entry it is looking for.
    EXPECT_EQ (variations.count ("Held/Kick"), 0u);
    EXPECT_EQ (collection.shots.back().describe(), "/kits/small/2.wav~5");
}

// The third run starts afresh with other threads: the same inputs make the same model whatever
// --threads is.
TEST (InstrumentModelToolTest, runsOnReducedMaterialWriteIdenticalFilesWhateverTheThreadsReuseTheCacheAndSkipBadSamples)
{
    svtest::TemporaryFolder folder;
    juce::StringArray written[3];
    std::string outputs[3];
    for (int run = 0; run < 3; ++run)
    {
        const auto out = folder.getChildFile ("model" + juce::String (run));
        // The first two runs share a work folder, so the second finds the first one's feature
        // cache. The third gets an empty folder and 7 threads instead of 2, so it has to compute
        // everything again. The output folder is a new one each time, so no run can pass on files
        // left by another.
        const auto work = folder.getChildFile (run < 2 ? "work" : "fresh work");
        std::ostringstream output, errors;
        const auto exitCode = InstrumentModelTool::run (
            {"--out", out.getFullPathName(), "--work", work.getFullPathName(), "--material", "hydrogen,samples,synth",
             "--kits", "TR808EmulationKit,Audiophob", "--samples", "12", "--synth-scale", "0.05", "--per-label", "8",
             "--min-kits", "1", "--min-files", "1", "--threads", run < 2 ? "2" : "7"},
            output, errors);
        ASSERT_EQ (exitCode, 0) << errors.str() << output.str();
        // Drops the lines that may differ between equal runs: the times taken, how much came from
        // the cache, and the line about the written model, since each run writes to another
        // folder. What is left has to match word for word.
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (juce::String (output.str())))
            if (! line.startsWith ("time: ") && ! line.startsWith ("feature cache: ") && ! line.startsWith ("model written"))
                lines.add (line);
        outputs[run] = lines.joinIntoString ("\n").toStdString();
        for (const auto* name : {"model.pb", "model.meta.json", "tags.xml", "provenance.txt"})
        {
            ASSERT_TRUE (out.getChildFile (name).existsAsFile()) << name;
            written[run].add (hashOf (out.getChildFile (name)));
        }
        // The second run takes every sound's features from the first run's cache.
        const auto cacheLine = juce::String (output.str()).fromFirstOccurrenceOf ("feature cache: ", false, false)
                                   .upToFirstOccurrenceOf ("\n", false, false);
        // The line reads as a count, " of " and a total. getIntValue stops at the first character
        // that isn't a digit, so any words after the total do no harm. The total is checked to be
        // above zero because otherwise 0 of 0 would pass as full reuse.
        const auto reused = cacheLine.upToFirstOccurrenceOf (" of ", false, false).getIntValue();
        const auto total = cacheLine.fromFirstOccurrenceOf (" of ", false, false).getIntValue();
        EXPECT_GT (total, 0);
        EXPECT_EQ (reused, run == 1 ? total : 0) << cacheLine;
    }
    // Equality with the second run shows that cached features give the same model as fresh ones.
    // Equality with the third shows that the number of threads has no influence, for instance
    // through the order in which results are summed.
    EXPECT_EQ (written[0], written[1]);
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_EQ (written[0], written[2]);
    EXPECT_EQ (outputs[0], outputs[2]);
    // Audiophob names a snare that no decoder reads: one line, not a failed run.
    EXPECT_NE (outputs[0].find ("garage-city-snare-snappy.wav: no audio format reads this file"), std::string::npos);

    // The catch-all was trained on, but the shipped network has no output for it.
    const auto meta = juce::JSON::parse (folder.getChildFile ("model0/model.meta.json"));
    EXPECT_NE (outputs[0].find ("label none: "), std::string::npos);
    EXPECT_FALSE (meta["labels"].getArray()->contains ("NONE"));
    EXPECT_EQ ((int) meta["numOutputs"], meta["labels"].getArray()->size());
    DNN model (folder.getChildFile ("model0/model.pb"));
    EXPECT_EQ (model.getLabels().size(), meta["labels"].getArray()->size());

    // A kit that is named but found nowhere stops the tool, saying so.
    std::ostringstream output, errors;
    EXPECT_EQ (InstrumentModelTool::run ({"--out", folder.getChildFile ("none").getFullPathName(), "--work",
                                          folder.getChildFile ("work").getFullPathName(), "--material", "hydrogen",
                                          "--kits", "TR808EmulationKit,NoSuchKit"},
                                         output, errors),
               1);
    EXPECT_NE (errors.str().find ("the kit NoSuchKit that --kits names is in no installed Hydrogen package"), std::string::npos)
        << errors.str();
    // Exit code 2 is for arguments that can't be accepted: here --out is missing, and on the next
    // line "drums" is not a known material. Code 1 above is for a run whose arguments were well
    // formed but which could not be carried out.
    EXPECT_EQ (InstrumentModelTool::run ({"--kits", "x"}, output, errors), 2);
    EXPECT_EQ (InstrumentModelTool::run ({"--out", "x", "--material", "hydrogen,drums"}, output, errors), 2);
}

TEST (ShippedInstrumentModelTest, loadsWithNormalisedLabelsTaggedInputsAndEveryOneShotTranslates)
{
    ASSERT_TRUE (shippedModel.existsAsFile()) << "built by the target sv_instrument_model_files";
    DNN model (shippedModel);
    FeatureTranslator translator (&model);
    translator.populate();
    // The network's input layer and the translator have to agree on the number of values. A model
    // trained on another set of features would differ here, before any sound is classified.
    EXPECT_EQ (model.getNumInputs(), translator.getExpectedInputs());
    // Every label of the table but the catch-all, which the network keeps to itself.
    juce::StringArray expected;
    for (const auto& label : loadTable().getLabels())
        if (label != InstrumentLabelTable::catchAll)
            expected.add (InstrumentTagChoice::normalise (label));
    // The network's outputs need not be in the table's order, so both lists are sorted before they
    // are compared.
    auto labels = model.getLabels();
    expected.sort (false);
    labels.sort (false);
    EXPECT_EQ (labels, expected);

    InstrumentTagChoice::LabelTags labelTags;
    ASSERT_TRUE (InstrumentTagChoice::readLabelTags (shippedModel.getSiblingFile ("tags.xml"), model.getLabels(), labelTags)
                     .wasOk());
    for (const auto& label : model.getLabels())
    {
        // Normalising a label that is already normalised must leave it as it is. Lookups compare
        // normalised spellings, so a label stored in another form would never be found.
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
        // The file info holds plain pointers to the rendered bytes and buffer, so sound has to
        // stay alive until analyse has returned.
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
        // The expected values are tag names such as "Hi-Hat", spelled as in the tag tree, because
        // tagNamesFor translates tag ids into names. They are not the normalised labels of the
        // network.
        const auto names = shipped.tagNamesFor (*tagger, evaluationKit.getChildFile (file));
        EXPECT_TRUE (names.contains (label)) << file << ": " << names.joinIntoString (", ");
    }
}

namespace
{
// Measured when the model was made (the build's report and this test's output), less a margin.
// The grouped cross-validation of the build's report (folds by source, never a source on both
// sides, calibrated on those same held-out outputs):
constexpr double heldOutDrumFloor = 0.57;              // measured 0.587
// A floor is the least a figure may be and a ceiling the most. All of these numbers belong to one
// particular model, so a model built from other material or settings needs them measured again,
// with a margin of similar size.
constexpr double heldOutTonalToDrumCeiling = 0.04;     // measured 0.030
constexpr double heldOutTonalPrecisionFloor = 0.56;    // measured 0.582 with 0.426 tagged
constexpr double heldOutTonalTaggedFloor = 0.40;
constexpr double heldOutLoopDrumsFloor = 0.92;         // measured 0.950
constexpr double heldOutLoopTonalToDrumCeiling = 0.05; // measured 0.018
// The shipped model on the evaluation groups it was never trained on:
constexpr double evaluationDrumFloor = 0.87;               // measured 0.904
// With 360 tonal sounds this allows 7 stray drum tags (0.0194) and fails at 8 (0.0222).
constexpr double evaluationTonalToDrumCeiling = 0.02;      // measured 0 of 360
constexpr double evaluationTonalPrecisionFloor = 0.74;     // measured 0.758 (122 of 161)
// 161 of 360 sounds were tagged, which is 0.447; the floor corresponds to 144. It is needed beside
// the precision floor, because a model that tags hardly anything could reach a high precision with
// ease.
constexpr double evaluationTonalTaggedFloor = 0.40;        // measured 0.447
constexpr double evaluationLoopDrumsFloor = 0.90;          // measured 0.935
// There are so few of these loops that the ceiling is set by counting: one of 19 (0.053) still
// passes, two (0.105) fail.
constexpr double evaluationLoopTonalToDrumCeiling = 0.055; // measured 0 of 19: one would be 0.053

/** The instrument model's figures on the evaluation groups, classified as the core classifies:
    decoded, analysed, translated, run through the network and chosen from by the tag rule. */
struct EvaluationFigures
{
    // tonalRight is a part of tonalTagged, not of all tonal sounds, so precision is the one
    // divided by the other. tonalWithDrumTag looks at all the tags of a sound, so a sound can be
    // right by its first tag and still be counted there.
    int drums = 0, drumsRight = 0, tonal = 0, tonalTagged = 0, tonalRight = 0, tonalWithDrumTag = 0;
    int drumLoops = 0, drumLoopsWithDrums = 0, tonalLoops = 0, tonalLoopsWithDrumTag = 0;
    // Holds loops that were tagged wrongly and tonal sounds with a drum tag. A drum hit that was
    // missed, or a tonal sound with another tonal tag first, is counted but not listed.
    juce::StringArray wrong;
};

EvaluationFigures classifyEvaluationSounds (const juce::File& folder)
{
    EvaluationFigures figures;
    DNN model (shippedModel);
    FeatureTranslator translator (&model);
    translator.populate();
    InstrumentTagChoice::LabelTags labelTags;
    EXPECT_TRUE (InstrumentTagChoice::readLabelTags (shippedModel.getSiblingFile ("tags.xml"), model.getLabels(), labelTags)
                     .wasOk());
    // The tag rule answers with tag ids, while the expected labels are words. This turns the map
    // around so that both can be compared as normalised labels.
    std::map<juce::Uuid, juce::String> tagLabels;
    for (const auto& [label, tag] : labelTags)
        tagLabels[tag] = label;
    juce::StringArray drums;
    for (const auto& label : loadTable().getDrumLabels())
        drums.add (InstrumentTagChoice::normalise (label));
    const auto loopDrums = InstrumentTagChoice::normalise (InstrumentLabelTable::loopDrums);

    AudioFileDecoder decoder;
    SvAnalysis::FeatureExtractor extractor;
    // Trimming removes the final line break, which would otherwise give an empty last line and
    // with it a sound without a name.
    for (const auto& line : juce::StringArray::fromLines (folder.getChildFile ("sounds.tsv").loadFileAsString().trim()))
    {
        // Field 0 is the file, relative to the folder, field 1 the label and field 3 the kind of
        // sound. Anything but "loop" in the last is treated as a one-shot.
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        juce::StringArray parts;
        // A loop's label can name several instruments, so it is split into parts. For a one-shot
        // only the first part is compared.
        for (const auto& part : labelParts (fields[1]))
            parts.add (InstrumentTagChoice::normalise (part));
        const bool loop = fields[3] == "loop";
        DecodedAudioFile decoded;
        SvAnalysis::FeatureMap features;
        std::vector<float> values;
        EXPECT_TRUE (decoder.decode (folder.getChildFile (fields[0]), decoded).wasOk()) << fields[0];
        EXPECT_TRUE (extractor.analyse (decoded.getInfo(), features, false).wasOk()) << fields[0];
        translator.getModelFeatures (features, values);
        const auto choice = InstrumentTagChoice::choose (model.process (values, true), labelTags, {});
        juce::StringArray tagged;
        for (const auto& tag : choice.tags)
            tagged.add (tagLabels[tag]);
        // True when any of the chosen tags is a drum label, not just the first. The list of drum
        // labels includes Drums itself, so a tonal sound tagged Drums counts as well.
        bool drumTag = false;
        for (const auto& label : tagged)
            drumTag = drumTag || drums.contains (label);
        // The dash stands for no tag. It equals no label, which is how an untagged drum hit comes
        // to count as wrong without a case of its own.
        const auto first = tagged.isEmpty() ? juce::String ("-") : tagged[0];
        if (loop)
        {
            // Whether a loop has drums is read from its label. Each loop then raises exactly one
            // of the two totals, and these are the divisors of the loop figures.
            const bool withDrums = parts.contains (loopDrums);
            (withDrums ? figures.drumLoops : figures.tonalLoops)++;
            // A loop with drums needs the tag Drums among its tags, in any place: bass and Drums
            // together is right, while Kick alone is not. A loop without drums is wrong as soon as
            // it has any drum tag, Kick included.
            figures.drumLoopsWithDrums += withDrums && tagged.contains (loopDrums) ? 1 : 0;
            figures.tonalLoopsWithDrumTag += ! withDrums && drumTag ? 1 : 0;
            if (withDrums != tagged.contains (loopDrums) || (! withDrums && drumTag))
                figures.wrong.add (fields[0] + " (" + fields[1] + "): " + tagged.joinIntoString ("+"));
            // Leaves loops out of the one-shot counts below, which judge a sound by its first tag.
            continue;
        }
        if (drums.contains (parts[0]))
        {
            ++figures.drums;
            figures.drumsRight += first == parts[0] ? 1 : 0;
            continue;
        }
        ++figures.tonal;
        figures.tonalTagged += tagged.isEmpty() ? 0 : 1;
        figures.tonalRight += first == parts[0] ? 1 : 0;
        figures.tonalWithDrumTag += drumTag ? 1 : 0;
        if (drumTag)
            figures.wrong.add (fields[0] + " (" + fields[1] + "): " + tagged.joinIntoString ("+"));
    }
    return figures;
}

double reportedFigure (const juce::String& report, const juce::String& name)
{
    // The colon is part of the match, so a name that is merely the beginning of a longer one
    // doesn't pick up the wrong line. The number is read from the start of the rest, and any text
    // after it is ignored.
    for (const auto& line : juce::StringArray::fromLines (report))
        if (line.startsWith (name + ": "))
            return line.fromFirstOccurrenceOf (": ", false, false).getDoubleValue();
    ADD_FAILURE() << "the report has no " << name;
    // Comparisons with NaN are false, so a missing line fails the caller's check whether it tests
    // a floor or a ceiling. Returning 0 would have satisfied the ceilings.
    return std::numeric_limits<double>::quiet_NaN();
}
} // namespace

// The model's figures gate it at the levels measured when it was made less a small margin: the
// grouped cross-validation of the build's report, and the shipped model itself on the evaluation
// groups, classified here as the core classifies. For one-shots: drum labels right (a drum hit
// without a tag counts as wrong), the tonal sounds' first tag right among those tagged and the
// share tagged, the tonal sounds given a drum tag; for loops: those with drums tagged Drums, and
// those without drums given a drum tag.
TEST (ShippedInstrumentModelTest, heldOutAndEvaluationFiguresStayAtTheirMeasuredLevels)
{
    const juce::File work (SV_INSTRUMENT_MODEL_WORK);
    const auto report = work.getChildFile ("report.txt").loadFileAsString();
    ASSERT_TRUE (report.isNotEmpty()) << "the target sv_instrument_model_files writes " << work.getFullPathName();
    EXPECT_GE (reportedFigure (report, "held-out drum labels right"), heldOutDrumFloor);
    EXPECT_LE (reportedFigure (report, "held-out tonal sounds given a drum tag"), heldOutTonalToDrumCeiling);
    EXPECT_GE (reportedFigure (report, "held-out tonal first-tag precision"), heldOutTonalPrecisionFloor);
    EXPECT_GE (reportedFigure (report, "held-out tonal share tagged"), heldOutTonalTaggedFloor);
    EXPECT_GE (reportedFigure (report, "held-out loops with drums tagged drums"), heldOutLoopDrumsFloor);
    EXPECT_LE (reportedFigure (report, "held-out loops without drums given a drum tag"), heldOutLoopTonalToDrumCeiling);

    const auto figures = classifyEvaluationSounds (work.getChildFile ("evaluation"));
    // These minimums keep the divisions below away from zero. They also stop a nearly empty
    // evaluation folder from passing on a handful of lucky sounds.
    ASSERT_GT (figures.drums, 50);
    ASSERT_GT (figures.tonal, 50);
    ASSERT_GT (figures.drumLoops, 30);
    ASSERT_GT (figures.tonalLoops, 10);
    const double drumsRight = (double) figures.drumsRight / figures.drums;
    const double tonalTagged = (double) figures.tonalTagged / figures.tonal;
    // With nothing tagged this gives 0 / 1 = 0, which fails the floor instead of dividing by zero.
    const double tonalPrecision = (double) figures.tonalRight / juce::jmax (1, figures.tonalTagged);
    const double tonalToDrum = (double) figures.tonalWithDrumTag / figures.tonal;
    const double loopDrums = (double) figures.drumLoopsWithDrums / figures.drumLoops;
    const double loopTonalToDrum = (double) figures.tonalLoopsWithDrumTag / figures.tonalLoops;
    // Printed on success too, because these are the figures to read off when the evaluation
    // constants above are set for a new model.
    std::cout << "evaluation groups: drum labels right " << drumsRight << " (" << figures.drums
              << " sounds); tonal first-tag precision " << tonalPrecision << " with " << tonalTagged << " tagged, "
              << tonalToDrum << " given a drum tag (" << figures.tonal << " sounds); loops with drums tagged Drums "
              << loopDrums << " (" << figures.drumLoops << "), loops without drums given a drum tag " << loopTonalToDrum
              << " (" << figures.tonalLoops << ")" << std::endl;
    const auto misses = figures.wrong.joinIntoString ("\n");
    EXPECT_GE (drumsRight, evaluationDrumFloor);
    EXPECT_GE (tonalPrecision, evaluationTonalPrecisionFloor);
    EXPECT_GE (tonalTagged, evaluationTonalTaggedFloor);
    EXPECT_LE (tonalToDrum, evaluationTonalToDrumCeiling) << misses;
    EXPECT_GE (loopDrums, evaluationLoopDrumsFloor) << misses;
    EXPECT_LE (loopTonalToDrum, evaluationLoopTonalToDrumCeiling) << misses;
}

TEST (ShippedInstrumentModelTest, svAnalyseInstrumentPrintsTheTaggersChoice)
{
    svtest::TemporaryFolder folder;
    const auto unreadable = folder.getChildFile ("broken.wav");
    unreadable.replaceWithText ("RIFF but not really a wave file");
    const auto kick = evaluationKit.getChildFile ("Kick-Soft.wav");
    const auto hat = evaluationKit.getChildFile ("HatOpen-Med.wav");

    juce::ChildProcess process;
    // The program runs without DISPLAY, so the test shows that it works where there is no screen.
    // Only standard output is captured; error text would otherwise mix with the lines that are
    // counted.
    ASSERT_TRUE (process.start (juce::StringArray{"env", "-u", "DISPLAY", SV_ANALYSE_PATH, "instrument", "--model",
                                                  shippedModel.getFullPathName(), kick.getFullPathName(),
                                                  hat.getFullPathName(), unreadable.getFullPathName()},
                                juce::ChildProcess::wantStdOut));
    // Reading to the end comes before waiting. A child that fills the pipe while nobody reads it
    // would block, and the wait would run into its time limit.
    const auto lines = juce::StringArray::fromLines (process.readAllProcessOutput().trimEnd());
    process.waitForProcessToFinish (60000);
    // One unreadable file makes the exit code 1, but the two good files before it still get their
    // lines. Output follows the order of the arguments, so the broken file is the third line.
    EXPECT_EQ (process.getExitCode(), 1u);
    ASSERT_EQ (lines.size(), 3) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[2].startsWith (unreadable.getFullPathName() + "\terror: ")) << lines[2];

    ShippedTagger shipped;
    const auto tagger = shipped.make();
    for (int i = 0; i < 2; ++i)
    {
        // A line is the path followed by one field per tag, separated by tabs. Each field is a
        // label with something in brackets after it, which is cut off to leave the label.
        const auto fields = juce::StringArray::fromTokens (lines[i], "\t", "");
        const auto file = i == 0 ? kick : hat;
        EXPECT_EQ (fields[0], file.getFullPathName());
        juce::StringArray printed;
        for (int f = 1; f < fields.size(); ++f)
            printed.add (fields[f].upToFirstOccurrenceOf (" (", false, false));
        juce::StringArray tagged;
        // The tagger gives names from the tag tree and the program prints the network's labels, so
        // the names are normalised before the two are compared.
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
    // The line above sets the search path for the whole process, and it stays set for tests that
    // run later. It has to come before this lookup and before the analyser adds its taggers, since
    // both search for the assets.
    ASSERT_TRUE (Sv::getAsset ("classifiers/instruments", "model.pb").existsAsFile());
    svtest::TaggerWorld world;
    UcAnalyser analyser (world.archive, world.logger, world.temp.getChildFile ("tracker.txt"));
    DeepTaggerRules rules (world.tags, world.temp.getChildFile ("rules"));
    analyser.addTaggers (world.tags, world.settings(), rules);
    EXPECT_TRUE (world.coreLogLinesWith ("Error initialising analyser").isEmpty());
    EXPECT_EQ (analyser.getNumTaggers(), 5) << "four taggers and the instrument classifier";

    // The sound is copied into the test world's own tree because the item is made from a file
    // there, and the installed kit is left untouched.
    const auto file = world.tree.getBase().getChildFile ("Snare-Hard.wav");
    ASSERT_TRUE (evaluationKit.getChildFile ("Snare-Hard.wav").copyFileTo (file));
    AudioFileDecoder decoder;
    DecodedAudioFile decoded;
    ASSERT_TRUE (decoder.decode (file, decoded).wasOk());
    const auto item = world.itemFor (file);
    CloudItemArchive working{svtest::AnalysisWorld::sha256Of (file), 2, {}, {}, {}};
    // The decoded bytes are moved into the call, so decoded must not be used for its audio data
    // afterwards. The hash in the working record is taken from the file itself, before this call.
    const auto result = analyser.analyzeTagsAndAttributes (item, file.getFullPathName(), working,
                                                           CloudItemFlags (CloudItemFlags::bit (CloudItemFlags::ANALYSE_AI)),
                                                           std::move (decoded.wavBytes), "WAV file");
    ASSERT_EQ (result.kind, AnalysisJobResult::Kind::completed);
    // A default juce::Uuid is a fresh random id, not a null one. If the tag table had no row named
    // Snare, the count below would be 0 and the test would fail as it should.
    juce::Uuid snare;
    for (const auto& row : svtest::readTagTable())
        if (row.name == "Snare")
            snare = row.id;
    EXPECT_EQ (result.archive.tags.count (snare), 1u);
}
