/*
 * Runs the built tool as a child process on generated audio in temporary folders, and checks its
 * exit status, its output lines and the files it leaves behind. One test also runs the
 * application's own taggers in this process and expects the printed answers to match theirs. The
 * helpers start the tool, split its output into lines and a line into fields, where field 0 is the
 * file's path and the answers begin at field 1.
 */
#include "AudioFileDecoder.h"
#include "Databases/Items/CloudItem.h"
#include "Search/BulkTaggerRules.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "UserContent/Analysis/BPMDeepTagger.h"
#include "UserContent/Analysis/KeyDeepTagger.h"
#include "Features/FeatureSerialisation.h"
#include "Key/PitchAnalyser.h"
#include "KeySignals.h"
#include "Rhythm/RhythmAnalyser.h"
#include "SvTestHelpers.h"
#include "TestSignalGenerator.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
// What one run of the tool left behind; an exit code of -1 means that it could not be started.
struct Run
{
    int exitCode;
    juce::String output;
    juce::StringArray lines;
};

// Runs the tool to its end. With withErrors the error stream is mixed into the output, so tests
// that count or compare answer lines mostly switch it off.
Run runTool (const juce::StringArray& arguments, bool withErrors = true)
{
    juce::ChildProcess process;
    // env removes DISPLAY from the child's environment, so the tool has to work without an X
    // display.
    juce::StringArray command{"env", "-u", "DISPLAY", SV_ANALYSE_PATH};
    command.addArray (arguments);
    const int streams = juce::ChildProcess::wantStdOut | (withErrors ? juce::ChildProcess::wantStdErr : 0);
    if (! process.start (command, streams))
        return {-1, "not started", {}};
    // Reading comes before waiting: a child that fills the pipe would otherwise block and never
    // exit.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return {(int) process.getExitCode(), output, juce::StringArray::fromLines (output.trimEnd())};
}

// Writes a stereo 16-bit file with a sine in each channel, the second at twice the frequency of
// the first. At 44.1 kHz, steps of 0.05 and 0.1 radians per sample give about 351 and 702 Hz. The
// function returns void because ASSERT_NE can only be used in such functions.
void writeAudio (juce::AudioFormat& format, const juce::File& file, int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.3f * (float) std::sin (0.05 * i * (c + 1)));
    // An output stream on an existing file appends to it, so an old file has to go first.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), 44100.0, 2, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

// No quote characters are given, so a quotation mark in a path does not join fields.
juce::StringArray fieldsOf (const juce::String& line)
{
    return juce::StringArray::fromTokens (line, "\t", "");
}

/** A 120 BPM drum loop, a C-major progression and an unreadable file, in that order. */
struct AcceptanceFiles
{
    // Declared first because the three paths below are built from it.
    svtest::TemporaryFolder folder;
    juce::File loop = folder.getChildFile ("drums.wav");
    juce::File chords = folder.getChildFile ("chords.wav");
    juce::File broken = folder.getChildFile ("broken.wav");

    AcceptanceFiles()
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = 120.0;
        spec.bars = 2;
        spec.name = "drums";
        const auto drums = SvAnalysisTest::renderDrumLoop (SvAnalysisTest::DrumStyle::backbeat, spec);
        loop.replaceWithData (drums->wavBytes.getData(), drums->wavBytes.getSize());

        SvAnalysisTest::ChordProgressionSpec key;
        key.withBass = true;
        const auto progression = SvAnalysisTest::wrapBuffer (SvAnalysisTest::renderChordProgression (key),
                                                             key.sampleRate, chords.getFullPathName());
        chords.replaceWithData (progression->wavBytes.getData(), progression->wavBytes.getSize());

        // The name and the first four bytes suggest a WAV file, so it is the decoder that has to
        // refuse it, not the file search.
        broken.replaceWithText ("RIFF but not really a wave file");
    }

    // The order fixes the line numbers that the tests use: 0 for the loop, 1 for the chords, 2 for
    // the broken file.
    juce::StringArray paths() const
    {
        return {loop.getFullPathName(), chords.getFullPathName(), broken.getFullPathName()};
    }
};
} // namespace

TEST (SvAnalyseToolTest, eachSubcommandPrintsOneLinePerFileInArgumentOrder)
{
    AcceptanceFiles files;
    const auto runOnAll = [&files] (const char* subcommand)
    {
        // Three threads for three files let the files finish in any order, which puts the ordering
        // of the lines to the test.
        juce::StringArray arguments{subcommand, "--threads", "3"};
        arguments.addArray (files.paths());
        return runTool (arguments, false);
    };

    const auto tempo = runOnAll ("tempo");
    // One unreadable file is enough for status 1, although the other two files still get their
    // answers.
    EXPECT_EQ (tempo.exitCode, 1) << tempo.output;
    ASSERT_EQ (tempo.lines.size(), 3) << tempo.output;
    // The path and five answers: bpm, loop or one-shot, groove, swing and density.
    EXPECT_EQ (fieldsOf (tempo.lines[0]).size(), 6) << tempo.lines[0];
    EXPECT_TRUE (tempo.lines[0].startsWith (files.loop.getFullPathName() + "\t120.00\tloop\t")) << tempo.lines[0];
    EXPECT_TRUE (tempo.lines[2].startsWith (files.broken.getFullPathName() + "\terror: ")) << tempo.lines[2];

    const auto key = runOnAll ("key");
    EXPECT_EQ (key.exitCode, 1) << key.output;
    ASSERT_EQ (key.lines.size(), 3) << key.output;
    // After the name come 1 for a conclusive key and 1 for major; the tuning follows as field 4.
    EXPECT_TRUE (key.lines[1].startsWith (files.chords.getFullPathName() + "\tC Major\t1\t1\t")) << key.lines[1];
    EXPECT_NEAR (fieldsOf (key.lines[1])[4].getDoubleValue(), 440.0, 2.0) << key.lines[1];
    EXPECT_TRUE (key.lines[2].startsWith (files.broken.getFullPathName() + "\terror: ")) << key.lines[2];

    const auto features = runOnAll ("features");
    EXPECT_EQ (features.exitCode, 1) << features.output;
    ASSERT_EQ (features.lines.size(), 3) << features.output;
    const auto loopFeatures = fieldsOf (features.lines[0]);
    EXPECT_EQ (loopFeatures[0], files.loop.getFullPathName());
    EXPECT_GT (loopFeatures.size(), 200);
    // Compares whole fields, so a longer feature name that merely ends the same way would not
    // count.
    EXPECT_TRUE (loopFeatures.contains (SvAnalysis::getNameOfFeature (SvAnalysis::FeatureType::numChannels) + "=2"))
        << features.lines[0];
    EXPECT_TRUE (features.lines[2].startsWith (files.broken.getFullPathName() + "\terror: ")) << features.lines[2];
    // Without --json no feature file may appear beside the audio.
    EXPECT_FALSE (files.folder.getChildFile ("drums.wav.features.json").exists());

    // Without the broken file every file succeeds.
    const auto good = runTool ({"tempo", files.loop.getFullPathName(), files.chords.getFullPathName()});
    EXPECT_EQ (good.exitCode, 0) << good.output;
}

// The answers are the core's: the tempo tagger's default analysis and the key tagger's audio
// analysis (tonal check on), run by the taggers themselves on the decoded files.
TEST (SvAnalyseToolTest, answersEqualTheTaggersOnTheSameFiles)
{
    AcceptanceFiles files;
    const auto tempo = runTool ({"tempo", files.loop.getFullPathName(), files.chords.getFullPathName()}, false);
    const auto key = runTool ({"key", files.loop.getFullPathName(), files.chords.getFullPathName()}, false);
    ASSERT_EQ (tempo.lines.size(), 2) << tempo.output;
    ASSERT_EQ (key.lines.size(), 2) << key.output;

    // The key tag tree the key tagger reports into: the note names and the two modes.
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags (api, juce::File(), nullptr);
    std::map<juce::Uuid, juce::String> keyTagNames;
    // This is a copy, so adding the two modes leaves the library's list of note names unchanged.
    auto keyTagNamesList = SvAnalysis::KeyInfo::noteNames;
    keyTagNamesList.addArray (juce::StringArray{"Major", "Minor"});
    for (const auto& name : keyTagNamesList)
    {
        // A default-constructed Uuid is random, so each name gets an id of its own. The map leads
        // from the ids that the tagger reports back to the names.
        const juce::Uuid id;
        tags.addTagToMemoryCache ({id, CommonTag::keyTagId, name, juce::Colours::grey, true}, false);
        keyTagNames[id] = name;
    }
    BulkTaggerRules noRules;
    BPMDeepTagger tempoTagger;
    KeyDeepTagger keyTagger (tags, noRules, KeyDeepTagger::makePitchAnalysis (false, {}));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The index selects both the file and its output line, so the order here has to match the
    // order of the arguments above.
    for (int i = 0; i < 2; ++i)
    {
        const auto file = i == 0 ? files.loop : files.chords;
        SCOPED_TRACE (file.getFileName());
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        // The record is filled by hand from a separate reader, so the comparison does not rest on
        // the tool's own decoder. Only the float buffer is supplied, not the WAV bytes.
        SvAnalysis::DeepTaggerFileInfo info;
        info.buffer = &buffer;
        info.path = file.getFullPathName();
        info.format = reader->getFormatName();
        info.sampleRate = reader->sampleRate;
        info.metadata = reader->metadataValues;

        CloudItemArchive tempoRecord;
        ASSERT_TRUE (tempoTagger.analyse ({}, CloudItemFlags::bit (CloudItemFlags::ANALYSE_BPM_WIDE), tempoRecord, info)
                         .wasOk());
        const bool isLoop = tempoRecord.tags.count (CommonTag::loopTag) > 0;
        // Exactly one of the two tags must be set; both or neither fails.
        EXPECT_NE (isLoop, tempoRecord.tags.count (CommonTag::oneShotTag) > 0);
        const auto tempoFields = fieldsOf (tempo.lines[i]);
        ASSERT_EQ (tempoFields.size(), 6) << tempo.lines[i];
        EXPECT_EQ (tempoFields[2], isLoop ? "loop" : "one-shot") << tempo.lines[i];
        if (isLoop)
        {
            EXPECT_EQ (tempoFields[1], juce::String ((double) tempoRecord.attributes["bpm"], 2));
            // Printed with two and three decimals: a value half-way between two is off by half a unit.
            EXPECT_NEAR (tempoFields[4].getDoubleValue(), (double) tempoRecord.attributes["audio_swing"], 0.005 + 1e-9);
            EXPECT_NEAR (tempoFields[5].getDoubleValue(), (double) tempoRecord.attributes["audio_rhythmicDensity"],
                         0.0005 + 1e-9);
        }

        CloudItemArchive keyRecord;
        ASSERT_TRUE (keyTagger.analyse ({}, CloudItemFlags::bit (CloudItemFlags::ANALYSE_PITCH_NOFILENAME), keyRecord,
                                        info)
                         .wasOk());
        juce::String note, mode;
        for (const auto& id : keyRecord.tags)
            (SvAnalysis::KeyInfo::noteNames.contains (keyTagNames[id]) ? note : mode) = keyTagNames[id];
        const auto keyFields = fieldsOf (key.lines[i]);
        ASSERT_EQ (keyFields.size(), 5) << key.lines[i];
        // No note tag corresponds to the "-" of an inconclusive key; otherwise the two names are
        // joined, as in "C Major".
        EXPECT_EQ (keyFields[1], note.isEmpty() ? juce::String ("-") : (note + " " + mode).trim()) << key.lines[i];
        // The printed mode is a number: 1 for major, 2 for minor, 0 when the tagger set no mode
        // tag.
        EXPECT_EQ (keyFields[3].getIntValue(), mode == "Major" ? 1 : mode == "Minor" ? 2 : 0) << key.lines[i];
    }
}

TEST (SvAnalyseToolTest, aFolderIsWalkedForAudioFilesOnly)
{
    svtest::TemporaryFolder folder;
    const auto kick = SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::kick, 0.5, 44100.0, 1, "kick");
    // Listed out of order on purpose for the sorting check, with one extension in capitals and one
    // file two folders deep.
    const juce::StringArray names{"b/kick.wav", "a.WAV", "b/c/kick.wav"};
    for (const auto& name : names)
    {
        folder.getChildFile (name).getParentDirectory().createDirectory();
        folder.getChildFile (name).replaceWithData (kick->wavBytes.getData(), kick->wavBytes.getSize());
    }
    folder.getChildFile ("b/notes.txt").replaceWithText ("not audio");

    const auto run = runTool ({"tempo", "--threads", "2", folder.getFolder().getFullPathName()});
    EXPECT_EQ (run.exitCode, 0) << run.output;
    // Three lines and status 0 show that notes.txt was passed over, since as an input it would
    // have added an error line.
    ASSERT_EQ (run.lines.size(), 3) << run.output;
    // A one-shot's answer consists of fixed values, so the whole line can be compared.
    EXPECT_EQ (run.lines[0], folder.getChildFile ("a.WAV").getFullPathName() + "\t0.00\tone-shot\tNone\t0.00\t0.000");
    EXPECT_TRUE (run.lines[1].startsWith (folder.getChildFile ("b/c/kick.wav").getFullPathName() + "\t"));
    // Sorting is by full path, so "b/c/kick.wav" comes before "b/kick.wav".
    EXPECT_TRUE (run.lines[2].startsWith (folder.getChildFile ("b/kick.wav").getFullPathName() + "\t"));
}

TEST (SvAnalyseToolTest, featuresWritesTheJsonFileForEachFormat)
{
    svtest::TemporaryFolder folder;
    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    juce::AiffAudioFormat aiff;
    juce::OggVorbisAudioFormat ogg;
    const std::pair<juce::AudioFormat*, const char*> cases[] = {
        {&wav, "a.wav"}, {&flac, "a.flac"}, {&aiff, "a.aiff"}, {&ogg, "a.ogg"}};
    for (const auto& [format, name] : cases)
    {
        const auto file = folder.getChildFile (name);
        // 22050 samples at 44.1 kHz last 0.5 seconds, the duration expected below.
        writeAudio (*format, file, 22050);
        const auto run = runTool ({"features", "--json", file.getFullPathName()});
        ASSERT_EQ (run.exitCode, 0) << name << run.output;

        SvAnalysis::FeatureMap features;
        // Takes the audio file's path, not that of the JSON file, just as the writing function
        // does.
        ASSERT_TRUE (SvAnalysis::readFeaturesFromJSON (file, features).wasOk()) << name;
        EXPECT_EQ ((int) features.at (SvAnalysis::FeatureType::numChannels), 2) << name;
        // The tolerance of one millisecond is about 44 samples at this rate.
        EXPECT_NEAR ((double) features.at (SvAnalysis::FeatureType::duration), 0.5, 1e-3) << name;
        EXPECT_EQ (features.count (SvAnalysis::featureId (107)), 1u) << name;
    }
}

TEST (SvAnalyseToolTest, badInputIsReportedWithoutAFile)
{
    svtest::TemporaryFolder folder;
    const auto rex = folder.getChildFile ("loop.rx2");
    rex.replaceWithText ("CAT not really a loop");
    const auto run = runTool ({"features", "--json", rex.getFullPathName()});
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.startsWith (rex.getFullPathName() + "\terror: ")) << run.output;
    // Decoding fails before the feature analysis starts, so --json has nothing to write.
    EXPECT_FALSE (folder.getChildFile ("loop.rx2.features.json").exists());

    // In order: no file, an unknown subcommand, zero threads, a missing thread count, two options
    // that belong to other subcommands, and no arguments at all. The REX file used here would give
    // status 1 if it were analysed, so status 2 shows that the command line was refused first.
    const juce::StringArray badCommandLines[] = {{"features"},
                                                 {"other", rex.getFullPathName()},
                                                 {"tempo", "--threads", "0", rex.getFullPathName()},
                                                 {"tempo", "--threads"},
                                                 {"key", "--json", rex.getFullPathName()},
                                                 {"features", "--trace", rex.getFullPathName()},
                                                 {}};
    for (const auto& arguments : badCommandLines)
        EXPECT_EQ (runTool (arguments).exitCode, 2) << arguments.joinIntoString (" ");

    // A path that does not exist is still passed on as a file, so it gets an error line and status
    // 1 rather than the usage text.
    const auto missing = runTool ({"features", folder.getChildFile ("missing.wav").getFullPathName()});
    EXPECT_EQ (missing.exitCode, 1);
    // The error stream is included in this output, so the comparison also shows that nothing was
    // written there.
    EXPECT_EQ (missing.output.trimEnd(),
               folder.getChildFile ("missing.wav").getFullPathName() + "\terror: no such file");
}

// --trace writes the analysers' own lines of each file, headed by its path, on the error stream;
// the answers on the output stay as they are.
TEST (SvAnalyseToolTest, traceWritesEachFilesAnalyserLinesBesideTheAnswers)
{
    AcceptanceFiles files;
    const auto plain = runTool ({"tempo", files.loop.getFullPathName()}, false);
    // Leaves out the error stream, so any trace line that strayed into the answers would make the
    // comparison below fail.
    const auto answersOnly = runTool ({"tempo", "--trace", files.loop.getFullPathName()}, false);
    EXPECT_EQ (answersOnly.exitCode, 0);
    EXPECT_EQ (answersOnly.lines, plain.lines) << answersOnly.output;

    const auto traced = runTool ({"tempo", "--trace", files.loop.getFullPathName()});
    EXPECT_TRUE (traced.lines.contains (files.loop.getFullPathName() + ":")) << traced.output;
    // The two leading spaces are added by the tool's reporter callback and set the analyser's
    // lines apart from the path that heads the block.
    EXPECT_TRUE (traced.output.contains ("  processing: " + files.loop.getFullPathName())) << traced.output;
    EXPECT_TRUE (traced.output.contains ("  Loop selected")) << traced.output;

    const auto key = runTool ({"key", "--trace", files.chords.getFullPathName()});
    EXPECT_TRUE (key.output.contains ("  Pre-analysis determined that sound is harmonic.")) << key.output;
}

// Over the analyser's length limit the tempo analysis gives its own failure for the file.
TEST (SvAnalyseToolTest, aSoundOverTheLengthLimitGetsTheAnalysersAnswer)
{
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("long.wav");
    // A low rate, one channel and 16 bits keep ten minutes of sound small: 601 x 8000 x 2 bytes is
    // about 9.6 MB.
    const double rate = 8000.0;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, 1, 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> second (1, (int) rate);
    second.clear();
    // Writes the same silent second 601 times, one second more than ten minutes, without holding
    // the whole sound in memory.
    for (int s = 0; s < 601; ++s)
        writer->writeFromAudioSampleBuffer (second, 0, second.getNumSamples());
    // Closes the file, so that its header carries the final length before the tool opens it.
    writer.reset();

    const auto run = runTool ({"tempo", file.getFullPathName()});
    EXPECT_EQ (run.exitCode, 1);
    // The 4,808,000 frames are far below the decoder's own limit, so the message has to come from
    // the tempo analyser.
    EXPECT_EQ (run.output.trimEnd(),
               file.getFullPathName() + "\terror: Sound duration above maximum loop length, skipping tempo analysis");
}
