/*
 * Builds test loops sample by sample from sines, lays noise bursts over them and saves them to
 * disk. Each loop writer fills a vector of doubles, passes it through addClicks and then to
 * writeMono, which narrows it to float and hands it to writeWav16. Nothing is kept between calls,
 * and a failed write travels back through the chain as false.
 */
#include "SyntheticLoops.h"

#include <cmath>

namespace SyntheticLoops
{
namespace
{
// Half a second at 44,100 Hz, one beat at 120 BPM: 352,800 frames hold 16 bursts, the first at
// frame 0.
constexpr int clickSpacing = 22050;

double sine (double frequency, double t)
{
    return std::sin (juce::MathConstants<double>::twoPi * frequency * t);
}

/** Adds a decaying noise burst of the given length and level at every beat, drawing one number
    of a generator seeded with 42 per burst sample, in sample order. */
void addClicks (std::vector<double>& samples, int length, double level)
{
    juce::Random random (42);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        // Frame 22,051 gives k = 1. The fade is a straight line: with length 400, k = 200 halves
        // the level.
        const auto k = (int) (i % clickSpacing);
        if (k < length)
            samples[i] += (2.0 * random.nextDouble() - 1.0) * level * (1.0 - (double) k / length);
    }
}

bool writeMono (const juce::File& file, const std::vector<double>& samples, int channels = 1)
{
    juce::AudioBuffer<float> buffer (channels, (int) samples.size());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, (float) samples[(size_t) i]);
    return writeWav16 (file, buffer, sampleRate);
}
} // namespace

bool writeTriadLoop (const juce::File& file, double root)
{
    // Equal-tempered ratios for 4, 7 and 19 semitones above the root.
    constexpr double third = 1.2599210498948732, fifth = 1.4983070768766815, fifthUp = 2.996614153753363;
    std::vector<double> samples ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        const auto t = i / sampleRate;
        // Integer division numbers the 2 s blocks: frames 0 to 88,199 give 0, the close voicing,
        // and frame 88,200 starts block 1, the open one.
        const bool closeVoicing = (i / 88200) % 2 == 0;
        samples[(size_t) i] =
            closeVoicing ? 0.15 * (sine (root, t) + sine (root * third, t) + sine (root * fifth, t))
                         : 0.12 * (sine (root, t) + sine (root * third, t) + sine (root * fifthUp, t) + sine (root * 2, t));
    }
    addClicks (samples, 400, 0.4);
    return writeMono (file, samples);
}

bool writeHeldChordLoop (const juce::File& file)
{
    std::vector<double> samples ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        const auto t = i / sampleRate;
        samples[(size_t) i] = 0.15 * (sine (261.63, t) + sine (329.63, t) + sine (392.0, t));
    }
    addClicks (samples, 400, 0.6);
    return writeMono (file, samples);
}

bool writeStereoDrumLoop (const juce::File& file, const std::vector<double>& frequencies, double amplitude)
{
    std::vector<double> samples ((size_t) numFrames);
    for (int i = 0; i < numFrames; ++i)
    {
        const auto t = i / sampleRate;
        // An empty list adds nothing here, which leaves the drum hits alone.
        for (const auto f : frequencies)
            samples[(size_t) i] += amplitude * sine (f, t);
    }
    addClicks (samples, 2000, 0.6);
    return writeMono (file, samples, 2);
}

bool writeWav16 (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (! stream->openedOk())
        return false;
    // FileOutputStream opens an existing file at its end, so without this a rewrite would land
    // after the old contents.
    [[maybe_unused]] const auto emptied = stream->setPosition (0) && stream->truncate().wasOk();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
    // No writer took the stream, so the unique_ptr still owns and closes it.
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns the stream now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace SyntheticLoops
