/*
 * Turns a folder of audio files into tempo reports, one step and one block of text per file. The
 * fixture set-up collects and sorts the files, and createSteps then wraps each in a step that
 * borrows the suite's line sink and detector factory, so the suite must outlive its steps. A poll
 * decodes the whole file into one buffer, describes it in a DeepTaggerFileInfo and hands that to
 * the report methods in turn. Each report that uses a RhythmAnalyser builds its own, so the
 * settings of one cannot leak into another. Once the file is decoded the step succeeds, whatever
 * tempo comes out.
 */
#include "RhythmAnalysisCheckSuite.h"

#include "Reporting/AnalysisReporter.h"
#include "Rhythm/RhythmAnalyser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <iostream>
#include <limits>
#include <new>

namespace
{
using SvAnalysis::RhythmAnalyser;

constexpr int blockFrames = 1024;
// Caps the printed list of fits; the scan from 40 to 240 BPM could otherwise give up to 201 lines.
constexpr int maxFitLines = 12;

// Rounds a fraction to a whole percentage and leaves the sign to the caller: 0.873 gives "87".
juce::String percent (float value)
{
    return juce::String (juce::roundToInt (value * 100.0f));
}

/** The analyser's lines, indented under the file's header. */
class ConsoleReporter final : public SvAnalysis::AnalysisReporter
{
public:
    // The sink is held by reference, so it must outlive the reporter; the reports below pass the
    // step's own reference to the suite's sink.
    explicit ConsoleReporter (const RhythmAnalysisCheckSuite::LineSink& out) : sink (out) {}
    void debug (const juce::String& text) override { sink ("    " + text); }
    void warn (const juce::String& text) override { sink ("    WARN " + text); }
    void reportWarning (const juce::String&, const char*, int) override { sink ("    ERROR (SvError)"); }

private:
    const RhythmAnalysisCheckSuite::LineSink& sink;
};

// A tempo that the analyser kept when asked for it, with the correlation it reached and its count
// of hits off the grid.
struct Fit
{
    int bpm;
    float fit;
    int offGrid;
};

// A result that is not a loop reads "one-shot" in place of a tempo but still shows fit, groove and
// swing. A loop at 120 BPM with a correlation of 0.873 begins "120.0 BPM, fit 87%".
juce::String describeChoice (const RhythmAnalyser::GrooveInfo& result)
{
    return (result.isLoop ? juce::String (result.bpm, 1) + " BPM" : juce::String ("one-shot")) + ", fit " +
           percent (result.correlation) + "%, groove " + RhythmAnalyser::getGrooveName (result.grooveType) +
           ", swing " + juce::String (result.swing);
}

// Does all its work in a single poll. The sink and the factory are references into the suite,
// while the file is a copy, so a later change to the suite's file list does not affect the step.
class AnalyseFileStep final : public TestStep
{
public:
    AnalyseFileStep (juce::File f, const RhythmAnalysisCheckSuite::LineSink& out,
                     const SvAnalysis::TempoDetectorFactory& factory)
        : file (std::move (f)), sink (out), detectorFactory (factory)
    {
    }

    juce::String name() const override { return file.getFileName(); }
    void start() override {}

    Status poll (int, int) override
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> buffer;
        // The null check comes first, so decode is never given a missing reader when no registered
        // format can open the file.
        if (reader == nullptr || ! decode (*reader, buffer))
        {
            failureReason = "can't read " + file.getFullPathName();
            return failed;
        }

        // The analyser gets an empty byte block and the decoded samples. The info holds plain
        // pointers to these two locals, so it is valid only until this poll returns, and the
        // reports must finish before then.
        const juce::MemoryBlock noBytes;
        SvAnalysis::DeepTaggerFileInfo info;
        info.fileData = &noBytes;
        info.buffer = &buffer;
        info.path = file.getFullPathName();
        info.format = reader->getFormatName();
        info.sampleRate = reader->sampleRate;
        info.metadata = reader->metadataValues;

        sink ("");
        sink ("=== " + file.getFileName());
        reportChosen (info);
        reportDetectorEstimate (buffer, info.sampleRate);
        reportIgnoringLoopLength (info);
        printBestFittingTempos (info);
        return succeeded;
    }

private:
    /** The whole file in one buffer; false for a length a buffer cannot hold (0 frames pass),
        or a buffer that cannot be allocated, rather than letting either end the process. */
    static bool decode (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer)
    {
        // Checked before the cast below, which would otherwise cut a 64-bit length down to a wrong
        // int. A length of exactly 2,147,483,647 frames still passes this test.
        if (reader.lengthInSamples < 0 || reader.lengthInSamples > std::numeric_limits<int>::max())
            return false;
        try
        {
            const auto length = (int) reader.lengthInSamples;
            buffer.setSize ((int) reader.numChannels, length);
            return reader.read (&buffer, 0, length, 0, true, true);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    // Runs the analyser with its simple configuration and no requested tempo (0), with logging on,
    // so its own lines appear between the file's header and the CHOSEN line.
    void reportChosen (const SvAnalysis::DeepTaggerFileInfo& info) const
    {
        // Declared before the analyser that is given its address, so it is destroyed after it.
        ConsoleReporter console (sink);
        RhythmAnalyser analyser (detectorFactory);
        analyser.setSimpleConfig (0);
        analyser.setLogging (&console, true);
        [[maybe_unused]] const auto opened = analyser.openAudioFile (info);
        [[maybe_unused]] const auto analysed = analyser.doTempoAnalysis (false, 0);

        // The lengths are read only if the analysis completed, and print as 0.00 otherwise. The
        // hits line also needs at least one onset, because front and back are undefined on an
        // empty vector.
        const bool completed = analyser.checkAnalysis();
        sink ("  file length " + juce::String (completed ? analyser.duration : 0.0f, 2) + " s, non-silent length " +
              juce::String (completed ? analyser.nonSilentLength : 0.0f, 2) + " s");
        if (completed && ! analyser.onsetTimes.empty())
            sink ("  " + juce::String ((juce::int64) analyser.onsetTimes.size()) + " hits, first at " +
                  juce::String (analyser.onsetTimes.front(), 3) + " s, last at " +
                  juce::String (analyser.onsetTimes.back(), 3) + " s");
        sink ("  CHOSEN: " + describeChoice (analyser.result) + ", hits off the grid " +
              juce::String (analyser.result.offGridOnsets));
    }

    /** The detector, driven directly as the analyser would: blocks of 1,024 frames, the last
        zero-padded. It gives no bar length or downbeat, so its line ends after the estimate. */
    void reportDetectorEstimate (const juce::AudioBuffer<float>& buffer, double sampleRate) const
    {
        const int channels = buffer.getNumChannels();
        // An empty factory and a factory that returns null end the same way: one line says so, and
        // the remaining reports still run.
        auto detector = detectorFactory != nullptr
                            ? detectorFactory (juce::roundToInt (sampleRate), channels, 1, 30.0f)
                            : nullptr;
        if (detector == nullptr)
        {
            sink ("  aubio: could not create an instance");
            return;
        }
        detector->setBeatMusicOption (true);
        // At least one channel is allocated even if the file has none; the copy loop below still
        // uses the file's own count.
        juce::AudioBuffer<float> block (juce::jmax (1, channels), blockFrames);
        for (int start = 0; start < buffer.getNumSamples(); start += blockFrames)
        {
            // Clearing first is what pads the last block. With 2,500 frames the blocks start at 0,
            // 1,024 and 2,048; the last copies 452 frames, and without the clear the other 572
            // would be left over from the block before.
            block.clear();
            const auto frames = juce::jmin (blockFrames, buffer.getNumSamples() - start);
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, buffer, c, start, frames);
            detector->preAnalysis (block.getArrayOfReadPointers(), blockFrames);
        }
        // Must come after the last block and before the results are read. A file of 0 frames skips
        // the loop and arrives here directly.
        detector->finishPreAnalysis (true);
        std::vector<juce::int64> onsets;
        [[maybe_unused]] const auto listed = detector->getPreAnalysisResult (onsets);
        sink ("  aubio: tempo estimate " + juce::String (detector->getInitialBpmEstimate(), 1) + " BPM");
    }

    // Sets the options one by one instead of using the simple configuration. With bars off, a
    // difference between this line and CHOSEN points to the bar-length rule or to another option
    // that differs.
    void reportIgnoringLoopLength (const SvAnalysis::DeepTaggerFileInfo& info) const
    {
        ConsoleReporter console (sink);
        RhythmAnalyser analyser (detectorFactory);
        RhythmAnalyser::TempoOptions options;
        options.min = 0.0f;
        options.max = 0.0f;
        options.whole = true;
        options.bars = false;
        options.names = true;
        options.folders = false;
        analyser.setTempoOptions (options);
        analyser.setLogging (&console, false);
        [[maybe_unused]] const auto opened = analyser.openAudioFile (info);
        [[maybe_unused]] const auto analysed = analyser.doTempoAnalysis (false, 0);
        sink ("  IGNORING LOOP LENGTH: " + describeChoice (analyser.result));
    }

    // Opens the file once and then repeats the analysis on the same analyser, asking for one whole
    // tempo at a time.
    void printBestFittingTempos (const SvAnalysis::DeepTaggerFileInfo& info) const
    {
        RhythmAnalyser analyser (detectorFactory);
        analyser.setSimpleConfig (0);
        analyser.setLogging (&SvAnalysis::AnalysisReporter::silent(), false);
        [[maybe_unused]] const auto opened = analyser.openAudioFile (info);

        std::vector<Fit> fits;
        for (int bpm = 40; bpm <= 240; ++bpm)
        {
            [[maybe_unused]] const auto analysed = analyser.doTempoAnalysis (false, bpm);
            // The analyser may settle on a tempo other than the one asked for, and such a result
            // would be listed under the wrong number. Asked for 100, a result of 99.6 rounds to
            // 100 and is kept, while 50.0 is dropped.
            if (analyser.result.isLoop && juce::roundToInt (analyser.result.bpm) == bpm)
                fits.push_back ({bpm, analyser.result.correlation, analyser.result.offGridOnsets});
        }
        // Best fit first. The sort is not stable, so tempos with equal fit may come out in either
        // order.
        std::sort (fits.begin(), fits.end(), [] (const Fit& a, const Fit& b) { return a.fit > b.fit; });

        sink ("  best fits to the hits, 40-240 BPM:");
        for (size_t i = 0; i < fits.size() && i < (size_t) maxFitLines; ++i)
            sink ("    " + juce::String (fits[i].bpm).paddedLeft (' ', 3) + " BPM  fit " + percent (fits[i].fit) +
                  "%, off the grid " + juce::String (fits[i].offGrid));
    }

    const juce::File file;
    const RhythmAnalysisCheckSuite::LineSink& sink;
    const SvAnalysis::TempoDetectorFactory& detectorFactory;
};
} // namespace

RhythmAnalysisCheckSuite::RhythmAnalysisCheckSuite()
    : RhythmAnalysisCheckSuite ([] (const juce::String& line) { std::cout << line << std::endl; },
                                SvAnalysis::makePlatformTempoDetectorFactory())
{
}

RhythmAnalysisCheckSuite::RhythmAnalysisCheckSuite (LineSink lineSink, SvAnalysis::TempoDetectorFactory factory)
    : sink (std::move (lineSink)), detectorFactory (std::move (factory))
{
}

// Leaves the list empty when the variable is unset or does not name a folder, and the suite then
// has no steps.
void RhythmAnalysisCheckSuite::setUpFixture()
{
    files.clear();
    const auto path = juce::SystemStats::getEnvironmentVariable (folderVariable, {});
    if (path.isEmpty())
        return;
    // A relative path is taken from the working directory; getChildFile returns an absolute path
    // as it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (! folder.isDirectory())
        return;
    files = folder.findChildFiles (juce::File::findFiles, false, "*.wav;*.aif;*.aiff;*.flac",
                                   juce::File::FollowSymlinks::yes);
    // The order in which a file system lists a folder is not fixed, so sorting keeps reports from
    // separate runs comparable.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });
}

// Reads the list that setUpFixture filled, so it must be called after it.
TestSuite::Steps RhythmAnalysisCheckSuite::createSteps()
{
    Steps steps;
    for (const auto& file : files)
        steps.push_back (std::make_unique<AnalyseFileStep> (file, sink, detectorFactory));
    return steps;
}
