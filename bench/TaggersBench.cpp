// The taggers of the analysis chain: the rule tagger with the built-in rule files (µs per
// item over 10,000 items), the index scan of 10,000 new files with and without the quick
// tagger (the difference is its cost per created item), and the chain's own cost for a 10 s
// stereo file with the three analysers answering at once (WAV reading, records, attribute
// mapping, rule and tag look-ups).
#include "AnalyseProcess/RecordingLogger.h"
#include "Databases/ArchiveDatabase.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Settings/SvOptions.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "UserContent/Analysis/BPMDeepTagger.h"
#include "UserContent/Analysis/FeatureDeepTagger.h"
#include "UserContent/Analysis/InstrumentDeepTagger.h"
#include "UserContent/Analysis/KeyDeepTagger.h"
#include "UserContent/Analysis/UcAnalyser.h"
#include "UserContent/AutoTaggerLocal.h"
#include "UserContent/Rules/DeepTaggerRules.h"
#include "UserContent/UcIndexing.h"
#include "UserContent/UserContentQueue.h"

#include "BenchIndexing.h"
#include "PrivateBenchmarkHome.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int fileCount = 10000;
juce::File benchHome;

const char* const nameParts[] = {"Kick_hard", "Snare_tight", "HiHat_open", "Bass_Am_", "Pad in C.", "Vox_chop",
                                 "Guitar_riff", "FX_riser", "Drum_Loop_120bpm", "Texture"};
const char* const extensions[] = {".wav", ".aif", ".mid", ".fxp", ".nksf", ".flac", ".rx2", ".txt"};

/** The built-in tag table, as the cloud's tag document gives it. */
void loadTagTable (svsdk::TagManager& tags)
{
    // Maps tag names to ids, because the table names a parent by its name. A parent has to come in
    // an earlier row than its children; one not seen yet puts the tag under the root.
    std::map<juce::String, juce::Uuid> ids;
    auto lines = juce::StringArray::fromLines (
        juce::File (SV_SOURCE_DIR "/CoreApp/Resources/TaggingRules/tag_uuids.csv").loadFileAsString());
    lines.removeEmptyStrings();
    for (int i = 1; i < lines.size(); ++i)
    {
        // The quote character keeps a comma inside quotes from splitting a field.
        const auto fields = juce::StringArray::fromTokens (lines[i], ",", "\"");
        ids[fields[0]] = juce::Uuid (fields[2]);
        const auto parent = ids.count (fields[1]) > 0 ? ids[fields[1]] : CommonTag::rootTagId;
        tags.addTagToMemoryCache ({juce::Uuid (fields[2]), parent, fields[0], juce::Colours::grey, true}, false);
    }
}

/** A library of 10,000 files in 100 folders, scanned once per world, with the tag tree. */
struct TaggingWorld
{
    explicit TaggingWorld (bool withQuickTagger, const juce::String& folderName)
        : tree (benchHome.getChildFile (folderName)), library (benchHome.getChildFile (folderName + ".db"))
    {
        loadTagTable (tags);
        if (withQuickTagger)
            library.indexing->addQuickTagger (new AutoTaggerLocal (tags, Sv::getAppOptions(), *library.database));
        // The files are made only if the folder does not exist, so later worlds with the same name
        // reuse them. File 1234 becomes "Folder 12/Pad in C.1234.fxp": 1234 % 10 = 4 picks the
        // name and 123 % 8 = 3 the extension. The extension changes every ten files, so each name
        // meets each extension within 80 files. The files are empty.
        if (! tree.isDirectory())
            for (int i = 0; i < fileCount; ++i)
                tree.getChildFile ("Folder " + juce::String (i / 100))
                    .getChildFile (juce::String (nameParts[i % 10]) + juce::String (i) + extensions[(i / 10) % 8])
                    .create();
    }

    void scan() { library.indexing->startScan ({tree, juce::Uuid::null(), user_content::forceScan}); }

    // Lists the files on disk, not the records in the database, and asks the database for the id
    // of each path. The list therefore also holds files of every extension, whatever the scan did
    // with them.
    std::vector<CloudItem> files() const
    {
        std::vector<CloudItem> items;
        for (const auto& file : tree.findChildFiles (juce::File::findFiles, true))
            items.emplace_back (library.database.get(),
                                library.database->localFileToUUID (file.getFullPathName(), nullptr));
        return items;
    }

    juce::File tree;
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    // After the tags: the quick tagger the indexer owns refers to them.
    BenchIndexing library;
};

void BM_RuleTaggerPerItem (benchmark::State& state)
{
    TaggingWorld world (false, "rules");
    world.scan();
    const auto items = world.files();
    DeepTaggerRules rules (world.tags, benchHome.getChildFile ("no user rules"));
    InstrumentDeepTagger tagger (rules.tagRules);
    size_t tagged = 0;
    for (auto _ : state)
        for (const auto& item : items)
        {
            // A new archive for each item, so that its tag count covers this item only. Building
            // it is part of the measured cost.
            CloudItemArchive archive;
            (void) tagger.analyse (item, {}, archive, {});
            tagged += archive.tags.size();
        }
    state.counters["items"] = (double) items.size();
    state.counters["rules"] = (double) rules.tagRules.getRules().size();
    // The two flags multiply by the iterations, divide by the time and invert, which gives seconds
    // per item. A pass of 0.2 s over 10,000 items gives 0.00002, that is 20 µs.
    state.counters["us_per_item"] = benchmark::Counter ((double) items.size(), benchmark::Counter::kIsIterationInvariantRate |
                                                                              benchmark::Counter::kInvert);
    // The sum runs over all iterations, so it is divided by both the items and the iterations.
    state.counters["tags_per_item"] = (double) tagged / (double) items.size() / (double) state.iterations();
}
BENCHMARK (BM_RuleTaggerPerItem)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

void BM_IndexScan (benchmark::State& state)
{
    const bool withQuickTagger = state.range (0) != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Created with the clock stopped, so making the files and loading the tags are not
        // measured. The two variants have separate folders and databases.
        auto world = std::make_unique<TaggingWorld> (withQuickTagger, withQuickTagger ? "tagged" : "plain");
        state.ResumeTiming();
        world->scan();
        state.PauseTiming();
        state.counters["files_added"] = (double) world->library.perf.filesAdded.load();
        // The world has to go before the database files are deleted, as it holds the database
        // open. Without the deletion the next iteration would find its files already known and
        // would not measure new ones. The file tree itself is kept.
        world.reset();
        for (auto* name : {"tagged.db", "plain.db"})
            benchHome.getChildFile (name).deleteFile();
        state.ResumeTiming();
    }
    // Divides by all files in the tree, not by files_added, so both variants share the same base
    // and their difference is the quick tagger's cost per file in the tree.
    state.counters["us_per_file"] =
        benchmark::Counter ((double) fileCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (BM_IndexScan)->ArgName ("quick_tagger")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

/** Analyses that answer at once, so that only the chain's own work is timed. */
struct InstantTempo final : BPMDeepTagger::TempoAnalysis
{
    void setLogging (SvAnalysis::AnalysisReporter*, bool) override {}
    juce::Result openAudioFile (const SvAnalysis::DeepTaggerFileInfo& file) override
    {
        // Kept because getAudioFileProperties() has to report the format of the file that was
        // opened last; the other answers do not depend on the file.
        format = file.format;
        return juce::Result::ok();
    }
    BPMDeepTagger::AudioFileProperties getAudioFileProperties() const override { return {{}, format}; }
    void setSimpleConfig (int) override {}
    void setTempoOptions (const BPMDeepTagger::TempoOptions&) override {}
    juce::Result doTempoAnalysis (bool, int) override { return juce::Result::ok(); }
    bool checkAnalysis() override { return true; }
    BPMDeepTagger::GrooveInfo getResult() const override { return {true, 1.0f, 120.0f, 2.0f, 54, 0, 3}; }
    juce::String format;
};

// Returns the same key for any file and never looks at the audio.
struct InstantKey final : KeyDeepTagger::KeyAnalysis
{
    void setLogging (SvAnalysis::AnalysisReporter*, bool) override {}
    juce::Result analyseFile (const SvAnalysis::DeepTaggerFileInfo&, bool) override { return juce::Result::ok(); }
    SvAnalysis::KeyInfo getKeyInfo() const override { return {9, true, 2, 0.5f, 440.0f}; }
};

juce::MemoryBlock tenSecondStereoWav()
{
    juce::MemoryBlock bytes;
    // 441,000 samples at 44.1 kHz are 10 s.
    juce::AudioBuffer<float> buffer (2, 441000);
    // A sine of 0.01 radians per sample, about 70 Hz, on the first channel and twice that on the
    // second. The peak of 0.3 stays clear of clipping.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.3f * std::sin (0.01f * (float) i * (float) (c + 1)));
    juce::WavAudioFormat wav;
    // The writer takes over the stream, which writes into bytes without owning it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    // Destroying the writer completes the WAV header and lets the stream trim the block to the
    // written length, so it has to happen before bytes is returned.
    writer.reset();
    return bytes;
}

void BM_ChainOwnCostFor10sStereo (benchmark::State& state)
{
    TaggingWorld world (false, "chain");
    // Added after the world has built its tree, since an existing folder would stop the other
    // files from being made, and before the scan, so that this file gets a record as well.
    world.tree.getChildFile ("Drum_Loop_Am_120bpm.wav").create();
    world.scan();
    const CloudItem item (world.library.database.get(),
                          world.library.database->localFileToUUID (
                              world.tree.getChildFile ("Drum_Loop_Am_120bpm.wav").getFullPathName(), nullptr));
    DeepTaggerRules rules (world.tags, benchHome.getChildFile ("no user rules"));
    ArchiveDatabase archive (benchHome.getChildFile ("archive.db"));
    UcAnalyser analyser (archive, world.library.logger, benchHome.getChildFile ("tracker"));
    SvAnalysis::FeatureMap features;
    // Fills each feature id except the last with a made-up value, so id 3 gets 1.5.
    for (int id = 0; id < SvAnalysis::numFeatureTypes - 1; ++id)
        features[SvAnalysis::featureId (id)] = id * 0.5;
    // The taggers are given as factories that refer to rules, world and features. These are
    // declared before the analyser and so outlive it; keep that order.
    analyser.installTagger ([&rules] { return std::make_unique<InstrumentDeepTagger> (rules.tagRules); });
    analyser.installTagger ([&world, &rules]
                            { return std::make_unique<KeyDeepTagger> (world.tags, rules.keyRules, std::make_unique<InstantKey>()); });
    analyser.installTagger ([] { return std::make_unique<BPMDeepTagger> (std::make_unique<InstantTempo>()); });
    analyser.installTagger (
        [&features]
        {
            return std::make_unique<FeatureDeepTagger> (
                [&features] (const SvAnalysis::DeepTaggerFileInfo&, SvAnalysis::FeatureMap& out)
                {
                    out = features;
                    return juce::Result::ok();
                });
        });
    const auto wav = tenSecondStereoWav();
    // Widened to 64 bits before the shift, because shifting a 32-bit value by 32 is undefined.
    const auto flags = CloudItemFlags (juce::uint64{0xf43} << 32);
    const auto path = item.getFileName();
    size_t attributes = 0;
    for (auto _ : state)
    {
        CloudItemArchive record;
        // The call takes the bytes by move, so each pass needs its own copy. Copying about 1.7 MB
        // is therefore part of the measured time.
        auto copy = wav;
        const auto result = analyser.analyzeTagsAndAttributes (item, "/x/" + path, record, flags, std::move (copy),
                                                               "WAV file");
        // Only the last pass is reported; the input is the same each time.
        attributes = result.archive.attributes.size();
    }
    state.counters["attributes"] = (double) attributes;
}
BENCHMARK (BM_ChainOwnCostFor10sStereo)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-taggers-bench", benchHome);
}
