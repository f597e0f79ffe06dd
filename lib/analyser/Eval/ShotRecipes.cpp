/*
 * Synthesises one-shot sounds from a table of named recipes. The renderer compares a recipe's name
 * with a chain of branches; the branch that matches draws its parameters, sets the sound's length
 * and layers sine partials, filtered noise or plucked strings onto one mono sample vector, which
 * is then scaled to a fixed peak and copied into an audio buffer. The helpers add to what the
 * vector holds, so the length has to be set before the first layer. They also share one random
 * generator, so the number and order of draws shape everything rendered after them.
 */
#include "ShotRecipes.h"

#include <algorithm>
#include <cmath>

namespace SvAnalysisEval
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// Equal temperament around key 69 at 440 Hz: key 57 gives 220 Hz. Fractional keys work too, which
// the choir uses to detune its voices.
double midiToHz (double key)
{
    return 440.0 * std::pow (2.0, (key - 69.0) / 12.0);
}

// Takes exactly one draw; low can come out, high cannot.
double between (juce::Random& r, double low, double high)
{
    return low + (high - low) * r.nextDouble();
}

/** A sound being written: mono samples and the helpers the recipes share. */
struct Shot
{
    double rate;
    std::vector<float> samples;

    // The length is rounded up and is at least one sample, so a Shot is never empty, even for zero
    // seconds.
    Shot (double sampleRate, double seconds)
        : rate (sampleRate), samples ((size_t) std::max (1.0, std::ceil (seconds * sampleRate)), 0.0f)
    {
    }
    size_t size() const { return samples.size(); }
    double time (size_t i) const { return (double) i / rate; }
};

/** A partial whose frequency and level follow functions of time, added from a start. Both are read
    once a block of 16 samples (a third of a millisecond: far finer than any sweep, vibrato or
    envelope here), the level ramped between blocks and the sine turned by a rotation within one,
    which makes a recipe's render a dozen times cheaper than a sine and both functions per sample. */
template <typename Frequency, typename Level>
void addPartial (Shot& shot, double start, Frequency frequency, Level level, double phase = 0.0)
{
    // The block length trades accuracy for speed: frequency holds still within a block and level
    // moves in a straight line, so neither can follow anything faster than 16 samples.
    constexpr size_t block = 16;
    // A negative start is clamped to the first sample, and a start past the end adds nothing.
    // Rounding down can put the first sample slightly before start, so level and frequency may be
    // handed a time just below zero.
    const auto first = (size_t) std::max (0.0, start * shot.rate);
    double levelAtStart = first < shot.size() ? level (shot.time (first) - start) : 0.0;
    for (size_t from = first; from < shot.size(); from += block)
    {
        const size_t to = std::min (from + block, shot.size());
        // In the last block this time lies one sample past the end of the sound; the level
        // function is evaluated there, but no sample is touched.
        const double levelAtEnd = level (shot.time (to) - start);
        const double f = frequency (shot.time (from) - start);
        const double step = twoPi * f / shot.rate;
        // Partials near half the sample rate would fold back as false low tones, so blocks at or
        // above 0.45 of the rate (19845 Hz at 44.1 kHz) stay silent. Callers rely on this and pass
        // high partials unchecked. The phase stands still during such a block, while the level is
        // still carried on below.
        if (f < 0.45 * shot.rate)
        {
            const double turnCos = std::cos (step), turnSin = std::sin (step);
            double c = std::cos (phase), s = std::sin (phase);
            const double ramp = (levelAtEnd - levelAtStart) / (double) (to - from);
            for (size_t i = from; i < to; ++i)
            {
                // One step of the angle-sum formulas. The new sine waits in turned because the
                // cosine's line still needs the old one.
                const double turned = s * turnCos + c * turnSin;
                c = c * turnCos - s * turnSin;
                s = turned;
                shot.samples[i] += (float) ((levelAtStart + ramp * (double) (i - from)) * s);
            }
            // The phase is advanced from the step rather than recovered from s and c, so the
            // rotation's rounding errors last one block at most. The remainder keeps the angle
            // small in long sounds.
            phase = std::fmod (phase + step * (double) (to - from), twoPi);
        }
        // Handing the end level to the next block makes the ramps meet; a gap between them would
        // click.
        levelAtStart = levelAtEnd;
    }
}

/** Held-note envelope: attack, hold, release (linear), silent after. */
double envelope (double t, double attack, double held, double release)
{
    // Both attack and held count from the start of the note, so attack must not exceed held or the
    // level jumps. With attack 0.1, held 2 and release 0.5, the level is 0.5 at 0.05 s, 1 up to 2
    // s, 0.5 at 2.25 s and 0 from 2.5 s. An attack of 0 never reaches the division.
    if (t < 0.0)
        return 0.0;
    if (t < attack)
        return t / attack;
    if (t < held)
        return 1.0;
    return std::max (0.0, 1.0 - (t - held) / release);
}

/** White noise through a one-pole low-pass and high-pass, added with a level function. */
template <typename Level>
void addNoise (Shot& shot, juce::Random& r, double start, double lowPassHz, double highPassHz, Level level)
{
    // Turns each corner frequency into the share of the distance to its input that a one-pole
    // filter covers per sample.
    const double a = 1.0 - std::exp (-twoPi * lowPassHz / shot.rate);
    const double b = 1.0 - std::exp (-twoPi * highPassHz / shot.rate);
    double low = 0.0, lower = 0.0;
    const auto first = (size_t) std::max (0.0, start * shot.rate);
    for (size_t i = first; i < shot.size(); ++i)
    {
        // One draw per sample: a longer sound or a higher rate uses more draws and so changes what
        // later layers get. Subtracting the slower filter's output from the faster one's removes
        // the lows, leaving the band between the two corners.
        low += a * (2.0 * r.nextDouble() - 1.0 - low);
        lower += b * (low - lower);
        shot.samples[i] += (float) (level (shot.time (i) - start) * (low - lower));
    }
}

/** Detuned sawtooth voices through a low-pass whose cutoff moves; what a synthesiser's pad does. */
void addSawPad (Shot& shot, juce::Random& r, const std::vector<double>& keys, double attack, double held,
                double release, double lfoHz, double lfoDepth, double brightness)
{
    // Drawn once for the whole pad, so the filter moves over all keys and voices together.
    const double lfoPhase = between (r, 0.0, twoPi);
    for (double key : keys)
        for (int voice = 0; voice < 2; ++voice)
        {
            // Each voice is off by up to 12 cents either way, so the two voices of a key beat
            // against each other.
            const double hz = midiToHz (key) * std::pow (2.0, between (r, -12.0, 12.0) / 1200.0);
            for (int n = 1; n <= 16; ++n)
            {
                const double f = hz * n;
                addPartial (
                    shot, 0.0, [f] (double) { return f; },
                    [=] (double t)
                    {
                        // The cutoff is a multiple of the voice's own pitch, so high and low keys
                        // sound equally bright. With brightness 4 and the modulation at its
                        // middle, the fourth harmonic is halved and the eighth falls to 1/17.
                        const double cutoff =
                            brightness * hz * (1.0 + lfoDepth * std::sin (twoPi * lfoHz * t + lfoPhase));
                        // The floor of 30 Hz matters for low keys under deep modulation: 110 Hz
                        // with brightness 2 and depth 0.9 would dip to 22 Hz.
                        const double filter = 1.0 / (1.0 + std::pow (f / std::max (cutoff, 30.0), 4.0));
                        return 0.2 / n * filter * envelope (t, attack, held, release);
                    },
                    between (r, 0.0, twoPi));
            }
        }
}

/** A harmonic tone with vibrato (in cents, at a rate) and tremolo (a share of the level). */
void addVibratoTone (Shot& shot, juce::Random& r, double key, int partials, double tilt, double attack, double held,
                     double release, double vibratoHz, double vibratoCents, double vibratoDelay, double tremoloHz,
                     double tremoloDepth, const std::vector<double>& formants = {})
{
    // The phases and the jitter are drawn once, outside the loop, so the partials bend and swell
    // together and stay exact multiples of the moving pitch. Drawn per partial, they would drift
    // apart and no longer fuse into one note.
    const double hz = midiToHz (key);
    const double vibratoPhase = between (r, 0.0, twoPi), tremoloPhase = between (r, 0.0, twoPi);
    const double jitter = between (r, 0.9, 1.1);
    for (int n = 1; n <= partials; ++n)
    {
        double weight = std::pow ((double) n, -tilt);
        // A partial right on a formant gets four times its weight, and the boost fades over a
        // width of 15 % of the formant: at 920 Hz, near a formant of 800 Hz, the factor is 1 +
        // 3/e, about 2.1.
        for (double formant : formants) // vowels: partials near a formant sound louder
            weight *= 1.0 + 3.0 * std::exp (-std::pow ((hz * n - formant) / (0.15 * formant), 2.0));
        addPartial (
            shot, 0.0,
            [=] (double t)
            {
                // Vibrato sets in gradually, over 0.4 s after the delay: with a delay of 0.2 s it
                // is absent until 0.2 s, half deep at 0.4 s and full from 0.6 s.
                const double depth = std::min (1.0, std::max (0.0, (t - vibratoDelay) / 0.4));
                const double cents = depth * vibratoCents * std::sin (twoPi * vibratoHz * jitter * t + vibratoPhase);
                return n * hz * std::pow (2.0, cents / 1200.0);
            },
            [=] (double t)
            {
                // Swings between 1 - tremoloDepth and 1, so tremolo only ever lowers the level.
                const double tremolo =
                    1.0 - tremoloDepth * (0.5 + 0.5 * std::sin (twoPi * tremoloHz * t + tremoloPhase));
                return 0.3 * weight * tremolo * envelope (t, attack, held, release);
            },
            between (r, 0.0, twoPi));
    }
}

/** A string plucked or struck: Karplus-Strong with a decay time, from a start. */
void addPluck (Shot& shot, juce::Random& r, double start, double key, double decaySeconds, double gain)
{
    const double hz = midiToHz (key);
    // The delay line holds one period in whole samples, so the pitch is rounded: 110 Hz at 44.1
    // kHz needs 400.9 samples and gets 401. Two samples at least keep the neighbour read below
    // distinct from the current one.
    const int period = std::max (2, (int) std::lround (shot.rate / hz));
    std::vector<double> line ((size_t) period);
    for (auto& v : line)
        v = 2.0 * r.nextDouble() - 1.0;
    // Each pass through the line loses a share that gives the decay time (to -60 dB).
    const double loss = std::pow (0.001, 1.0 / (decaySeconds * hz));
    // As an example of the loss, 2 seconds at 110 Hz are 220 passes, so a pass keeps 0.001 to the
    // power 1/220, about 0.969.
    size_t at = 0;
    // Unlike the other helpers this one does not clamp start, which must not be negative.
    for (size_t i = (size_t) (start * shot.rate); i < shot.size(); ++i)
    {
        const size_t next = (at + 1) % line.size();
        const double out = line[at];
        // Averaging neighbours dulls the tone a little on every pass, so upper harmonics die
        // sooner than the decay time says. The old value was copied to out first, because this
        // line overwrites it.
        line[at] = loss * 0.5 * (line[at] + line[next]);
        at = next;
        shot.samples[i] += (float) (gain * out);
    }
}

/** A drum membrane: modes at the given ratios of a pitch that falls at the strike. */
void addMembrane (Shot& shot, juce::Random& r, double hz, const std::vector<double>& ratios, double decay, double fall,
                  double fallTime, double gain)
{
    // Higher modes are weaker and shorter: the second has 0.4 of the first one's gain and 1/1.8 of
    // its decay. The ratios are shifted by up to 1 % so that no two hits ring alike. The pitch
    // starts at 1 + fall times its final value and settles with the time constant fallTime.
    for (size_t m = 0; m < ratios.size(); ++m)
    {
        const double ratio = ratios[m] * between (r, 0.99, 1.01);
        const double modeDecay = decay / (1.0 + 0.8 * (double) m);
        const double level = gain / (1.0 + 1.5 * (double) m);
        addPartial (
            shot, 0.0, [=] (double t) { return hz * ratio * (1.0 + fall * std::exp (-t / fallTime)); },
            [=] (double t) { return level * std::exp (-t / modeDecay); });
    }
}

// Builds a minor or major triad, half the time with the octave on top: root 60 gives 60, 63, 67 or
// 60, 64, 67, and perhaps 72. Callers must cope with three keys or four.
std::vector<double> chordKeys (juce::Random& r, double root)
{
    const bool minor = r.nextBool();
    std::vector<double> keys{root, root + (minor ? 3 : 4), root + 7};
    if (r.nextBool())
        keys.push_back (root + 12);
    return keys;
}

// Brings the loudest sample to 0.891, about 1 dB below full scale. Since layers are summed without
// a limit, this has to come after the last of them. A silent sound is left as it is, which avoids
// dividing by zero.
void normalise (Shot& shot)
{
    float peak = 0.0f;
    for (float v : shot.samples)
        peak = std::max (peak, std::abs (v));
    if (peak > 0.0f)
        for (auto& v : shot.samples)
            v *= 0.891f / peak;
}
} // namespace

// The table is built on the first call and shared after that, so references into it stay valid.
// The first string ties an entry to its branch in renderShotRecipe: rename both together, and give
// a new entry a branch, or it will be rendered as a shaker.
const std::vector<ShotRecipe>& getShotRecipes()
{
    static const std::vector<ShotRecipe> recipes{
        {"synth pad held", "sustained chord", ShotFamily::tonal},
        {"synth pad swelling", "swelling chord", ShotFamily::tonal},
        {"synth pad filter sweep", "sustained note", ShotFamily::tonal},
        {"synth bowed vibrato", "vibrato note", ShotFamily::tonal},
        {"synth sung vibrato", "vibrato note", ShotFamily::tonal},
        {"synth choir chord", "sung chord", ShotFamily::tonal},
        {"synth organ tremolo", "tremolo chord", ShotFamily::tonal},
        {"synth electric piano tremolo", "tremolo note", ShotFamily::tonal},
        {"synth flute vibrato", "vibrato note", ShotFamily::tonal},
        {"synth lead held", "sustained note", ShotFamily::tonal},
        {"synth string ringing", "ringing note", ShotFamily::tonal},
        {"synth strum", "chord", ShotFamily::tonal},
        {"synth struck note", "note", ShotFamily::tonal},
        {"synth kick boom", "kick", ShotFamily::drum},
        {"synth kick ringing", "kick", ShotFamily::drum},
        {"synth tom tuned", "tom", ShotFamily::drum},
        {"synth tom ringing", "tom", ShotFamily::drum},
        {"synth snare ringing", "snare", ShotFamily::drum},
        {"synth clap", "clap", ShotFamily::drum},
        {"synth hat open", "hi-hat", ShotFamily::drum},
        {"synth cymbal crash", "cymbal", ShotFamily::drum},
        {"synth cymbal ride", "cymbal", ShotFamily::drum},
        {"synth cowbell", "percussion", ShotFamily::drum},
        {"synth conga", "percussion", ShotFamily::drum},
        {"synth shaker", "percussion", ShotFamily::drum},
        {"synth triangle", "percussion", ShotFamily::drum},
        // Two designs of each, one in each half of the sources.
        {"synth tone filter sweep", "swept note", ShotFamily::tonal},
        {"synth resonant sweep", "swept note", ShotFamily::tonal},
        {"synth drone", "drone", ShotFamily::tonal},
        {"synth drone beating", "drone", ShotFamily::tonal},
        {"synth riser", "riser", ShotFamily::other},
        {"synth riser tone", "riser", ShotFamily::other},
        {"synth accelerating pulses", "accelerating pulses", ShotFamily::other},
        {"synth accelerating clicks", "accelerating pulses", ShotFamily::other},
        {"synth vinyl noise", "vinyl noise", ShotFamily::other},
        {"synth vinyl crackle", "vinyl noise", ShotFamily::other},
    };
    return recipes;
}

juce::AudioBuffer<float> renderShotRecipe (const ShotRecipe& recipe, juce::Random& r, double rate)
{
    const std::string name (recipe.name);
    // Keys 45 to 68, 110 to about 415 Hz. The root, held and release are drawn before the
    // branches, even for drums that ignore them, so changing these draws alters every recipe.
    const double root = (double) (45 + r.nextInt (24));
    const double held = between (r, 2.0, 8.0), release = between (r, 0.3, 2.0);
    Shot shot (rate, 1.0);
    // Replaces the whole Shot, so samples added earlier are lost; a branch calls this before its
    // first layer.
    auto resize = [&shot, rate] (double seconds) { shot = Shot (rate, seconds); };

    if (name == "synth pad held" || name == "synth pad swelling" || name == "synth pad filter sweep")
    {
        // The envelope reaches zero at held + release, and the extra 0.2 s leaves a short silence
        // behind it.
        resize (held + release + 0.2);
        const bool swelling = name == "synth pad swelling";
        const auto keys = name == "synth pad filter sweep" ? std::vector<double>{root} : chordKeys (r, root);
        // A swelling pad spends 80 % of the held time rising. The filter sweep uses a single key
        // and a deeper modulation, so that the moving cutoff stands out.
        addSawPad (shot, r, keys, swelling ? 0.8 * held : between (r, 0.05, 1.5), held, release, between (r, 0.1, 1.5),
                   name == "synth pad filter sweep" ? between (r, 0.5, 0.9) : between (r, 0.0, 0.6),
                   between (r, 2.0, 8.0));
    }
    else if (name == "synth bowed vibrato" || name == "synth sung vibrato" || name == "synth flute vibrato" ||
             name == "synth lead held")
    {
        resize (held + release + 0.2);
        const bool sung = name == "synth sung vibrato", flute = name == "synth flute vibrato",
                   lead = name == "synth lead held";
        std::vector<double> formants;
        if (sung)
        {
            // Pairs of formant frequencies in Hz, one pair per vowel; the other three tones leave
            // the list empty and keep their plain tilt.
            const double vowels[][2] = {{800, 1200}, {400, 2000}, {300, 2300}, {500, 900}, {350, 700}};
            const auto& v = vowels[r.nextInt (5)];
            formants = {v[0], v[1]};
        }
        addVibratoTone (shot, r,
                        root + (flute  ? 24
                                : sung ? 12
                                       : 0),
                        flute ? 4 : 24,
                        flute  ? 2.0
                        : lead ? 1.0
                               : 1.2,
                        between (r, 0.05, 0.4), held, release, between (r, 4.5, 6.5),
                        lead ? between (r, 0.0, 30.0) : between (r, 15.0, 60.0), lead ? between (r, 0.3, 1.5) : 0.2,
                        between (r, 4.0, 6.5), flute || sung ? between (r, 0.05, 0.3) : between (r, 0.0, 0.1),
                        formants);
        // Faint breath noise that shares the tone's held and release, so both end together.
        if (flute)
            addNoise (shot, r, 0.0, 4000.0, 800.0, [=] (double t) { return 0.02 * envelope (t, 0.05, held, release); });
    }
    else if (name == "synth choir chord")
    {
        resize (held + release + 0.2);
        // One vowel is drawn for the whole choir, so the voices of the chord sing the same one.
        // Each voice is then detuned by up to 0.15 of a key, 15 cents.
        const double vowel[] = {between (r, 350, 800), between (r, 900, 2200)};
        for (double key : chordKeys (r, root + 12))
            for (int voice = 0; voice < 2; ++voice)
                addVibratoTone (shot, r, key + between (r, -0.15, 0.15), 12, 1.3, between (r, 0.1, 0.6), held, release,
                                between (r, 4.5, 6.0), between (r, 20.0, 50.0), 0.1, between (r, 3.0, 6.0),
                                between (r, 0.05, 0.25), {vowel[0], vowel[1]});
    }
    else if (name == "synth organ tremolo" || name == "synth electric piano tremolo")
    {
        resize (held + release + 0.2);
        const bool organ = name == "synth organ tremolo";
        const double tremoloHz = organ ? between (r, 5.0, 7.5) : between (r, 3.5, 6.0);
        const double depth = between (r, 0.2, 0.75), phase = between (r, 0.0, twoPi);
        const auto keys = organ ? chordKeys (r, root) : std::vector<double>{root + 12};
        // Multiples of the key's frequency. The list is read for the organ alone; the electric
        // piano takes plain harmonics 1 to 4.
        const double drawbars[] = {1, 2, 3, 4, 6, 8};
        for (double key : keys)
            for (int d = 0; d < (organ ? 6 : 4); ++d)
            {
                const double f = midiToHz (key) * (organ ? drawbars[d] : (double) (d + 1));
                const double level = organ ? 0.2 * between (r, 0.2, 1.0) : 0.3 / (1.0 + d * d);
                // Zero marks a partial that does not decay by itself, which the level function
                // tests before dividing. On the electric piano upper partials die sooner, the
                // fourth four times as fast for the same draw.
                const double decay = organ ? 0.0 : between (r, 1.0, 3.0) / (1.0 + d);
                // The organ's pitch also wavers by 0.2 %, about 3.5 cents, in time with its
                // tremolo.
                addPartial (
                    shot, 0.0,
                    [=] (double t) { return f * (1.0 + (organ ? 0.002 : 0.0) * std::sin (twoPi * tremoloHz * t)); },
                    [=] (double t)
                    {
                        const double tremolo = 1.0 - depth * (0.5 + 0.5 * std::sin (twoPi * tremoloHz * t + phase));
                        return level * tremolo * envelope (t, 0.005, held, release) *
                               (decay > 0.0 ? std::exp (-t / decay) : 1.0);
                    });
            }
    }
    else if (name == "synth string ringing" || name == "synth strum" || name == "synth struck note")
    {
        const double decay = between (r, 1.5, 6.0);
        resize (decay + 0.5);
        if (name == "synth strum")
        {
            // Strings start 10 to 40 ms apart from the lowest key up, so a fourth string enters
            // 0.12 s late at most.
            const double step = between (r, 0.01, 0.04);
            const auto keys = chordKeys (r, root);
            for (size_t k = 0; k < keys.size(); ++k)
                addPluck (shot, r, (double) k * step, keys[k], decay, 0.4);
        }
        else if (name == "synth string ringing")
            addPluck (shot, r, 0.0, root, decay, 0.5);
        else
        {
            // Struck and decaying, with slightly stretched overtones (a piano's or a mallet's).
            const double hz = midiToHz (root + 12);
            // The stretch grows with the overtone's number: the 12th lies about 2.8 % above its
            // exact multiple. It also dies 12 times as fast as the first, and the 2 ms rise avoids
            // a click at the start.
            for (int n = 1; n <= 12; ++n)
            {
                const double f = hz * n * std::sqrt (1.0 + 0.0004 * n * n);
                addPartial (
                    shot, 0.0, [f] (double) { return f; },
                    [=] (double t) { return 0.3 / n * std::min (1.0, t / 0.002) * std::exp (-t * n / decay); });
            }
        }
    }
    else if (name == "synth kick boom" || name == "synth kick ringing")
    {
        const bool boom = name == "synth kick boom";
        const double decay = boom ? between (r, 0.4, 1.5) : between (r, 0.15, 0.5);
        // After six time constants the level is down to about 0.25 %, so the end of the file cuts
        // nothing audible. The toms, snare and conga use the same rule.
        resize (6.0 * decay + 0.3);
        const double hz = boom ? between (r, 40.0, 60.0) : between (r, 50.0, 75.0);
        const double sweep = between (r, 1.0, 3.0);
        // The pitch drops from 1 + sweep times its resting value: with hz 50 and sweep 2 it starts
        // at 150 Hz and passes 87 Hz after 30 ms.
        addPartial (
            shot, 0.0, [=] (double t) { return hz * (1.0 + sweep * std::exp (-t / 0.03)); },
            [=] (double t) { return 0.9 * std::exp (-t / decay); });
        if (! boom)
            addMembrane (shot, r, hz * 1.6, {1.0, 1.59}, 0.5 * decay, 0.1, 0.02, 0.2);
        addNoise (shot, r, 0.0, 6000.0, 1500.0, [] (double t) { return 0.3 * std::exp (-t / 0.004); });
    }
    else if (name == "synth tom tuned" || name == "synth tom ringing")
    {
        const bool tuned = name == "synth tom tuned";
        const double decay = between (r, 0.3, 1.2);
        resize (6.0 * decay + 0.3);
        const double hz = between (r, 70.0, 260.0);
        // A tuned tom rings mostly in its fundamental; an untuned one in several membrane modes.
        addMembrane (shot, r, hz, tuned ? std::vector<double>{1.0, 1.5} : std::vector<double>{1.0, 1.59, 2.14, 2.3},
                     decay, between (r, 0.03, 0.12), between (r, 0.05, 0.2), 0.7);
        addNoise (shot, r, 0.0, 5000.0, 300.0, [] (double t) { return 0.25 * std::exp (-t / 0.01); });
    }
    else if (name == "synth snare ringing")
    {
        const double decay = between (r, 0.15, 0.6);
        resize (6.0 * decay + 0.3);
        addMembrane (shot, r, between (r, 160.0, 260.0), {1.0, 1.59}, 0.7 * decay, 0.05, 0.02, 0.4);
        addNoise (shot, r, 0.0, 9000.0, 1500.0, [=] (double t) { return 0.6 * std::exp (-t / (0.5 * decay)); });
    }
    else if (name == "synth clap")
    {
        resize (1.2);
        const double tail = between (r, 0.1, 0.4);
        const int bursts = 3 + r.nextInt (2);
        // Runs one past bursts: three or four dry bursts of 6 ms, then a last one that carries the
        // tail. The spacing is drawn anew per burst, so the hands land unevenly.
        for (int b = 0; b <= bursts; ++b)
        {
            const double at = b * between (r, 0.008, 0.014);
            const double decay = b == bursts ? tail : 0.006;
            addNoise (shot, r, at, 5000.0, 700.0, [=] (double t) { return 0.5 * std::exp (-t / decay); });
        }
    }
    else if (name == "synth hat open" || name == "synth cymbal crash" || name == "synth cymbal ride" ||
             name == "synth triangle" || name == "synth cowbell")
    {
        const bool hat = name == "synth hat open", crash = name == "synth cymbal crash",
                   ride = name == "synth cymbal ride";
        const bool triangle = name == "synth triangle";
        const double decay = hat        ? between (r, 0.2, 1.0)
                             : crash    ? between (r, 1.0, 3.0)
                             : ride     ? between (r, 1.5, 3.5)
                             : triangle ? between (r, 0.8, 2.5)
                                        : between (r, 0.1, 0.4);
        // The cap shortens long cymbals: a decay of 3 s would need 15.3 s and gets 12.
        resize (std::min (12.0, 5.0 * decay + 0.3));
        const int partials = hat ? 30 : crash ? 120 : ride ? 60 : triangle ? 8 : 2;
        const double low = hat ? 3000.0 : crash ? 400.0 : ride ? 500.0 : triangle ? 1200.0 : between (r, 500.0, 600.0);
        for (int p = 0; p < partials; ++p)
        {
            // The cowbell has two partials at a fixed ratio. Hats and cymbals spread theirs evenly
            // by octaves from low to 20 times low; for a hat that reaches 60 kHz, and addPartial
            // leaves out those above its limit.
            const double f = name == "synth cowbell" ? low * (p == 0 ? 1.0 : 1.48)
                             : triangle              ? low * (1.0 + p * between (r, 1.3, 2.7))
                                                     : low * std::pow (20.0, r.nextDouble());
            const double partialDecay = decay * between (r, 0.3, 1.0);
            const double level = (triangle || name == "synth cowbell" ? 0.3 : 0.05) * between (r, 0.3, 1.0);
            addPartial (
                shot, 0.0, [f] (double) { return f; }, [=] (double t) { return level * std::exp (-t / partialDecay); },
                between (r, 0.0, twoPi));
        }
        if (! triangle && name != "synth cowbell")
            addNoise (shot, r, 0.0, 12000.0, hat ? 6000.0 : 2500.0,
                      [=] (double t) { return 0.3 * std::exp (-t / (0.6 * decay)); });
    }
    else if (name == "synth conga")
    {
        const double decay = between (r, 0.1, 0.4);
        resize (6.0 * decay + 0.3);
        addMembrane (shot, r, between (r, 180.0, 420.0), {1.0, 1.5, 1.99}, decay, 0.04, 0.01, 0.6);
        addNoise (shot, r, 0.0, 4000.0, 800.0, [] (double t) { return 0.3 * std::exp (-t / 0.006); });
    }
    else if (name == "synth tone filter sweep" || name == "synth resonant sweep")
    {
        // One held sawtooth under a resonant low-pass that sweeps up and back down once or twice
        // (or, sharper, up once): each harmonic swells as the cutoff's peak passes it.
        const bool sharp = name == "synth resonant sweep";
        // Half a sweep ends at the top, while one or two whole sweeps come back down to the lowest
        // cutoff.
        const double seconds = between (r, 3.0, 10.0), sweeps = sharp ? 0.5 : 1.0 + r.nextInt (2);
        resize (seconds + 0.2);
        const double hz = midiToHz (root - 12), q = sharp ? between (r, 6.0, 16.0) : between (r, 2.0, 8.0);
        const double lowest = between (r, 80.0, 300.0), highest = between (r, 3000.0, 10000.0);
        for (int n = 1; n * hz < 12000.0 && n <= 64; ++n)
        {
            const double f = n * hz;
            addPartial (
                shot, 0.0, [f] (double) { return f; },
                [=] (double t)
                {
                    const double turn = 0.5 - 0.5 * std::cos (twoPi * sweeps * t / seconds);
                    // Moves by equal ratios, as pitch is heard: between 100 and 10000 Hz the
                    // halfway point is 1000 Hz.
                    const double cutoff = lowest * std::pow (highest / lowest, turn);
                    const double x = f / cutoff;
                    // Response of a two-pole low-pass: close to 1 far below the cutoff, q at the
                    // cutoff, falling with the square of x above it. The true peak lies slightly
                    // over q, which the minimum in the next line trims.
                    const double filter = 1.0 / std::sqrt (juce::square (1.0 - x * x) + juce::square (x / q));
                    return 0.2 / n * std::min (filter, q) * envelope (t, 0.02, seconds - 0.3, 0.3);
                },
                between (r, 0.0, twoPi));
        }
    }
    else if (name == "synth drone" || name == "synth drone beating")
    {
        // A root, its fifth and octave on detuned saws that beat slowly, the filter breathing once
        // every few seconds, faded in and out; or a root doubled a few cents apart on sines, which
        // beat a few times a second.
        const double seconds = between (r, 4.0, 12.0);
        resize (seconds + 0.2);
        const double fade = between (r, 0.3, 2.0);
        // Beats quicken with the harmonic: two sines 10 cents apart at 110 Hz beat 0.64 times a
        // second, their eighth harmonics about 5 times.
        if (name == "synth drone")
            addSawPad (shot, r, {root - 12, root - 5, root}, fade, seconds - fade, fade, between (r, 0.05, 0.3),
                       between (r, 0.2, 0.7), between (r, 1.5, 5.0));
        else
            for (double cents : {0.0, between (r, 5.0, 25.0), -between (r, 5.0, 25.0)})
                for (int n = 1; n <= 8; ++n)
                {
                    const double f = n * midiToHz (root - 12) * std::pow (2.0, cents / 1200.0);
                    addPartial (
                        shot, 0.0, [f] (double) { return f; },
                        [=] (double t) { return 0.2 / n * envelope (t, fade, seconds - fade, fade); },
                        between (r, 0.0, twoPi));
                }
    }
    else if (name == "synth riser" || name == "synth riser tone")
    {
        // Noise and a sawtooth that climb for a few seconds, louder as they go; cut at the top or
        // let go.
        const double seconds = between (r, 2.0, 8.0), climb = between (r, 12.0, 36.0);
        const bool cut = r.nextBool();
        resize (seconds + (cut ? 0.0 : 0.6));
        const double hz = midiToHz (root);
        auto rise = [=] (double t) { return std::min (1.0, t / seconds); };
        // The level grows with the square of the elapsed share: 0.1 at the start, 0.325 halfway, 1
        // at the top. The fade after it takes 0.6 s, the same time resize adds when the sound is
        // not cut; change the two together.
        auto level = [=] (double t)
        { return t <= seconds ? 0.1 + 0.9 * juce::square (rise (t)) : std::max (0.0, 1.0 - (t - seconds) / 0.6); };
        for (int n = 1; n <= 12; ++n)
            addPartial (
                shot, 0.0, [=] (double t) { return n * hz * std::pow (2.0, climb * rise (t) / 12.0); },
                [=] (double t) { return 0.15 / n * level (t); }, between (r, 0.0, twoPi));
        if (name == "synth riser")
            addNoise (shot, r, 0.0, between (r, 4000.0, 12000.0), 300.0, [=] (double t) { return 0.3 * level (t); });
    }
    else if (name == "synth accelerating pulses" || name == "synth accelerating clicks")
    {
        // Short blips (or clicks) whose gaps shrink by a fixed share each time, from a few a second
        // to a buzz.
        const double first = between (r, 0.25, 0.6), shrink = between (r, 0.8, 0.93);
        const double hz = midiToHz (root + 12) * (name == "synth accelerating clicks" ? 4.0 : 1.0),
                     blip = name == "synth accelerating clicks" ? 0.003 : between (r, 0.02, 0.06);
        std::vector<double> starts;
        // With first 0.5 and shrink 0.9 the starts are 0, 0.5, 0.95, 1.355 and so on. The loop
        // ends when gaps reach 20 ms or the time 8 s. Its first pass always succeeds, so
        // starts.back() has an element to return.
        for (double at = 0.0, gap = first; gap > 0.02 && at < 8.0; at += gap, gap *= shrink)
            starts.push_back (at);
        resize (starts.back() + 0.5);
        for (double at : starts)
            for (int n = 1; n <= 4; ++n)
                addPartial (
                    shot, at, [=] (double) { return n * hz; },
                    [=] (double t) { return 0.3 / n * std::min (1.0, t / 0.002) * std::exp (-t / blip); });
    }
    else if (name == "synth vinyl noise" || name == "synth vinyl crackle")
    {
        // Hiss, a low rumble and crackle: clicks of any level at random times (fewer and louder
        // over less hiss in the crackle).
        const bool crackle = name == "synth vinyl crackle";
        const double seconds = between (r, 2.0, 10.0),
                     clicksPerSecond = crackle ? between (r, 2.0, 10.0) : between (r, 3.0, 30.0);
        resize (seconds);
        addNoise (shot, r, 0.0, 9000.0, 2000.0, [crackle] (double) { return crackle ? 0.01 : 0.05; });
        addNoise (shot, r, 0.0, 60.0, 15.0, [] (double) { return 0.2; });
        for (double at = 0.0; at < seconds;)
        {
            // Random waiting times with a mean of roughly 1 / clicksPerSecond, as independent
            // clicks have. The factor 0.999 keeps the logarithm finite and the longest gap below 7
            // / clicksPerSecond.
            at += -std::log (1.0 - 0.999 * r.nextDouble()) / clicksPerSecond;
            // Squaring makes quiet clicks common and loud ones rare. A last click that falls past
            // the end is dropped by the bounds of the loop below.
            const double gain = 0.6 * std::pow (r.nextDouble(), 2.0);
            const auto from = (size_t) (at * rate);
            for (size_t i = from; i < std::min (shot.size(), from + (size_t) (0.004 * rate)); ++i)
                shot.samples[i] += (float) (gain * (2.0 * r.nextDouble() - 1.0) * std::exp (-shot.time (i - from) / 0.0008));
        }
    }
    else // shaker: one shake, an accent and its grains
    {
        resize (1.0);
        const double length = between (r, 0.08, 0.3);
        addNoise (shot, r, 0.0, 14000.0, 5000.0,
                  [=] (double t) {
                      // Half a sine wave swells and fades over the shake, while a faster ripple of
                      // about 48 Hz moves the level between 0.2 and 1 of it for the grains.
                      return t < length ? 0.5 * std::sin (3.14159 * t / length) * (0.6 + 0.4 * std::sin (t * 300.0))
                                        : 0.0;
                  });
    }

    normalise (shot);
    juce::AudioBuffer<float> buffer (1, (int) shot.size());
    std::copy (shot.samples.begin(), shot.samples.end(), buffer.getWritePointer (0));
    return buffer;
}
} // namespace SvAnalysisEval
