/*
 * Synthesises simple drum loops, click tracks and one-shots and packs each as a RenderedSound
 * holding both the samples and a WAV image of them. Loops go from a one-bar list of hits through
 * renderHits, which repeats the bar and adds jitter, to addHit, which mixes each hit into a mono
 * buffer; finish then spreads it over the channels and clips it, and wrapBuffer encodes it.
 * One-shots fill the mono buffer directly and join the same path at finish. Each render makes its
 * own random source from the seed, so the order of draws is part of the result.
 */
#include "TestSignalGenerator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace SvAnalysisTest
{

namespace
{
constexpr double twoPi = 2.0 * juce::MathConstants<double>::pi;

// Adds one instrument hit into a mono signal, starting at a sample.
void addHit (std::vector<float>& out, juce::int64 start, Instrument instrument, float velocity, double rate,
             juce::Random& random)
{
    // Truncates to whole samples and depends only on the rate, so a hit draws the same amount of
    // noise wherever it starts.
    auto length = [rate] (double seconds) { return (juce::int64) (seconds * rate); };
    auto put = [&out, start] (juce::int64 i, float value)
    {
        // Hits that reach past the end of the buffer are cut there. The caller sizes the buffer;
        // it never grows.
        const auto index = start + i;
        if (index >= 0 && index < (juce::int64) out.size())
            out[(size_t) index] += value;
    };

    switch (instrument)
    {
    case Instrument::click:
    case Instrument::accentClick:
    {
        const double f = instrument == Instrument::accentClick ? 1500.0 : 1000.0;
        // 20 ms is five times the 4 ms decay, so the click has faded to under one percent when it
        // stops.
        for (juce::int64 i = 0, n = length (0.02); i < n; ++i)
            put (i, velocity * 0.8f *
                        (float) (std::exp (-(double) i / (0.004 * rate)) * std::sin (twoPi * f * (double) i / rate)));
        break;
    }
    case Instrument::kick:
    {
        // The phase is accumulated because the pitch glides, from 155 Hz down towards 45 Hz with a
        // 30 ms time constant.
        double phase = 0.0;
        for (juce::int64 i = 0, n = length (0.35); i < n; ++i)
        {
            const double t = (double) i / rate;
            phase += twoPi * (45.0 + 110.0 * std::exp (-t / 0.03)) / rate;
            put (i, velocity * 0.9f * (float) (std::exp (-t / 0.12) * std::sin (phase)));
        }
        break;
    }
    case Instrument::snare:
        for (juce::int64 i = 0, n = length (0.25); i < n; ++i)
        {
            const double t = (double) i / rate;
            const double noise = 2.0 * random.nextDouble() - 1.0;
            // The 190 Hz body dies away faster than the noise, 50 against 70 ms, so the tail is
            // mostly noise.
            const double tone = std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.05);
            put (i, velocity * 0.6f * (float) (noise * std::exp (-t / 0.07) + 0.6 * tone));
        }
        break;
    case Instrument::hat:
    {
        double previous = 0.0;
        for (juce::int64 i = 0, n = length (0.06); i < n; ++i)
        {
            const double noise = 2.0 * random.nextDouble() - 1.0;
            const double highPassed = noise - previous; // a first difference keeps the top
            previous = noise;
            put (i, velocity * 0.25f * (float) (highPassed * std::exp (-(double) i / (0.015 * rate))));
        }
        break;
    }
    }
}

// Clips instead of normalising, so the level of a mix follows its velocities and overlaps. toSound
// in the style loop generator scales to the peak instead.
std::unique_ptr<RenderedSound> finish (std::vector<float> mono, double rate, int numChannels, const juce::String& path)
{
    // A channel count of 0 or less still gives one channel.
    juce::AudioBuffer<float> buffer (juce::jmax (1, numChannels), (int) mono.size());
    // Channels after the first are at 0.9 of its level, so the channels are alike but not
    // identical.
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, mono.data(), (int) mono.size(), c == 0 ? 1.0f : 0.9f);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, juce::jlimit (-1.0f, 1.0f, buffer.getSample (c, i)));
    return wrapBuffer (std::move (buffer), rate, path);
}
} // namespace

SvAnalysis::DeepTaggerFileInfo RenderedSound::getInfo() const
{
    SvAnalysis::DeepTaggerFileInfo info;
    // The two pointers refer to members of this object, so the info may be used only while the
    // RenderedSound lives.
    info.fileData = &wavBytes;
    info.buffer = &buffer;
    info.path = path;
    info.format = "WAV file";
    info.sampleRate = sampleRate;
    return info;
}

// Takes over the buffer and also encodes it as a 24-bit WAV in memory. The samples stay as floats
// in buffer, so the two copies differ by the rounding to 24 bits.
std::unique_ptr<RenderedSound> wrapBuffer (juce::AudioBuffer<float> buffer, double sampleRate, const juce::String& path)
{
    auto sound = std::make_unique<RenderedSound>();
    sound->buffer = std::move (buffer);
    sound->sampleRate = sampleRate;
    sound->path = path;

    // A raw pointer because the writer takes ownership of the stream only if it is created. On
    // failure the stream is still ours and is deleted below; the sound is then returned with its
    // samples but no WAV data.
    auto* stream = new juce::MemoryOutputStream (sound->wavBytes, false);
    juce::WavAudioFormat wav;
    // The WAV header is completed when the writer is destroyed, which happens on return. The
    // stream writes into the heap object that sound owns, so its address stays valid while the
    // pointer is handed to the caller.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream, sampleRate, (unsigned int) sound->buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr)
        delete stream;
    else
        writer->writeFromAudioSampleBuffer (sound->buffer, 0, sound->buffer.getNumSamples());
    return sound;
}

// Lists the hits of one bar, grouped by instrument and not sorted by time. Only swungSixteenths
// reads swing.
std::vector<Hit> makePattern (DrumStyle style, double swing)
{
    std::vector<Hit> hits;
    auto add = [&hits] (Instrument instrument, std::initializer_list<double> beats, float velocity = 1.0f)
    {
        for (double b : beats)
            hits.push_back ({b, instrument, velocity});
    };
    auto eighthHats = [&add] { add (Instrument::hat, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5}, 0.7f); };

    switch (style)
    {
    case DrumStyle::fourOnTheFloor:
        add (Instrument::kick, {0, 1, 2, 3});
        add (Instrument::hat, {0.5, 1.5, 2.5, 3.5}, 0.8f);
        add (Instrument::snare, {1, 3}, 0.8f);
        break;
    case DrumStyle::backbeat:
        add (Instrument::kick, {0, 2, 2.5});
        add (Instrument::snare, {1, 3});
        eighthHats();
        break;
    case DrumStyle::breakbeat:
        add (Instrument::kick, {0, 0.75, 2.5});
        add (Instrument::snare, {1, 3});
        // Quiet extra snares, at 0.35 of full velocity, on the last sixteenth of beats two and
        // four.
        add (Instrument::snare, {1.75, 3.75}, 0.35f);
        eighthHats();
        break;
    case DrumStyle::halfTime:
        add (Instrument::kick, {0, 1.5});
        add (Instrument::snare, {2});
        eighthHats();
        break;
    case DrumStyle::swungSixteenths:
        add (Instrument::kick, {0, 2});
        add (Instrument::snare, {1, 3});
        // A swing of 1 moves the second and fourth sixteenths to 0.333 and 0.833 of the beat, the
        // triplet position; 0 leaves them at 0.25 and 0.75.
        for (int beat = 0; beat < 4; ++beat)
            for (double q : {0.0, 0.25 + swing * 0.25 / 3.0, 0.5, 0.75 + swing * 0.25 / 3.0})
                hits.push_back ({beat + q, Instrument::hat, q == 0.0 || q == 0.5 ? 0.7f : 0.5f});
        break;
    case DrumStyle::eighthTriplets:
        add (Instrument::kick, {0, 2});
        add (Instrument::snare, {1, 3});
        for (int beat = 0; beat < 4; ++beat)
            for (double q : {0.0, 1.0 / 3.0, 2.0 / 3.0})
                hits.push_back ({beat + q, Instrument::hat, 0.6f});
        break;
    case DrumStyle::sixteenthTriplets:
        add (Instrument::kick, {0, 2});
        add (Instrument::snare, {1, 3});
        // Accents fall on k = 0 and 3, the two halves of the beat, so the six hits group as two
        // triplets.
        for (int beat = 0; beat < 4; ++beat)
            for (int k = 0; k < 6; ++k)
                hits.push_back ({beat + k / 6.0, Instrument::hat, k % 3 == 0 ? 0.6f : 0.4f});
        break;
    case DrumStyle::drumAndBass:
        add (Instrument::kick, {0, 2.5});
        add (Instrument::snare, {1, 3});
        eighthHats();
        break;
    case DrumStyle::eighthHats:
        add (Instrument::kick, {0, 2});
        add (Instrument::snare, {1, 3});
        eighthHats();
        break;
    case DrumStyle::oneDrop:
        // Kick and snare meet on the third beat, and the first beat has only a hat.
        add (Instrument::kick, {2});
        add (Instrument::snare, {2}, 0.8f);
        eighthHats();
        break;
    case DrumStyle::sixEight:
        // Fills three quarter notes only, so the spec should set beatsPerBar to 3; with 4 the last
        // quarter of each bar stays empty.
        add (Instrument::kick, {0});
        add (Instrument::snare, {1.5});
        add (Instrument::hat, {0, 0.5, 1, 1.5, 2, 2.5}, 0.7f);
        break;
    }
    return hits;
}

// Repeats the bar pattern for the wanted number of bars, then leaves tailSeconds after the last
// bar, into which late hits may ring.
std::unique_ptr<RenderedSound> renderHits (const std::vector<Hit>& barPattern, const LoopSpec& spec)
{
    const double beatSeconds = 60.0 / spec.bpm;
    const double wholeSeconds = spec.bars * spec.beatsPerBar * beatSeconds;
    // At least one sample, so a spec of no length still gives a usable buffer.
    const auto numSamples = (size_t) juce::jmax (1.0, std::round ((wholeSeconds + spec.tailSeconds) * spec.sampleRate));
    std::vector<float> mono (numSamples, 0.0f);
    juce::Random random (spec.seed);

    for (int bar = 0; bar < spec.bars; ++bar)
        for (const auto& hit : barPattern)
        {
            // Drawn before the check below, and also when the jitter is 0, so a skipped hit still
            // uses up one number. Moving it would change the sound of shorter bars for the same
            // seed.
            const double jitter = (2.0 * random.nextDouble() - 1.0) * spec.timingJitterSeconds;
            // Hits beyond the bar would sound inside the next one. With three beats a bar, a
            // four-beat pattern loses its hits at 3 and 3.5.
            if (hit.beat >= spec.beatsPerBar)
                continue;
            // A first hit moved early by the jitter is held at 0, so its attack isn't lost. At 120
            // bpm, bar 1 and beat 2 give (4 + 2) * 0.5 = 3 s.
            const double seconds = juce::jmax (0.0, (bar * spec.beatsPerBar + hit.beat) * beatSeconds + jitter);
            const float velocity = hit.velocity * (0.9f + 0.1f * random.nextFloat());
            addHit (mono, (juce::int64) std::round (seconds * spec.sampleRate), hit.instrument, velocity,
                    spec.sampleRate, random);
        }
    return finish (std::move (mono), spec.sampleRate, spec.numChannels, spec.folder + "/" + spec.name + ".wav");
}

std::unique_ptr<RenderedSound> renderClickTrack (const LoopSpec& spec)
{
    // Clicks are listed for four beats. In a bar of three the last is skipped by renderHits; in a
    // longer bar the beats after the fourth are silent.
    return renderHits (
        {{0, Instrument::accentClick}, {1, Instrument::click}, {2, Instrument::click}, {3, Instrument::click}}, spec);
}

std::unique_ptr<RenderedSound> renderDrumLoop (DrumStyle style, const LoopSpec& spec)
{
    return renderHits (makePattern (style, spec.swing), spec);
}

std::unique_ptr<RenderedSound> renderOneShot (OneShotKind kind, double seconds, double rate, int numChannels,
                                              const juce::String& name, juce::int64 seed)
{
    // Truncated to whole samples, with at least one. The drum kinds have fixed lengths, so a
    // longer buffer ends in silence and a shorter one cuts them.
    std::vector<float> mono ((size_t) juce::jmax (1.0, seconds * rate), 0.0f);
    juce::Random random (seed);
    const auto n = (juce::int64) mono.size();
    switch (kind)
    {
    case OneShotKind::kick:
        addHit (mono, 0, Instrument::kick, 1.0f, rate, random);
        break;
    case OneShotKind::snare:
        addHit (mono, 0, Instrument::snare, 1.0f, rate, random);
        break;
    case OneShotKind::hat:
        addHit (mono, 0, Instrument::hat, 1.0f, rate, random);
        break;
    case OneShotKind::pad:
        for (juce::int64 i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            // Rises over 0.8 s and falls over the last 0.5 s. The two ramps are multiplied, so a
            // short pad, where they overlap, never reaches full level.
            const double envelope = std::min (1.0, t / 0.8) * std::min (1.0, (seconds - t) / 0.5);
            double value = 0.0;
            // An A major chord with its octave. The inner sine shifts the phase slowly, 0.4 times
            // a second, which gives a slight vibrato.
            for (double f : {220.0, 277.18, 329.63, 440.0})
                value += std::sin (twoPi * f * t + 0.3 * std::sin (twoPi * 0.4 * t));
            mono[(size_t) i] = (float) (0.12 * envelope * value);
        }
        break;
    case OneShotKind::riser:
    {
        double phase = 0.0, low = 0.0;
        for (juce::int64 i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            const double progress = t / seconds;
            // The pitch climbs exponentially from 200 to 4000 Hz, passing about 894 Hz halfway.
            phase += twoPi * (200.0 * std::pow (20.0, progress)) / rate;
            const double noise = 2.0 * random.nextDouble() - 1.0;
            low += (0.02 + 0.5 * progress) * (noise - low);
            // The level grows with progress from silence, so the sound is loudest where it stops
            // and has no fade-out.
            mono[(size_t) i] = (float) (0.5 * progress * (0.5 * std::sin (phase) + 0.5 * low));
        }
        break;
    }
    case OneShotKind::filterSweep:
    case OneShotKind::drone:
    {
        // Sawtooth partials summed one by one; the sweep's cutoff climbs from 150 Hz to 6 kHz and
        // back with a resonant peak, the drone's a fifth of detuned voices beating under a
        // steady low-pass.
        const bool sweep = kind == OneShotKind::filterSweep;
        // Each detuned pair beats slowly: 73.42 against 73.71 Hz about every 3.4 s, 110 against
        // 109.67 Hz about every 3 s.
        const std::vector<double> voices = sweep ? std::vector<double>{55.0}
                                                 : std::vector<double>{73.42, 73.42 * 1.004, 110.0, 110.0 * 0.997};
        // Worked out once per sample and reused, since each partial of each voice needs the same
        // cutoff and envelope.
        std::vector<double> cutoffs ((size_t) n), envelopes ((size_t) n);
        for (juce::int64 i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            // The cosine takes the exponent from 0 to 1 at the middle and back to 0, so the cutoff
            // moves evenly in pitch and ends where it began.
            cutoffs[(size_t) i] = sweep ? 150.0 * std::pow (40.0, 0.5 - 0.5 * std::cos (twoPi * t / seconds)) : 900.0;
            envelopes[(size_t) i] = std::max (0.0, std::min ({1.0, t / 0.3, (seconds - t) / 0.3}));
        }
        const double q = sweep ? 6.0 : 0.7;
        // Partials stay under 8000 Hz, which for the 55 Hz voice means 145 of them. The cost is
        // voices times partials times samples.
        for (double hz : voices)
            for (int k = 1; k * hz < 8000.0; ++k)
            {
                // A random start phase keeps the partials from lining up into one sharp pulse per
                // period.
                double phase = random.nextDouble() * twoPi;
                for (juce::int64 i = 0; i < n; ++i)
                {
                    const double x = k * hz / cutoffs[(size_t) i];
                    // The gain of a resonant second-order low-pass at this partial's frequency,
                    // applied as a factor instead of running a filter. A partial right at the
                    // cutoff has x = 1 and gets exactly q.
                    const double filter = std::min (q, 1.0 / std::sqrt ((1.0 - x * x) * (1.0 - x * x) + x * x / (q * q)));
                    phase += twoPi * k * hz / rate;
                    mono[(size_t) i] += (float) (0.05 / k * filter * envelopes[(size_t) i] * std::sin (phase));
                }
            }
        break;
    }
    case OneShotKind::effect:
    {
        double phase = 0.0;
        for (juce::int64 i = 0; i < n; ++i)
        {
            const double t = (double) i / rate;
            // The pitch drops from 2080 Hz towards 80 Hz with a 0.1 s time constant, whatever the
            // length, while the fade below scales with it.
            phase += twoPi * (2000.0 * std::exp (-t / 0.1) + 80.0) / rate;
            mono[(size_t) i] = (float) (0.7 * std::exp (-t / (0.3 * seconds)) * std::sin (phase));
        }
        break;
    }
    }
    return finish (std::move (mono), rate, numChannels, "/samples/" + name + ".wav");
}

juce::String getStyleName (DrumStyle style)
{
    // Looked up by enumerator value with no bounds check, so a new style needs its name at the
    // matching place.
    const char* names[] = {"four-on-the-floor", "backbeat",      "breakbeat",     "half-time",  "swung 1/16",
                           "1/8 triplets",      "1/16 triplets", "drum-and-bass", "eighth hats", "one drop",
                           "6/8"};
    return names[(int) style];
}

juce::String getOneShotName (OneShotKind kind)
{
    // The order here must follow the values of OneShotKind in the same way.
    const char* names[] = {"kick", "snare", "hat", "pad", "riser", "effect", "filter sweep", "drone"};
    return names[(int) kind];
}

} // namespace SvAnalysisTest
