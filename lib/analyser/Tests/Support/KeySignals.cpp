/*
 * Synthesises test sounds with a known key or with none: chord progressions with optional bass,
 * melody and drums, atonal noises and percussion, single notes and a chromatic cluster. Each
 * renderer mixes into one mono vector of floats, and toBuffer copies that to every channel at the
 * end. Pitched parts run from a MIDI number through noteFrequency and makeCycle to addNote, while
 * drums and noise are computed sample by sample. Randomness comes from one generator seeded per
 * sound and passed along by reference, so adding, removing or reordering a draw changes everything
 * rendered after it.
 */
#include "KeySignals.h"

#include <cmath>

namespace SvAnalysisTest
{
namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;
// Entries in one waveform cycle. addNote wraps its read position at this length.
constexpr int tableSize = 4096;

struct Chord
{
    int offset; ///< semitones above the tonic
    bool minor;
};

// Scale-degree chords of the six progressions.
const std::vector<std::vector<Chord>> majorProgressions{{{0, false}, {5, false}, {7, false}, {0, false}},
                                                        {{2, true}, {7, false}, {0, false}, {0, false}},
                                                        {{0, false}, {9, true}, {5, false}, {7, false}}};
// The order has to match getProgressionName: offsets 0, 8, 3, 10 are i-VI-III-VII, for example.
const std::vector<std::vector<Chord>> minorProgressions{{{0, true}, {5, true}, {7, true}, {0, true}},
                                                        {{0, true}, {8, false}, {3, false}, {10, false}},
                                                        {{0, true}, {10, false}, {8, false}, {10, false}}};

// Scale-degree chords of the modes (see getModeName), one progression each.
const std::vector<std::vector<Chord>> modeProgressions{{},
                                                       {{0, true}, {5, false}, {0, true}, {10, false}},
                                                       {{0, true}, {1, false}, {0, true}, {10, true}},
                                                       {{0, false}, {10, false}, {5, false}, {0, false}},
                                                       {{0, false}, {2, false}, {7, false}, {0, false}},
                                                       {{0, true}, {5, true}, {7, false}, {0, true}}};
// Their scales, for the melody.
const std::vector<std::vector<int>> modeScales{{},
                                               {0, 2, 3, 5, 7, 9, 10},
                                               {0, 1, 3, 5, 7, 8, 10},
                                               {0, 2, 4, 5, 7, 9, 10},
                                               {0, 2, 4, 6, 7, 9, 11},
                                               {0, 2, 3, 5, 7, 8, 11}};
const std::vector<int> majorScale{0, 2, 4, 5, 7, 9, 11};
const std::vector<int> minorScale{0, 2, 3, 5, 7, 8, 10};

// A band-pass biquad (constant peak gain) whose centre and width may change every sample.
struct BandPass
{
    // The last two inputs and outputs. They carry over between calls, so each sound needs its own
    // filter, fed in sample order.
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    // Recomputes the coefficients on every call, which is what lets the centre sweep. The centre
    // is held between 20 Hz and 0.45 of the sample rate: a riser can ask for nearly 14400 Hz,
    // which at 22050 Hz becomes 9922.5. A larger q gives a narrower band and must not be zero.
    float process (double input, double centreHz, double q, double sampleRate)
    {
        const double w = twoPi * juce::jlimit (20.0, 0.45 * sampleRate, centreHz) / sampleRate;
        const double alpha = std::sin (w) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double output =
            (alpha * input - alpha * x2 + 2.0 * std::cos (w) * y1 - (1.0 - alpha) * y2) / a0;
        // The older values move first; assigning x1 or y1 before this would lose the sample that
        // x2 or y2 needs.
        x2 = x1;
        x1 = input;
        y2 = y1;
        y1 = output;
        return (float) output;
    }
};

double noteFrequency (int midi, double tuningHz)
{
    // MIDI 69 is the tuning note itself and 12 steps double the frequency, so 60 at 440 Hz tuning
    // gives about 261.6 Hz.
    return tuningHz * std::pow (2.0, (midi - 69) / 12.0);
}

// One cycle of the timbre's waveform for a note of the given frequency, band-limited below Nyquist.
std::vector<float> makeCycle (KeyTimbre timbre, double frequency, double sampleRate)
{
    std::vector<float> table (tableSize, 0.0f);
    // At 2000 Hz and a rate of 22050 the limit is 9922.5 / 2000, so four harmonics. A fundamental
    // above 0.45 of the rate gets none, and the table stays silent.
    const int maxHarmonic =
        timbre == KeyTimbre::stackedSines ? 1 : juce::jmin (24, (int) (0.45 * sampleRate / frequency));
    for (int h = 1; h <= maxHarmonic; ++h)
    {
        double amplitude = 1.0;
        switch (timbre)
        {
        case KeyTimbre::stackedSines:
            break;
        case KeyTimbre::lowPassedSaw:
            // A saw's 1/h series with an extra roll-off around 1200 Hz: a harmonic exactly there
            // is reduced by a further factor of about 0.707.
            amplitude = 1.0 / h / std::sqrt (1.0 + std::pow (h * frequency / 1200.0, 4.0));
            break;
        case KeyTimbre::pluckedDecay:
            // Only the spectrum is set here; the decay over time is applied in addNote.
            amplitude = 1.0 / std::pow (h, 1.3);
            break;
        case KeyTimbre::softPad:
            // Four harmonics at 1, 0.45, 0.2025 and about 0.091, and nothing above them.
            amplitude = h <= 4 ? std::pow (0.45, h - 1) : 0.0;
            break;
        }
        // Spares a pass over the whole table for harmonics that would add nothing.
        if (amplitude == 0.0)
            continue;
        for (int i = 0; i < tableSize; ++i)
            table[(size_t) i] += (float) (amplitude * std::sin (twoPi * h * i / tableSize));
    }
    // Scales the cycle to a peak of 1, so that the gain given to addNote means the same for every
    // timbre. A silent table is left alone, since dividing by its peak would give NaN.
    float peak = 0.0f;
    for (float v : table)
        peak = juce::jmax (peak, std::abs (v));
    if (peak > 0.0f)
        for (auto& v : table)
            v /= peak;
    return table;
}

// Adds a note from a wavetable with an envelope over [start, end).
void addNote (std::vector<float>& out, KeyTimbre timbre, double frequency, double sampleRate, int start, int end,
              float gain, double phase)
{
    const auto table = makeCycle (timbre, frequency, sampleRate);
    // Table entries to advance per output sample: 440 Hz at 44100 is 440 * 4096 / 44100, about
    // 40.9.
    const double step = frequency * tableSize / sampleRate;
    // phase counts cycles and may exceed 1, as in renderChromaticCluster: the index is taken
    // modulo the table size, so only the fractional part matters.
    double position = phase * tableSize;
    const int length = end - start;
    const double attack = timbre == KeyTimbre::softPad ? 0.25 * sampleRate : 0.005 * sampleRate;
    const double release = 0.02 * sampleRate;
    for (int i = 0; i < length && start + i < (int) out.size(); ++i)
    {
        // The lowest of full level, attack ramp and release ramp. At 44100 Hz the release covers
        // the last 882 samples, and a note too short for both ramps never reaches full level.
        // Starting at zero and ending near it avoids clicks between chords.
        double envelope = juce::jmin (1.0, i / attack, (length - i) / release);
        if (timbre == KeyTimbre::pluckedDecay)
            envelope *= std::exp (-i / (0.5 * sampleRate));
        // Interpolates linearly between neighbouring entries; the modulo on index + 1 joins the
        // last entry to the first.
        const int index = (int) position;
        const float fraction = (float) (position - index);
        const float a = table[(size_t) (index % tableSize)];
        const float b = table[(size_t) ((index + 1) % tableSize)];
        out[(size_t) (start + i)] += gain * (float) envelope * (a + fraction * (b - a));
        position += step;
        if (position >= tableSize)
            position -= tableSize;
    }
}

// Mixes in a sine that falls from 140 Hz towards 50 Hz with a 30 ms time constant. The phase is
// accumulated from the momentary frequency, so the sweep has no jumps. After 0.25 s the 80 ms
// decay is down to about 4 percent, and the tail is cut there or at the end of the buffer.
void addKick (std::vector<float>& out, int start, double sampleRate, float gain)
{
    double phase = 0.0;
    for (int i = 0; i < (int) (0.25 * sampleRate) && start + i < (int) out.size(); ++i)
    {
        const double t = i / sampleRate;
        phase += twoPi * (50.0 + 90.0 * std::exp (-t / 0.03)) / sampleRate;
        out[(size_t) (start + i)] += gain * (float) (std::exp (-t / 0.08) * std::sin (phase));
    }
}

void addNoiseHit (std::vector<float>& out, int start, double sampleRate, float gain, double decay, bool bright,
                  juce::Random& random)
{
    float previous = 0.0f;
    // decay is a time constant in seconds. Six of them bring the level to about 0.0025, low enough
    // to stop.
    for (int i = 0; i < (int) (6.0 * decay * sampleRate) && start + i < (int) out.size(); ++i)
    {
        const float noise = 2.0f * random.nextFloat() - 1.0f;
        // The difference of neighbouring samples weakens low frequencies, which turns plain noise
        // into a hat-like hiss.
        const float value = bright ? noise - previous : noise;
        previous = noise;
        out[(size_t) (start + i)] += gain * (float) std::exp (-i / (decay * sampleRate)) * value;
    }
}

// A 120 bpm rock pattern: kick on 1 and 3, snare on 2 and 4, hats on every eighth.
std::vector<float> renderDrumLoop (int numSamples, double sampleRate, juce::Random& random)
{
    std::vector<float> drums ((size_t) numSamples, 0.0f);
    const int eighth = (int) (0.25 * sampleRate);
    for (int n = 0; n * eighth < numSamples; ++n)
    {
        // n counts eighths, two to a beat: n = 0 and 4 fall on beats 1 and 3 and get the kick, n =
        // 2 and 6 on beats 2 and 4 get the snare.
        const int start = n * eighth;
        if (n % 4 == 0)
            addKick (drums, start, sampleRate, 0.9f);
        if (n % 4 == 2)
            addNoiseHit (drums, start, sampleRate, 0.5f, 0.06, false, random);
        addNoiseHit (drums, start, sampleRate, 0.25f, 0.015, true, random);
    }
    return drums;
}

float rms (const std::vector<float>& values)
{
    double sum = 0.0;
    for (float v : values)
        sum += (double) v * v;
    // Empty input returns 0 instead of dividing by zero.
    return values.empty() ? 0.0f : (float) std::sqrt (sum / (double) values.size());
}

juce::AudioBuffer<float> toBuffer (const std::vector<float>& mono, int numChannels)
{
    // A request for zero channels still gives one.
    juce::AudioBuffer<float> buffer (juce::jmax (1, numChannels), (int) mono.size());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size());
    return buffer;
}
} // namespace

const char* getProgressionName (bool minor, int progression)
{
    static const char* const major[] = {"I-IV-V-I", "ii-V-I", "I-vi-IV-V"};
    static const char* const minorNames[] = {"i-iv-v-i", "i-VI-III-VII", "i-VII-VI-VII"};
    // The same modulo as in renderChordProgression keeps name and chords together: progression 4
    // is ii-V-I in both for a major key.
    return minor ? minorNames[progression % 3] : major[progression % 3];
}

const char* getTimbreName (KeyTimbre timbre)
{
    static const char* const names[] = {"stacked sines", "low-passed saw", "plucked", "soft pad"};
    // The enum value is the index, so the names have to stay in the order of the enumerators. The
    // same holds for the drum level and atonal names below.
    return names[(int) timbre];
}

const char* getDrumLevelName (DrumLevel level)
{
    static const char* const names[] = {"no drums", "drums -12 dB", "drums 0 dB"};
    return names[(int) level];
}

const char* getAtonalName (AtonalKind kind)
{
    static const char* const names[] = {"drum loop",      "noise bursts",  "single drum hit", "riser",
                                        "downlifter",     "filtered noise", "pitched noise",  "percussion hits"};
    return names[(int) kind];
}

const char* getModeName (int mode)
{
    static const char* const names[] = {"none", "dorian", "phrygian", "mixolydian", "lydian", "harmonic minor"};
    return names[juce::jlimit (0, numModes - 1, mode)];
}

bool isMinorMode (int mode)
{
    // These are the modes whose tonic chord in modeProgressions is minor.
    return mode == 1 || mode == 2 || mode == 5;
}

// Mixes chord after chord, then the drums. The drums draw from the generator last, so the same
// spec with and without them has identical music underneath.
juce::AudioBuffer<float> renderChordProgression (const ChordProgressionSpec& spec)
{
    const int numSamples = (int) (spec.seconds * spec.sampleRate);
    std::vector<float> music ((size_t) numSamples, 0.0f);
    juce::Random random (spec.seed);
    // A valid mode overrides both minor and progression. Mode 0 must not reach modeProgressions,
    // whose first entry is empty: chords.size() would be zero in the modulo below.
    const auto& chords = spec.mode > 0 && spec.mode < numModes
                             ? modeProgressions[(size_t) spec.mode]
                             : (spec.minor ? minorProgressions : majorProgressions)[(size_t) (spec.progression % 3)];
    const auto& scale = spec.mode > 0 && spec.mode < numModes ? modeScales[(size_t) spec.mode]
                        : spec.minor                         ? minorScale
                                                             : majorScale;

    // Four chords at least once through, each between 0.4 and 2 s; or one a bar at a tempo.
    const double chordSeconds = spec.bpm > 0.0 ? 240.0 / spec.bpm : juce::jlimit (0.4, 2.0, spec.seconds / 8.0);
    // At least one sample, because a length of zero would keep the loop below from ever ending.
    const int chordLength = juce::jmax (1, (int) (chordSeconds * spec.sampleRate));
    for (int n = 0; n * chordLength < numSamples; ++n)
    {
        const auto& chord = chords[(size_t) n % chords.size()];
        const int root = (spec.rootPitchClass + chord.offset) % 12;
        const int start = n * chordLength;
        const int end = juce::jmin (numSamples, start + chordLength);
        // Close voicing between F3 and E5.
        for (int interval : {0, chord.minor ? 3 : 4, 7})
        {
            // The pitch class first lands on 60 to 71, and notes above a random limit of 64 to 67
            // drop an octave, so the result lies between 53 and 67. With a limit of 64, a G at 67
            // becomes 55; with 67 it stays. The limit is drawn per note, which varies the
            // inversion.
            int midi = 60 + (root + interval) % 12;
            if (midi > 64 + random.nextInt (4))
                midi -= 12;
            addNote (music, spec.timbre, noteFrequency (midi, spec.tuningHz), spec.sampleRate, start, end, 0.2f,
                     random.nextDouble());
        }
        // The bass plays the chord's root between MIDI 36 and 47, with the same timbre whatever
        // the chords use.
        if (spec.withBass)
            addNote (music, KeyTimbre::lowPassedSaw, noteFrequency (36 + root, spec.tuningHz), spec.sampleRate, start,
                     end, 0.3f, random.nextDouble());
        if (spec.melody) // four notes a chord, chord tones on the strong ones, scale steps between
            for (int k = 0; k < 4; ++k)
            {
                // Note 0 is the chord's root and note 2 its third, both counted from the tonic;
                // notes 1 and 3 are random degrees of the scale. The result sounds between MIDI 72
                // and 83.
                const int step = k % 2 == 0 ? (chord.offset + (k == 0 ? 0 : (chord.minor ? 3 : 4))) % 12
                                            : scale[(size_t) random.nextInt ((int) scale.size())];
                // Multiplying before dividing keeps rounding from adding up: a chord of 10 samples
                // starts its notes at 0, 2, 5 and 7.
                const int noteStart = start + k * (end - start) / 4;
                addNote (music, KeyTimbre::pluckedDecay,
                         noteFrequency (72 + (spec.rootPitchClass + step) % 12, spec.tuningHz), spec.sampleRate,
                         noteStart, noteStart + (end - start) / 4, 0.15f, random.nextDouble());
            }
    }

    if (spec.drums != DrumLevel::none)
    {
        auto drums = renderDrumLoop (numSamples, spec.sampleRate, random);
        const float drumRms = rms (drums);
        if (drumRms > 0.0f)
        {
            // Brings the drums to the loudness of the music, or 12 dB below it, since 10^(-12/20)
            // is about 0.25119. With music at 0.2 RMS and drums at 0.1, the gain is 2 or about
            // 0.5.
            const float gain = rms (music) / drumRms * (spec.drums == DrumLevel::zeroDb ? 1.0f : 0.25119f);
            for (size_t i = 0; i < music.size(); ++i)
                music[i] += gain * drums[i];
        }
    }
    return toBuffer (music, spec.numChannels);
}

juce::AudioBuffer<float> renderAtonal (AtonalKind kind, double seconds, double sampleRate, int numChannels, int seed)
{
    const int numSamples = (int) (seconds * sampleRate);
    juce::Random random (seed);
    std::vector<float> sound ((size_t) numSamples, 0.0f);
    switch (kind)
    {
    case AtonalKind::drumLoop:
        sound = renderDrumLoop (numSamples, sampleRate, random);
        break;
    case AtonalKind::noiseBursts:
        // The loop has no step of its own: each pass moves start past a burst of 0.05 to 0.45 s
        // and a gap of 0.05 to 0.35 s, which the buffer already holds as silence.
        for (int start = 0; start < numSamples;)
        {
            const int length = (int) ((0.05 + 0.4 * random.nextDouble()) * sampleRate);
            for (int i = start; i < juce::jmin (numSamples, start + length); ++i)
                sound[(size_t) i] = 0.4f * (2.0f * random.nextFloat() - 1.0f);
            start += length + (int) ((0.05 + 0.3 * random.nextDouble()) * sampleRate);
        }
        break;
    case AtonalKind::riser:
    case AtonalKind::downlifter:
    {
        // Noise through a band-pass sweeping over five octaves, a third of them with a gliding tone.
        BandPass filter;
        const bool rising = kind == AtonalKind::riser;
        const double q = 1.0 + 4.0 * random.nextDouble();
        const double lowest = 150.0 + 300.0 * random.nextDouble();
        const bool withTone = random.nextInt (3) == 0;
        double phase = 0.0;
        for (int i = 0; i < numSamples; ++i)
        {
            const double progress = (double) i / numSamples;
            // Runs from 0 to 1 for a riser and from 1 to 0 for a downlifter, so pitch and loudness
            // below both reverse with it.
            const double position = rising ? progress : 1.0 - progress;
            // 32 is five octaves, so a lowest centre of 300 Hz reaches 9600 Hz.
            const double centre = lowest * std::pow (32.0, position);
            double value = filter.process (2.0 * random.nextDouble() - 1.0, centre, q, sampleRate);
            phase += twoPi * centre / sampleRate;
            if (withTone)
                value += 0.15 * std::sin (phase);
            // Loudness follows the sweep, from a factor of 0.12 at the low end to 0.6 at the top.
            sound[(size_t) i] = (float) (0.6 * (0.2 + 0.8 * position) * value);
        }
        break;
    }
    case AtonalKind::filteredNoise:
    {
        double low = 0.0;
        const double rate = 0.1 + 0.4 * random.nextDouble();
        for (int i = 0; i < numSamples; ++i)
        {
            const double t = i / sampleRate;
            // Swings between 300 and 2800 Hz, starting from the middle at 1550, with one swing
            // taking 2 to 10 s.
            const double cutoff = 300.0 + 2500.0 * (0.5 + 0.5 * std::sin (twoPi * rate * t));
            // A one-pole low-pass that moves a fraction of the way towards each new noise sample.
            // At 44100 Hz the fraction is about 0.042 for a 300 Hz cutoff and 0.33 for 2800 Hz.
            low += (1.0 - std::exp (-twoPi * cutoff / sampleRate)) * ((2.0 * random.nextDouble() - 1.0) - low);
            sound[(size_t) i] = (float) (0.7 * low);
        }
        break;
    }
    case AtonalKind::pitchedNoise:
    {
        BandPass filter;
        const double centre = 200.0 + 1800.0 * random.nextDouble();
        // A band this narrow leaves a hint of pitch: a centre of 1000 Hz with a q of 10 passes a
        // band about 100 Hz wide.
        const double q = 4.0 + 8.0 * random.nextDouble();
        for (int i = 0; i < numSamples; ++i)
            sound[(size_t) i] = 0.8f * filter.process (2.0 * random.nextDouble() - 1.0, centre, q, sampleRate);
        break;
    }
    case AtonalKind::percussionHits:
    {
        // Toms and congas (decaying pitch drops), a cowbell and claps on a random sixteenth grid.
        const int step = (int) ((0.1 + 0.1 * random.nextDouble()) * sampleRate);
        for (int start = 0; start < numSamples; start += step)
        {
            // About a third of the grid positions stay empty.
            if (random.nextDouble() < 0.35)
                continue;
            // Two of the four values lead to the drum with the falling pitch, so it makes up about
            // half of the hits.
            switch (random.nextInt (4))
            {
            case 0:
            case 1:
            {
                const double pitch = 90.0 + 250.0 * random.nextDouble();
                double phase = 0.0;
                for (int i = 0; i < (int) (0.4 * sampleRate) && start + i < numSamples; ++i)
                {
                    const double t = i / sampleRate;
                    // Starts at one and a half times the pitch and settles within a few 20 ms time
                    // constants: 300 Hz falling to 200, for example. These hits last up to 0.4 s
                    // on a grid of 0.1 to 0.2 s, so they overlap and have to be added.
                    phase += twoPi * pitch * (1.0 + 0.5 * std::exp (-t / 0.02)) / sampleRate;
                    sound[(size_t) (start + i)] += (float) (0.6 * std::exp (-t / 0.12) * std::sin (phase));
                }
                break;
            }
            case 2:
                for (int i = 0; i < (int) (0.25 * sampleRate) && start + i < numSamples; ++i)
                {
                    const double t = i / sampleRate;
                    sound[(size_t) (start + i)] += (float) (0.2 * std::exp (-t / 0.06) *
                                                            (std::sin (twoPi * 562.0 * t) + std::sin (twoPi * 845.0 * t)));
                }
                break;
            default:
                addNoiseHit (sound, start, sampleRate, 0.5f, 0.04, true, random);
                break;
            }
        }
        break;
    }
    case AtonalKind::singleDrumHit:
        switch (random.nextInt (3))
        {
        case 0:
            addKick (sound, 0, sampleRate, 0.9f);
            break;
        case 1:
            addNoiseHit (sound, 0, sampleRate, 0.6f, 0.06, false, random);
            break;
        default:
            addNoiseHit (sound, 0, sampleRate, 0.4f, 0.02, true, random);
            break;
        }
        break;
    }
    return toBuffer (sound, numChannels);
}

juce::AudioBuffer<float> renderSingleNote (int midiNote, double seconds, double sampleRate)
{
    std::vector<float> sound ((size_t) (seconds * sampleRate), 0.0f);
    // Starting at phase 0 and drawing nothing at random makes the note the same on every call.
    addNote (sound, KeyTimbre::stackedSines, noteFrequency (midiNote, 440.0), sampleRate, 0, (int) sound.size(), 0.5f,
             0.0);
    return toBuffer (sound, 1);
}

juce::AudioBuffer<float> renderChromaticCluster (double seconds, double sampleRate)
{
    std::vector<float> sound ((size_t) (seconds * sampleRate), 0.0f);
    // All twelve semitones from MIDI 60 to 71 sound equally loud, so no key stands out. Twelve
    // times 0.08 is 0.96, which keeps the sum below full scale, and the factor 0.37 spreads the
    // starting phases so the peaks don't line up.
    for (int midi = 60; midi < 72; ++midi)
        addNote (sound, KeyTimbre::stackedSines, noteFrequency (midi, 440.0), sampleRate, 0, (int) sound.size(), 0.08f,
                 midi * 0.37);
    return toBuffer (sound, 1);
}
} // namespace SvAnalysisTest
