#include "OneShotSynthesiser.h"

#include "SoundShaping.h"

#include <cmath>
#include <functional>
#include <map>

namespace OneShotSynthesiser
{
namespace
{
using SoundShaping::Biquad;
using SoundShaping::Random;
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

double noteToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

int samplesOf (double seconds, double rate)
{
    return juce::jmax (1, (int) std::lround (seconds * rate));
}

/** Band-limited step correction (polyBLEP) for a phase t in [0, 1) advancing by dt. */
double blep (double t, double dt)
{
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

enum class Wave
{
    sine,
    triangle,
    saw,
    square,
    pulse
};

/** One oscillator with a phase of its own. */
struct Oscillator
{
    double phase = 0.0;
    double width = 0.5;
    double triangleState = 0.0;

    float next (Wave wave, double frequency, double rate)
    {
        const double dt = juce::jlimit (0.0, 0.49, frequency / rate);
        double value = 0.0;
        switch (wave)
        {
            case Wave::sine:
                value = std::sin (twoPi * phase);
                break;
            case Wave::saw:
                value = 2.0 * phase - 1.0 - blep (phase, dt);
                break;
            case Wave::square:
            case Wave::pulse:
            case Wave::triangle:
            {
                const double w = wave == Wave::pulse ? width : 0.5;
                double shifted = phase + (1.0 - w);
                shifted -= std::floor (shifted);
                value = (phase < w ? 1.0 : -1.0) + blep (phase, dt) - blep (shifted, dt);
                if (wave == Wave::triangle)
                {
                    // The integrated square, leaky so that it never drifts.
                    triangleState = 0.999 * triangleState + 4.0 * dt * value;
                    value = triangleState;
                }
                break;
            }
        }
        phase += dt;
        phase -= std::floor (phase);
        return (float) value;
    }
};

Wave anyWave (Random& random, bool withSine)
{
    const Wave waves[] = {Wave::saw, Wave::square, Wave::pulse, Wave::triangle, Wave::sine};
    return waves[random.integer (withSine ? 5 : 4)];
}

/** Exponential decay to -60 dB after the given time. */
double decay (double t, double seconds)
{
    return std::exp (-6.9 * t / juce::jmax (1.0e-4, seconds));
}

/** Attack, decay to the sustain level, and release after the note's end; exponential segments. */
double adsr (double t, double attack, double decaySeconds, double sustain, double release, double noteEnd)
{
    auto held = [&] (double time)
    {
        if (time < attack)
            return time / attack;
        return sustain + (1.0 - sustain) * decay (time - attack, decaySeconds);
    };
    if (t < noteEnd)
        return held (t);
    return held (noteEnd) * decay (t - noteEnd, release);
}

/** A filter whose settings follow a function of time, updated every 32 samples. */
template <typename Set>
void sweepFilter (juce::AudioBuffer<float>& buffer, double rate, Set&& setAt)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        Biquad section;
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            if (i % 32 == 0)
                setAt (section, i / rate);
            samples[i] = section.process (samples[i]);
        }
    }
}

void addNoiseBurst (juce::AudioBuffer<float>& buffer, Random& random, double rate, double start, double level,
                    double decaySeconds, const Biquad& shape)
{
    auto section = shape;
    auto* samples = buffer.getWritePointer (0);
    for (int i = samplesOf (start, rate); i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate - start;
        const double envelope = level * decay (t, decaySeconds);
        if (envelope < 1.0e-5)
            break;
        samples[i] += (float) envelope * section.process (random.noise());
    }
}

void saturate (juce::AudioBuffer<float>& buffer, double drive)
{
    if (drive <= 1.0)
        return;
    const auto scale = (float) (1.0 / std::tanh (drive));
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = scale * (float) std::tanh (drive * samples[i]);
    }
}

/** A mono buffer made stereo by a short delay and a pan: a little width, as a synth's chorus gives. */
juce::AudioBuffer<float> widen (const juce::AudioBuffer<float>& mono, Random& random, double rate)
{
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    const int delay = samplesOf (random.range (0.0002, 0.012), rate);
    const auto pan = (float) random.range (-0.3, 0.3);
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        const float dry = mono.getSample (0, i);
        const float delayed = i >= delay ? mono.getSample (0, i - delay) : 0.0f;
        stereo.setSample (0, i, (0.5f - 0.5f * pan) * (dry + 0.6f * delayed));
        stereo.setSample (1, i, (0.5f + 0.5f * pan) * (0.6f * dry + delayed));
    }
    return stereo;
}

juce::AudioBuffer<float> silence (double seconds, double rate)
{
    juce::AudioBuffer<float> buffer (1, samplesOf (seconds, rate));
    buffer.clear();
    return buffer;
}

/** Adds sines whose common pitch follows pitchAt (seconds): partials are (ratio to the pitch,
    level), all under levelAt (seconds). */
template <typename Pitch, typename Level>
void addGlidingSines (juce::AudioBuffer<float>& buffer, double rate, std::initializer_list<std::pair<double, double>> partials,
                      Pitch&& pitchAt, Level&& levelAt)
{
    auto* out = buffer.getWritePointer (0);
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += pitchAt (t) / rate;
        double sum = 0.0;
        for (const auto& [ratio, level] : partials)
            sum += level * std::sin (twoPi * ratio * phase);
        out[i] += (float) (levelAt (t) * sum);
    }
}

// ---- drums -------------------------------------------------------------------------------

juce::AudioBuffer<float> kickSweep (Random& random, double rate)
{
    const double end = random.range (38.0, 70.0);
    const double start = end * random.range (2.0, 7.0);
    const double sweep = random.range (0.015, 0.09);
    const double length = random.range (0.15, 0.9);
    auto buffer = silence (length + 0.05, rate);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}}, [&] (double t) { return end + (start - end) * std::exp (-t / (sweep / 3.0)); },
        [&] (double t) { return decay (t, length) * juce::jmin (1.0, t / 0.001); });
    Biquad click;
    click.highPass (random.range (1500.0, 5000.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.0, 0.6), random.range (0.002, 0.012), click);
    saturate (buffer, random.range (0.5, 4.0));
    return buffer;
}

juce::AudioBuffer<float> kickBoom (Random& random, double rate)
{
    // A long sine tail after a short drop, as drum machines make it, with a beater's thud.
    const double pitch = random.range (42.0, 62.0);
    const double drop = random.range (1.3, 2.5);
    const double length = random.range (0.4, 1.4);
    auto buffer = silence (length + 0.05, rate);
    const double dropTime = random.range (0.004, 0.012);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}}, [&] (double t) { return pitch * (1.0 + (drop - 1.0) * std::exp (-t / dropTime)); },
        [&] (double t) { return decay (t, length) * juce::jmin (1.0, t / 0.0005); });
    Biquad thud;
    thud.lowPass (random.range (200.0, 900.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.3, 1.5), random.range (0.01, 0.04), thud);
    saturate (buffer, random.range (1.0, 3.0));
    return buffer;
}

juce::AudioBuffer<float> snare (Random& random, double rate)
{
    // A drum head's body (two modes with a short pitch drop) under the rattle of its wires: noise
    // in the middle of the spectrum that outlasts the body.
    const double tone = random.range (150.0, 280.0);
    const double toneDecay = random.range (0.05, 0.2);
    const double noiseDecay = random.range (0.12, 0.4);
    const double mix = random.range (0.35, 0.8);
    auto buffer = silence (noiseDecay + 0.1, rate);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {random.range (1.45, 1.75), 0.5}},
        [&] (double t) { return tone * (1.0 + 0.25 * std::exp (-t / 0.008)); },
        [&] (double t) { return (1.0 - mix) * 1.5 * decay (t, toneDecay); });
    Biquad wires;
    wires.bandPass (random.logRange (1200.0, 5000.0), random.range (0.4, 1.0), rate);
    addNoiseBurst (buffer, random, rate, 0.0, mix * 2.0, noiseDecay, wires);
    Biquad air;
    air.lowPass (random.range (7000.0, 14000.0), 0.7, rate);
    SoundShaping::filter (buffer, air);
    saturate (buffer, random.range (0.5, 2.5));
    return buffer;
}

/** Six square waves at the inharmonic ratios drum machines use, through a high band. */
void metallic (juce::AudioBuffer<float>& buffer, Random& random, double rate, double scale, double level,
               double decaySeconds, int partials)
{
    const double ratios[] = {1.0, 1.4828, 1.8003, 2.5462, 3.8969, 2.6305, 4.23, 5.17, 3.31, 6.07, 7.41, 4.77};
    std::vector<Oscillator> oscillators ((size_t) partials);
    std::vector<double> frequencies;
    for (int p = 0; p < partials; ++p)
        frequencies.push_back (205.3 * scale * ratios[p % 12] * (p >= 12 ? 1.37 : 1.0) * random.range (0.97, 1.03));
    Biquad band, high;
    band.bandPass (random.range (6000.0, 11000.0), random.range (0.5, 1.5), rate);
    high.highPass (random.range (4000.0, 8000.0), 0.7, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double sum = 0.0;
        for (size_t p = 0; p < oscillators.size(); ++p)
            sum += oscillators[p].next (Wave::square, frequencies[p], rate);
        out[i] += (float) (level * decay (t, decaySeconds) * high.process (band.process ((float) (sum / partials))));
    }
}

juce::AudioBuffer<float> hatMetal (Random& random, double rate)
{
    const bool open = random.chance (0.35);
    const double length = open ? random.range (0.2, 0.8) : random.range (0.02, 0.11);
    auto buffer = silence (length + 0.05, rate);
    metallic (buffer, random, rate, random.range (0.8, 1.4), 3.0, length, 6);
    Biquad air;
    air.highPass (random.range (6000.0, 10000.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.0, 0.6), length, air);
    return buffer;
}

juce::AudioBuffer<float> hatNoise (Random& random, double rate)
{
    const bool open = random.chance (0.35);
    const double length = open ? random.range (0.18, 0.7) : random.range (0.015, 0.1);
    auto buffer = silence (length + 0.05, rate);
    Biquad air;
    air.highPass (random.range (5000.0, 11000.0), random.range (0.5, 1.5), rate);
    addNoiseBurst (buffer, random, rate, 0.0, 1.0, length, air);
    if (random.chance (0.5))
    {
        Biquad sizzle;
        sizzle.peak (random.range (8000.0, 13000.0), 2.0, 8.0, rate);
        SoundShaping::filter (buffer, sizzle);
    }
    return buffer;
}

juce::AudioBuffer<float> cymbal (Random& random, double rate)
{
    // A struck plate: dozens of inharmonic partials from the low mids to the top, each with a
    // decay of its own, over a broad wash of noise; crashes ring for seconds, rides ping.
    const bool ride = random.chance (0.35);
    const double length = ride ? random.range (1.0, 3.0) : random.range (1.5, 6.0);
    auto buffer = silence (length + 0.1, rate);
    auto* out = buffer.getWritePointer (0);
    const int partials = 20 + random.integer (20);
    for (int p = 0; p < partials; ++p)
    {
        const double f = random.logRange (300.0, 12000.0);
        const double level = random.range (0.2, 1.0) / std::sqrt ((double) partials);
        const double partialDecay = length * random.range (0.2, 1.0);
        const double phase = random.uniform();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            out[i] += (float) (level * decay (t, partialDecay) * std::sin (twoPi * (f * t + phase)));
        }
    }
    Biquad wash;
    wash.highPass (random.range (300.0, 1500.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.4, 1.2), length * random.range (0.5, 0.9), wash);
    if (ride)
    {
        // The bell of a ride: a few clear partials and the stick's ping.
        const double bell = random.range (500.0, 1100.0);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            out[i] += (float) (0.3 * decay (t, length * 0.5) *
                               (std::sin (twoPi * bell * t) + 0.6 * std::sin (twoPi * bell * 2.41 * t)));
        }
    }
    Biquad top;
    top.lowPass (random.range (9000.0, 16000.0), 0.7, rate);
    SoundShaping::filter (buffer, top);
    // Swells a little after the stick, as a struck plate does.
    buffer.applyGainRamp (0, juce::jmin (buffer.getNumSamples(), samplesOf (0.004, rate)), 0.2f, 1.0f);
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> clap (Random& random, double rate)
{
    const int bursts = 3 + random.integer (3);
    const double spacing = random.range (0.006, 0.016);
    const double tail = random.range (0.06, 0.3);
    auto buffer = silence (bursts * spacing + tail + 0.05, rate);
    Biquad band;
    band.bandPass (random.range (800.0, 2600.0), random.range (0.8, 2.5), rate);
    for (int b = 0; b < bursts; ++b)
        addNoiseBurst (buffer, random, rate, b * spacing * random.range (0.8, 1.2), 2.0,
                       b == bursts - 1 ? tail : random.range (0.004, 0.01), band);
    return buffer;
}

juce::AudioBuffer<float> tom (Random& random, double rate)
{
    const double pitch = random.range (70.0, 330.0);
    const double drop = random.range (0.1, 0.45);
    const double length = random.range (0.2, 0.9);
    auto buffer = silence (length + 0.05, rate);
    const double dropTime = random.range (0.04, 0.15);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {random.range (1.45, 1.65), 0.25}},
        [&] (double t) { return pitch * (1.0 + drop * std::exp (-t / dropTime)); }, [&] (double t) { return decay (t, length); });
    Biquad skin;
    skin.bandPass (random.range (400.0, 2500.0), 0.8, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.1, 0.8), random.range (0.01, 0.05), skin);
    saturate (buffer, random.range (0.5, 2.0));
    return buffer;
}

juce::AudioBuffer<float> percussionWood (Random& random, double rate)
{
    // Woodblocks, claves, rim clicks: a short, high resonance.
    const double pitch = random.range (600.0, 2800.0);
    const double length = random.range (0.015, 0.09);
    auto buffer = silence (length * 3.0 + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    const double ratio = random.range (2.2, 3.2);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        out[i] = (float) (decay (t, length) * (std::sin (twoPi * pitch * t) + 0.4 * std::sin (twoPi * pitch * ratio * t)));
    }
    Biquad knock;
    knock.bandPass (pitch, 2.0, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.2, 1.0), 0.004, knock);
    return buffer;
}

juce::AudioBuffer<float> percussionMetal (Random& random, double rate)
{
    // Cowbells and agogos: two detuned squares through a band.
    const double low = random.range (450.0, 900.0);
    const double high = low * random.range (1.4, 1.6);
    const double length = random.range (0.08, 0.45);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    Oscillator a, b;
    Biquad band;
    band.bandPass (random.range (700.0, 2200.0), random.range (0.8, 2.0), rate);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double envelope = 0.7 * decay (t, 0.04) + 0.3 * decay (t, length);
        out[i] = (float) envelope * band.process (0.5f * (a.next (Wave::square, low, rate) + b.next (Wave::square, high, rate)));
    }
    return buffer;
}

juce::AudioBuffer<float> percussionShaker (Random& random, double rate)
{
    // Shakers, cabasas and tambourines: a noise grain with a soft rise, jingles now and then.
    const double rise = random.range (0.005, 0.05);
    const double length = random.range (0.05, 0.25);
    auto buffer = silence (rise + length + 0.05, rate);
    Biquad air;
    air.highPass (random.range (3000.0, 8000.0), 0.7, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double envelope = t < rise ? t / rise : decay (t - rise, length);
        out[i] = (float) envelope * air.process (random.noise());
    }
    if (random.chance (0.4))
        metallic (buffer, random, rate, random.range (2.0, 3.5), 1.5, length, 6);
    return buffer;
}

juce::AudioBuffer<float> percussionSkin (Random& random, double rate)
{
    // Congas, bongos, djembes: a tight membrane, higher and shorter than a tom, with a slap.
    const double pitch = random.range (160.0, 520.0);
    const double length = random.range (0.08, 0.35);
    auto buffer = silence (length + 0.05, rate);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {2.3, 0.3}}, [&] (double t) { return pitch * (1.0 + 0.15 * std::exp (-t / 0.02)); },
        [&] (double t) { return decay (t, length); });
    Biquad slap;
    slap.bandPass (random.range (1500.0, 5000.0), 0.9, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.1, 1.2), random.range (0.005, 0.03), slap);
    return buffer;
}

// ---- tones -------------------------------------------------------------------------------

/** A subtractive voice: oscillators (detuned), an amplitude ADSR and a low-pass whose cutoff
    falls from a peak towards its resting value. */
struct Voice
{
    std::vector<double> notes{60.0};
    Wave wave = Wave::saw;
    int unison = 1;
    double detuneCents = 0.0;
    double attack = 0.005, decaySeconds = 0.3, sustain = 0.7, release = 0.2, noteLength = 0.8;
    double cutoff = 3000.0, cutoffPeak = 3000.0, cutoffDecay = 0.2, q = 0.8;
    double vibratoRate = 0.0, vibratoSemitones = 0.0;
    double glideSemitones = 0.0, glideSeconds = 0.05;
    double subLevel = 0.0;
    double noiseLevel = 0.0;
    double pulseWidth = 0.5;
};

juce::AudioBuffer<float> play (const Voice& v, double rate)
{
    const double total = v.noteLength + v.release * 1.2 + 0.02;
    auto buffer = silence (total, rate);
    auto* out = buffer.getWritePointer (0);
    std::vector<Oscillator> oscillators (v.notes.size() * (size_t) v.unison);
    Oscillator sub;
    Random phases (v.notes.size() * 7919u + (std::uint64_t) (v.detuneCents * 1000.0));
    for (auto& o : oscillators)
    {
        o.phase = phases.uniform();
        o.width = v.pulseWidth;
    }
    Random noise (12345u);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double bend = v.glideSemitones * std::exp (-t / juce::jmax (1.0e-3, v.glideSeconds)) +
                            v.vibratoSemitones * std::sin (twoPi * v.vibratoRate * t) * juce::jmin (1.0, t / 0.3);
        double sum = 0.0;
        size_t k = 0;
        for (const auto note : v.notes)
            for (int u = 0; u < v.unison; ++u, ++k)
            {
                const double spread = v.unison > 1 ? (u / (double) (v.unison - 1) - 0.5) * 2.0 : 0.0;
                sum += oscillators[k].next (v.wave, noteToHz (note + bend + spread * v.detuneCents / 100.0), rate);
            }
        sum /= std::sqrt ((double) oscillators.size());
        if (v.subLevel > 0.0)
            sum += v.subLevel * sub.next (Wave::sine, noteToHz (v.notes.front() - 12.0 + bend), rate);
        sum += v.noiseLevel * noise.noise();
        out[i] = (float) (sum * adsr (t, v.attack, v.decaySeconds, v.sustain, v.release, v.noteLength));
    }
    sweepFilter (buffer, rate,
                 [&v, rate] (Biquad& section, double t)
                 { section.lowPass (v.cutoff + (v.cutoffPeak - v.cutoff) * decay (t, v.cutoffDecay), v.q, rate); });
    return buffer;
}

juce::AudioBuffer<float> synthLead (Random& random, double rate)
{
    Voice v;
    v.notes = {(double) (48 + random.integer (36))};
    v.wave = anyWave (random, false);
    v.unison = 1 + random.integer (3);
    v.detuneCents = random.range (3.0, 25.0);
    v.attack = random.logRange (0.002, 0.06);
    v.decaySeconds = random.range (0.1, 0.6);
    v.sustain = random.range (0.5, 1.0);
    v.release = random.range (0.05, 0.5);
    v.noteLength = random.range (0.3, 2.2);
    v.cutoff = random.logRange (800.0, 9000.0);
    v.cutoffPeak = v.cutoff * random.range (1.0, 4.0);
    v.cutoffDecay = random.range (0.05, 0.6);
    v.q = random.range (0.7, 4.0);
    v.vibratoRate = random.range (4.0, 7.0);
    v.vibratoSemitones = random.chance (0.5) ? random.range (0.05, 0.3) : 0.0;
    v.glideSemitones = random.chance (0.3) ? random.range (-5.0, 5.0) : 0.0;
    v.pulseWidth = random.range (0.1, 0.5);
    auto buffer = play (v, rate);
    saturate (buffer, random.chance (0.3) ? random.range (1.5, 4.0) : 0.0);
    return random.chance (0.4) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> synthLeadFm (Random& random, double rate)
{
    const double note = 48 + random.integer (36);
    const double ratios[] = {1.0, 2.0, 3.0, 0.5, 1.5, 4.0};
    const double ratio = ratios[random.integer (6)];
    const double index = random.range (0.5, 5.0);
    const double indexDecay = random.range (0.1, 1.5);
    const double length = random.range (0.4, 2.2);
    const double attack = random.logRange (0.002, 0.05);
    const double release = random.range (0.05, 0.4);
    auto buffer = silence (length + release * 1.2 + 0.02, rate);
    auto* out = buffer.getWritePointer (0);
    const double f = noteToHz (note);
    const double vibrato = random.chance (0.5) ? random.range (0.002, 0.008) : 0.0;
    double carrier = 0.0, modulator = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double fv = f * (1.0 + vibrato * std::sin (twoPi * 5.5 * t));
        modulator += fv * ratio / rate;
        const double sustainedIndex = index * (0.3 + 0.7 * decay (t, indexDecay));
        carrier += fv / rate;
        out[i] = (float) (std::sin (twoPi * carrier + sustainedIndex * std::sin (twoPi * modulator)) *
                          adsr (t, attack, 0.3, 0.8, release, length));
    }
    return buffer;
}

juce::AudioBuffer<float> pad (Random& random, double rate)
{
    Voice v;
    const double root = 45 + random.integer (27);
    const double chords[][3] = {{0, 4, 7}, {0, 3, 7}, {0, 7, 12}, {0, 5, 7}, {0, 4, 11}, {0, 3, 10}};
    const auto& chord = chords[random.integer (6)];
    const int size = 1 + random.integer (3);
    v.notes.clear();
    for (int n = 0; n < size; ++n)
        v.notes.push_back (root + chord[n]);
    v.wave = random.chance (0.6) ? Wave::saw : anyWave (random, true);
    v.unison = 2 + random.integer (4);
    v.detuneCents = random.range (6.0, 30.0);
    v.attack = random.range (0.15, 1.2);
    v.decaySeconds = random.range (0.5, 2.0);
    v.sustain = random.range (0.6, 1.0);
    v.release = random.range (0.5, 2.0);
    v.noteLength = random.range (1.5, 4.0);
    v.cutoff = random.logRange (500.0, 4000.0);
    v.cutoffPeak = v.cutoff * random.range (0.5, 1.5);
    v.cutoffDecay = random.range (0.5, 3.0);
    v.q = random.range (0.6, 1.5);
    v.noiseLevel = random.chance (0.3) ? random.range (0.01, 0.08) : 0.0;
    auto buffer = play (v, rate);
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> padChoir (Random& random, double rate)
{
    // Breathy vowel-like pads: a saw stack through two formant bands with a slow swell.
    Voice v;
    v.notes = {(double) (48 + random.integer (24))};
    if (random.chance (0.5))
        v.notes.push_back (v.notes.front() + (random.chance (0.5) ? 7.0 : 4.0));
    v.wave = Wave::saw;
    v.unison = 3;
    v.detuneCents = random.range (8.0, 20.0);
    v.attack = random.range (0.3, 1.5);
    v.decaySeconds = 1.0;
    v.sustain = 1.0;
    v.release = random.range (0.6, 2.0);
    v.noteLength = random.range (1.5, 4.0);
    v.cutoff = v.cutoffPeak = 6000.0;
    v.noiseLevel = random.range (0.02, 0.1);
    v.vibratoRate = random.range (0.2, 1.0);
    v.vibratoSemitones = random.range (0.02, 0.1);
    auto dry = play (v, rate);
    auto buffer = dry;
    buffer.clear();
    const double formants[][2] = {{730, 1090}, {270, 2290}, {570, 840}, {300, 870}, {530, 1840}};
    const auto& formant = formants[random.integer (5)];
    for (const auto f : formant)
    {
        auto band = dry;
        Biquad section;
        section.bandPass (f * random.range (0.9, 1.1), random.range (3.0, 8.0), rate);
        SoundShaping::filter (band, section);
        buffer.addFrom (0, 0, band, 0, 0, band.getNumSamples());
    }
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> pluck (Random& random, double rate)
{
    Voice v;
    v.notes = {(double) (45 + random.integer (40))};
    if (random.chance (0.25))
        v.notes.push_back (v.notes.front() + (random.chance (0.5) ? 7.0 : 12.0));
    v.wave = anyWave (random, false);
    v.unison = 1 + random.integer (2);
    v.detuneCents = random.range (4.0, 15.0);
    v.attack = random.logRange (0.0005, 0.004);
    v.decaySeconds = random.range (0.12, 0.7);
    v.sustain = random.range (0.0, 0.08);
    v.release = random.range (0.05, 0.3);
    v.noteLength = random.range (0.15, 0.6);
    v.cutoff = random.logRange (250.0, 1500.0);
    v.cutoffPeak = random.logRange (3000.0, 12000.0);
    v.cutoffDecay = random.range (0.03, 0.25);
    v.q = random.range (0.7, 5.0);
    auto buffer = play (v, rate);
    return random.chance (0.4) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> pluckString (Random& random, double rate)
{
    // Karplus-Strong: a noise burst circulating in a delay line with a damping average.
    const double f = noteToHz (40 + random.integer (45));
    const double length = random.range (0.4, 2.5);
    const double brightness = random.range (0.2, 0.9);
    auto buffer = silence (length, rate);
    auto* out = buffer.getWritePointer (0);
    const int period = juce::jmax (2, (int) std::lround (rate / f));
    std::vector<float> line ((size_t) period);
    Biquad excite;
    excite.lowPass (random.range (1500.0, 9000.0), 0.7, rate);
    for (auto& s : line)
        s = excite.process (random.noise());
    const double loss = std::pow (0.001, 1.0 / (length * f));
    size_t at = 0;
    float previous = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float current = line[at];
        const float averaged = (float) (loss * (brightness * current + (1.0 - brightness) * 0.5 * (current + previous)));
        previous = current;
        line[at] = averaged;
        at = (at + 1) % line.size();
        out[i] = current;
    }
    SoundShaping::fade (buffer, 0, samplesOf (0.02, rate));
    return buffer;
}

juce::AudioBuffer<float> bellFm (Random& random, double rate)
{
    const double f = noteToHz (60 + random.integer (36));
    const double ratios[] = {1.4, 3.5, 2.76, 1.21, 4.1, 5.4, 0.63};
    const double ratio = ratios[random.integer (7)] * random.range (0.99, 1.01);
    const double index = random.range (1.0, 6.0);
    const double length = random.range (0.8, 4.5);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double modulation = index * decay (t, length * 0.4) * std::sin (twoPi * f * ratio * t);
        out[i] = (float) (decay (t, length) * juce::jmin (1.0, t / 0.001) * std::sin (twoPi * f * t + modulation));
    }
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> bellPartials (Random& random, double rate)
{
    // Struck bars and bells: inharmonic partials, the higher ones dying sooner.
    const double sets[][6] = {{1.0, 2.76, 5.40, 8.93, 13.34, 18.64},  // free bar (glockenspiel)
                              {0.5, 1.0, 1.19, 1.56, 2.0, 2.51},      // church bell
                              {1.0, 3.93, 9.54, 2.0, 6.0, 11.2},      // marimba-like bar
                              {1.0, 2.0, 3.0, 4.2, 5.4, 6.8}};        // tubular bell
    const auto& partials = sets[random.integer (4)];
    const double f = noteToHz (55 + random.integer (36));
    const double length = random.range (0.6, 4.0);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    double levels[6];
    for (auto& level : levels)
        level = random.range (0.1, 1.0);
    levels[0] = 1.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double sum = 0.0;
        for (int p = 0; p < 6; ++p)
            if (f * partials[p] < rate * 0.45)
                sum += levels[p] * decay (t, length / (1.0 + 0.6 * p)) * std::sin (twoPi * f * partials[p] * t);
        out[i] = (float) (sum * juce::jmin (1.0, t / 0.0008));
    }
    return buffer;
}

juce::AudioBuffer<float> bass (Random& random, double rate)
{
    Voice v;
    v.notes = {(double) (28 + random.integer (24))};
    v.wave = random.chance (0.2) ? Wave::sine : anyWave (random, false);
    v.unison = 1 + random.integer (2);
    v.detuneCents = random.range (3.0, 12.0);
    v.attack = random.logRange (0.001, 0.02);
    v.decaySeconds = random.range (0.1, 0.8);
    v.sustain = random.range (0.3, 1.0);
    v.release = random.range (0.03, 0.3);
    v.noteLength = random.range (0.25, 1.8);
    v.cutoff = random.logRange (150.0, 1500.0);
    v.cutoffPeak = v.cutoff * random.range (1.0, 6.0);
    v.cutoffDecay = random.range (0.04, 0.4);
    v.q = random.range (0.7, 6.0);
    v.subLevel = random.chance (0.5) ? random.range (0.2, 0.8) : 0.0;
    v.glideSemitones = random.chance (0.2) ? random.range (-3.0, 3.0) : 0.0;
    v.pulseWidth = random.range (0.15, 0.5);
    auto buffer = play (v, rate);
    saturate (buffer, random.chance (0.4) ? random.range (1.5, 5.0) : 0.0);
    return buffer;
}

juce::AudioBuffer<float> bassSub (Random& random, double rate)
{
    // Sustained sub basses (the long "808" kind): a held sine with some grit, a note that lasts.
    const double f = noteToHz (26 + random.integer (22));
    const double hold = random.range (0.5, 2.2);
    const double release = random.range (0.1, 0.8);
    auto buffer = silence (hold + release * 1.2, rate);
    auto* out = buffer.getWritePointer (0);
    const double glide = random.chance (0.4) ? random.range (-12.0, 2.0) : 0.0;
    const double glideSeconds = random.range (0.05, 0.6);
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double bend = glide * juce::jmin (1.0, t / glideSeconds);
        phase += f * std::pow (2.0, bend / 12.0) / rate;
        out[i] = (float) (std::sin (twoPi * phase) * adsr (t, random.range (0.002, 0.004), 1.5, 0.75, release, hold));
    }
    saturate (buffer, random.range (1.0, 4.0));
    return buffer;
}

juce::AudioBuffer<float> organ (Random& random, double rate)
{
    // Tone-wheel drawbars: sine harmonics at fixed footages, a key click, a rotary speaker's wobble.
    const double footages[] = {0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0};
    double drawbars[9];
    for (auto& d : drawbars)
        d = random.chance (0.35) ? 0.0 : random.range (0.2, 1.0);
    drawbars[2] = random.range (0.6, 1.0);
    std::vector<double> notes{(double) (43 + random.integer (36))};
    if (random.chance (0.4))
        notes.push_back (notes.front() + (random.chance (0.5) ? 4.0 : 3.0));
    if (random.chance (0.3))
        notes.push_back (notes.front() + 7.0);
    const double hold = random.range (0.4, 3.0);
    const double release = random.range (0.02, 0.15);
    const double rotor = random.chance (0.5) ? random.range (0.7, 7.0) : 0.0;
    const double percussion = random.chance (0.4) ? random.range (0.3, 0.8) : 0.0;
    auto buffer = silence (hold + release * 1.5 + 0.02, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double wobble = rotor > 0.0 ? 0.002 * std::sin (twoPi * rotor * t) : 0.0;
        double sum = 0.0;
        for (const auto note : notes)
        {
            const double f = noteToHz (note) * (1.0 + wobble);
            for (int d = 0; d < 9; ++d)
                if (drawbars[d] > 0.0 && f * footages[d] < rate * 0.45)
                    sum += drawbars[d] * std::sin (twoPi * f * footages[d] * t);
            sum += percussion * decay (t, 0.3) * std::sin (twoPi * f * 3.0 * t);
        }
        const double envelope = adsr (t, 0.004, 0.1, 1.0, release, hold) *
                                (rotor > 0.0 ? 1.0 - 0.15 * (1.0 + std::sin (twoPi * rotor * t)) : 1.0);
        out[i] = (float) (sum * envelope / notes.size());
    }
    Biquad click;
    click.bandPass (random.range (2000.0, 5000.0), 1.0, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.0, 0.4), 0.004, click);
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> fxRiser (Random& random, double rate)
{
    // Risers and down-sweeps: filtered noise and a gliding tone over seconds.
    const double length = random.range (1.0, 4.5);
    const bool up = random.chance (0.65);
    auto buffer = silence (length, rate);
    auto* out = buffer.getWritePointer (0);
    const double low = random.logRange (80.0, 400.0), high = random.logRange (2000.0, 9000.0);
    const double toneLevel = random.range (0.0, 0.7);
    Oscillator tone;
    const auto wave = anyWave (random, true);
    const double curve = random.range (0.8, 2.0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double x = i / rate / length;
        const double position = up ? x : 1.0 - x;
        const double f = low * std::pow (high / low, position);
        const double envelope = up ? std::pow (x, curve) : std::pow (1.0 - x, 1.5);
        out[i] = (float) (envelope * ((1.0 - toneLevel) * random.noise() + toneLevel * tone.next (wave, f * 0.25, rate)));
    }
    const double q = random.range (1.0, 6.0);
    sweepFilter (buffer, rate,
                 [&] (Biquad& section, double t)
                 {
                     const double x = t / length;
                     const double position = up ? x : 1.0 - x;
                     section.bandPass (low * std::pow (high / low, position), q, rate);
                 });
    SoundShaping::fade (buffer, samplesOf (0.01, rate), samplesOf (0.05, rate));
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> fxZap (Random& random, double rate)
{
    // Lasers, zaps, blips and drops: fast pitch sweeps, often repeated or warbled.
    const double start = random.logRange (400.0, 8000.0);
    const double end = random.logRange (30.0, 600.0);
    const double sweep = random.range (0.05, 0.8);
    const int repeats = random.chance (0.3) ? 2 + random.integer (4) : 1;
    const double warble = random.chance (0.4) ? random.range (8.0, 40.0) : 0.0;
    auto buffer = silence (sweep * repeats + 0.1, rate);
    auto* out = buffer.getWritePointer (0);
    Oscillator o;
    const auto wave = anyWave (random, true);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = std::fmod (i / rate, sweep);
        const double f = start * std::pow (end / start, t / sweep) * (1.0 + 0.2 * std::sin (twoPi * warble * i / rate));
        out[i] = (float) (o.next (wave, f, rate) * (1.0 - t / sweep));
    }
    return buffer;
}

juce::AudioBuffer<float> fxImpact (Random& random, double rate)
{
    // Cinematic hits: a low boom and a long noisy wash that takes seconds to clear.
    const double length = random.range (1.5, 4.5);
    auto buffer = silence (length, rate);
    auto* out = buffer.getWritePointer (0);
    const double pitch = random.range (30.0, 60.0);
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += pitch * (1.0 + 1.5 * std::exp (-t / 0.05)) / rate;
        out[i] = (float) (std::sin (twoPi * phase) * decay (t, length * 0.6));
    }
    Biquad wash;
    wash.lowPass (random.range (1500.0, 6000.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.4, 1.0), length * random.range (0.7, 1.0), wash);
    saturate (buffer, random.range (1.0, 3.0));
    return widen (buffer, random, rate);
}


// ---- acoustic-like tones -------------------------------------------------------------------

juce::AudioBuffer<float> piano (Random& random, double rate)
{
    // Struck strings: slightly stretched partials (stiffness), each dying sooner the higher it
    // is, a two-stage decay, a felt hammer's thump, two or three strings a little apart.
    const double note = 33 + random.integer (60);
    const double f = noteToHz (note);
    const double stiffness = random.logRange (0.00005, 0.0008);
    const double length = random.range (0.6, 4.0) * (note < 60 ? 1.3 : 0.8);
    const double brightness = random.range (0.4, 1.0);
    const int strings = note < 40 ? 1 : 2 + random.integer (2);
    const double detune = random.range (0.0003, 0.002);
    const double release = random.range (0.0, 1.0) < 0.5 ? random.range (0.3, 1.2) : length;
    auto buffer = silence (juce::jmin (length, release) + 0.25, rate);
    auto* out = buffer.getWritePointer (0);
    for (int k = 1; k <= 24; ++k)
    {
        const double partial = f * k * std::sqrt (1.0 + stiffness * k * k);
        if (partial > rate * 0.45)
            break;
        const double level = std::pow (k, -1.0 - (1.0 - brightness) * 1.5) * (k % 7 == 0 ? 0.3 : 1.0);
        const double fast = length * 0.15 / (1.0 + 0.3 * k), slow = length / (1.0 + 0.15 * k);
        for (int s = 0; s < strings; ++s)
        {
            const double fs = partial * (1.0 + detune * (s - (strings - 1) * 0.5));
            const double phase = random.uniform();
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const double t = i / rate;
                double envelope = 0.6 * decay (t, fast) + 0.4 * decay (t, slow);
                if (t > release)
                    envelope *= decay (t - release, 0.12);
                out[i] += (float) (level * envelope * std::sin (twoPi * (fs * t + phase)) / strings);
            }
        }
    }
    Biquad hammer;
    hammer.bandPass (random.range (800.0, 3000.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.02, 0.15), 0.015, hammer);
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> guitar (Random& random, double rate)
{
    // A plucked string (Karplus-Strong with a pick position) through a wooden body's resonances,
    // single notes or a strummed chord.
    const int root = 40 + random.integer (30);
    const int chordShapes[][6] = {{0, 7, 12, 16, 19, 24}, {0, 7, 12, 15, 19, 24}, {0, 5, 10, 15, 19, 24}, {0, 7, 10, 16, 19, 22}};
    const bool strum = random.chance (0.35);
    const auto& shape = chordShapes[random.integer (4)];
    const int count = strum ? 4 + random.integer (3) : 1;
    const double length = random.range (0.6, 3.0);
    const double brightness = random.range (0.3, 0.95);
    const double spread = random.range (0.008, 0.03);
    auto buffer = silence (length + count * spread + 0.05, rate);
    for (int n = 0; n < count; ++n)
    {
        const double f = noteToHz (root + shape[n]);
        const int period = juce::jmax (2, (int) std::lround (rate / f));
        std::vector<float> line ((size_t) period);
        const double pick = random.range (0.1, 0.4);
        for (size_t k = 0; k < line.size(); ++k)
        {
            // A pluck shaped like the string at the pick: a triangle, roughened by noise.
            const double x = (double) k / (double) line.size();
            line[k] = (float) ((x < pick ? x / pick : (1.0 - x) / (1.0 - pick)) - 0.5 + 0.2 * random.noise());
        }
        const double loss = std::pow (0.001, 1.0 / (length * f * random.range (0.7, 1.3)));
        size_t at = 0;
        float previous = 0.0f;
        auto* out = buffer.getWritePointer (0);
        for (int i = samplesOf (n * spread, rate); i < buffer.getNumSamples(); ++i)
        {
            const float current = line[at];
            line[at] = (float) (loss * (brightness * current + (1.0 - brightness) * 0.5 * (current + previous)));
            previous = current;
            at = (at + 1) % line.size();
            out[i] += current / (float) std::sqrt ((double) count);
        }
    }
    const double body[] = {random.range (90.0, 120.0), random.range (180.0, 250.0), random.range (380.0, 520.0)};
    for (const auto resonance : body)
    {
        Biquad section;
        section.peak (resonance, random.range (2.0, 6.0), random.range (3.0, 9.0), rate);
        SoundShaping::filter (buffer, section);
    }
    if (random.chance (0.25))
        saturate (buffer, random.range (2.0, 8.0)); // an overdriven amplifier
    SoundShaping::fade (buffer, 0, samplesOf (0.03, rate));
    return random.chance (0.4) ? widen (buffer, random, rate) : buffer;
}

/** A band-limited saw whose brightness and pitch follow an instrument's breath or bow. */
juce::AudioBuffer<float> sustainedTone (Random& random, double rate, double note, double attack, double hold,
                                        double release, double vibratoDepth, double brightnessFrom, double brightnessTo,
                                        double scoopSemitones, Wave wave, double breath)
{
    auto buffer = silence (hold + release * 1.5 + 0.02, rate);
    auto* out = buffer.getWritePointer (0);
    Oscillator o;
    const double f = noteToHz (note);
    const double vibratoRate = random.range (4.5, 6.5);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double bend = scoopSemitones * std::exp (-t / 0.06) +
                            vibratoDepth * std::sin (twoPi * vibratoRate * t) * juce::jmin (1.0, t / 0.4);
        const double envelope = adsr (t, attack, 0.3, 0.85, release, hold);
        out[i] = (float) (envelope * (o.next (wave, f * std::pow (2.0, bend / 12.0), rate) + breath * random.noise()));
    }
    sweepFilter (buffer, rate,
                 [&] (Biquad& section, double t)
                 {
                     const double swell = juce::jmin (1.0, t / juce::jmax (0.02, attack * 1.5));
                     section.lowPass (f * (brightnessFrom + (brightnessTo - brightnessFrom) * swell), 0.8, rate);
                 });
    return buffer;
}

juce::AudioBuffer<float> strings (Random& random, double rate)
{
    // Bowed strings: a slow bow attack, vibrato, a wooden body's formants; sections are several
    // players a little out of tune with each other.
    const double note = 36 + random.integer (52);
    const int players = random.chance (0.5) ? 1 : 3 + random.integer (4);
    const double hold = random.range (0.6, 3.0);
    const double attack = random.range (0.04, 0.5);
    const double release = random.range (0.1, 0.6);
    juce::AudioBuffer<float> buffer;
    for (int p = 0; p < players; ++p)
    {
        auto player = sustainedTone (random, rate, note + random.range (-0.08, 0.08) * (players > 1), attack, hold, release,
                                     random.range (0.08, 0.3), random.range (3.0, 6.0), random.range (8.0, 20.0), 0.0,
                                     Wave::saw, random.range (0.01, 0.05));
        if (buffer.getNumSamples() == 0)
            buffer = player;
        else
            buffer.addFrom (0, 0, player, 0, 0, juce::jmin (buffer.getNumSamples(), player.getNumSamples()));
    }
    const double formants[] = {random.range (250.0, 320.0), random.range (450.0, 600.0), random.range (2000.0, 3200.0)};
    for (const auto formant : formants)
    {
        Biquad section;
        section.peak (formant, random.range (1.5, 4.0), random.range (4.0, 10.0), rate);
        SoundShaping::filter (buffer, section);
    }
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> brass (Random& random, double rate)
{
    // Brass: a lip buzz that brightens as it gets louder, a small scoop into the note, a bell's
    // high-pass; a muted horn keeps its nasal band.
    const double note = 34 + random.integer (46);
    const double hold = random.range (0.4, 2.5);
    auto buffer = sustainedTone (random, rate, note, random.range (0.02, 0.12), hold, random.range (0.05, 0.3),
                                 random.chance (0.4) ? random.range (0.05, 0.2) : 0.0, random.range (1.5, 3.0),
                                 random.range (8.0, 25.0), random.range (-1.0, 0.0), Wave::saw, random.range (0.0, 0.02));
    Biquad bell;
    bell.highPass (noteToHz (note) * 0.8, 0.7, rate);
    SoundShaping::filter (buffer, bell);
    if (random.chance (0.3))
    {
        Biquad mute;
        mute.bandPass (random.range (1200.0, 2500.0), 1.5, rate);
        SoundShaping::filter (buffer, mute);
    }
    saturate (buffer, random.range (1.0, 2.5));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> vocal (Random& random, double rate)
{
    // Sung vowels: a glottal pulse train with vibrato through the formants of a vowel, breath
    // noise; one singer or a small choir.
    const double formants[][3] = {{800, 1150, 2900}, {350, 2000, 2800}, {270, 2140, 2950}, {450, 800, 2830},
                                  {325, 700, 2530},  {600, 1040, 2250}, {400, 1700, 2600}};
    const auto& vowel = formants[random.integer (7)];
    const bool female = random.chance (0.5);
    const double note = (female ? 55 : 43) + random.integer (19);
    const double shift = female ? random.range (1.05, 1.2) : random.range (0.9, 1.0);
    const double hold = random.range (0.5, 2.5);
    const int singers = random.chance (0.6) ? 1 : 3 + random.integer (4);
    auto buffer = silence (hold + 0.5, rate);
    for (int s = 0; s < singers; ++s)
    {
        auto voice = sustainedTone (random, rate, note + (singers > 1 ? random.range (-0.1, 0.1) : 0.0),
                                    random.range (0.05, 0.3), hold, random.range (0.1, 0.3), random.range (0.1, 0.45),
                                    random.range (10.0, 20.0), random.range (20.0, 40.0), random.range (-0.5, 0.0),
                                    Wave::saw, random.range (0.02, 0.12));
        buffer.addFrom (0, 0, voice, 0, 0, juce::jmin (buffer.getNumSamples(), voice.getNumSamples()));
    }
    auto dry = buffer;
    buffer.clear();
    for (int k = 0; k < 3; ++k)
    {
        auto band = dry;
        Biquad section;
        section.bandPass (vowel[k] * shift * random.range (0.93, 1.07), random.range (4.0, 10.0), rate);
        SoundShaping::filter (band, section);
        buffer.addFrom (0, 0, band, 0, 0, band.getNumSamples(), k == 0 ? 1.0f : (k == 1 ? 0.7f : 0.35f));
    }
    return singers > 1 ? widen (buffer, random, rate) : buffer;
}

// ---- none of the instruments -------------------------------------------------------------

juce::AudioBuffer<float> noneNoise (Random& random, double rate)
{
    // Room tone, hiss, rumble and hum: steady beds with no event in them.
    const double length = random.range (1.0, 4.0);
    auto buffer = silence (length, rate);
    auto* out = buffer.getWritePointer (0);
    const int colour = random.integer (3);
    double brown = 0.0;
    Biquad pink;
    pink.lowPass (random.logRange (300.0, 12000.0), 0.5, rate);
    const double hum = random.chance (0.3) ? (random.chance (0.5) ? 50.0 : 60.0) : 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double value = random.noise();
        if (colour == 1)
            value = pink.process ((float) value);
        else if (colour == 2)
            value = (brown = 0.995 * brown + 0.05 * value);
        if (hum > 0.0)
            value = 0.5 * value + 0.3 * (std::sin (twoPi * hum * t) + 0.5 * std::sin (twoPi * hum * 3.0 * t));
        out[i] = (float) value;
    }
    SoundShaping::fade (buffer, samplesOf (random.range (0.01, 0.4), rate), samplesOf (random.range (0.01, 0.4), rate));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> nonePattern (Random& random, double rate)
{
    // Bars of a beat, or of a beat under a chord: several events of several instruments.
    const double bpm = random.range (80.0, 170.0);
    const double step = 60.0 / bpm / 4.0;
    const int steps = 8 + random.integer (25);
    auto buffer = silence (steps * step + 0.6, rate);
    using Maker = juce::AudioBuffer<float> (*) (Random&, double);
    const Maker makers[] = {kickSweep, snare, hatNoise, hatMetal, clap, tom, percussionWood, percussionShaker};
    for (int s = 0; s < steps; ++s)
        for (int layer = 0; layer < 2; ++layer)
            if (random.chance (layer == 0 ? 0.55 : 0.25))
            {
                const auto hit = makers[random.integer (8)](random, rate);
                const int at = samplesOf (s * step, rate);
                const int n = juce::jmin (hit.getNumSamples(), buffer.getNumSamples() - at);
                if (n > 0)
                    buffer.addFrom (0, at, hit, 0, 0, n, (float) random.range (0.3, 1.0));
            }
    if (random.chance (0.4))
    {
        auto chord = pad (random, rate);
        const int n = juce::jmin (chord.getNumSamples(), buffer.getNumSamples());
        buffer.addFrom (0, 0, chord, 0, 0, n, 0.4f);
    }
    return buffer;
}

using Renderer = juce::AudioBuffer<float> (*) (Random&, double);

struct Entry
{
    Recipe recipe;
    Renderer renderer;
};

const std::vector<Entry>& entries()
{
    static const std::vector<Entry> all{
        {{"synth kick sweep", "Kick", 60}, kickSweep},
        {{"synth kick boom", "Kick", 40}, kickBoom},
        {{"synth snare", "Snare", 70}, snare},
        {{"synth clap", "Clap", 70}, clap},
        {{"synth hat metal", "Hi-Hat", 50}, hatMetal},
        {{"synth hat noise", "Hi-Hat", 40}, hatNoise},
        {{"synth cymbal", "Cymbal", 60}, cymbal},
        {{"synth tom", "Tom", 60}, tom},
        {{"synth percussion wood", "Percussion", 30}, percussionWood},
        {{"synth percussion metal", "Percussion", 30}, percussionMetal},
        {{"synth percussion shaker", "Percussion", 30}, percussionShaker},
        {{"synth percussion skin", "Percussion", 30}, percussionSkin},
        {{"synth lead", "Synth", 60}, synthLead},
        {{"synth lead fm", "Synth", 40}, synthLeadFm},
        {{"synth pad", "Pad", 50}, pad},
        {{"synth pad choir", "Pad", 40}, padChoir},
        {{"synth pluck", "Pluck", 60}, pluck},
        {{"synth pluck string", "Pluck", 40}, pluckString},
        {{"synth bell fm", "Bell", 40}, bellFm},
        {{"synth bell partials", "Bell", 40}, bellPartials},
        {{"synth bass", "Bass", 60}, bass},
        {{"synth bass sub", "Bass", 30}, bassSub},
        {{"synth organ", "Organ", 60}, organ},
        {{"synth piano", "Piano", 40}, piano},
        {{"synth guitar", "Guitar", 40}, guitar},
        {{"synth strings", "Strings", 40}, strings},
        {{"synth brass", "Brass", 40}, brass},
        {{"synth vocal", "Vocals", 40}, vocal},
        {{"synth fx riser", "FX", 40}, fxRiser},
        {{"synth fx zap", "FX", 40}, fxZap},
        {{"synth fx impact", "FX", 30}, fxImpact},
        {{"synth none noise", "none", 50}, noneNoise},
        {{"synth none pattern", "none", 50}, nonePattern},
    };
    return all;
}
} // namespace

const std::vector<Recipe>& getRecipes()
{
    static const std::vector<Recipe> recipes = []
    {
        std::vector<Recipe> list;
        for (const auto& entry : entries())
            list.push_back (entry.recipe);
        return list;
    }();
    return recipes;
}

juce::AudioBuffer<float> render (const juce::String& recipe, int index, double sampleRate)
{
    for (const auto& entry : entries())
        if (entry.recipe.name == recipe)
        {
            auto random = Random::fromText (recipe + "/" + juce::String (index));
            auto buffer = entry.renderer (random, sampleRate);
            SoundShaping::normalise (buffer, 0.9f);
            return buffer;
        }
    return {};
}
} // namespace OneShotSynthesiser
