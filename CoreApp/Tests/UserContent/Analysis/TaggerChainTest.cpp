/*
 * Runs the four taggers together with the real analysers, from generated sounds on disk to the
 * finished archive. ChainWorld writes a file, scans it into an item, and passes the item to the
 * analyser with a decoder that serves the file's own bytes. The tests cover what each kind of file
 * ends up with, how a refused sound ends, and whether analysers running in parallel agree with one
 * running alone. Taggers must be added to an analyser before it is used; the parallel analysers
 * share the rules, tag tree, archive database and logger.
 */
#include "UserContent/Analysis/UcAnalyser.h"

#include "TaggerTestSupport.h"
#include "KeySignals.h"
#include "TestSignalGenerator.h"
#include "UserContent/Rules/DeepTaggerRules.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using Kind = AnalysisJobResult::Kind;

/** The four taggers with the real analysers and the built-in rules over the built-in tag table. */
struct ChainWorld : svtest::TaggerWorld
{
    ChainWorld() { analyser.addTaggers (tags, settings(), rules); }

    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = tree[name];
        // EXPECT_ is needed in methods that return a value, since a failing ASSERT_ returns
        // without one.
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    AnalysisJobResult analyse (const juce::File& file)
    {
        const auto item = itemFor (file);
        // The taggers act on the item's flags, so a scan that left out any of the new-file bits
        // would skip part of the chain.
        EXPECT_EQ (item.getFlags().toUInt64() & CloudItemFlags::newUserContentFile, CloudItemFlags::newUserContentFile);
        juce::MemoryBlock bytes;
        EXPECT_TRUE (file.loadFileAsData (bytes));
        svtest::ScriptedDecoder decoder ({}, bytes);
        return analyser.analyseAndHash (item, decoder);
    }

    juce::StringArray tagNames (const CloudItemArchive& archive)
    {
        juce::StringArray names;
        // The set is ordered by id, so the names are sorted to give failure messages a steady
        // order.
        for (const auto& id : archive.tags)
            names.add (tags.getTagWithId (id).name);
        names.sort (false);
        return names;
    }

    // Nothing creates this file, so no user rules join the built-in ones. The rules are declared
    // before the analyser and so outlive it.
    DeepTaggerRules rules{tags, temp.getChildFile ("no user rules")};
    UcAnalyser analyser{archive, logger, temp.getChildFile ("tracker")};
};

int audioAttributes (const CloudItemArchive& archive)
{
    int count = 0;
    for (const auto& [name, value] : archive.attributes)
        count += name.startsWith ("audio_") ? 1 : 0;
    return count;
}
} // namespace

TEST (TaggerChainTest, newFilesGetTheirTagsTempoKeyAndAttributesFromTheRealAnalysers)
{
    ChainWorld world;
    ASSERT_EQ (world.analyser.getNumTaggers(), 4);

    SvAnalysisTest::LoopSpec loopSpec;
    loopSpec.bpm = 120.0;
    loopSpec.bars = 4;
    const auto clicks = SvAnalysisTest::renderClickTrack (loopSpec);
    const auto loop = world.write ("Click_Loop_120bpm.wav", clicks->wavBytes);

    SvAnalysisTest::ChordProgressionSpec chordSpec; // C major, I-IV-V-I, with bass
    chordSpec.withBass = true;
    const auto chordSound = SvAnalysisTest::wrapBuffer (SvAnalysisTest::renderChordProgression (chordSpec),
                                                        chordSpec.sampleRate, "chords.wav");
    const auto chords = world.write ("Chords.wav", chordSound->wavBytes);
    // The bytes are those of Chords.wav, so any difference in the key tags comes from the name
    // alone.
    const auto namedChords = world.write ("Chords_Am_.wav", chordSound->wavBytes); // the name wins over the audio
    const auto kick = world.write ("Kick_hard.wav", SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::kick,
                                                                                   0.5, 44100.0, 1, "kick")
                                                        ->wavBytes);
    // Four bytes are enough, because a MIDI file's tempo is read from its name.
    const auto midi = world.tree.text ("Bass_Loop_128BPM.mid", "MThd");

    const auto loopResult = world.analyse (loop);
    ASSERT_EQ (loopResult.kind, Kind::completed);
    EXPECT_TRUE (world.tagNames (loopResult.archive).contains ("Loop")) << world.tagNames (loopResult.archive).joinIntoString (",");
    // The tempo is measured from the audio, hence the tolerance. The result is const, so at() is
    // used; it throws if the attribute is missing.
    EXPECT_NEAR ((double) loopResult.archive.attributes.at ("bpm"), 120.0, 0.5);
    EXPECT_EQ (loopResult.archive.attributes.at ("format").toString(), "WAV file");
    EXPECT_EQ (audioAttributes (loopResult.archive), 20); // the extractor's 18, the tempo tagger's swing and density
    EXPECT_EQ (loopResult.archive.attributes.count ("audio_swing"), 1u);

    const auto chordResult = world.analyse (chords);
    ASSERT_EQ (chordResult.kind, Kind::completed);
    const auto chordTags = world.tagNames (chordResult.archive);
    EXPECT_TRUE (chordTags.contains ("C") && chordTags.contains ("Major")) << chordTags.joinIntoString (",");

    const auto namedResult = world.analyse (namedChords);
    ASSERT_EQ (namedResult.kind, Kind::completed);
    const auto namedTags = world.tagNames (namedResult.archive);
    EXPECT_TRUE (namedTags.contains ("A") && namedTags.contains ("Minor")) << namedTags.joinIntoString (",");
    EXPECT_FALSE (namedTags.contains ("C") || namedTags.contains ("Major")) << namedTags.joinIntoString (",");

    const auto kickResult = world.analyse (kick);
    ASSERT_EQ (kickResult.kind, Kind::completed);
    const auto kickTags = world.tagNames (kickResult.archive);
    EXPECT_TRUE (kickTags.contains ("One-shot") && kickTags.contains ("Kick")) << kickTags.joinIntoString (",");
    EXPECT_FALSE (kickTags.contains ("Loop"));
    // The tempo tagger adds swing and density for loops only, which leaves a one-shot with the
    // extractor's 18.
    EXPECT_EQ (audioAttributes (kickResult.archive), 18);
    EXPECT_EQ (kickResult.archive.attributes.count ("bpm"), 0u);

    const auto midiResult = world.analyse (midi);
    ASSERT_EQ (midiResult.kind, Kind::completed);
    EXPECT_EQ ((int) midiResult.archive.attributes.at ("bpm"), 128);
    EXPECT_EQ (audioAttributes (midiResult.archive), 0);
}

TEST (TaggerChainTest, aSoundTheAnalysersRefuseEndsAsAFileReadError)
{
    ChainWorld world;
    // A NaN in the audio: the analysers refuse it, and the chain stops at the first that runs on audio.
    juce::AudioBuffer<float> buffer (1, 44100);
    // A new AudioBuffer is not zeroed; clearing it makes the NaN the one bad sample.
    buffer.clear();
    buffer.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat wav;
        // 32 bits makes JUCE write floating point, which can hold a NaN where integer samples
        // cannot. The inner block ends the writer before the bytes are used: its destructor
        // completes the header and deletes the stream.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    const auto result = world.analyse (world.write ("Broken_kick.wav", bytes));
    EXPECT_EQ (result.kind, Kind::fileReadError) << world.logger.getLines().joinIntoString ("\n");
    EXPECT_TRUE (world.loggerLinesStartingWith ("debug: Analysis of ").size() == 1)
        << world.logger.getLines().joinIntoString ("\n");
}

// The pool runs one analyser per core at once, each with its own taggers over the shared rules
// and tag tree: eight at once must give what one gives alone.
TEST (TaggerChainTest, analysersOnEightThreadsAtOnceAgreeWithOneAlone)
{
    ChainWorld world;
    SvAnalysisTest::LoopSpec loopSpec;
    loopSpec.bars = 2;
    SvAnalysisTest::ChordProgressionSpec chordSpec;
    chordSpec.seconds = 4.0;
    const auto chords = SvAnalysisTest::wrapBuffer (SvAnalysisTest::renderChordProgression (chordSpec),
                                                    chordSpec.sampleRate, "chords.wav");
    const std::vector<juce::File> files{
        world.write ("Drum_Loop_120bpm.wav",
                     SvAnalysisTest::renderDrumLoop (SvAnalysisTest::DrumStyle::backbeat, loopSpec)->wavBytes),
        world.write ("Chords.wav", chords->wavBytes),
        world.write ("Bass_Am_.wav", chords->wavBytes),
        world.write ("Snare_tight.wav", SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::snare, 0.4,
                                                                       44100.0, 2, "snare")
                                            ->wavBytes)};
    // Scanning and loading finish before any thread starts, so the threads only read these two
    // vectors.
    std::vector<CloudItem> items;
    std::vector<juce::MemoryBlock> bytes (files.size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        items.push_back (world.itemFor (files[i]));
        ASSERT_TRUE (files[i].loadFileAsData (bytes[i]));
    }

    const auto analyseAll = [&] (UcAnalyser& analyser)
    {
        std::vector<CloudItemArchive> archives;
        for (size_t i = 0; i < items.size(); ++i)
        {
            svtest::ScriptedDecoder decoder ({}, bytes[i]);
            // Only the archive is kept, so a failed analysis shows up later as differing tags or
            // attributes.
            archives.push_back (analyser.analyseAndHash (items[i], decoder).archive);
        }
        return archives;
    };
    const auto alone = analyseAll (world.analyser);
    // Guards against a comparison of empty results: the lone run must really have recognised the
    // loop.
    ASSERT_TRUE (alone[0].tags.count (CommonTag::loopTag) > 0);

    constexpr int threadCount = 8;
    std::vector<std::unique_ptr<UcAnalyser>> analysers;
    for (int t = 0; t < threadCount; ++t)
    {
        // Each analyser gets a tracker path of its own, "tracker0" to "tracker7", apart from the
        // "tracker" of the world's analyser.
        analysers.push_back (std::make_unique<UcAnalyser> (world.archive, world.logger,
                                                           world.temp.getChildFile ("tracker" + juce::String (t))));
        analysers.back()->addTaggers (world.tags, world.settings(), world.rules);
    }
    // Sized in advance, so each thread writes to its own slot and needs no lock.
    std::vector<std::vector<CloudItemArchive>> together (threadCount);
    std::vector<std::thread> threads;
    // The index t is captured by value because the loop changes it while the threads start; the
    // rest is captured by reference and outlives the joins.
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&, t] { together[(size_t) t] = analyseAll (*analysers[(size_t) t]); });
    // All threads must be joined before their slots are read, and before the vector of threads is
    // destroyed, which would otherwise end the program.
    for (auto& thread : threads)
        thread.join();

    for (int t = 0; t < threadCount; ++t)
        for (size_t i = 0; i < items.size(); ++i)
        {
            EXPECT_EQ (together[(size_t) t][i].tags, alone[i].tags) << "thread " << t << ", " << files[i].getFileName();
            EXPECT_EQ (together[(size_t) t][i].attributes, alone[i].attributes)
                << "thread " << t << ", " << files[i].getFileName();
        }
}
