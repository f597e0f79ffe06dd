/*
 * Renders seeded loops and long one-shots by adding voices into one mono buffer, which toSound
 * then scales and copies to two channels. For a loop, a kit is drawn first, then an arrangement
 * lists events in quarter notes, then a Renderer places each event in time and synthesises it, and
 * a reverb is mixed in if a tail is wanted. One juce::Random runs through all of these stages, so
 * adding, removing or moving a single draw changes what follows it for the same seed. Long shots
 * use the same kit and Renderer but skip the arrangement.
 */
#include "StyleLoopGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace SvAnalysisTest
{

namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Selects the branch in Renderer::render. Bass, lead and pad take pitch and length from the event,
// the conga uses only midi modulo 3, and the remaining voices ignore both.
enum class Voice
{
    kick,
    snare,
    hat,
    openHat,
    shaker,
    bell,
    conga,
    bass,
    lead,
    pad
};

/** One sound of the arrangement: a drum hit, or a note of a tonal part. */
struct Event
{
    double beat; // quarter notes from the loop start
    Voice voice;
    float velocity = 1.0f;
    // Read by the tonal voices only. The note is held this long and then fades over the kit's
    // release, so it sounds slightly longer than written.
    double lengthBeats = 0.25;
    int midi = 60;
};

/** The timbres of one loop: which kick, snare, hat and synth voices it uses. */
struct Kit
{
    // The kick's pitch falls from kickStart to kickEnd in Hz, kickDecay is its fade time constant
    // in seconds, and kickClick is the level of the noise in its first 4 ms.
    double kickStart, kickEnd, kickDecay, kickClick;
    int snareKind; // 0 noisy snare, 1 clap, 2 rim
    double snareTone, snareDecay;
    // Brightness runs from 0 to 1 and blends low-passed noise with differenced noise in
    // Renderer::noise.
    double hatDecay, hatBrightness;
    int bassKind; // 0 low-passed saw, 1 sine sub, 2 square
    int leadKind; // 0 bright pluck, 1 soft pluck, 2 organ-like
    double padAttack;
    // Seconds of linear fade added after the held length of each tonal note.
    double release;
};

// Draws the timbres in a fixed order from the shared random source. Reordering these lines gives
// each seed a different kit and shifts the draws of the harmony and the rendering after it.
Kit makeKit (juce::Random& random)
{
    Kit kit;
    const int kicks = random.nextInt (3);
    // One index reads all four kick tables, so the values stay matched: index 1 gives a fall from
    // 110 to 42 Hz with a 0.45 s decay and no click.
    kit.kickStart = std::array<double, 3>{{150.0, 110.0, 220.0}}[(size_t) kicks];
    kit.kickEnd = std::array<double, 3>{{50.0, 42.0, 60.0}}[(size_t) kicks];
    kit.kickDecay = std::array<double, 3>{{0.12, 0.45, 0.07}}[(size_t) kicks];
    kit.kickClick = std::array<double, 3>{{0.1, 0.0, 0.4}}[(size_t) kicks];
    kit.snareKind = random.nextInt (3);
    kit.snareTone = 170.0 + 80.0 * random.nextDouble();
    kit.snareDecay = 0.05 + 0.08 * random.nextDouble();
    kit.hatDecay = 0.01 + 0.025 * random.nextDouble();
    kit.hatBrightness = 0.5 + 0.5 * random.nextDouble();
    kit.bassKind = random.nextInt (3);
    kit.leadKind = random.nextInt (3);
    kit.padAttack = 0.02 + 0.3 * random.nextDouble();
    kit.release = 0.03 + 0.1 * random.nextDouble();
    return kit;
}

// Equal temperament with note 69 at 440 Hz: note 57 is twelve semitones lower and gives 220 Hz.
double midiToHz (double midi)
{
    return 440.0 * std::pow (2.0, (midi - 69.0) / 12.0);
}

// Synthesises events into a buffer it doesn't own. The references must outlive it. Each voice adds
// to what is already there, so overlapping sounds mix, and levels may pass 1 until toSound scales
// them.
struct Renderer
{
    std::vector<float>& out;
    double rate;
    juce::Random& random;
    const Kit& kit;

    // Drops samples outside the buffer. Sounds near the end may ring past it and are cut there,
    // with no wrap to the start and no growth of the vector.
    void put (juce::int64 index, double value)
    {
        if (index >= 0 && index < (juce::int64) out.size())
            out[(size_t) index] += (float) value;
    }

    // Truncates to whole samples: 0.004 s at 44100 Hz is 176.4 and gives 176.
    juce::int64 samples (double seconds) const { return (juce::int64) (seconds * rate); }

    // Draws one random number per sample, even where put drops the sample, so what later events
    // draw doesn't depend on where the buffer ends.
    void noise (juce::int64 start, double gain, double attack, double decay, double brightness, double seconds)
    {
        double previous = 0.0, low = 0.0;
        for (juce::int64 i = 0, n = samples (seconds); i < n; ++i)
        {
            const double t = (double) i / rate;
            const double white = 2.0 * random.nextDouble() - 1.0;
            // A one-pole low-pass that moves 30 percent of the way to the new sample. Its output
            // is the dull part of the blend, while the difference from the previous sample is the
            // bright part.
            low += 0.3 * (white - low);
            const double value = brightness * (white - previous) + (1.0 - brightness) * low * 2.0;
            previous = white;
            // The linear attack starts at zero, so the burst has no step at its first sample; the
            // exponential decay counts from the start and not from the end of the attack.
            put (start + i, gain * std::min (1.0, t / attack) * std::exp (-t / decay) * value);
        }
    }

    void kick (juce::int64 start, double gain)
    {
        double phase = 0.0;
        // Five decay times, at most 1.2 s: a decay of 0.12 s renders 0.6 s, while 0.45 s would
        // need 2.25 s and is capped.
        for (juce::int64 i = 0, n = samples (std::min (1.2, 5.0 * kit.kickDecay)); i < n; ++i)
        {
            const double t = (double) i / rate;
            // The phase is summed step by step because the frequency changes with a 25 ms time
            // constant. Multiplying the current frequency by t instead would bend the pitch
            // wrongly.
            phase += twoPi * (kit.kickEnd + (kit.kickStart - kit.kickEnd) * std::exp (-t / 0.025)) / rate;
            // The noise is drawn even when kickClick is 0, so each kind of kick uses the same
            // number of draws.
            const double click = i < samples (0.004) ? kit.kickClick * (2.0 * random.nextDouble() - 1.0) : 0.0;
            put (start + i, gain * (0.9 * std::exp (-t / kit.kickDecay) * std::sin (phase) + click));
        }
    }

    void snare (juce::int64 start, double gain)
    {
        switch (kit.snareKind)
        {
        case 0:
            // Six decay times leave about 0.25 percent of the level, so the noise ends without an
            // audible cut.
            noise (start, 0.55 * gain, 0.0005, kit.snareDecay, 0.6, 6.0 * kit.snareDecay);
            tone (start, 0.35 * gain, kit.snareTone, 0.05, 0.25);
            break;
        case 1: // a clap: three quick bursts, then the decay
            // Bursts start at 0, 9 and 18 ms and last 12 ms each, so neighbours overlap by 3 ms.
            // The long decay follows one more step later, at 27 ms.
            for (int k = 0; k < 3; ++k)
                noise (start + samples (0.009 * k), 0.35 * gain, 0.0005, 0.006, 0.7, 0.012);
            noise (start + samples (0.027), 0.45 * gain, 0.0005, kit.snareDecay, 0.7, 5.0 * kit.snareDecay);
            break;
        default: // a rim shot: a short bright tone and a click
            // With snareTone between 170 and 250 Hz this lands between 523 and 675 Hz.
            tone (start, 0.5 * gain, 1.9 * kit.snareTone + 200.0, 0.02, 0.1);
            noise (start, 0.3 * gain, 0.0005, 0.008, 0.9, 0.03);
            break;
        }
    }

    // A decaying sine of fixed pitch, so the phase can come straight from t. It starts at zero
    // phase and uses no random draws.
    void tone (juce::int64 start, double gain, double frequency, double decay, double seconds)
    {
        for (juce::int64 i = 0, n = samples (seconds); i < n; ++i)
        {
            const double t = (double) i / rate;
            put (start + i, gain * std::exp (-t / decay) * std::sin (twoPi * frequency * t));
        }
    }

    // An additive note: the timbre sets the harmonics, the envelope attack, hold and release.
    void note (juce::int64 start, double seconds, double frequency, double gain, int harmonics, double rolloff,
               double attack, double decay, bool oddOnly)
    {
        const double release = kit.release;
        const auto n = samples (seconds + release);
        std::vector<double> amplitudes;
        // Harmonics stop below 0.45 of the sample rate, 19845 Hz at 44100, to keep clear of
        // aliasing. With oddOnly the even ones are stored as 0 and not left out, because the
        // position in the vector gives the harmonic number below.
        for (int h = 1; h <= harmonics && h * frequency < 0.45 * rate; ++h)
            amplitudes.push_back (oddOnly && h % 2 == 0 ? 0.0 : 1.0 / std::pow ((double) h, rolloff));
        // One phase offset for the whole note, in turns and not radians, shared by its harmonics.
        // Repeated notes therefore start at different points of the wave.
        const double phase0 = random.nextDouble();
        for (juce::int64 i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            double envelope = std::min (1.0, t / attack) * std::exp (-t / decay);
            // Past the held length the envelope falls in a straight line and reaches 0 at seconds
            // + release, which is where the loop ends.
            if (t > seconds)
                envelope *= std::max (0.0, 1.0 - (t - seconds) / release);
            double value = 0.0;
            for (size_t h = 0; h < amplitudes.size(); ++h)
                if (amplitudes[h] > 0.0)
                    value += amplitudes[h] * std::sin (twoPi * ((double) (h + 1) * frequency * t + phase0));
            put (start + i, gain * envelope * value);
        }
    }

    // Turns one event into sound. The timing and level draws come first for every voice, ahead of
    // any noise the voice itself draws.
    void render (const Event& e, double beatSeconds)
    {
        // Up to 2 ms early or late.
        const double jitter = (2.0 * random.nextDouble() - 1.0) * 0.002;
        // The clamp matters for events on beat 0: a negative offset would put their first samples
        // before the buffer, where put would drop the attack.
        const auto start = (juce::int64) std::llround (std::max (0.0, e.beat * beatSeconds + jitter) * rate);
        const double gain = e.velocity * (0.9 + 0.1 * random.nextDouble());
        const double seconds = e.lengthBeats * beatSeconds;
        const double f = midiToHz (e.midi);
        switch (e.voice)
        {
        case Voice::kick:
            kick (start, gain);
            break;
        case Voice::snare:
            snare (start, gain);
            break;
        case Voice::hat:
            noise (start, 0.25 * gain, 0.0003, kit.hatDecay, kit.hatBrightness, 6.0 * kit.hatDecay);
            break;
        case Voice::openHat:
            noise (start, 0.2 * gain, 0.0005, 0.12, kit.hatBrightness, 0.5);
            break;
        case Voice::shaker:
            noise (start, 0.2 * gain, 0.008, 0.03, 0.8, 0.15);
            break;
        case Voice::bell:
            tone (start, 0.25 * gain, 830.0, 0.12, 0.5);
            tone (start, 0.15 * gain, 1245.0, 0.08, 0.4);
            break;
        case Voice::conga:
            // The remainder picks one of three pitches, 190, 250 or 310 Hz. Note 61 leaves 1 and
            // gives 250 Hz.
            tone (start, 0.5 * gain, 190.0 + 60.0 * (e.midi % 3), 0.12, 0.5);
            noise (start, 0.1 * gain, 0.0005, 0.01, 0.3, 0.05);
            break;
        case Voice::bass:
            // The three kinds differ in harmonic count, rolloff and decay. The last keeps
            // harmonics 1, 3, 5, 7 and 9 at 1/h, the recipe of a square wave, and dies away
            // faster.
            if (kit.bassKind == 0)
                note (start, seconds, f, 0.3 * gain, 12, 1.6, 0.004, 2.0, false);
            else if (kit.bassKind == 1)
                note (start, seconds, f, 0.45 * gain, 2, 3.0, 0.004, 2.0, false);
            else
                note (start, seconds, f, 0.25 * gain, 9, 1.0, 0.003, 0.6, true);
            break;
        case Voice::lead:
            // The first two kinds fade within the note, with decays of 0.18 and 0.35 s. The third
            // has a 3 s decay and so stays nearly level while held.
            if (kit.leadKind == 0)
                note (start, seconds, f, 0.2 * gain, 10, 1.0, 0.002, 0.18, false);
            else if (kit.leadKind == 1)
                note (start, seconds, f, 0.25 * gain, 4, 1.5, 0.004, 0.35, false);
            else
                note (start, seconds, f, 0.15 * gain, 6, 0.8, 0.01, 3.0, true);
            break;
        case Voice::pad:
            note (start, seconds, f, 0.12 * gain, 6, 1.2, kit.padAttack, 8.0, false);
            break;
        }
    }
};

// A reverberant tail: four damped combs into two all-passes (a small Schroeder reverb), mixed in.
void addReverb (std::vector<float>& mono, double rate, double seconds)
{
    // Delay times in seconds. They are unequal so that the echoes of the four loops seldom fall
    // together.
    const double delays[] = {0.0297, 0.0371, 0.0411, 0.0437};
    std::vector<float> wet (mono.size(), 0.0f);
    for (double d : delays)
    {
        // Must come out at 1 or more, since the ring index below is taken modulo length. 0.0297 s
        // at 44100 Hz gives 1309 samples.
        const auto length = (size_t) (d * rate);
        // Sets the loop gain so that the echo falls by 60 dB in the given seconds. For d = 0.0297
        // and 1 s it is 10 to the power -0.0891, about 0.81 per pass. The damping makes high
        // frequencies fade sooner.
        const double feedback = std::pow (10.0, -3.0 * d / seconds);
        std::vector<float> line (length, 0.0f);
        float damped = 0.0f;
        for (size_t i = 0, p = 0; i < mono.size(); ++i, p = (p + 1) % length)
        {
            // Read before the slot is overwritten, which makes the delay exactly length samples.
            const float delayed = line[p];
            damped += 0.3f * (delayed - damped);
            line[p] = mono[i] + (float) feedback * damped;
            wet[i] += 0.25f * delayed;
        }
    }
    // These run one after the other on wet in place, while the combs above ran side by side, each
    // fed from the dry signal.
    for (double d : {0.005, 0.0017})
    {
        const auto length = (size_t) (d * rate);
        std::vector<float> line (length, 0.0f);
        for (size_t i = 0, p = 0; i < wet.size(); ++i, p = (p + 1) % length)
        {
            const float delayed = line[p];
            const float input = wet[i];
            line[p] = input + 0.5f * delayed;
            wet[i] = delayed - 0.5f * input;
        }
    }
    // Added last because the combs read mono as their dry input throughout. The dry sound keeps
    // its full level.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] += 0.35f * wet[i];
}

// Collects events in the order the style adds them, not sorted by time. Rendering doesn't need
// time order because it mixes by position, but the list order decides which random draws each
// event gets.
struct Arrangement
{
    std::vector<Event> events;
    juce::Random& random;
    int beatsPerBar;
    int bars;

    // Adds one voice at beats of every bar (beats counted in quarter notes within the bar).
    void every (Voice voice, std::initializer_list<double> beats, float velocity = 1.0f, double length = 0.25,
                int midi = 60)
    {
        // Bar 2 of a four-beat style starts at quarter 8, so beat 2.5 there becomes 10.5. The
        // beats aren't checked against the bar length.
        for (int bar = 0; bar < bars; ++bar)
            for (double b : beats)
                events.push_back ({bar * beatsPerBar + b, voice, velocity, length, midi});
    }

    // A run of equal steps across each bar, with swing delaying every second step.
    void run (Voice voice, double step, float onVelocity, float offVelocity, double swing = 0.0)
    {
        // Rounded, not truncated, so a quotient just under a whole number doesn't lose the last
        // step. 4 / 0.25 gives 16 steps, 3 / 0.5 gives 6.
        const int steps = (int) std::lround (beatsPerBar / step);
        for (int bar = 0; bar < bars; ++bar)
            for (int k = 0; k < steps; ++k)
            {
                const bool off = k % 2 == 1;
                // A swing of 1 moves the off step a third of a step later, making the pair 2:1.
                // With step 0.25 the second sixteenth moves from 0.25 to 0.333 of a beat, and a
                // swing of 0.3 moves it to 0.275.
                const double at = bar * beatsPerBar + k * step + (off ? swing * step / 3.0 : 0.0);
                events.push_back ({at, voice, off ? offVelocity : onVelocity, step});
            }
    }
};

// Chords of a four-chord progression in a random key: roots as semitones above the tonic.
struct Harmony
{
    int tonic;
    bool minor;
    std::array<int, 4> roots;

    // Returns root, third and fifth without folding them into an octave, so callers take them
    // modulo 12. The chord number wraps at 4, so bar 4 repeats bar 0. In C major a root of 9 gives
    // 9, 12, 16: A, C, E.
    std::array<int, 3> chordTones (int chord) const
    {
        const int root = roots[(size_t) (chord % 4)];
        // Diatonic thirds: in major the chords on 2, 4 and 9 semitones are minor; in minor those on 0, 5 and 7.
        const bool minorChord = minor ? (root == 0 || root == 5 || root == 7) : (root == 2 || root == 4 || root == 9);
        return {{tonic + root, tonic + root + (minorChord ? 3 : 4), tonic + root + 7}};
    }
};

Harmony makeHarmony (juce::Random& random)
{
    const bool minor = random.nextBool();
    // Semitones above the tonic: the first row is I-V-vi-IV, the second I-IV-V-IV, the third
    // vi-IV-I-V.
    const std::array<std::array<int, 4>, 3> majors{{{{0, 7, 9, 5}}, {{0, 5, 7, 5}}, {{9, 5, 0, 7}}}};
    const std::array<std::array<int, 4>, 3> minors{{{{0, 8, 3, 10}}, {{0, 5, 7, 0}}, {{0, 10, 8, 7}}}};
    // Braces evaluate their elements left to right, so the tonic is always drawn before the
    // progression. Function arguments would carry no such guarantee, and a seed could then differ
    // between compilers.
    return {random.nextInt (12), minor, (minor ? minors : majors)[(size_t) random.nextInt (3)]};
}

// Plays the root of the bar's chord, folded into notes 36 to 47. Tonic 9 with root 7 is 16, which
// folds to 4 and gives note 40.
void addBassLine (Arrangement& a, const Harmony& harmony, std::initializer_list<double> beats, double length,
                  float velocity = 1.0f)
{
    for (int bar = 0; bar < a.bars; ++bar)
        for (double b : beats)
            a.events.push_back (
                {bar * a.beatsPerBar + b, Voice::bass, velocity, length, 36 + harmony.chordTones (bar)[0] % 12});
}

// Folds each chord tone into notes 55 to 66 while keeping its pitch class, which keeps successive
// chords close together. C major, 0, 4 and 7, becomes 60, 64 and 55.
void addChords (Arrangement& a, const Harmony& harmony, Voice voice, std::initializer_list<double> beats,
                double length, float velocity = 1.0f)
{
    for (int bar = 0; bar < a.bars; ++bar)
        for (double b : beats)
            for (int pitch : harmony.chordTones (bar))
                a.events.push_back ({bar * a.beatsPerBar + b, voice, velocity, length, 55 + (pitch + 5) % 12});
}

// Rows are found by enumerator value, so they must stay in the order of LoopStyle. A missing row
// would still compile and leave a zeroed entry with a null name at the end.
const std::array<StyleInfo, (size_t) LoopStyle::numStyles> styleInfos{{
    {"house", 118, 128, 4, "4/4", true},
    {"techno", 124, 138, 4, "4/4", true},
    {"trance", 134, 142, 4, "4/4", true},
    {"rock", 90, 145, 4, "4/4", true},
    {"boom-bap", 80, 95, 4, "4/4", true},
    {"lo-fi hip-hop", 68, 88, 4, "4/4", true},
    {"trap half-time", 130, 160, 4, "4/4", true},
    {"drum-and-bass", 165, 178, 4, "4/4", true},
    {"jungle", 158, 175, 4, "4/4", true},
    {"dembow", 88, 102, 4, "4/4", true},
    {"funk swing", 92, 115, 4, "4/4", true},
    {"half-time rock", 120, 160, 4, "4/4", true},
    {"6/8 ballad", 90, 150, 3, "6/8", true},
    {"6/8 afro", 100, 150, 3, "6/8", true},
    {"12/8 shuffle", 90, 150, 6, "12/8", true},
    {"arpeggio", 90, 150, 4, "4/4", false},
    {"bassline", 80, 175, 4, "4/4", false},
    {"sustained chords", 70, 140, 4, "4/4", false},
    {"gated chords", 110, 145, 4, "4/4", false},
    {"off-beat chords", 70, 110, 4, "4/4", false},
}};

// Builds the event list for one style. It only places events; kit and tempo come in later, at
// rendering.
Arrangement arrange (const StyleLoopSpec& spec, juce::Random& random)
{
    const auto& info = getStyleInfo (spec.style);
    Arrangement a{{}, random, info.beatsPerBar, spec.bars};
    // Harmony, swing and withBass are drawn for every style, including those that ignore them, so
    // a seed gives the same three values whichever style is chosen.
    const auto harmony = makeHarmony (random);
    const double swing = 0.3 + 0.5 * random.nextDouble();
    const bool withBass = random.nextBool();
    using V = Voice;
    switch (spec.style)
    {
    case LoopStyle::house:
        a.every (V::kick, {0, 1, 2, 3});
        a.every (V::snare, {1, 3}, 0.8f);
        a.every (V::openHat, {0.5, 1.5, 2.5, 3.5}, 0.7f);
        if (random.nextBool())
            a.run (V::hat, 0.25, 0.3f, 0.2f);
        if (withBass)
            addBassLine (a, harmony, {0.5, 1.5, 2.5, 3.5}, 0.3, 0.8f);
        break;
    case LoopStyle::techno:
        a.every (V::kick, {0, 1, 2, 3});
        a.run (V::hat, 0.25, 0.25f, 0.45f);
        a.every (V::snare, {0.75, 2.25, 3.5}, 0.35f);
        if (withBass)
            addBassLine (a, harmony, {0.25, 0.5, 1.25, 1.5, 2.25, 2.5, 3.25, 3.5}, 0.2, 0.5f);
        break;
    case LoopStyle::trance:
        a.every (V::kick, {0, 1, 2, 3});
        a.every (V::snare, {1, 3}, 0.7f);
        a.every (V::openHat, {0.5, 1.5, 2.5, 3.5}, 0.6f);
        // The bass plays the three sixteenths after each kick and leaves the beat itself to the
        // kick. It doesn't depend on withBass.
        addBassLine (a, harmony, {0.25, 0.5, 0.75, 1.25, 1.5, 1.75, 2.25, 2.5, 2.75, 3.25, 3.5, 3.75}, 0.2, 0.6f);
        break;
    case LoopStyle::rock:
        a.every (V::kick, {0, 2, 2.5});
        a.every (V::snare, {1, 3});
        a.run (V::hat, 0.5, 0.6f, 0.45f);
        if (withBass)
            addBassLine (a, harmony, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}, 0.45, 0.7f);
        break;
    case LoopStyle::boomBap:
        // swing / 12 equals the delay that run gives an off sixteenth, swing * 0.25 / 3, so this
        // kick lands with the swung hat. A swing of 0.6 puts it at 0.8.
        a.every (V::kick, {0, 0.75 + swing / 12.0, 2.5});
        a.every (V::snare, {1, 3});
        if (random.nextBool())
            a.run (V::hat, 0.25, 0.45f, 0.25f, swing);
        else
            a.run (V::hat, 0.5, 0.5f, 0.35f);
        if (withBass)
            addBassLine (a, harmony, {0, 2.5}, 0.9, 0.8f);
        break;
    case LoopStyle::lofiHipHop:
        // The kick falls on an off eighth, so its delay is swing * 0.5 / 3, or swing / 6, matching
        // the hats two lines down.
        a.every (V::kick, {0, 1.5 + swing / 6.0, 2.5});
        a.every (V::snare, {1, 3}, 0.8f);
        a.run (V::hat, 0.5, 0.4f, 0.3f, swing);
        addChords (a, harmony, V::lead, {0}, 3.5, 0.6f);
        break;
    case LoopStyle::trap:
        a.every (V::kick, {0, 0.75, 2.5});
        a.every (V::snare, {2});
        a.run (V::hat, 0.25, 0.4f, 0.25f);
        // The six hits are laid over the sixteenths, which keep running beneath them. The factor 4
        // relies on this style having four quarters a bar in the table.
        for (int bar = 0; bar < a.bars; ++bar) // a triplet roll on the last beat
            for (int k = 0; k < 6; ++k)
                a.events.push_back ({bar * 4 + 3.0 + k / 6.0, V::hat, 0.3f, 0.1});
        if (withBass)
            addBassLine (a, harmony, {0, 0.75, 2.5}, 0.7, 0.8f);
        break;
    case LoopStyle::drumAndBass:
        a.every (V::kick, {0, 2.5});
        a.every (V::snare, {1, 3});
        a.every (V::snare, {1.75, 3.75}, 0.3f);
        a.run (V::hat, 0.5, 0.45f, 0.35f);
        if (withBass)
            addBassLine (a, harmony, {0}, 3.5, 0.8f);
        break;
    case LoopStyle::jungle:
        a.every (V::kick, {0, 0.5, 2.5, 2.75});
        a.every (V::snare, {1, 3});
        a.every (V::snare, {1.75, 2.25, 3.75}, 0.4f);
        a.run (V::hat, 0.5, 0.45f, 0.3f);
        break;
    case LoopStyle::dembow:
        a.every (V::kick, {0, 1, 2, 3});
        // One figure of two hits played twice, the second time two beats later.
        a.every (V::snare, {0.75, 1.5, 2.75, 3.5}, 0.8f);
        a.run (V::hat, 0.5, 0.35f, 0.3f);
        break;
    case LoopStyle::funkSwing:
        a.every (V::kick, {0, 0.75 + swing / 12.0, 2.5});
        a.every (V::snare, {1, 3});
        // Both quiet snares sit on off sixteenths, so they take the same delay as the swung hats.
        a.every (V::snare, {1.75 + swing / 12.0, 3.25 + swing / 12.0}, 0.25f);
        a.run (V::hat, 0.25, 0.45f, 0.3f, swing);
        if (withBass)
            addBassLine (a, harmony, {0, 0.75 + swing / 12.0, 2, 2.5}, 0.2, 0.7f);
        break;
    case LoopStyle::halfTimeRock:
        a.every (V::kick, {0, 1.5, 2.5});
        a.every (V::snare, {2});
        a.run (V::hat, 0.5, 0.55f, 0.4f);
        break;
    case LoopStyle::sixEightBallad:
        // Six eighths a bar: the kick on the first, the snare on the fourth, eighths on the hat.
        a.every (V::kick, {0});
        if (random.nextBool())
            a.every (V::kick, {2.5}, 0.6f);
        a.every (V::snare, {1.5});
        a.every (V::hat, {0, 0.5, 1, 1.5, 2, 2.5}, 0.4f);
        if (withBass)
            addBassLine (a, harmony, {0, 1.5}, 1.4, 0.7f);
        break;
    // The bell needs twelve pulses of half a quarter, six quarters in all, which is two bars of
    // three. That is why its loop advances two bars at a time.
    case LoopStyle::sixEightAfro:
        // The twelve-pulse bell over two bars, shaker eighths, kick on the two dotted beats.
        for (int bar = 0; bar < a.bars; bar += 2)
            for (int pulse : {0, 2, 4, 5, 7, 9, 11})
                a.events.push_back ({bar * 3 + pulse * 0.5, V::bell, 0.7f, 0.25});
        a.every (V::kick, {0, 1.5});
        a.every (V::shaker, {0, 0.5, 1, 1.5, 2, 2.5}, 0.4f);
        // Note 61 is no melody note here: it selects the 250 Hz conga.
        a.every (V::conga, {1, 2.5}, 0.6f, 0.25, 61);
        break;
    case LoopStyle::twelveEightShuffle:
        // Four dotted beats a bar of six quarters: kick on the first and third, snare on the second and fourth.
        a.every (V::kick, {0, 3});
        a.every (V::snare, {1.5, 4.5});
        a.run (V::hat, 0.5, 0.45f, 0.3f);
        if (withBass)
            addBassLine (a, harmony, {0, 1, 1.5, 3, 4, 4.5}, 0.45, 0.7f);
        break;
    case LoopStyle::arpeggio:
    {
        const double step = random.nextBool() ? 0.25 : 0.5;
        const int steps = (int) (4.0 / step);
        for (int bar = 0; bar < a.bars; ++bar)
        {
            const auto tones = harmony.chordTones (bar);
            for (int k = 0; k < steps; ++k)
            {
                // Walks up the three chord tones, then repeats them an octave higher. For C major
                // the steps are 60, 64, 67, 72, 76, 79, and the figure restarts on the root at
                // each bar.
                const int pitch = 60 + (tones[(size_t) (k % 3)] % 12) + (k % 6 >= 3 ? 12 : 0);
                // Comparing with exactly 0 works because multiples of 0.25 and 0.5 are exact in
                // binary. Steps on a whole beat get the accent.
                const float velocity = std::fmod (k * step, 1.0) == 0.0 ? 1.0f : 0.7f;
                a.events.push_back ({bar * 4 + k * step, V::lead, velocity, step * 0.8, pitch});
            }
        }
        break;
    }
    case LoopStyle::bassline:
    {
        // The rhythm is drawn once, outside the bar loop, so it repeats in each bar while the
        // pitches are drawn anew. Beat 0 is always present, so the line is never empty.
        std::vector<double> beats{0.0};
        for (int k = 1; k < 8; ++k)
            if (random.nextDouble() < 0.6)
                beats.push_back (k * 0.5);
        for (int bar = 0; bar < a.bars; ++bar)
            for (size_t k = 0; k < beats.size(); ++k)
            {
                const auto tones = harmony.chordTones (bar);
                // The first note of a bar is the chord's root and uses no draw; later ones pick
                // any of the three chord tones.
                const int pitch = 36 + tones[(k == 0 ? 0 : (size_t) random.nextInt (3))] % 12;
                a.events.push_back ({bar * 4 + beats[k], V::bass, k == 0 ? 1.0f : 0.8f, 0.4, pitch});
            }
        break;
    }
    case LoopStyle::sustainedChords:
        if (random.nextBool())
            addChords (a, harmony, V::pad, {0}, 3.9);
        else
            addChords (a, harmony, V::pad, {0, 2}, 1.9);
        if (withBass)
            addBassLine (a, harmony, {0}, 3.9, 0.7f);
        break;
    case LoopStyle::gatedChords:
    {
        // Same voicing as addChords, written out here because the velocity alternates from step to
        // step. Each chord is held for 0.55 of its step, which leaves the gap of the gate.
        const double step = random.nextBool() ? 0.25 : 0.5;
        for (int bar = 0; bar < a.bars; ++bar)
            for (int k = 0; k < (int) (4.0 / step); ++k)
                for (int pitch : harmony.chordTones (bar))
                    a.events.push_back ({bar * 4 + k * step, V::pad, k % 2 == 0 ? 1.0f : 0.75f, step * 0.55,
                                         55 + (pitch + 5) % 12});
        break;
    }
    case LoopStyle::offbeatChords:
        addChords (a, harmony, V::lead, {0.5, 1.5, 2.5, 3.5}, 0.3, 0.8f);
        addBassLine (a, harmony, {0, 2}, 1.5, 0.9f);
        break;
    // A count and not a style: it yields an empty arrangement.
    case LoopStyle::numStyles:
        break;
    }
    return a;
}

// Scales the peak to 0.9, whatever the mix level was. A silent buffer keeps a gain of 1, which
// avoids dividing by zero. The second channel is 0.9 of the first, so its peak is 0.81.
std::unique_ptr<RenderedSound> toSound (std::vector<float> mono, double rate, const juce::String& path)
{
    float peak = 0.0f;
    for (float v : mono)
        peak = std::max (peak, std::abs (v));
    const float gain = peak > 0.0f ? 0.9f / peak : 1.0f;
    juce::AudioBuffer<float> buffer (2, (int) mono.size());
    for (int c = 0; c < 2; ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size(), c == 0 ? gain : 0.9f * gain);
    return wrapBuffer (std::move (buffer), rate, path);
}
} // namespace

const StyleInfo& getStyleInfo (LoopStyle style)
{
    // Out-of-range values are clamped, so numStyles returns the last row and the reference is
    // always valid.
    return styleInfos[(size_t) juce::jlimit (0, (int) LoopStyle::numStyles - 1, (int) style)];
}

std::unique_ptr<RenderedSound> renderStyleLoop (const StyleLoopSpec& spec)
{
    juce::Random random (spec.seed);
    // The kit must be drawn before the arrangement, since both take from the same random source.
    const auto kit = makeKit (random);
    const auto arrangement = arrange (spec, random);
    const double beatSeconds = 60.0 / spec.bpm;
    // Two bars of four quarters at 120 bpm last 2 * 4 * 0.5 = 4 s. The tempo must be above 0.
    const double loopSeconds = spec.bars * getStyleInfo (spec.style).beatsPerBar * beatSeconds;
    std::vector<float> mono ((size_t) std::llround ((loopSeconds + spec.tailSeconds) * spec.sampleRate), 0.0f);
    Renderer renderer{mono, spec.sampleRate, random, kit};
    for (const auto& event : arrangement.events)
        renderer.render (event, beatSeconds);
    // Without a tail the loop stays dry and notes are cut at its last sample. A short tail still
    // gets a 0.4 s reverb, which the buffer then cuts.
    if (spec.tailSeconds > 0.0)
        addReverb (mono, spec.sampleRate, std::max (0.4, spec.tailSeconds));
    return toSound (std::move (mono), spec.sampleRate, "/samples/" + spec.name + ".wav");
}

std::unique_ptr<RenderedSound> renderLongShot (LongShotKind kind, double seconds, double rate,
                                               const juce::String& name, juce::int64 seed)
{
    juce::Random random (seed);
    // Drawn for each kind, including the downlifter, which doesn't use it; its noise therefore
    // starts after the kit's draws.
    const auto kit = makeKit (random);
    std::vector<float> mono ((size_t) std::llround (seconds * rate), 0.0f);
    Renderer renderer{mono, rate, random, kit};
    const auto n = (juce::int64) mono.size();
    switch (kind)
    {
    case LongShotKind::downlifter:
    {
        double low = 0.0, phase = 0.0;
        for (juce::int64 i = 0; i < n; ++i)
        {
            const double progress = (double) i / (double) n;
            const double white = 2.0 * random.nextDouble() - 1.0;
            // The filter coefficient slides from 0.6 to 0.05, so the noise grows duller as it
            // fades.
            low += (0.6 - 0.55 * progress) * (white - low);
            // The tone falls exponentially from 3000 to 60 Hz and passes about 424 Hz halfway.
            phase += twoPi * 3000.0 * std::pow (0.02, progress) / rate;
            mono[(size_t) i] = (float) ((1.0 - progress) * (0.4 * low + 0.1 * std::sin (phase)));
        }
        break;
    }
    case LongShotKind::impact:
        // A beat length of 1.0 makes the event's beats count as seconds. The kick lasts 1.2 s at
        // most; the noise below carries the rest of the length.
        renderer.render ({0.0, Voice::kick, 1.0f}, 1.0);
        renderer.noise (0, 0.3, 0.001, 0.3 * seconds, 0.3, seconds);
        break;
    case LongShotKind::chordStab:
        // An A minor chord, each note with its own timing draw. As starts before 0 are clamped,
        // the notes spread over at most 2 ms.
        for (int midi : {57, 60, 64})
            renderer.render ({0.0, Voice::lead, 1.0f, 0.3, midi}, 1.0);
        addReverb (mono, rate, 0.5 * seconds);
        break;
    case LongShotKind::pluckNote:
        // One note from 48 to 71, held for half the length; the remainder is left for its release
        // and silence.
        renderer.render ({0.0, Voice::lead, 1.0f, 0.5 * seconds, 48 + random.nextInt (24)}, 1.0);
        break;
    }
    return toSound (std::move (mono), rate, "/samples/" + name + ".wav");
}

const char* getLongShotName (LongShotKind kind)
{
    // Indexed by enumerator value without a bounds check, so the order must follow LongShotKind.
    static const char* const names[] = {"downlifter", "impact", "chord stab", "pluck note"};
    return names[(int) kind];
}

} // namespace SvAnalysisTest
