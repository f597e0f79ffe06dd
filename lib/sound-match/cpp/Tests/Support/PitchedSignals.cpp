/*
 * Renders lists of notes into one mono buffer by adding sines, partial by partial, on top of what
 * is already there. The timbre sets the strength of the partials, the attack time and the decay,
 * and the seed fixes the phases, so equal arguments give equal samples.
 */
#include "PitchedSignals.h"

#include <cmath>

namespace SoundMatchTest
{

namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
constexpr double inharmonicity = 0.0002;

// Takes the fundamental, not the partial's own frequency, and multiplies by h itself. Zero means
// the partial is left out.
double partialStrength (SvAnalysisTest::KeyTimbre timbre, int h, double frequency)
{
    switch (timbre)
    {
    case SvAnalysisTest::KeyTimbre::stackedSines:
        return h == 1 ? 1.0 : 0.0;
    case SvAnalysisTest::KeyTimbre::lowPassedSaw:
        return 1.0 / h / std::sqrt (1.0 + std::pow (h * frequency / 1200.0, 4.0));
    case SvAnalysisTest::KeyTimbre::pluckedDecay:
        return 1.0 / std::pow (h, 1.3);
    case SvAnalysisTest::KeyTimbre::softPad:
        return h <= 4 ? std::pow (0.45, h - 1) : 0.0;
    }
    return 0.0;
}
} // namespace

std::vector<float> renderNotes (const std::vector<Note>& notes, SvAnalysisTest::KeyTimbre timbre, double seconds,
                                double sampleRate, int seed)
{
    std::vector<float> out ((size_t) std::max (0.0, seconds * sampleRate), 0.0f);
    juce::Random random (seed);
    const bool plucked = timbre == SvAnalysisTest::KeyTimbre::pluckedDecay;
    const double attack = timbre == SvAnalysisTest::KeyTimbre::softPad ? 0.08 : 0.005;
    const double release = 0.02;

    for (const auto& note : notes)
    {
        const double f0 = 440.0 * std::pow (2.0, (note.midi - 69) / 12.0);
        // A note is clipped to the buffer before its length is taken, so one that runs past the
        // end still fades out at the last sample.
        const int first = std::max (0, (int) (note.start * sampleRate));
        const int last = std::min ((int) out.size(), (int) (note.end * sampleRate));
        const double length = (last - first) / sampleRate;

        for (int h = 1; h < 64; ++h)
        {
            // Stretching grows with h: partial 10 is multiplied by sqrt (1.02), about 17 cents
            // sharp. Frequencies rise with h, so the first one too near half the sample rate ends
            // the loop.
            const double frequency = h * f0 * std::sqrt (1.0 + inharmonicity * h * h);
            if (frequency >= 0.45 * sampleRate)
                break;
            const double strength = partialStrength (timbre, h, f0);
            if (strength <= 0.0)
                continue;
            // Upper partials die away sooner, as they do on struck and plucked strings.
            const double decay = (plucked ? 0.8 : 4.0) / (1.0 + 0.3 * (h - 1));
            // Drawn only for partials that sound, so the phases depend on the order of the notes
            // and on the timbre as well as the seed.
            const double phase = twoPi * random.nextDouble();
            const double step = twoPi * frequency / sampleRate;
            for (int i = first; i < last; ++i)
            {
                const double t = (i - first) / sampleRate;
                // The smallest of full level, attack ramp and release ramp wins, which starts the
                // note at zero and brings it back close to zero without a click.
                const double envelope = std::min ({1.0, t / attack, (length - t) / release}) * std::exp (-t / decay);
                out[(size_t) i] += (float) (note.gain * strength * envelope * std::sin (phase + step * (i - first)));
            }
        }
    }
    return out;
}

std::vector<Note> chord (const std::vector<int>& midiNotes, double start, double end, float gain)
{
    std::vector<Note> notes;
    for (int midi : midiNotes)
        notes.push_back ({midi, start, end, gain});
    return notes;
}

} // namespace SoundMatchTest
