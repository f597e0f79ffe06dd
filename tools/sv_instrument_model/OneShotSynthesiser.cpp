/*
 * Renders the made-up training sounds from seeded random settings. A table at the end ties each
 * recipe's name, label and count to a renderer function; render looks the name up, seeds a Random
 * from name and index, lets the renderer draw its settings and build the buffer, and normalises
 * the result. The renderers share a few building blocks: band-limited oscillators, damped and
 * gliding sines, filtered noise bursts, delay-line strings and the subtractive Voice with play.
 * They start from a mono buffer, and where a sound is made stereo, widen comes last because the
 * blocks work on channel 0. Adding, removing or moving a random draw changes the values drawn
 * after it, and with them the sound.
 */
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
// Phases are counted in cycles in most of this code; this factor turns them into radians for
// std::sin and std::cos.
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Equal temperament with note 69 at 440 Hz and twelve steps to the octave: 57 gives 220 Hz and 60
// about 261.6 Hz. Fractions are welcome, and callers use them to add detuning, vibrato and glides
// to the note before converting.
double noteToHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// Rounds to the nearest sample but does not go below 1, so a buffer, a delay or a fade made from
// it is not empty. Used as a start index it has the same floor: a start of 0.0 seconds gives
// sample 1, not 0.
int samplesOf (double seconds, double rate)
{
    return juce::jmax (1, (int) std::lround (seconds * rate));
}

/** Band-limited step correction (polyBLEP) for a phase t in [0, 1) advancing by dt. */
double blep (double t, double dt)
{
    // The first step after the wrap. With t scaled to 0..1 the result is -(1 - t) squared, which
    // rises from -1 at the wrap to 0 one step later. For dt = 0 neither branch is entered for a
    // phase in [0, 1), so there is no division by zero.
    if (t < dt)
    {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    // The last step before the wrap. Here t is scaled to -1..0 and the result is (t + 1) squared,
    // rising from 0 to nearly 1. The two branches together spread a jump over the samples on both
    // sides of it, which weakens the overtones that would fold back.
    if (t > 1.0 - dt)
    {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// The shapes Oscillator::next can make. Square and triangle are built from the pulse code with a
// fixed width of one half; pulse alone uses the oscillator's width.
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
    // The position within the cycle, in [0, 1). Callers may set it before the first call to start
    // an oscillator elsewhere in its cycle.
    double phase = 0.0;
    // The share of the cycle for which a pulse is high; the other shapes ignore it.
    double width = 0.5;
    // The running sum that turns the square into a triangle. It carries over from call to call, so
    // one oscillator should serve one note with one shape.
    double triangleState = 0.0;

    // Gives the value at the current phase and then steps on. Because the phase is accumulated,
    // the frequency may differ at each call, as it does under glides and vibrato, without a jump
    // in the wave.
    float next (Wave wave, double frequency, double rate)
    {
        // Below one half, the correction zones of blep after and before the wrap cannot overlap.
        // The limit also keeps the pitch under half the sample rate and turns a negative frequency
        // into a standstill.
        const double dt = juce::jlimit (0.0, 0.49, frequency / rate);
        double value = 0.0;
        switch (wave)
        {
            case Wave::sine:
                value = std::sin (twoPi * phase);
                break;
            case Wave::saw:
                // The plain saw drops from 1 to -1 at the wrap, so the correction is subtracted:
                // at phase 0 the value is -1 - (-1) = 0, halfway through the jump.
                value = 2.0 * phase - 1.0 - blep (phase, dt);
                break;
            case Wave::square:
            case Wave::pulse:
            case Wave::triangle:
            {
                const double w = wave == Wave::pulse ? width : 0.5;
                // The phase measured from the falling edge: with w = 0.25 a phase of 0.25 gives
                // 1.0, which wraps to 0. The same blep can then treat the fall as if it were a
                // wrap.
                double shifted = phase + (1.0 - w);
                shifted -= std::floor (shifted);
                // The wave rises at phase 0, where the correction is added, and falls at w, where
                // it is subtracted.
                value = (phase < w ? 1.0 : -1.0) + blep (phase, dt) - blep (shifted, dt);
                // The factor 4 * dt gives the triangle the height of the other shapes. Half a
                // cycle lasts 0.5 / dt samples at +1, so the sum climbs by 0.5 / dt * 4 * dt = 2,
                // which is the way from -1 to 1.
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
        // Wraps the phase back into [0, 1), the range that blep and the comparison with the width
        // expect.
        phase -= std::floor (phase);
        return (float) value;
    }
};

// The sine has to stay last in the table: without it the index is drawn from the first four
// entries. The recipes that ask for no sine are those whose sound lives from overtones that a
// filter can shape.
Wave anyWave (Random& random, bool withSine)
{
    const Wave waves[] = {Wave::saw, Wave::square, Wave::pulse, Wave::triangle, Wave::sine};
    return waves[random.integer (withSine ? 5 : 4)];
}

/** Exponential decay to -60 dB after the given time. */
double decay (double t, double seconds)
{
    // exp(-6.9) is about 0.001, or -60 dB, so the level is 1 at t = 0, about 0.032 at half the
    // time and 0.001 at the full time. The fall goes on below that. The floor on seconds keeps a
    // decay time of 0 from dividing by zero and makes it a near instant drop.
    return std::exp (-6.9 * t / juce::jmax (1.0e-4, seconds));
}

/** A sine of fixed frequency and phase (in cycles) under an exponential decay to -60 dB after
    the given time (none for 0), sample by sample by turning a phasor: the values of sin and
    decay() at each sample to far below a float's resolution, at a fraction of their cost. */
struct DampedSine
{
    // The phasor starts at the given phase with length 1. One step turns it by frequency / rate of
    // a cycle and shrinks it by one sample's share of the decay; with a decay time of 0 or less
    // the gain is 1 and the sine stays steady, which the organ pipes use.
    DampedSine (double frequency, double phase, double decaySeconds, double rate)
        : re (std::cos (twoPi * phase)), im (std::sin (twoPi * phase))
    {
        const double gain = decaySeconds > 0.0 ? decay (1.0 / rate, decaySeconds) : 1.0;
        stepRe = gain * std::cos (twoPi * frequency / rate);
        stepIm = gain * std::sin (twoPi * frequency / rate);
    }

    // Returns the value before turning, so the first call gives the sine of the start phase. At a
    // quarter of the sample rate, from phase 0 and without decay, the calls give 0, 1, 0, -1.
    double next()
    {
        const double value = im;
        // Kept apart until im is worked out, because both new parts need the old re.
        const double turned = re * stepRe - im * stepIm;
        im = re * stepIm + im * stepRe;
        re = turned;
        return value;
    }

    // The cosine and sine parts of the phasor, already shrunk by the decay so far, and the factor
    // that one sample multiplies them by.
    double re, im, stepRe = 1.0, stepIm = 0.0;
};

/** Attack, decay to the sustain level, and release after the note's end; exponential segments. */
double adsr (double t, double attack, double decaySeconds, double sustain, double release, double noteEnd)
{
    // The level while the note is held: a straight rise to 1 over the attack, then a fall to the
    // sustain level. With an attack of 0 the first branch is not taken, so nothing is divided by
    // zero.
    auto held = [&] (double time)
    {
        if (time < attack)
            return time / attack;
        return sustain + (1.0 - sustain) * decay (time - attack, decaySeconds);
    };
    if (t < noteEnd)
        return held (t);
    // The release starts from the level reached at the note's end, whatever it is. A note of 0.1 s
    // with an attack of 0.2 s is let go at 0.5 and fades from there, with no jump. After 1.2 times
    // the release time about 0.00025 of that level is left, which is why the buffers allow for
    // somewhat more than the release.
    return held (noteEnd) * decay (t - noteEnd, release);
}

/** A filter whose settings follow a function of time, updated every 32 samples. */
template <typename Set>
void sweepFilter (juce::AudioBuffer<float>& buffer, double rate, Set&& setAt)
{
    // Each channel gets a filter of its own, since the filter's memory of past samples must not
    // pass from one channel to the next. The settings are made at sample 0, before anything is
    // processed, and then at every 32nd sample, which is about 0.7 ms at 44100 Hz. setAt is called
    // with the filter and the time in seconds.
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
    // Works on a copy, so the caller's filter is left as it was and can shape several bursts, as
    // the clap does. The burst is added to channel 0 on top of what is there.
    auto section = shape;
    auto* samples = buffer.getWritePointer (0);
    for (int i = samplesOf (start, rate); i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate - start;
        const double envelope = level * decay (t, decaySeconds);
        // The envelope only falls, so nothing audible follows. From a level of 1 this point comes
        // after about 1.67 times the decay time; a level of 0 ends the burst at once. The number
        // of noise values taken therefore depends on level, decay and sample rate.
        if (envelope < 1.0e-5)
            break;
        samples[i] += (float) envelope * section.process (random.noise());
    }
}

void saturate (juce::AudioBuffer<float>& buffer, double drive)
{
    // Drives of 1 or less leave the sound alone. Callers rely on this: a range such as 0.5 to 4.0
    // lets some sounds through unshaped, and 0.0 switches the effect off.
    if (drive <= 1.0)
        return;
    // Scales the curve so that a full level of 1 stays 1 while quieter samples are lifted. With a
    // drive of 2, a sample of 0.5 becomes tanh(1) / tanh(2), about 0.79.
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
    // Reads channel 0 only and gives back two channels of the same length, so the delayed copy
    // loses its last few milliseconds at the end.
    juce::AudioBuffer<float> stereo (2, mono.getNumSamples());
    const int delay = samplesOf (random.range (0.0002, 0.012), rate);
    const auto pan = (float) random.range (-0.3, 0.3);
    for (int i = 0; i < mono.getNumSamples(); ++i)
    {
        const float dry = mono.getSample (0, i);
        // Nothing has come out of the delay yet during its first samples.
        const float delayed = i >= delay ? mono.getSample (0, i - delay) : 0.0f;
        // Left hears the direct sound louder and right the delayed one. The two pan weights add up
        // to 1: a pan of 0.3 gives 0.35 on the left and 0.65 on the right.
        stereo.setSample (0, i, (0.5f - 0.5f * pan) * (dry + 0.6f * delayed));
        stereo.setSample (1, i, (0.5f + 0.5f * pan) * (0.6f * dry + delayed));
    }
    return stereo;
}

// One channel of zeros, the start of nearly every renderer. The clear is needed because a new
// juce::AudioBuffer holds undefined values, and most of the blocks add to what is already there.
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
    // The common phase in cycles, summed up from the pitch at each sample so that a glide bends
    // the wave without a jump. It is deliberately not wrapped: a partial at a ratio such as 1.5
    // multiplies it, and a wrap from 1 to 0 would make that partial leap by half a cycle.
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        phase += pitchAt (t) / rate;
        double sum = 0.0;
        for (const auto& [ratio, level] : partials)
            sum += level * std::sin (twoPi * ratio * phase);
        // Adds to channel 0, so a recipe can lay noise or other sines over it in any order.
        out[i] += (float) (levelAt (t) * sum);
    }
}

// ---- drums -------------------------------------------------------------------------------

juce::AudioBuffer<float> kickSweep (Random& random, double rate)
{
    // A sine that falls quickly from 2 to 7 times its resting pitch. The time constant is a third
    // of sweep, so about 5% of the fall is left after sweep seconds: from 200 Hz towards 50 Hz it
    // has then reached about 57.5 Hz. The level ramps up over the first millisecond to avoid a
    // step at the start.
    const double end = random.range (38.0, 70.0);
    const double start = end * random.range (2.0, 7.0);
    const double sweep = random.range (0.015, 0.09);
    const double length = random.range (0.15, 0.9);
    auto buffer = silence (length + 0.05, rate);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}}, [&] (double t) { return end + (start - end) * std::exp (-t / (sweep / 3.0)); },
        [&] (double t) { return decay (t, length) * juce::jmin (1.0, t / 0.001); });
    // The click is high-passed noise of a few milliseconds, kept clear of the low sine. Its level
    // may be drawn as 0, which leaves the bare sweep. Saturation comes last so that sine and click
    // are shaped together.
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
    // The start pitch as a multiple of the resting one. At 50 Hz with a drop of 2 the sine starts
    // at 100 Hz and has come down to about 68 Hz after dropTime, which is the time constant itself
    // here.
    const double drop = random.range (1.3, 2.5);
    const double length = random.range (0.4, 1.4);
    auto buffer = silence (length + 0.05, rate);
    const double dropTime = random.range (0.004, 0.012);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}}, [&] (double t) { return pitch * (1.0 + (drop - 1.0) * std::exp (-t / dropTime)); },
        [&] (double t) { return decay (t, length) * juce::jmin (1.0, t / 0.0005); });
    // The thud is low-passed noise, so it thickens the start of the tone instead of adding a
    // bright click.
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
    // Shares the level between body and wires: a mix of 0.5 gives 0.75 to the sines and 1.0 to the
    // noise, and a higher mix moves towards noise.
    const double mix = random.range (0.35, 0.8);
    // The buffer follows the longer noise. Its shortest length, 0.22 s, still covers the longest
    // body decay of 0.2 s.
    auto buffer = silence (noiseDecay + 0.1, rate);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {random.range (1.45, 1.75), 0.5}},
        [&] (double t) { return tone * (1.0 + 0.25 * std::exp (-t / 0.008)); },
        [&] (double t) { return (1.0 - mix) * 1.5 * decay (t, toneDecay); });
    Biquad wires;
    wires.bandPass (random.logRange (1200.0, 5000.0), random.range (0.4, 1.0), rate);
    addNoiseBurst (buffer, random, rate, 0.0, mix * 2.0, noiseDecay, wires);
    // Applied to the finished mix, so that body and wires lose the same top end.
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
    // One oscillator per partial, since each keeps a phase of its own. partials must be at least
    // 1, because the sum is divided by it.
    std::vector<Oscillator> oscillators ((size_t) partials);
    std::vector<double> frequencies;
    // The table gives the first twelve partials their ratios to 205.3 Hz times scale; from the
    // thirteenth on it is used again 1.37 times higher, so no pitch is simply doubled. The last
    // factor moves each by up to 3%, so two sounds at the same scale still differ in their
    // beating.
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
        // Dividing by the number of partials keeps the cluster's height alike for six or twelve of
        // them, so level means the same to every caller. The two filters remove the square waves'
        // low fundamentals and leave the hiss of their overtones. The result is added to channel
        // 0.
        out[i] += (float) (level * decay (t, decaySeconds) * high.process (band.process ((float) (sum / partials))));
    }
}

juce::AudioBuffer<float> hatMetal (Random& random, double rate)
{
    // About a third of the hats are open, told apart by length alone: 0.2 s and more against 0.11
    // s at most.
    const bool open = random.chance (0.35);
    const double length = open ? random.range (0.2, 0.8) : random.range (0.02, 0.11);
    auto buffer = silence (length + 0.05, rate);
    // The cluster and the noise below share one decay time, so they die away together as one
    // stroke.
    metallic (buffer, random, rate, random.range (0.8, 1.4), 3.0, length, 6);
    Biquad air;
    air.highPass (random.range (6000.0, 10000.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.0, 0.6), length, air);
    return buffer;
}

juce::AudioBuffer<float> hatNoise (Random& random, double rate)
{
    // The same split into open and closed as the metallic hat, with filtered noise as the whole
    // sound instead of an addition to it.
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
        // Partials with unrelated phases add up in power, so dividing by the root of their number
        // keeps the loudness alike for 20 or 39 of them.
        const double level = random.range (0.2, 1.0) / std::sqrt ((double) partials);
        // Each partial lasts between a fifth of the length and all of it, which lets the colour
        // change while the plate rings.
        const double partialDecay = length * random.range (0.2, 1.0);
        // The random start phase keeps the partials from all rising together and making one tall
        // peak at the first samples.
        DampedSine partial (f, random.uniform(), partialDecay, rate);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            out[i] += (float) (level * partial.next());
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
            // Two partials at a fixed, inharmonic ratio of 2.41, gone in half the time of the
            // plate. They are added before the low-pass so that the bell and the wash pass through
            // the same top end.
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
    // Three to five bursts follow each other. The last one carries the tail; the ones before it
    // last 4 to 10 ms and make the ragged start.
    const int bursts = 3 + random.integer (3);
    const double spacing = random.range (0.006, 0.016);
    const double tail = random.range (0.06, 0.3);
    auto buffer = silence (bursts * spacing + tail + 0.05, rate);
    Biquad band;
    band.bandPass (random.range (800.0, 2600.0), random.range (0.8, 2.5), rate);
    // The start of a burst moves by up to a fifth of its distance from the first, which stays at
    // 0. With five bursts the last starts at 4.8 spacings at the latest, before the 5 spacings
    // that the buffer sets aside ahead of the tail. The filter is copied by each burst, so they
    // share its settings but not its memory.
    for (int b = 0; b < bursts; ++b)
        addNoiseBurst (buffer, random, rate, b * spacing * random.range (0.8, 1.2), 2.0,
                       b == bursts - 1 ? tail : random.range (0.004, 0.01), band);
    return buffer;
}

juce::AudioBuffer<float> tom (Random& random, double rate)
{
    // A membrane's pitch sinks a little after the stroke: 100 Hz with a drop of 0.3 starts at 130
    // Hz and is at about 111 Hz after dropTime. A second mode near 1.5 times the pitch keeps it
    // from being a bare sine.
    const double pitch = random.range (70.0, 330.0);
    const double drop = random.range (0.1, 0.45);
    const double length = random.range (0.2, 0.9);
    auto buffer = silence (length + 0.05, rate);
    const double dropTime = random.range (0.04, 0.15);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {random.range (1.45, 1.65), 0.25}},
        [&] (double t) { return pitch * (1.0 + drop * std::exp (-t / dropTime)); }, [&] (double t) { return decay (t, length); });
    // The stroke itself, a noise burst of 10 to 50 ms above the body's pitch.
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
    // Three decay times take the tone far below hearing, so the buffer's end cuts nothing off.
    auto buffer = silence (length * 3.0 + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    const double ratio = random.range (2.2, 3.2);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        out[i] = (float) (decay (t, length) * (std::sin (twoPi * pitch * t) + 0.4 * std::sin (twoPi * pitch * ratio * t)));
    }
    Biquad knock;
    // Centred on the block's own pitch, so the 4 ms of noise sound like part of the same stroke
    // rather than a separate click.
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
        // Two stages: 0.7 of the level is gone after about 40 ms and the remaining 0.3 rings on.
        // With a length of 0.4 s the level at 40 ms is about 0.15. The band-pass runs before the
        // envelope, so its own ringing is faded as well.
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
        // A straight rise to 1 and then a decay counted from the top of the rise, so the two
        // halves meet at the same level.
        const double envelope = t < rise ? t / rise : decay (t - rise, length);
        out[i] = (float) envelope * air.process (random.noise());
    }
    // The jingles reuse the hats' cluster two to three and a half times higher, with the shaker's
    // length as their decay. They are added to the grain, not put in its place.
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
    // The pitch starts 15% high and settles with a time constant of 20 ms: 300 Hz begins at 345
    // Hz. The second mode at 2.3 times the pitch has the same decay.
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
    falls from a peak towards its resting value. The recipes that play one set its fields one by
    one, alike in form from recipe to recipe but each with the ranges of its own sound design. */
struct Voice
{
    // Note numbers as noteToHz takes them. The default holds one note, so a recipe that builds a
    // chord with push_back must replace or clear it first.
    std::vector<double> notes{60.0};
    Wave wave = Wave::saw;
    // How many oscillators play each note, spread evenly across the detuning.
    int unison = 1;
    // How far the outermost oscillators lie from the note, to either side, in hundredths of a
    // semitone. It has no effect on the pitch when unison is 1.
    double detuneCents = 0.0;
    // Times in seconds, as adsr takes them. noteLength is the moment of release, counted from the
    // start and including the attack and decay.
    double attack = 0.005, decaySeconds = 0.3, sustain = 0.7, release = 0.2, noteLength = 0.8;
    // The cutoff starts at cutoffPeak and approaches cutoff, both in Hz. Equal values hold the
    // filter still, and a peak below the resting value makes it open instead of close.
    double cutoff = 3000.0, cutoffPeak = 3000.0, cutoffDecay = 0.2, q = 0.8;
    // The depth is in semitones to either side; 0 switches the vibrato off whatever its rate.
    double vibratoRate = 0.0, vibratoSemitones = 0.0;
    // Where the pitch starts relative to the note, and the time constant with which the difference
    // fades. A start of -5 semitones with 0.05 s is still about 1.8 semitones low after 0.05 s.
    double glideSemitones = 0.0, glideSeconds = 0.05;
    // The level of a sine one octave below the first note.
    double subLevel = 0.0;
    double noiseLevel = 0.0;
    double pulseWidth = 0.5;
};

// Builds the voice in three passes over time: oscillators, sub and noise are summed, the amplitude
// envelope is applied, and the moving low-pass runs over the finished buffer. It draws nothing
// from the recipe's Random, so the sound is settled by the fields of the voice and the sample
// rate.
juce::AudioBuffer<float> play (const Voice& v, double rate)
{
    const double total = v.noteLength + v.release * 1.2 + 0.02;
    auto buffer = silence (total, rate);
    auto* out = buffer.getWritePointer (0);
    std::vector<Oscillator> oscillators (v.notes.size() * (size_t) v.unison);
    Oscillator sub;
    // The start phases are seeded from the number of notes and the detuning: two notes at 10 cents
    // give 2 * 7919 + 10000 = 25838. The same voice therefore starts the same way each time it is
    // played. Different phases keep the unison oscillators from starting as one loud, hollow wave.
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
        // The bend in semitones, shared by all notes and the sub: a glide that fades out and a
        // vibrato that grows to its full depth over the first 0.3 s, so the note starts steady.
        const double bend = v.glideSemitones * std::exp (-t / juce::jmax (1.0e-3, v.glideSeconds)) +
                            v.vibratoSemitones * std::sin (twoPi * v.vibratoRate * t) * juce::jmin (1.0, t / 0.3);
        double sum = 0.0;
        size_t k = 0;
        for (const auto note : v.notes)
            for (int u = 0; u < v.unison; ++u, ++k)
            {
                // Runs from -1 to 1 over the unison oscillators: three of them at 12 cents play
                // 0.12 semitones below, at and above the note. A single oscillator stays on the
                // note, which also avoids a division by zero.
                const double spread = v.unison > 1 ? (u / (double) (v.unison - 1) - 0.5) * 2.0 : 0.0;
                sum += oscillators[k].next (v.wave, noteToHz (note + bend + spread * v.detuneCents / 100.0), rate);
            }
        // Oscillators that drift against each other add in power, so the root of their number
        // keeps big stacks about as loud as small ones: three notes of four oscillators are
        // divided by about 3.46.
        sum /= std::sqrt ((double) oscillators.size());
        // Added after the division, so subLevel is measured against the whole stack and does not
        // shrink with the number of oscillators.
        if (v.subLevel > 0.0)
            sum += v.subLevel * sub.next (Wave::sine, noteToHz (v.notes.front() - 12.0 + bend), rate);
        sum += v.noiseLevel * noise.noise();
        out[i] = (float) (sum * adsr (t, v.attack, v.decaySeconds, v.sustain, v.release, v.noteLength));
    }
    // decay gives 1 at the start and tends to 0, so the cutoff begins at cutoffPeak and settles at
    // cutoff. The filter sees the signal after its envelope, noise and sub included.
    sweepFilter (buffer, rate,
                 [&v, rate] (Biquad& section, double t)
                 { section.lowPass (v.cutoff + (v.cutoffPeak - v.cutoff) * decay (t, v.cutoffDecay), v.q, rate); });
    return buffer;
}

juce::AudioBuffer<float> synthLead (Random& random, double rate)
{
    Voice v;
    // Notes 48 to 83, about 131 to 988 Hz.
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
    // Given as a multiple of the resting cutoff, so the filter starts at or above its rest and
    // closes rather than opens.
    v.cutoffPeak = v.cutoff * random.range (1.0, 4.0);
    v.cutoffDecay = random.range (0.05, 0.6);
    v.q = random.range (0.7, 4.0);
    v.vibratoRate = random.range (4.0, 7.0);
    v.vibratoSemitones = random.chance (0.5) ? random.range (0.05, 0.3) : 0.0;
    v.glideSemitones = random.chance (0.3) ? random.range (-5.0, 5.0) : 0.0;
    v.pulseWidth = random.range (0.1, 0.5);
    auto buffer = play (v, rate);
    // A drive of 0.0 means no saturation, so about a third of the leads are distorted. It runs
    // before the widening, while there is one channel to shape.
    saturate (buffer, random.chance (0.3) ? random.range (1.5, 4.0) : 0.0);
    return random.chance (0.4) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> synthLeadFm (Random& random, double rate)
{
    const double note = 48 + random.integer (36);
    const double ratios[] = {1.0, 2.0, 3.0, 0.5, 1.5, 4.0};
    // Whole ratios put the sidebands on the harmonics of the note; 0.5 and 1.5 put some of them
    // halfway between, an octave below in feel.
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
    // Two phases in cycles, both summed from the same wavering frequency, so that the modulator
    // keeps its ratio to the carrier while the vibrato moves them.
    double carrier = 0.0, modulator = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double fv = f * (1.0 + vibrato * std::sin (twoPi * 5.5 * t));
        modulator += fv * ratio / rate;
        // The brightness falls with the index but stops at 0.3 of it, so a lead starting at 5
        // still has an index of 1.5 while it is held.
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
    // One, two or three notes, taken from the front of the chord. All chords begin with 0, so the
    // root is in every pad.
    const int size = 1 + random.integer (3);
    // Removes the default note; without this each chord would have note 60 mixed in.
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
    // Half to one and a half times the resting cutoff, so some pads open slowly and others close.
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
    // The voice is kept plain and bright up to 6000 Hz, because the bands below can only pass what
    // is there.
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
    // Copied for its size and then cleared, as a place to add the bands up.
    auto buffer = dry;
    buffer.clear();
    const double formants[][2] = {{730, 1090}, {270, 2290}, {570, 840}, {300, 870}, {530, 1840}};
    const auto& formant = formants[random.integer (5)];
    // Each band filters a fresh copy of the voice and the results are summed. Run one after the
    // other, the two narrow bands would leave almost nothing, for each would remove what the other
    // passes. The centre moves by up to 10% so that two sounds of one vowel differ.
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
    // With next to no sustain the note is over after its decay, even when noteLength is longer.
    v.sustain = random.range (0.0, 0.08);
    v.release = random.range (0.05, 0.3);
    v.noteLength = random.range (0.15, 0.6);
    v.cutoff = random.logRange (250.0, 1500.0);
    // Drawn from a range that starts at twice the highest resting cutoff, so the filter falls by
    // an octave or more on each pluck.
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
    // The string's pitch comes from a whole number of samples: 440 Hz at 44100 Hz needs 100.2 and
    // gets 100, which sounds as 441 Hz. High notes are rounded more coarsely. At least two samples
    // are kept so that the average below has neighbours to work on.
    const int period = juce::jmax (2, (int) std::lround (rate / f));
    std::vector<float> line ((size_t) period);
    Biquad excite;
    excite.lowPass (random.range (1500.0, 9000.0), 0.7, rate);
    // Fills one period with filtered noise. The filter decides how bright the pluck is at its
    // start, the average in the loop how fast that brightness goes.
    for (auto& s : line)
        s = excite.process (random.noise());
    // The gain for one pass through the line. There are length * f passes in the sound and
    // together they come to 0.001: at 100 Hz for 1 s each pass keeps about 0.933.
    const double loss = std::pow (0.001, 1.0 / (length * f));
    size_t at = 0;
    float previous = 0.0f;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const float current = line[at];
        // Mixes the sample with the mean of itself and the one before. The mean weakens high
        // frequencies a little on each pass, so the string grows duller as it rings; a brightness
        // of 1 would leave it out and lose all frequencies alike.
        const float averaged = (float) (loss * (brightness * current + (1.0 - brightness) * 0.5 * (current + previous)));
        previous = current;
        line[at] = averaged;
        at = (at + 1) % line.size();
        out[i] = current;
    }
    // The string is still sounding faintly where the buffer ends, so the last 20 ms are faded to
    // avoid a click.
    SoundShaping::fade (buffer, 0, samplesOf (0.02, rate));
    return buffer;
}

juce::AudioBuffer<float> bellFm (Random& random, double rate)
{
    const double f = noteToHz (60 + random.integer (36));
    const double ratios[] = {1.4, 3.5, 2.76, 1.21, 4.1, 5.4, 0.63};
    // Ratios that are not whole numbers put the sidebands between the harmonics, which is what
    // makes the tone ring like metal. The 1% of play adds slow beating.
    const double ratio = ratios[random.integer (7)] * random.range (0.99, 1.01);
    const double index = random.range (1.0, 6.0);
    const double length = random.range (0.8, 4.5);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The modulation dies away in 0.4 of the length, so the clang at the start gives way to a
        // plain sine. Phases can be taken straight from t, as the pitch does not change.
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
    // One of four tables of partials relative to f. The second puts a partial an octave below the
    // note, the other three start at the note itself.
    const auto& partials = sets[random.integer (4)];
    const double f = noteToHz (55 + random.integer (36));
    const double length = random.range (0.6, 4.0);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    double levels[6];
    for (auto& level : levels)
        level = random.range (0.1, 1.0);
    // Fixed so that the first partial is not lost under louder random ones.
    levels[0] = 1.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double sum = 0.0;
        // Partials near or above half the sample rate would fold back as wrong pitches. At 44100
        // Hz the limit is 19845 Hz: for note 90, about 1480 Hz, a ratio of 18.64 lands near 27600
        // Hz and is left out. The sixth partial dies in a quarter of the length, the first takes
        // all of it.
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
    // Notes 28 to 51, about 41 to 156 Hz. The sub drawn below, when it is on, plays an octave
    // under that.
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
    // One to six times the resting cutoff; the short cutoffDecay turns the higher values into the
    // bite at the start of the note.
    v.cutoffPeak = v.cutoff * random.range (1.0, 6.0);
    v.cutoffDecay = random.range (0.04, 0.4);
    v.q = random.range (0.7, 6.0);
    v.subLevel = random.chance (0.5) ? random.range (0.2, 0.8) : 0.0;
    v.glideSemitones = random.chance (0.2) ? random.range (-3.0, 3.0) : 0.0;
    v.pulseWidth = random.range (0.15, 0.5);
    auto buffer = play (v, rate);
    // A drive of 0.0 leaves the clean ones alone; the rest gain overtones that make a low note
    // audible on small speakers.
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
        // Moves in a straight line from the note to the glide's end and stays there, unlike a
        // Voice, whose bend fades back to the note. A glide of -12 leaves the bass an octave lower
        // from glideSeconds on.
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
    // The drawbar at ratio 1.0 is given a level whatever was drawn for it, so an organ note does
    // not lose its fundamental even when the others come out as 0.
    drawbars[2] = random.range (0.6, 1.0);
    std::vector<double> notes{(double) (43 + random.integer (36))};
    // A third, major or minor, and a fifth are added independently, so there are single notes,
    // bare fifths, pairs and full triads.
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
            // Skips silent drawbars and those above 0.45 of the sample rate, where they would fold
            // back.
            for (int d = 0; d < 9; ++d)
                if (drawbars[d] > 0.0 && f * footages[d] < rate * 0.45)
                    sum += drawbars[d] * std::sin (twoPi * f * footages[d] * t);
            // A third harmonic that is gone after about 0.3 s gives some of the organs a struck
            // start.
            sum += percussion * decay (t, 0.3) * std::sin (twoPi * f * 3.0 * t);
        }
        // With the rotor on, the gain swings between 0.7 and 1.0 at its speed; without it the
        // envelope is used as it is.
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
    // The ends of the sweep in Hz. The largest low is 400 and the smallest high 2000, so the sweep
    // covers more than two octaves at least.
    const double low = random.logRange (80.0, 400.0), high = random.logRange (2000.0, 9000.0);
    const double toneLevel = random.range (0.0, 0.7);
    Oscillator tone;
    const auto wave = anyWave (random, true);
    const double curve = random.range (0.8, 2.0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double x = i / rate / length;
        // Runs from 0 to 1 for a riser and back from 1 to 0 for a down-sweep; pitch and filter
        // both follow it.
        const double position = up ? x : 1.0 - x;
        // Even steps in pitch rather than in Hz: from 100 to 6400 Hz the halfway point is 800 Hz,
        // three octaves from either end.
        const double f = low * std::pow (high / low, position);
        // A riser grows from silence and is loudest at its end; a down-sweep starts loud and falls
        // to nothing.
        const double envelope = up ? std::pow (x, curve) : std::pow (1.0 - x, 1.5);
        out[i] = (float) (envelope * ((1.0 - toneLevel) * random.noise() + toneLevel * tone.next (wave, f * 0.25, rate)));
    }
    const double q = random.range (1.0, 6.0);
    // The band follows the same curve as the tone, which sits two octaves below its centre, so
    // noise and tone are heard as one movement.
    sweepFilter (buffer, rate,
                 [&] (Biquad& section, double t)
                 {
                     const double x = t / length;
                     const double position = up ? x : 1.0 - x;
                     section.bandPass (low * std::pow (high / low, position), q, rate);
                 });
    // A riser ends at full level, so it needs the fade of 50 ms at the end to stop without a
    // click.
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
        // Time within the current repeat. The level below falls to 0 at the end of a sweep, so the
        // jump back to the start pitch is not heard as a click.
        const double t = std::fmod (i / rate, sweep);
        // Goes from start to end in equal pitch steps: 3200 to 200 Hz passes 800 Hz halfway. The
        // ranges overlap, so a few of the sweeps rise. The warble runs on the whole time rather
        // than on t and is not restarted by a repeat; at a warble of 0 its factor is 1.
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
        // Starts at 2.5 times the resting pitch and settles with a time constant of 50 ms: 40 Hz
        // begins at 100 Hz.
        phase += pitch * (1.0 + 1.5 * std::exp (-t / 0.05)) / rate;
        out[i] = (float) (std::sin (twoPi * phase) * decay (t, length * 0.6));
    }
    Biquad wash;
    wash.lowPass (random.range (1500.0, 6000.0), 0.7, rate);
    // The wash outlasts the boom, which is down by 60 dB after 0.6 of the length while the noise
    // takes at least 0.7 of it.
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
    // Low notes are made to ring longer, by 1.3 against 0.8 from note 60 on.
    const double length = random.range (0.6, 4.0) * (note < 60 ? 1.3 : 0.8);
    const double brightness = random.range (0.4, 1.0);
    const int strings = note < 40 ? 1 : 2 + random.integer (2);
    const double detune = random.range (0.0003, 0.002);
    // Half of the notes are let go early. For the others the release is set to the length, where
    // the strings have mostly died away by themselves.
    const double release = random.range (0.0, 1.0) < 0.5 ? random.range (0.3, 1.2) : length;
    auto buffer = silence (juce::jmin (length, release) + 0.25, rate);
    auto* out = buffer.getWritePointer (0);
    for (int k = 1; k <= 24; ++k)
    {
        // Stiffness sharpens the higher partials: with 0.0004 the tenth lies at 10 * sqrt(1.04),
        // about 10.2 times the pitch.
        const double partial = f * k * std::sqrt (1.0 + stiffness * k * k);
        // The partials only rise with k, so the first one past the limit ends the loop.
        if (partial > rate * 0.45)
            break;
        // At a brightness of 1 the levels fall as 1 / k, at 0.4 as k to the power of -1.9. Every
        // seventh partial is cut to 0.3.
        const double level = std::pow (k, -1.0 - (1.0 - brightness) * 1.5) * (k % 7 == 0 ? 0.3 : 1.0);
        // Two decay times per partial, both shorter for higher ones. For a length of 2 s the first
        // partial has about 0.23 s and 1.74 s, the quick drop and the long ring after it.
        const double fast = length * 0.15 / (1.0 + 0.3 * k), slow = length / (1.0 + 0.15 * k);
        for (int s = 0; s < strings; ++s)
        {
            // Places the strings evenly around the partial: three at -1, 0 and 1 times the
            // detuning, two at half of it to either side, a single one exactly on it. They beat
            // slowly against each other.
            const double fs = partial * (1.0 + detune * (s - (strings - 1) * 0.5));
            const double phase = random.uniform();
            // The fast and the slow stage of the decay, each a damped sine of the string; from the
            // first sample after the release the damper's decay on top.
            DampedSine first (fs, phase, fast, rate), second (fs, phase, slow, rate);
            // The first sample that lies after the release time, so that the damper's decay starts
            // from a time above 0.
            const int released = juce::jmax (0, (int) std::floor (release * rate) + 1);
            const double damping = decay (1.0 / rate, 0.12);
            double damped = 1.0;
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                double value = 0.6 * first.next() + 0.4 * second.next();
                if (i >= released)
                {
                    // The first damped sample takes its exact value from decay and the following
                    // ones multiply on, which gives the same curve without an exponential for
                    // every sample.
                    damped = i == released ? decay (i / rate - release, 0.12) : damped * damping;
                    value *= damped;
                }
                // Divided by the number of strings, so that one, two or three of them are equally
                // loud.
                out[i] += (float) (level * value / strings);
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
    // Four to six strings are strummed from the front of the shape. A single note uses the first
    // entry, which is 0 in all shapes, so it is the root.
    const int count = strum ? 4 + random.integer (3) : 1;
    const double length = random.range (0.6, 3.0);
    const double brightness = random.range (0.3, 0.95);
    const double spread = random.range (0.008, 0.03);
    // Leaves room for the delay of the later strings of a strum on top of the ring.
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
            // The triangle climbs to its peak at the pick position and falls to the end of the
            // period: with a pick of 0.25 it peaks after a quarter. Subtracting 0.5 centres it
            // around 0, so the string carries no large constant offset.
            line[k] = (float) ((x < pick ? x / pick : (1.0 - x) / (1.0 - pick)) - 0.5 + 0.2 * random.noise());
        }
        // The gain per pass, as in pluckString. The random factor lets the strings of one chord
        // die at different speeds.
        const double loss = std::pow (0.001, 1.0 / (length * f * random.range (0.7, 1.3)));
        size_t at = 0;
        float previous = 0.0f;
        auto* out = buffer.getWritePointer (0);
        // Each string enters spread seconds after the one before and is added to those already
        // ringing.
        for (int i = samplesOf (n * spread, rate); i < buffer.getNumSamples(); ++i)
        {
            const float current = line[at];
            line[at] = (float) (loss * (brightness * current + (1.0 - brightness) * 0.5 * (current + previous)));
            previous = current;
            at = (at + 1) % line.size();
            out[i] += current / (float) std::sqrt ((double) count);
        }
    }
    // The resonances are peaks and run one after the other over the whole sound, lifting their own
    // region and keeping the rest. Formants made with band-passes have to be run side by side
    // instead.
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
    // The common core of the strings, brass, vocal and reed recipes; it returns one channel and
    // leaves the body or formants to the caller. brightnessFrom and brightnessTo are multiples of
    // the note's frequency, so a low and a high note get the same number of overtones.
    // scoopSemitones is where the pitch starts, relative to the note. The vibrato's speed is drawn
    // here, so two calls with equal arguments still give two different players.
    auto buffer = silence (hold + release * 1.5 + 0.02, rate);
    auto* out = buffer.getWritePointer (0);
    Oscillator o;
    const double f = noteToHz (note);
    const double vibratoRate = random.range (4.5, 6.5);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The scoop fades with a time constant of 60 ms, and the vibrato reaches its depth after
        // 0.4 s.
        const double bend = scoopSemitones * std::exp (-t / 0.06) +
                            vibratoDepth * std::sin (twoPi * vibratoRate * t) * juce::jmin (1.0, t / 0.4);
        const double envelope = adsr (t, attack, 0.3, 0.85, release, hold);
        // Tone and breath share one envelope, so the noise ends with the note.
        out[i] = (float) (envelope * (o.next (wave, f * std::pow (2.0, bend / 12.0), rate) + breath * random.noise()));
    }
    sweepFilter (buffer, rate,
                 [&] (Biquad& section, double t)
                 {
                     // The cutoff moves over one and a half times the attack, at least 20 ms, and
                     // then stays: a note at 220 Hz going from 4 to 12 opens from 880 to 2640 Hz.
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
        // The comparison counts as 0 or 1, so a soloist plays exactly in tune and the players of a
        // section differ by up to 0.08 semitones.
        auto player = sustainedTone (random, rate, note + random.range (-0.08, 0.08) * (players > 1), attack, hold, release,
                                     random.range (0.08, 0.3), random.range (3.0, 6.0), random.range (8.0, 20.0), 0.0,
                                     Wave::saw, random.range (0.01, 0.05));
        // The first player sets the buffer's size. All players have the same hold and release and
        // so the same length; the smaller count guards the copy all the same.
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
    // The low-pass opens from about 2 to as much as 25 times the note's pitch during the attack,
    // and the pitch starts up to a semitone low.
    auto buffer = sustainedTone (random, rate, note, random.range (0.02, 0.12), hold, random.range (0.05, 0.3),
                                 random.chance (0.4) ? random.range (0.05, 0.2) : 0.0, random.range (1.5, 3.0),
                                 random.range (8.0, 25.0), random.range (-1.0, 0.0), Wave::saw, random.range (0.0, 0.02));
    Biquad bell;
    // Set just under the note's own pitch, so it thins out what lies below without removing the
    // fundamental.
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
    // Decides both range and vowel: the higher voice starts at note 55 instead of 43 and has its
    // formants moved up by 5 to 20%, as for a shorter throat.
    const bool female = random.chance (0.5);
    const double note = (female ? 55 : 43) + random.integer (19);
    const double shift = female ? random.range (1.05, 1.2) : random.range (0.9, 1.0);
    const double hold = random.range (0.5, 2.5);
    const int singers = random.chance (0.6) ? 1 : 3 + random.integer (4);
    // Room for the longest voice: its release of at most 0.3 s takes hold + 0.47 s.
    auto buffer = silence (hold + 0.5, rate);
    for (int s = 0; s < singers; ++s)
    {
        // The voices are summed before the formants, so a choir sings one vowel together; pitch,
        // attack and vibrato differ from singer to singer.
        auto voice = sustainedTone (random, rate, note + (singers > 1 ? random.range (-0.1, 0.1) : 0.0),
                                    random.range (0.05, 0.3), hold, random.range (0.1, 0.3), random.range (0.1, 0.45),
                                    random.range (10.0, 20.0), random.range (20.0, 40.0), random.range (-0.5, 0.0),
                                    Wave::saw, random.range (0.02, 0.12));
        buffer.addFrom (0, 0, voice, 0, 0, juce::jmin (buffer.getNumSamples(), voice.getNumSamples()));
    }
    auto dry = buffer;
    buffer.clear();
    // The three formants run side by side on copies of the sum and are added with falling levels.
    // A formant at 800 Hz with a shift of 1.1 is centred at 880 Hz before its own small variation
    // of 7%.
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
    // 0 leaves the noise white, 1 passes it through the low-pass, 2 sums it up into a rumble.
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
        // The mains hum is a sine with half as much of its third harmonic: 50 and 150 Hz, or 60
        // and 180 Hz.
        if (hum > 0.0)
            value = 0.5 * value + 0.3 * (std::sin (twoPi * hum * t) + 0.5 * std::sin (twoPi * hum * 3.0 * t));
        out[i] = (float) value;
    }
    SoundShaping::fade (buffer, samplesOf (random.range (0.01, 0.4), rate), samplesOf (random.range (0.01, 0.4), rate));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> drumPattern (Random& random, double rate)
{
    // Bars of a beat, or of a beat under a chord: several events of several instruments.
    const double bpm = random.range (80.0, 170.0);
    // A sixteenth note in seconds: 0.125 at 120 beats per minute. The 8 to 32 steps then last 1 to
    // 4 s.
    const double step = 60.0 / bpm / 4.0;
    const int steps = 8 + random.integer (25);
    auto buffer = silence (steps * step + 0.6, rate);
    using Maker = juce::AudioBuffer<float> (*) (Random&, double);
    const Maker makers[] = {kickSweep, snare, hatNoise, hatMetal, clap, tom, percussionWood, percussionShaker};
    for (int s = 0; s < steps; ++s)
        for (int layer = 0; layer < 2; ++layer)
            if (random.chance (layer == 0 ? 0.55 : 0.25))
            {
                // The hit is rendered afresh from the same Random, so no two hits of a pattern are
                // the same sample. The renderers in the table all return one channel, so taking
                // channel 0 takes the whole hit.
                const auto hit = makers[random.integer (8)](random, rate);
                const int at = samplesOf (s * step, rate);
                // A hit that would run past the end is cut to what is left of the buffer.
                const int n = juce::jmin (hit.getNumSamples(), buffer.getNumSamples() - at);
                if (n > 0)
                    buffer.addFrom (0, at, hit, 0, 0, n, (float) random.range (0.3, 1.0));
            }
    if (random.chance (0.4))
    {
        // A pad under the beat, at a lower level. It comes back in stereo and its left channel is
        // the one mixed in.
        auto chord = pad (random, rate);
        const int n = juce::jmin (chord.getNumSamples(), buffer.getNumSamples());
        buffer.addFrom (0, 0, chord, 0, 0, n, 0.4f);
    }
    return buffer;
}

// ---- more sound designs per family -----------------------------------------------------------
// Each is a design of its own (another way a synthesiser, a sampler or an instrument makes the
// family's sound), so that a held-out source of a family meets some trained source like it.

/** The excitation of a plucked string of the given period: a pick's triangle at a position,
    roughened by noise, or a soft noise burst (a finger), taken through a low-pass. */
std::vector<float> pluckExcitation (Random& random, int period, double pick, double roughness, double smoothing)
{
    // One period of the string's start shape, to be handed to addPluckedString. A pick near 0
    // gives a sharp corner and a thin sound, one near 0.5 a rounder shape.
    std::vector<float> line ((size_t) period);
    float smoothed = 0.0f;
    for (size_t k = 0; k < line.size(); ++k)
    {
        const double x = (double) k / (double) line.size();
        const double shape = (x < pick ? x / pick : (1.0 - x) / (1.0 - pick)) - 0.5;
        const auto raw = (float) ((1.0 - roughness) * shape + roughness * random.noise());
        // A simple low-pass: with a smoothing of 0 the value is taken as it is, with 0.9 it moves
        // a tenth of the way per sample, like a soft fingertip.
        smoothed += (float) (1.0 - smoothing) * (raw - smoothed);
        line[k] = smoothed;
    }
    return line;
}

/** Adds a Karplus-Strong string from the start time: the excitation circulates in a delay line
    of one period, averaged by (1 - brightness) each pass and brought to -60 dB after seconds. */
void addPluckedString (juce::AudioBuffer<float>& buffer, double rate, double start, double frequency, double seconds,
                       double brightness, std::vector<float> line, float level)
{
    // The line is taken by value because ringing overwrites it. An empty one is turned away, since
    // stepping through it would divide by zero.
    if (line.empty())
        return;
    // The loss per pass is worked out from frequency and not from the line's size, so the line
    // should be made with periodOf of the same frequency. A string of 110 Hz lasting 2 s makes 220
    // passes and keeps about 0.969 at each.
    const double loss = std::pow (0.001, 1.0 / (seconds * frequency));
    size_t at = 0;
    float previous = 0.0f;
    auto* out = buffer.getWritePointer (0);
    // Adds from the start time to the buffer's end, so strings can overlap; the caller fades the
    // end if the string still rings there.
    for (int i = samplesOf (start, rate); i < buffer.getNumSamples(); ++i)
    {
        const float current = line[at];
        line[at] = (float) (loss * (brightness * current + (1.0 - brightness) * 0.5 * (current + previous)));
        previous = current;
        at = (at + 1) % line.size();
        out[i] += level * current;
    }
}

// The nearest whole number of samples in one cycle, at least 2: 55 Hz at 44100 Hz needs 801.8 and
// gets 802.
int periodOf (double frequency, double rate)
{
    return juce::jmax (2, (int) std::lround (rate / frequency));
}

juce::AudioBuffer<float> kickAcoustic (Random& random, double rate)
{
    // A bass drum miked in a room: the beater's click, the batter head's low modes with a short
    // drop, the shell's boxy ring.
    const double pitch = random.range (45.0, 85.0);
    const double drop = random.range (0.1, 0.5);
    const double length = random.range (0.2, 0.7);
    auto buffer = silence (length + 0.1, rate);
    // Three modes share one falling pitch and one decay, so they stay in proportion. The pitch
    // starts 10 to 50% high and settles with a time constant of 10 ms, a much smaller drop than in
    // the two electronic kicks.
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {random.range (1.5, 1.7), random.range (0.2, 0.5)}, {random.range (2.2, 2.6), 0.15}},
        [&] (double t) { return pitch * (1.0 + drop * std::exp (-t / 0.01)); },
        [&] (double t) { return decay (t, length) * juce::jmin (1.0, t / 0.0015); });
    Biquad beater;
    beater.bandPass (random.range (2000.0, 6000.0), random.range (0.7, 1.5), rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.2, 1.2), random.range (0.003, 0.012), beater);
    // A second burst, low and longer than the beater's: it gives the boxy ring between the click
    // and the tone.
    Biquad shell;
    shell.bandPass (random.range (150.0, 450.0), random.range (1.0, 3.0), rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.3, 1.5), random.range (0.04, 0.15), shell);
    saturate (buffer, random.range (0.5, 2.0));
    return buffer;
}

juce::AudioBuffer<float> snareElectronic (Random& random, double rate)
{
    // Drum-machine snares: two sine modes that drop a little and a high-passed noise whose decay
    // is its own, at any balance, sometimes gated short.
    const double low = random.range (160.0, 260.0);
    const double length = random.range (0.1, 0.45);
    // 10 seconds is beyond any length drawn here, 0.45 s at most, so the test against the length
    // below then leaves the snare ungated.
    const double gate = random.chance (0.3) ? random.range (0.06, 0.15) : 10.0;
    const double toneDecay = random.range (0.04, 0.15);
    auto buffer = silence (length + 0.08, rate);
    addGlidingSines (
        buffer, rate, {{1.0, 1.0}, {random.range (1.6, 2.1), random.range (0.3, 0.9)}},
        [&] (double t) { return low * (1.0 + 0.4 * std::exp (-t / 0.005)); },
        [&] (double t) { return 0.9 * decay (t, toneDecay); });
    Biquad snap;
    snap.highPass (random.range (1500.0, 4500.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.6, 2.0), length, snap);
    // Hands everything after the gate to the closing fade. With a length of 0.4 s and a gate of
    // 0.1 s the buffer lasts 0.48 s and the fade covers the last 0.38 s.
    if (gate < length)
        SoundShaping::fade (buffer, 0, juce::jmax (1, buffer.getNumSamples() - samplesOf (gate, rate)));
    saturate (buffer, random.range (0.5, 3.0));
    return buffer;
}

juce::AudioBuffer<float> cymbalMetallic (Random& random, double rate)
{
    // Drum-machine crashes and rides: the metallic square cluster of the hats, tuned lower and
    // left to ring for seconds over a long high wash.
    const bool ride = random.chance (0.4);
    const double length = ride ? random.range (0.8, 2.5) : random.range (1.2, 4.5);
    auto buffer = silence (length + 0.1, rate);
    // Six to twelve squares at 0.5 to 1.1 times the base pitch, where the hats use six at 0.8 to
    // 1.4.
    metallic (buffer, random, rate, random.range (0.5, 1.1), 2.5, length * random.range (0.5, 1.0), 6 + random.integer (7));
    Biquad wash;
    wash.highPass (random.range (2500.0, 7000.0), 0.7, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.3, 1.2), length, wash);
    if (ride)
    {
        // The stick's ping is a 50 ms band of noise over the ringing cluster, added for rides
        // alone.
        Biquad ping;
        ping.bandPass (random.range (3000.0, 7000.0), 3.0, rate);
        addNoiseBurst (buffer, random, rate, 0.0, random.range (0.5, 1.5), 0.05, ping);
    }
    return random.chance (0.6) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> tomElectronic (Random& random, double rate)
{
    // Electronic toms: a sine or triangle that falls far in pitch, from a noisy stick.
    const double pitch = random.range (70.0, 260.0);
    // The fall is in octaves above the resting pitch, so 1.0 at 100 Hz starts at 200 Hz; after
    // fallTime it has come down to about 129 Hz.
    const double fall = random.range (0.3, 1.2); // octaves
    const double fallTime = random.range (0.05, 0.3);
    const double length = random.range (0.2, 0.8);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    Oscillator o;
    const auto wave = random.chance (0.6) ? Wave::sine : Wave::triangle;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double f = pitch * std::pow (2.0, fall * std::exp (-t / fallTime));
        out[i] = (float) (decay (t, length) * o.next (wave, f, rate));
    }
    Biquad stick;
    stick.bandPass (random.range (1000.0, 4000.0), 0.8, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.1, 0.6), random.range (0.005, 0.03), stick);
    return buffer;
}

juce::AudioBuffer<float> percussionJingle (Random& random, double rate)
{
    // Tambourines, sleigh bells, bell trees: clusters of small metal partials, shaken one or more
    // times, over a little skin or none.
    const int shakes = random.chance (0.6) ? 1 : 2 + random.integer (3);
    const double spacing = random.range (0.06, 0.16);
    const double ring = random.range (0.08, 0.5);
    auto buffer = silence (shakes * spacing + ring + 0.1, rate);
    auto* out = buffer.getWritePointer (0);
    const int partials = 6 + random.integer (8);
    // One set of partials for the whole sound: each shake rings the same pieces of metal again and
    // differs in strength and timing.
    std::vector<double> frequencies, levels;
    for (int p = 0; p < partials; ++p)
    {
        frequencies.push_back (random.logRange (3000.0, 12000.0));
        levels.push_back (random.range (0.3, 1.0));
    }
    for (int s = 0; s < shakes; ++s)
    {
        // The first shake falls on 0 whatever is drawn. Later ones move by up to 15%, so the
        // fourth starts at 3.45 spacings at the latest, inside the 4 that the buffer allows before
        // the ring.
        const double onset = s * spacing * random.range (0.85, 1.15);
        const double strength = s == 0 ? 1.0 : random.range (0.4, 0.9);
        for (size_t p = 0; p < frequencies.size(); ++p)
        {
            // Up to 10 ms of delay per partial, so the jingles do not strike as one.
            const double jitter = random.range (0.0, 0.01);
            for (int i = samplesOf (onset + jitter, rate); i < buffer.getNumSamples(); ++i)
            {
                const double t = i / rate - onset - jitter;
                const double envelope = strength * levels[p] * decay (t, ring);
                // The envelope only falls, so the rest of this partial is left out.
                if (envelope < 1.0e-4)
                    break;
                out[i] += (float) (envelope * std::sin (twoPi * frequencies[p] * t) / std::sqrt ((double) partials));
            }
        }
        Biquad rattle;
        rattle.highPass (random.range (4000.0, 8000.0), 0.7, rate);
        addNoiseBurst (buffer, random, rate, onset, strength * random.range (0.2, 0.8), ring * 0.5, rattle);
    }
    if (random.chance (0.3))
    {
        Biquad skin;
        skin.bandPass (random.range (200.0, 500.0), 1.5, rate);
        addNoiseBurst (buffer, random, rate, 0.0, random.range (0.3, 1.0), 0.04, skin);
    }
    return buffer;
}

juce::AudioBuffer<float> organPipe (Random& random, double rate)
{
    // Pipe organs: ranks of flue pipes (a principal and its octave, fifth and mixture), each with
    // a breathy chiff as it speaks, a slow speech, a steady wind.
    const double note = 36 + random.integer (48);
    const double f = noteToHz (note);
    // Pairs of pitch ratio and level. The rank at ratio 1.0 sounds at full level in all pipes, and
    // the others may be absent.
    const double ranks[][2] = {{1.0, 1.0}, {2.0, random.range (0.0, 0.7)}, {3.0, random.range (0.0, 0.5)},
                               {4.0, random.range (0.0, 0.5)}, {0.5, random.chance (0.4) ? random.range (0.2, 0.8) : 0.0},
                               {6.0, random.range (0.0, 0.3)}, {8.0, random.range (0.0, 0.25)}};
    const double pipeBrightness = random.range (1.2, 2.5); // how fast a pipe's harmonics fall
    const double hold = random.range (0.8, 3.5);
    const double speech = random.range (0.03, 0.15);
    const double release = random.range (0.08, 0.4);
    const double tremulant = random.chance (0.3) ? random.range (4.0, 7.0) : 0.0;
    auto buffer = silence (hold + release * 1.5 + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    // All ranks are flattened into one list of frequencies and levels before rendering. Silent
    // ranks and harmonics above 0.45 of the sample rate are left out here, so the inner loop needs
    // no tests.
    std::vector<std::pair<double, double>> partials;
    for (const auto& [footage, rankLevel] : ranks)
        if (rankLevel > 0.0)
            for (int k = 1; k <= 8; ++k)
                if (f * footage * k < rate * 0.45)
                    partials.push_back ({f * footage * k, rankLevel * std::pow (k, -pipeBrightness)});
    // A decay of 0.0 makes these steady sines; the envelope is applied to their sum. The random
    // phases keep the start from being one tall peak. The list runs parallel to partials and is
    // read with the same index.
    std::vector<DampedSine> pipes;
    for (const auto& [frequency, level] : partials)
        pipes.emplace_back (frequency, random.uniform(), 0.0, rate);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double sum = 0.0;
        for (size_t p = 0; p < partials.size(); ++p)
            sum += partials[p].second * pipes[p].next();
        // The tremulant moves the level between 0.8 and 1.0; without it the factor is 1.
        const double wobble = tremulant > 0.0 ? 1.0 - 0.2 * (1.0 + std::sin (twoPi * tremulant * t)) * 0.5 : 1.0;
        out[i] = (float) (0.5 * sum * wobble * adsr (t, speech, 0.2, 1.0, release, hold));
    }
    Biquad chiff;
    chiff.bandPass (juce::jmin (f * random.range (2.0, 5.0), rate * 0.4), random.range (1.0, 3.0), rate);
    // Lasts one and a half times the speech, so the chiff covers the moment before the pipe has
    // reached its level.
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.05, 0.4), speech * 1.5, chiff);
    Biquad wind;
    wind.bandPass (juce::jmin (f * 2.0, rate * 0.4), 0.8, rate);
    // The length in seconds comes from the sample count, so rounding gives back a buffer of the
    // same size, as the sum below needs.
    auto breath = silence (buffer.getNumSamples() / rate, rate);
    // A decay of ten times the hold is nearly steady: at the end of the hold the wind is still at
    // about half its level.
    addNoiseBurst (breath, random, rate, 0.0, random.range (0.0, 0.04), hold * 10.0, wind);
    buffer.addFrom (0, 0, breath, 0, 0, buffer.getNumSamples());
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> organReed (Random& random, double rate)
{
    // Free reeds (accordions, harmoniums, melodicas): two or three reeds per key tuned a little
    // apart so that they beat, a nasal pulse wave, the bellows' swell.
    Voice v;
    v.notes = {(double) (45 + random.integer (40))};
    if (random.chance (0.35))
        v.notes.push_back (v.notes.front() + (random.chance (0.5) ? 4.0 : 7.0));
    v.wave = random.chance (0.7) ? Wave::pulse : Wave::saw;
    v.pulseWidth = random.range (0.15, 0.4);
    // Two or three reeds per note lie up to detuneCents to either side, and the difference is
    // heard as beating: two reeds 10 cents either side of 220 Hz beat about 2.6 times a second.
    v.unison = 2 + random.integer (2);
    v.detuneCents = random.range (4.0, 30.0);
    v.attack = random.range (0.02, 0.2);
    v.decaySeconds = random.range (0.3, 1.5);
    v.sustain = random.range (0.7, 1.0);
    v.release = random.range (0.04, 0.25);
    v.noteLength = random.range (0.5, 2.8);
    // Equal values hold the filter still; the bellows' movement comes from the slow attack alone.
    v.cutoff = v.cutoffPeak = random.logRange (1500.0, 6000.0);
    v.q = random.range (0.7, 1.5);
    v.noiseLevel = random.range (0.0, 0.03);
    auto buffer = play (v, rate);
    Biquad nasal;
    nasal.peak (random.range (1000.0, 2500.0), random.range (1.0, 3.0), random.range (2.0, 8.0), rate);
    SoundShaping::filter (buffer, nasal);
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> organCombo (Random& random, double rate)
{
    // Transistor and rock organs: square and triangle stops at 16', 8', 4' and 2', instant on and
    // off, a vibrato, sometimes through an overdriven amplifier.
    const double note = 40 + random.integer (44);
    // Pairs of pitch ratio and level, with the stop at ratio 1.0 on in all sounds.
    const double stops[][2] = {{0.5, random.chance (0.4) ? random.range (0.2, 0.8) : 0.0}, {1.0, 1.0},
                               {2.0, random.range (0.0, 0.9)}, {4.0, random.range (0.0, 0.6)}};
    const auto wave = random.chance (0.5) ? Wave::square : Wave::triangle;
    const double hold = random.range (0.4, 2.5);
    const double vibratoRate = random.range (5.0, 7.5), vibratoDepth = random.chance (0.6) ? random.range (0.003, 0.01) : 0.0;
    auto buffer = silence (hold + 0.1, rate);
    auto* out = buffer.getWritePointer (0);
    Oscillator oscillators[4];
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // A wavering frequency is safe to hand to the oscillators at each sample, as they sum up
        // their own phase.
        const double f = noteToHz (note) * (1.0 + vibratoDepth * std::sin (twoPi * vibratoRate * t));
        double sum = 0.0;
        for (int s = 0; s < 4; ++s)
            if (stops[s][1] > 0.0)
                sum += stops[s][1] * oscillators[s].next (wave, f * stops[s][0], rate);
        // A 3 ms attack and a 20 ms release make the note start and stop almost like a switch,
        // without clicks.
        out[i] = (float) (0.4 * sum * adsr (t, 0.003, 0.1, 1.0, 0.02, hold));
    }
    Biquad tone;
    tone.lowPass (random.logRange (2000.0, 8000.0), 0.7, rate);
    SoundShaping::filter (buffer, tone);
    saturate (buffer, random.chance (0.4) ? random.range (2.0, 6.0) : 0.0);
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> brassSection (Random& random, double rate)
{
    // Synthesiser brass and brass sections: detuned saws under a low-pass that opens with the
    // attack (the "blare") and closes to a warm sustain; stabs and swells, notes or chords.
    Voice v;
    v.notes = {(double) (40 + random.integer (36))};
    if (random.chance (0.4))
    {
        v.notes.push_back (v.notes.front() + (random.chance (0.5) ? 4.0 : 3.0));
        v.notes.push_back (v.notes.front() + 7.0);
    }
    v.wave = Wave::saw;
    v.unison = 2 + random.integer (4);
    v.detuneCents = random.range (5.0, 18.0);
    v.attack = random.range (0.02, 0.15);
    v.decaySeconds = random.range (0.2, 0.8);
    v.sustain = random.range (0.6, 0.95);
    v.release = random.range (0.05, 0.3);
    v.noteLength = random.chance (0.3) ? random.range (0.15, 0.4) : random.range (0.6, 2.5);
    const double f = noteToHz (v.notes.front());
    // Both cutoffs are multiples of the note's pitch, so low and high notes are equally bright.
    // The peak is at least 8 times the pitch and the rest at most 6, so the filter closes during
    // the note.
    v.cutoff = f * random.range (2.0, 6.0);
    v.cutoffPeak = f * random.range (8.0, 25.0);
    v.cutoffDecay = random.range (0.1, 0.5);
    v.q = random.range (0.7, 2.0);
    v.glideSemitones = random.chance (0.3) ? random.range (-1.0, 0.0) : 0.0;
    v.vibratoRate = random.range (4.5, 6.0);
    v.vibratoSemitones = random.chance (0.4) ? random.range (0.05, 0.15) : 0.0;
    auto buffer = play (v, rate);
    saturate (buffer, random.range (1.0, 2.5));
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> brassHorn (Random& random, double rate)
{
    // Horns, trombones and tubas drawn by their harmonics: the louder the lips blow the further the
    // harmonics reach, the bell lifts a formant band; a soft attack with a little rip.
    const double note = 28 + random.integer (44);
    const double f = noteToHz (note);
    const double hold = random.range (0.4, 2.5);
    const double attack = random.range (0.03, 0.15);
    const double release = random.range (0.05, 0.3);
    const double reach = random.range (3.0, 14.0); // harmonics at full blow
    const double formant = random.range (400.0, 1400.0);
    const double vibrato = random.chance (0.4) ? random.range (0.002, 0.006) : 0.0;
    auto buffer = silence (hold + release * 1.5 + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    double phase = 0.0;
    // As many harmonics as fit under 0.45 of the sample rate, 30 at most. At 8000 Hz a note of 494
    // Hz gets 7.
    const int harmonics = juce::jmin (30, (int) (rate * 0.45 / f));
    std::vector<double> lifts; // each harmonic's gain from the bell's formant
    // The gain depends on the distance from the formant in octaves, not in Hz: a harmonic on the
    // formant is lifted 2.5 times, one an octave above or below about 1.57 times, and distant ones
    // stay near 1. Worked out once, since the pitch hardly moves.
    for (int k = 1; k <= harmonics; ++k)
        lifts.push_back (1.0 + 1.5 * std::exp (-juce::square (std::log (f * k / formant)) * 2.0));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double level = adsr (t, attack, 0.3, 0.8, release, hold);
        // The pitch starts 1% flat and comes up with a time constant of 40 ms. All harmonics are
        // whole multiples of this one phase and stay locked together.
        phase += f * (1.0 + vibrato * std::sin (twoPi * 5.0 * t) - 0.01 * std::exp (-t / 0.04)) / rate;
        double sum = 0.0;
        // Ties brightness to loudness: at full level with a reach of 9 the eleventh harmonic still
        // has 0.37 of its share, while near silence the second is already down to that.
        const double spread = 1.0 + reach * level;
        for (int k = 1; k <= harmonics; ++k)
            sum += std::exp (-(k - 1) / spread) * lifts[(size_t) k - 1] * std::sin (twoPi * k * phase);
        out[i] = (float) (0.3 * level * sum);
    }
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> stringsEnsemble (Random& random, double rate)
{
    // String machines and large sections: many detuned saws, a slow bow, a chorus that smears them.
    Voice v;
    v.notes = {(double) (40 + random.integer (44))};
    if (random.chance (0.4))
        v.notes.push_back (v.notes.front() + (random.chance (0.5) ? 12.0 : 7.0));
    v.wave = Wave::saw;
    // Four to eight saws per note, so two notes make up to 16 oscillators; play keeps their sum
    // level.
    v.unison = 4 + random.integer (5);
    v.detuneCents = random.range (6.0, 20.0);
    v.attack = random.range (0.1, 0.9);
    v.decaySeconds = random.range (0.5, 2.0);
    v.sustain = random.range (0.8, 1.0);
    v.release = random.range (0.2, 1.0);
    v.noteLength = random.range (0.8, 3.5);
    v.cutoff = v.cutoffPeak = random.logRange (1500.0, 7000.0);
    v.vibratoRate = random.range (4.5, 6.0);
    v.vibratoSemitones = random.range (0.02, 0.15);
    auto buffer = play (v, rate);
    Biquad body;
    body.peak (random.range (400.0, 700.0), 1.5, random.range (2.0, 6.0), rate);
    SoundShaping::filter (buffer, body);
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> stringsPizzicato (Random& random, double rate)
{
    // Plucked violins, violas, cellos and basses: a finger's soft pluck on a bowed instrument's
    // string, short, through a wooden body's formants.
    const double note = 31 + random.integer (55);
    const double f = noteToHz (note);
    const double length = random.range (0.25, 0.9) * (note < 50 ? 1.4 : 1.0);
    // A soloist, or three to seven players who differ by up to 0.4% in pitch, about 7 cents, and
    // by up to 25 ms in their start.
    const int players = random.chance (0.5) ? 1 : 3 + random.integer (5);
    auto buffer = silence (length + 0.1, rate);
    for (int p = 0; p < players; ++p)
    {
        const double fp = f * (1.0 + (players > 1 ? random.range (-0.004, 0.004) : 0.0));
        // The detuned fp is used for both the string and its excitation, since the line's length
        // sets the pitch. A pick near the middle and strong smoothing make the soft, round start
        // of a finger.
        addPluckedString (buffer, rate, players > 1 ? random.range (0.0, 0.025) : 0.0, fp, length, random.range (0.1, 0.5),
                          pluckExcitation (random, periodOf (fp, rate), random.range (0.3, 0.5), 0.1, random.range (0.5, 0.9)),
                          1.0f / (float) std::sqrt ((double) players));
    }
    const double formants[] = {random.range (250.0, 320.0), random.range (450.0, 600.0), random.range (2000.0, 3200.0)};
    for (const auto formant : formants)
    {
        Biquad section;
        section.peak (formant, random.range (1.5, 4.0), random.range (4.0, 10.0), rate);
        SoundShaping::filter (buffer, section);
    }
    SoundShaping::fade (buffer, 0, samplesOf (0.03, rate));
    return players > 1 ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> pianoElectric (Random& random, double rate)
{
    // Electric pianos: a tine or reed struck by a hammer, FM-like, the bright bark of its attack
    // fading to a near sine; a tremolo now and then.
    const double note = 36 + random.integer (54);
    const double f = noteToHz (note);
    const double length = random.range (0.8, 4.0) * (note < 60 ? 1.2 : 0.8);
    const double index = random.range (0.5, 4.0);
    const double bark = random.range (0.03, 0.3);
    // At 1.0 the modulator adds plain harmonics; at 13 to 15 it adds the high chime of a tine.
    const double ratio = random.chance (0.7) ? 1.0 : random.range (13.0, 15.0);
    const double tineLevel = random.range (0.0, 0.3), tineRatio = random.range (6.5, 7.5);
    const double tremolo = random.chance (0.3) ? random.range (3.0, 6.0) : 0.0;
    const double release = random.chance (0.5) ? random.range (0.2, 1.0) : length;
    auto buffer = silence (juce::jmin (length, release) + 0.3, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The index fades within bark seconds, so the tone starts rich and ends close to a sine.
        const double modulation = index * decay (t, bark) * std::sin (twoPi * f * ratio * t);
        double value = std::sin (twoPi * f * t + modulation) * decay (t, length);
        value += tineLevel * decay (t, 0.15) * std::sin (twoPi * f * tineRatio * t);
        // The tremolo moves the level between 0.7 and 1.0.
        if (tremolo > 0.0)
            value *= 1.0 - 0.3 * (1.0 + std::sin (twoPi * tremolo * t)) * 0.5;
        // From the release on, a quick decay is laid over the natural one. It starts at 1, so
        // there is no step where the key is let go.
        if (t > release)
            value *= decay (t - release, 0.15);
        out[i] = (float) (value * juce::jmin (1.0, t / 0.001));
    }
    saturate (buffer, random.chance (0.3) ? random.range (1.5, 3.0) : 0.0);
    return random.chance (0.6) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> pianoPlucked (Random& random, double rate)
{
    // Harpsichords and clavinets: a string plucked or struck near its end by a quill or a tangent,
    // thin and bright, over a small body; a clavinet is short and a harpsichord rings.
    const double note = 36 + random.integer (54);
    const double f = noteToHz (note);
    const bool clavinet = random.chance (0.5);
    const double length = clavinet ? random.range (0.3, 1.0) : random.range (1.0, 3.5);
    // A clavinet has one string; a harpsichord has one or two.
    const int strings = clavinet ? 1 : 1 + random.integer (2);
    auto buffer = silence (length + 0.1, rate);
    for (int s = 0; s < strings; ++s)
    {
        // The second string lies an octave up or 0.2% sharp, about 3.5 cents, which gives a slow
        // shimmer.
        const double fs = f * (s == 0 ? 1.0 : (random.chance (0.5) ? 2.0 : 1.002));
        // The pick sits close to the end of the string and hardly any smoothing is applied, so the
        // start is thin and bright, and the high brightness lets it stay so.
        addPluckedString (buffer, rate, 0.0, fs, length, random.range (0.7, 0.98),
                          pluckExcitation (random, periodOf (fs, rate), random.range (0.03, 0.12), 0.15, 0.05), 0.7f);
    }
    Biquad thin;
    // Cuts at or near the fundamental but not below 80 Hz, so even the lowest notes lose some
    // weight.
    thin.highPass (juce::jmax (80.0, f * random.range (0.5, 1.5)), 0.7, rate);
    SoundShaping::filter (buffer, thin);
    if (clavinet)
    {
        Biquad pickup;
        pickup.peak (random.range (800.0, 3000.0), 2.0, random.range (3.0, 9.0), rate);
        SoundShaping::filter (buffer, pickup);
    }
    SoundShaping::fade (buffer, 0, samplesOf (0.02, rate));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> bassFinger (Random& random, double rate)
{
    // Electric and upright basses: a thick low string plucked by a finger or a pick, dark, through
    // a pickup or a wooden body; a slap's bright pop now and then.
    const double note = 28 + random.integer (26);
    const double f = noteToHz (note);
    const double length = random.range (0.5, 2.5);
    // A slap is drawn only when there is no pick, so the two exclude each other.
    const bool pick = random.chance (0.3), slap = ! pick && random.chance (0.2);
    auto buffer = silence (length + 0.1, rate);
    // Pick and slap use a brighter string than the finger. The pick's excitation is also rougher
    // and less smoothed, so the attack is harder.
    addPluckedString (buffer, rate, 0.0, f, length, pick || slap ? random.range (0.5, 0.8) : random.range (0.1, 0.4),
                      pluckExcitation (random, periodOf (f, rate), random.range (0.1, 0.3), pick ? 0.2 : 0.05,
                                       pick ? 0.2 : random.range (0.5, 0.85)),
                      1.0f);
    if (slap)
    {
        Biquad pop;
        pop.bandPass (random.range (1500.0, 3500.0), 1.0, rate);
        addNoiseBurst (buffer, random, rate, 0.0, random.range (0.2, 0.6), 0.01, pop);
    }
    // Runs over string and pop together, which keeps the slap inside the instrument's dark sound.
    Biquad body;
    body.lowPass (random.logRange (600.0, 4000.0), 0.7, rate);
    SoundShaping::filter (buffer, body);
    if (random.chance (0.3))
    {
        Biquad wood;
        wood.peak (random.range (80.0, 200.0), 2.0, random.range (3.0, 8.0), rate);
        SoundShaping::filter (buffer, wood);
    }
    SoundShaping::fade (buffer, 0, samplesOf (0.03, rate));
    return buffer;
}

juce::AudioBuffer<float> bassFm (Random& random, double rate)
{
    // Digital basses: two operators, the modulator at the note or an octave below, its index
    // falling fast for a plucked bark or slowly for a growl.
    const double note = 26 + random.integer (28);
    const double f = noteToHz (note);
    const double ratios[] = {1.0, 0.5, 2.0, 3.0};
    // A ratio of 0.5 puts sidebands halfway between the harmonics and so an octave below the note;
    // the whole ratios stay on the harmonics.
    const double ratio = ratios[random.integer (4)];
    const double index = random.range (1.0, 6.0);
    const double indexDecay = random.range (0.03, 0.6);
    const double hold = random.range (0.2, 1.6);
    const double release = random.range (0.03, 0.3);
    const double decaySeconds = random.range (0.2, 0.8);
    auto buffer = silence (hold + release * 1.5 + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The index falls to 0.15 of its start and stays there: from 4 to 0.6. A short indexDecay
        // is heard as a pluck, a long one as a growl.
        const double modulation = index * (0.15 + 0.85 * decay (t, indexDecay)) * std::sin (twoPi * f * ratio * t);
        out[i] = (float) (std::sin (twoPi * f * t + modulation) * adsr (t, 0.002, decaySeconds, 0.7, release, hold));
    }
    saturate (buffer, random.chance (0.3) ? random.range (1.5, 3.0) : 0.0);
    return buffer;
}

juce::AudioBuffer<float> guitarElectric (Random& random, double rate)
{
    // Electric guitars: a bright steel string heard through a pickup (a comb at its place on the
    // string), clean, crunchy or distorted through a speaker cabinet; notes, power chords, chords.
    const int root = 40 + random.integer (32);
    const int kind = random.integer (3); // one note, a power chord, a chord
    // One row per kind, read from the left: the power chord takes root, fifth and octave, the
    // chord all four entries.
    const int shape[][4] = {{0, 0, 0, 0}, {0, 7, 12, 12}, {0, 4, 7, 12}};
    const int count = kind == 0 ? 1 : (kind == 1 ? 3 : 4);
    const double length = random.range (0.5, 3.0);
    const double spread = random.range (0.005, 0.025);
    auto buffer = silence (length + count * spread + 0.1, rate);
    for (int n = 0; n < count; ++n)
    {
        const double f = noteToHz (root + shape[kind][n]);
        addPluckedString (buffer, rate, n * spread, f, length * random.range (0.8, 1.2), random.range (0.75, 0.97),
                          pluckExcitation (random, periodOf (f, rate), random.range (0.08, 0.25), 0.25, 0.1),
                          1.0f / (float) std::sqrt ((double) count));
    }
    // The pickup hears the string at one point: the sum with a copy a fraction of a period later.
    const int lag = samplesOf (random.range (0.0002, 0.0012), rate);
    auto* out = buffer.getWritePointer (0);
    // Runs from the end backwards so that out[i - lag] still holds the untouched string. Forwards,
    // it would subtract values already changed and turn into a ringing echo. With a lag of 44
    // samples at 44100 Hz, frequencies near 1002 Hz and its multiples drop to 0.3 of their level.
    for (int i = buffer.getNumSamples() - 1; i >= lag; --i)
        out[i] -= 0.7f * out[i - lag];
    // Half of the guitars are driven hard. The others get at most 2, and those at 1 or less stay
    // clean because saturate leaves them alone.
    const double drive = random.chance (0.5) ? random.range (3.0, 20.0) : random.range (0.0, 2.0);
    saturate (buffer, drive);
    // Comes after the saturation, so that it also softens the overtones the distortion has made.
    Biquad cabinet;
    cabinet.lowPass (random.range (2500.0, 6000.0), 0.9, rate);
    SoundShaping::filter (buffer, cabinet);
    Biquad low;
    low.highPass (random.range (70.0, 150.0), 0.7, rate);
    SoundShaping::filter (buffer, low);
    SoundShaping::fade (buffer, 0, samplesOf (0.04, rate));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> pluckHarp (Random& random, double rate)
{
    // Harps, zithers, kotos and kalimbas: a plucked string or tine that rings freely, mellow or
    // with a twang (a small drop in pitch as the pluck lets go), single notes or a roll.
    const double note = 40 + random.integer (52);
    const double length = random.range (0.6, 3.0);
    const bool roll = random.chance (0.25);
    // A roll takes three to five notes from the front of steps, a single pluck just the first.
    const int count = roll ? 3 + random.integer (3) : 1;
    const int steps[] = {0, 4, 7, 12, 16, 19};
    auto buffer = silence (length + count * 0.08 + 0.1, rate);
    for (int n = 0; n < count; ++n)
    {
        const double f = noteToHz (note + steps[n]);
        // The start is n times a fresh gap, so the roll is uneven. The last of five notes starts
        // at 0.36 s at the latest, within the 0.4 s the buffer allows for the roll.
        addPluckedString (buffer, rate, n * random.range (0.04, 0.09), f, length, random.range (0.3, 0.95),
                          pluckExcitation (random, periodOf (f, rate), random.range (0.1, 0.5), random.range (0.0, 0.3),
                                           random.range (0.0, 0.7)),
                          1.0f / (float) std::sqrt ((double) count));
    }
    if (random.chance (0.3))
    {
        // A resonating box or a gourd.
        Biquad box;
        box.peak (random.range (200.0, 900.0), random.range (2.0, 5.0), random.range (4.0, 10.0), rate);
        SoundShaping::filter (buffer, box);
    }
    SoundShaping::fade (buffer, 0, samplesOf (0.02, rate));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> leadChip (Random& random, double rate)
{
    // Chip-tune and square leads: a bare pulse wave of a fixed width, organ-like gating, a delayed
    // vibrato, sometimes an arpeggio of the chord's notes.
    const double note = 55 + random.integer (36);
    const double widths[] = {0.125, 0.25, 0.5};
    Oscillator o;
    o.width = widths[random.integer (3)];
    const double hold = random.range (0.2, 1.8);
    const double vibrato = random.chance (0.5) ? random.range (0.1, 0.4) : 0.0;
    const bool arpeggio = random.chance (0.3);
    const double arpStep = random.range (0.03, 0.07);
    const int arp[] = {0, 4, 7, 12};
    // 100 seconds stands for no decay: after 1.8 s, the longest hold, the level is still about
    // 0.88.
    const double decaySeconds = random.chance (0.5) ? random.range (0.2, 2.0) : 100.0;
    auto buffer = silence (hold + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // Steps through the four notes in turn: with a step of 0.05 s the time 0.17 s is in the
        // fourth, 12 semitones up.
        const double offset = arpeggio ? arp[(int) (t / arpStep) % 4] : 0.0;
        const double bend = vibrato * std::sin (twoPi * 6.0 * t) * (t > 0.2 ? 1.0 : 0.0);
        const double envelope = (t < hold ? 1.0 : 0.0) * decay (t, decaySeconds);
        out[i] = (float) (0.5 * envelope * o.next (Wave::pulse, noteToHz (note + offset + bend), rate));
    }
    // The envelope switches on and off at once, so short fades take the clicks off both ends.
    SoundShaping::fade (buffer, samplesOf (0.001, rate), samplesOf (0.005, rate));
    return buffer;
}

juce::AudioBuffer<float> leadSupersaw (Random& random, double rate)
{
    // Big saw leads: a stack of detuned saws, bright, a glide into the note, a filter that barely
    // closes; trance leads and synth horns.
    Voice v;
    v.notes = {(double) (50 + random.integer (34))};
    v.wave = random.chance (0.8) ? Wave::saw : Wave::square;
    // Five to seven saws or squares across up to 40 cents to either side; with an odd number the
    // middle one is exactly on the note.
    v.unison = 5 + random.integer (3);
    v.detuneCents = random.range (10.0, 40.0);
    v.attack = random.logRange (0.002, 0.03);
    v.decaySeconds = random.range (0.2, 1.0);
    v.sustain = random.range (0.6, 1.0);
    v.release = random.range (0.05, 0.5);
    v.noteLength = random.range (0.3, 2.0);
    v.cutoff = random.logRange (2000.0, 12000.0);
    v.cutoffPeak = v.cutoff * random.range (1.0, 2.0);
    v.cutoffDecay = random.range (0.1, 0.5);
    v.q = random.range (0.7, 2.5);
    // The range stays below 0, so a glide comes up into the note from one to seven semitones
    // beneath it.
    v.glideSemitones = random.chance (0.4) ? random.range (-7.0, -1.0) : 0.0;
    v.glideSeconds = random.range (0.02, 0.15);
    v.vibratoRate = random.range (5.0, 6.5);
    v.vibratoSemitones = random.chance (0.3) ? random.range (0.05, 0.2) : 0.0;
    auto buffer = play (v, rate);
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> padSweep (Random& random, double rate)
{
    // Sweeping and warm pads: a slow swell under a resonant low-pass that a slow LFO moves, held
    // for seconds.
    Voice v;
    const double root = 40 + random.integer (36);
    v.notes = {root};
    if (random.chance (0.6))
        v.notes.push_back (root + (random.chance (0.5) ? 7.0 : (random.chance (0.5) ? 3.0 : 4.0)));
    if (random.chance (0.3))
        v.notes.push_back (root + 12.0);
    v.wave = anyWave (random, true);
    v.pulseWidth = random.range (0.2, 0.5);
    v.unison = 2 + random.integer (3);
    v.detuneCents = random.range (4.0, 20.0);
    v.attack = random.range (0.3, 2.0);
    v.decaySeconds = random.range (1.0, 3.0);
    v.sustain = random.range (0.7, 1.0);
    v.release = random.range (0.6, 2.5);
    v.noteLength = random.range (1.5, 4.5);
    v.noiseLevel = random.chance (0.3) ? random.range (0.01, 0.05) : 0.0;
    // The voice's own cutoffs are left at their defaults, a still low-pass at 3000 Hz; the
    // movement comes from the second filter below.
    auto buffer = play (v, rate);
    const double low = random.logRange (200.0, 1200.0), high = low * random.range (3.0, 12.0);
    const double lfo = random.range (0.1, 0.6), q = random.range (1.0, 5.0), lfoPhase = random.uniform();
    sweepFilter (buffer, rate,
                 [&] (Biquad& section, double t)
                 {
                     // Swings between 0 and 1 from a random point of its cycle, so pads of the
                     // same speed do not open at the same moment.
                     const double x = 0.5 + 0.5 * std::sin (twoPi * (lfo * t + lfoPhase));
                     // Moves evenly in pitch: between 300 and 2700 Hz the middle of the swing is
                     // 900 Hz, three times the one and a third of the other.
                     section.lowPass (low * std::pow (high / low, x), q, rate);
                 });
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> padEvolving (Random& random, double rate)
{
    // Glassy, bowed and space pads: sine partials each fading in and out at its own slow rate, a
    // shimmer above the note.
    const double root = noteToHz (45 + random.integer (36));
    const double hold = random.range (2.0, 5.0);
    const double attack = random.range (0.3, 1.5), release = random.range (0.5, 2.0);
    auto buffer = silence (hold + release * 1.5, rate);
    auto* out = buffer.getWritePointer (0);
    // Some ratios lie close together on purpose of beating: at 220 Hz the partials at 3.0 and 3.01
    // are 2.2 Hz apart. The same ratio can be drawn twice, and the 0.3% of play then keeps the two
    // from being one pitch.
    const double ratios[] = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 1.5, 2.5, 3.01, 4.02, 0.5};
    const int count = 5 + random.integer (6);
    for (int p = 0; p < count; ++p)
    {
        const double f = root * ratios[random.integer (12)] * random.range (0.997, 1.003);
        if (f > rate * 0.45)
            continue;
        const double level = random.range (0.2, 1.0), rateHz = random.range (0.05, 0.5), phase = random.uniform();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            // Each partial fades between 0 and its level at its own speed and from its own phase,
            // so the colour keeps changing while the shared envelope holds.
            const double swell = 0.5 + 0.5 * std::sin (twoPi * (rateHz * t + phase));
            out[i] += (float) (level * swell * std::sin (twoPi * f * t) * adsr (t, attack, 1.0, 1.0, release, hold));
        }
    }
    return widen (buffer, random, rate);
}

juce::AudioBuffer<float> bellVibraphone (Random& random, double rate)
{
    // Vibraphones, celestas and music boxes: a tuned bar's fundamental with its fourth and tenth
    // partials, a soft mallet, a motor's tremolo on the vibraphone.
    const double f = noteToHz (53 + random.integer (40));
    // The upper partials are tied to this length, dying in 0.3 and 0.1 of it, so a struck start
    // turns into a plain sine.
    const double length = random.range (0.6, 3.5);
    const double tremolo = random.chance (0.4) ? random.range (3.0, 7.0) : 0.0;
    const double second = random.range (0.05, 0.4), third = random.range (0.0, 0.15);
    auto buffer = silence (length + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        double value = std::sin (twoPi * f * t) * decay (t, length);
        // An upper partial is left out when it would pass 0.45 of the sample rate: at 22050 Hz the
        // tenth of a 1000 Hz note falls away, the fourth stays.
        if (f * 4.0 < rate * 0.45)
            value += second * std::sin (twoPi * f * 4.0 * t) * decay (t, length * 0.3);
        if (f * 10.0 < rate * 0.45)
            value += third * std::sin (twoPi * f * 10.0 * t) * decay (t, length * 0.1);
        if (tremolo > 0.0)
            value *= 1.0 - 0.4 * (1.0 + std::sin (twoPi * tremolo * t)) * 0.5;
        out[i] = (float) (value * juce::jmin (1.0, t / 0.0015));
    }
    Biquad mallet;
    mallet.bandPass (juce::jmin (f * 3.0, rate * 0.4), 1.0, rate);
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.02, 0.2), 0.006, mallet);
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> vocalSyllable (Random& random, double rate)
{
    // Sung and spoken syllables: a consonant's burst or hiss, then a vowel whose formants glide
    // towards another one, short as a scat or a chant's word.
    const double vowels[][3] = {{800, 1150, 2900}, {350, 2000, 2800}, {270, 2140, 2950}, {450, 800, 2830},
                                {325, 700, 2530},  {600, 1040, 2250}, {400, 1700, 2600}};
    // Two independent draws, so the vowel may also stay where it is.
    const auto& from = vowels[random.integer (7)];
    const auto& to = vowels[random.integer (7)];
    const bool female = random.chance (0.5);
    const double note = (female ? 57 : 45) + random.integer (15);
    const double shift = female ? random.range (1.05, 1.2) : random.range (0.9, 1.0);
    const double hold = random.range (0.2, 1.0);
    auto dry = sustainedTone (random, rate, note, random.range (0.02, 0.08), hold, random.range (0.05, 0.2),
                              random.range (0.0, 0.3), random.range (12.0, 20.0), random.range (20.0, 40.0),
                              random.range (-1.0, 1.0), Wave::saw, random.range (0.01, 0.08));
    auto buffer = dry;
    buffer.clear();
    const double glide = random.range (0.1, 0.5);
    for (int k = 0; k < 3; ++k)
    {
        auto band = dry;
        const double q = random.range (5.0, 10.0);
        // Each formant glides on its own copy of the voice: from 800 to 350 Hz it is at 575 Hz
        // halfway through glide, and it stays at its target afterwards.
        sweepFilter (band, rate,
                     [&] (Biquad& section, double t)
                     {
                         const double x = juce::jmin (1.0, t / glide);
                         section.bandPass (shift * (from[k] + (to[k] - from[k]) * x), q, rate);
                     });
        buffer.addFrom (0, 0, band, 0, 0, band.getNumSamples(), k == 0 ? 1.0f : (k == 1 ? 0.7f : 0.35f));
    }
    if (random.chance (0.7))
    {
        // The consonant: a plosive's burst or a fricative's hiss before the vowel.
        Biquad consonant;
        const bool hiss = random.chance (0.4);
        if (hiss)
            consonant.highPass (random.range (3000.0, 6000.0), 0.7, rate);
        else
            consonant.bandPass (random.range (500.0, 3000.0), 1.0, rate);
        // Added after the formants, so the vowel's bands do not colour it. A hiss lasts about four
        // times as long as a burst.
        addNoiseBurst (buffer, random, rate, 0.0, random.range (0.05, 0.3), hiss ? 0.06 : 0.015, consonant);
    }
    return buffer;
}

juce::AudioBuffer<float> woodwindFlute (Random& random, double rate)
{
    // Flutes, recorders and pan pipes: a nearly pure tone with a weak octave, much breath in it,
    // a chiff at the start; sometimes a flutter.
    const double note = 60 + random.integer (34);
    const double f = noteToHz (note);
    const double hold = random.range (0.3, 2.5);
    const double attack = random.range (0.02, 0.12), release = random.range (0.05, 0.3);
    const double octave = random.range (0.05, 0.4), twelfth = random.range (0.0, 0.15);
    const double vibrato = random.chance (0.6) ? random.range (0.002, 0.008) : 0.0;
    auto buffer = silence (hold + release * 1.5 + 0.05, rate);
    auto* out = buffer.getWritePointer (0);
    double phase = 0.0;
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        // The vibrato comes in over 0.3 s, and the phase is summed up so that the octave and
        // twelfth below, at 2 and 3 times it, move with the note.
        phase += f * (1.0 + vibrato * std::sin (twoPi * 5.0 * t) * juce::jmin (1.0, t / 0.3)) / rate;
        const double value = std::sin (twoPi * phase) + octave * std::sin (2.0 * twoPi * phase) +
                             twelfth * std::sin (3.0 * twoPi * phase);
        out[i] = (float) (value * adsr (t, attack, 0.2, 0.85, release, hold));
    }
    Biquad breath;
    breath.bandPass (juce::jmin (f * random.range (1.0, 3.0), rate * 0.4), 0.7, rate);
    auto air = silence (buffer.getNumSamples() / rate, rate);
    // Rendered into a buffer of its own with a slow decay, because the next step gives the breath
    // the same envelope as the tone; noise added straight to the tone would go on after the note
    // had ended.
    addNoiseBurst (air, random, rate, 0.0, random.range (0.05, 0.4), hold * 10.0, breath);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        air.setSample (0, i, air.getSample (0, i) * (float) adsr (i / rate, attack, 0.2, 0.85, release, hold));
    buffer.addFrom (0, 0, air, 0, 0, buffer.getNumSamples());
    Biquad chiff;
    chiff.bandPass (juce::jmin (f * 4.0, rate * 0.4), 1.5, rate);
    // Lasts about as long as the attack, so it is heard before the tone has reached its level.
    addNoiseBurst (buffer, random, rate, 0.0, random.range (0.05, 0.5), attack, chiff);
    return buffer;
}

juce::AudioBuffer<float> woodwindReed (Random& random, double rate)
{
    // Clarinets, oboes, saxophones and bassoons: a reed's pulse (odd harmonics for a clarinet's
    // cylinder, all of them for a cone) through the body's formant, a breathy edge.
    const double note = 36 + random.integer (50);
    const bool cylinder = random.chance (0.5);
    auto buffer = sustainedTone (random, rate, note, random.range (0.02, 0.1), random.range (0.3, 2.5), random.range (0.05, 0.3),
                                 random.chance (0.5) ? random.range (0.05, 0.2) : 0.0, random.range (2.0, 4.0),
                                 random.range (5.0, 14.0), random.range (-0.3, 0.0), cylinder ? Wave::square : Wave::pulse,
                                 random.range (0.0, 0.03));
    Biquad formant;
    // The formant is fixed in Hz and does not follow the note, so low and high notes are coloured
    // alike by the body.
    formant.peak (random.range (500.0, 3000.0), random.range (1.0, 3.0), random.range (3.0, 9.0), rate);
    SoundShaping::filter (buffer, formant);
    return random.chance (0.4) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> fxSiren (Random& random, double rate)
{
    // Sirens, alarms, engines and sci-fi drones: a tone or buzz whose pitch an LFO swings for
    // seconds, or a chopped noise; nothing that plays a note.
    const double length = random.range (1.0, 4.0);
    auto buffer = silence (length, rate);
    auto* out = buffer.getWritePointer (0);
    const double centre = random.logRange (150.0, 2000.0);
    const double swing = random.range (0.2, 1.5); // octaves
    const double lfo = random.logRange (0.3, 25.0);
    const bool noisy = random.chance (0.3);
    Oscillator o;
    const auto wave = anyWave (random, true);
    Biquad band;
    band.bandPass (centre, 2.0, rate);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate;
        const double position = std::sin (twoPi * lfo * t);
        // A swing of 1 takes a centre of 400 Hz from 200 to 800 Hz and back, at the same speed in
        // pitch both ways.
        const double f = centre * std::pow (2.0, swing * position);
        // The noisy kind does not move in pitch: its band stays at the centre and the LFO opens
        // and closes its level between 0 and 1. The tonal kind keeps its level and moves in pitch.
        out[i] = noisy ? (float) (0.5 + 0.5 * position) * band.process (random.noise()) * 3.0f : o.next (wave, f, rate);
    }
    SoundShaping::fade (buffer, samplesOf (random.range (0.01, 0.5), rate), samplesOf (random.range (0.05, 0.5), rate));
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> fxGlitch (Random& random, double rate)
{
    // Glitches, stutters and data noise: short grains of buzz, noise and bit-crushed tone, each at
    // a pitch and length of its own.
    const int grains = 4 + random.integer (12);
    const double length = random.range (0.4, 2.0);
    auto buffer = silence (length + 0.1, rate);
    auto* out = buffer.getWritePointer (0);
    for (int g = 0; g < grains; ++g)
    {
        const double start = random.range (0.0, length);
        const double grain = random.logRange (0.005, 0.12);
        const double f = random.logRange (60.0, 6000.0);
        // 0 is an oscillator's buzz, 1 plain noise and 2 a sine rounded to coarse steps.
        const int kind = random.integer (3);
        const double level = random.range (0.3, 1.0);
        Oscillator o;
        const auto wave = anyWave (random, false);
        const double steps = random.range (2.0, 8.0);
        // Ends at the grain's end or the buffer's, whichever comes first, as a grain may start
        // right at length. Grains add up where they overlap.
        for (int i = samplesOf (start, rate); i < juce::jmin (buffer.getNumSamples(), samplesOf (start + grain, rate)); ++i)
        {
            double value = kind == 0 ? o.next (wave, f, rate) : random.noise();
            // Rounds to multiples of 1 / steps, so at 4 the sine moves in stairs of 0.25, like a
            // sample with very few bits.
            if (kind == 2)
                value = std::round (o.next (Wave::sine, f, rate) * steps) / steps;
            out[i] += (float) (level * value);
        }
    }
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

juce::AudioBuffer<float> nonePhrase (Random& random, double rate)
{
    // Melodic loops and phrases: several notes of one or two instruments one after another on a
    // beat's grid, overlapping as a played line does; a loop of music rather than one sound.
    const double bpm = random.range (80.0, 160.0);
    // An eighth or a sixteenth note: 0.25 or 0.125 s at 120 beats per minute.
    const double step = 60.0 / bpm / (random.chance (0.5) ? 2.0 : 4.0);
    const int notes = 4 + random.integer (9);
    auto buffer = silence (notes * step + 0.8, rate);
    using Maker = juce::AudioBuffer<float> (*) (Random&, double);
    const Maker makers[] = {synthLead, pluck, bass, piano, guitar, bellFm, pianoElectric, leadChip, bassFm, pluckHarp};
    // Drawn apart, so both may be the same instrument; the first plays about 7 notes in 10.
    const Maker first = makers[random.integer (10)], second = makers[random.integer (10)];
    for (int n = 0; n < notes; ++n)
    {
        auto note = (random.chance (0.7) ? first : second) (random, rate);
        const int at = samplesOf (n * step, rate);
        // A note is cut where the next one but one starts, as a played line lets go.
        const int kept = juce::jmin (note.getNumSamples(), buffer.getNumSamples() - at, samplesOf (2.0 * step, rate));
        if (kept > 0)
        {
            // The third argument keeps the samples while the buffer shrinks; without it the cut
            // note's content would not be kept.
            note.setSize (note.getNumChannels(), kept, true);
            SoundShaping::fade (note, 0, juce::jmin (kept, samplesOf (0.02, rate)));
            // The buffer has one channel, so the left channel of a stereo note is the one used.
            buffer.addFrom (0, at, note, 0, 0, kept, (float) random.range (0.4, 1.0));
        }
    }
    return random.chance (0.5) ? widen (buffer, random, rate) : buffer;
}

using Renderer = juce::AudioBuffer<float> (*) (Random&, double);

// Ties what the caller sees of a sound to the function that makes it.
struct Entry
{
    Recipe recipe;
    Renderer renderer;
};

const std::vector<Entry>& entries()
{
    // Name, label, number of sounds and, for the drum pattern, the mark of a loop. Names must be
    // unique, since render takes the first match, and must start with "synth " for
    // OneShotCollection to count them towards its source "synth". A name is also part of the seed:
    // renaming a recipe changes its sounds, while moving its row or changing its count leaves the
    // ones it already has as they were.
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
        {{"synth kick acoustic", "Kick", 30}, kickAcoustic},
        {{"synth snare electronic", "Snare", 30}, snareElectronic},
        {{"synth cymbal metallic", "Cymbal", 30}, cymbalMetallic},
        {{"synth tom electronic", "Tom", 30}, tomElectronic},
        {{"synth percussion jingle", "Percussion", 30}, percussionJingle},
        {{"synth organ pipe", "Organ", 30}, organPipe},
        {{"synth organ reed", "Organ", 30}, organReed},
        {{"synth organ combo", "Organ", 30}, organCombo},
        {{"synth brass section", "Brass", 30}, brassSection},
        {{"synth brass horn", "Brass", 30}, brassHorn},
        {{"synth strings ensemble", "Strings", 30}, stringsEnsemble},
        {{"synth strings pizzicato", "Strings", 30}, stringsPizzicato},
        {{"synth piano electric", "Piano", 30}, pianoElectric},
        {{"synth piano plucked", "Piano", 30}, pianoPlucked},
        {{"synth bass finger", "Bass", 30}, bassFinger},
        {{"synth bass fm", "Bass", 30}, bassFm},
        {{"synth guitar electric", "Guitar", 30}, guitarElectric},
        {{"synth pluck harp", "Pluck", 30}, pluckHarp},
        {{"synth lead chip", "Synth", 30}, leadChip},
        {{"synth lead supersaw", "Synth", 30}, leadSupersaw},
        {{"synth pad sweep", "Pad", 30}, padSweep},
        {{"synth pad evolving", "Pad", 30}, padEvolving},
        {{"synth bell vibraphone", "Bell", 30}, bellVibraphone},
        {{"synth vocal syllable", "Vocals", 30}, vocalSyllable},
        {{"synth woodwind flute", "Woodwind", 30}, woodwindFlute},
        {{"synth woodwind reed", "Woodwind", 30}, woodwindReed},
        {{"synth fx siren", "FX", 30}, fxSiren},
        {{"synth fx glitch", "FX", 30}, fxGlitch},
        {{"synth none noise", "none", 50}, noneNoise},
        {{"synth drum pattern", "Drums", 50, true}, drumPattern},
        {{"synth none phrase", "none", 40}, nonePhrase},
    };
    return all;
}
} // namespace

const std::vector<Recipe>& getRecipes()
{
    // Copied out of the table once, at the first call, so the reference returned stays valid and
    // renderers do not show outside.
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
            // The seed is a text such as "synth snare/3", so a sound depends on its recipe, index
            // and sample rate and not on which sounds were rendered before it or in what order.
            auto random = Random::fromText (recipe + "/" + juce::String (index));
            auto buffer = entry.renderer (random, sampleRate);
            // Brings the sound to a common level of 0.9. The levels inside a renderer therefore
            // matter only relative to each other, and its sums may go beyond 1 on the way.
            SoundShaping::normalise (buffer, 0.9f);
            return buffer;
        }
    // An unknown name gives a buffer without channels or samples, which a caller has to check for.
    return {};
}
} // namespace OneShotSynthesiser
