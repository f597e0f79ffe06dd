// Writes rendered material as audio files, for checks that run the analysers as programs do:
//   sv-analyse-eval render FOLDER [--count N] [--seed N]
// Drum loops, chord progressions and one-shots of 4 to 12 seconds, alternately WAV and FLAC, at
// 44.1 and 48 kHz, mono and stereo; the same files for the same count and seed.
#include "KeySignals.h"
#include "TestSignalGenerator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace SvAnalysisTest;

namespace
{
// Seeds a generator of its own from seed and index, so file 7 holds the same sound whether 8 files
// or 300 are asked for. While index stays below 1000003, two different pairs of seed and index
// never share a generator seed. The draws happen in statement order, so a draw added or moved
// changes what follows it for that index.
juce::AudioBuffer<float> renderBuffer (int index, juce::int64 seed, double rate, int channels)
{
    juce::Random random (seed * 1000003 + index);
    const double seconds = 4.0 + 8.0 * random.nextDouble();
    switch (index % 4)
    {
    case 0:
    case 1:
    {
        constexpr DrumStyle styles[] = {DrumStyle::fourOnTheFloor, DrumStyle::backbeat, DrumStyle::breakbeat,
                                        DrumStyle::swungSixteenths, DrumStyle::halfTime, DrumStyle::eighthTriplets};
        LoopSpec spec;
        spec.bpm = 70.0 + 100.0 * random.nextDouble();
        // The arithmetic takes a bar as four beats, 240 / bpm seconds: 8 seconds at 120 bpm give 4
        // bars. Rounding to whole bars means the loop's length can differ from seconds.
        spec.bars = juce::jmax (1, (int) std::lround (seconds * spec.bpm / 240.0));
        spec.sampleRate = rate;
        spec.numChannels = channels;
        spec.swing = index % 8 == 1 ? 0.5 : 0.0;
        spec.seed = seed + index;
        return renderDrumLoop (styles[(index / 2) % 6], spec)->buffer;
    }
    case 2:
    {
        ChordProgressionSpec spec;
        spec.rootPitchClass = random.nextInt (12);
        spec.minor = random.nextBool();
        spec.progression = random.nextInt (3);
        spec.timbre = (KeyTimbre) random.nextInt (4);
        spec.withBass = random.nextBool();
        spec.seconds = seconds;
        spec.sampleRate = rate;
        spec.numChannels = channels;
        spec.seed = (int) (seed + index);
        return renderChordProgression (spec);
    }
    default:
        return renderOneShot ((OneShotKind) random.nextInt (6), seconds / 4.0, rate, channels, "one-shot",
                              seed + index)
            ->buffer;
    }
}

bool writeFile (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer, double rate)
{
    // JUCE's file stream appends to a file that exists, so without the deletion a second run would
    // write after the old data.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer takes the stream over only when it was created. Releasing before the null check
    // would leak the stream on failure; not releasing at all would delete it twice.
    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

int runRender (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: sv-analyse-eval render FOLDER [--count N] [--seed N]\n");
        return 2;
    }
    int count = 300;
    juce::int64 seed = 62;
    // Options are read as name and value pairs: an unknown name is skipped with its value, and a
    // last word without a partner is ignored. Text that is no number reads as 0, and a count of 0
    // writes no files but still succeeds.
    for (int i = 3; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--count") == 0)
            count = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--seed") == 0)
            seed = std::atoll (argv[i + 1]);
    }
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]);
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    for (int i = 0; i < count; ++i)
    {
        // Rate, channels and format follow the index alone, on different periods, so they mix:
        // file 7 is mono FLAC at 44.1 kHz, file 9 stereo FLAC at 48 kHz.
        const double rate = i % 3 == 0 ? 48000.0 : 44100.0;
        const int channels = 1 + (i / 3) % 2;
        const bool asFlac = i % 2 == 1;
        const auto file = folder.getChildFile ("material" + juce::String (i).paddedLeft ('0', 4) +
                                               (asFlac ? ".flac" : ".wav"));
        if (! writeFile (file, asFlac ? static_cast<juce::AudioFormat&> (flac) : wav,
                         renderBuffer (i, seed, rate, channels), rate))
        {
            std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    std::printf ("%d files in %s\n", count, folder.getFullPathName().toRawUTF8());
    return 0;
}
