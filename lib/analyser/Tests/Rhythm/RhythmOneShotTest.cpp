#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

namespace
{
const juce::File forzeeKit ("/usr/share/hydrogen/data/drumkits/ForzeeStereo");

/** Detuned sawtooth voices of one chord whose low-pass cutoff and level move slowly, as a
    synthesiser's pad does; held, then released. */
juce::AudioBuffer<float> renderPad (double seconds, double rate, const std::vector<double>& keys, double tremoloHz,
                                    double tremoloDepth)
{
    juce::AudioBuffer<float> pad (2, (int) std::lround (seconds * rate));
    pad.clear();
    const double release = 0.4, attack = 0.3;
    for (double key : keys)
        for (double detune : {-0.08, 0.07})
        {
            const double hz = 440.0 * std::pow (2.0, (key + detune - 69.0) / 12.0);
            for (int n = 1; n <= 6; ++n)
            {
                double phase = 0.3 * n;
                for (int i = 0; i < pad.getNumSamples(); ++i)
                {
                    const double t = i / rate;
                    const double cutoff = hz * (3.0 + 1.5 * std::sin (6.2832 * 0.7 * t));
                    const double filter = 1.0 / (1.0 + std::pow (n * hz / cutoff, 4.0));
                    const double envelope = std::min ({1.0, t / attack, std::max (0.0, (seconds - t) / release)});
                    const double tremolo = 1.0 - tremoloDepth * (0.5 + 0.5 * std::sin (6.2832 * tremoloHz * t));
                    phase += 6.2832 * n * hz / rate;
                    const auto sample = (float) (0.05 / n * filter * envelope * tremolo * std::sin (phase));
                    pad.addSample (0, i, sample);
                    pad.addSample (1, i, sample);
                }
            }
        }
    return pad;
}

struct Verdict
{
    bool isLoop;
    float bpm;
};

Verdict analyse (juce::AudioBuffer<float> audio, double rate, const juce::String& name)
{
    const auto sound = SvAnalysisTest::wrapBuffer (std::move (audio), rate, "/samples/" + name + ".wav");
    SvAnalysis::RhythmAnalyser analyser;
    analyser.setSimpleConfig (0);
    EXPECT_TRUE (analyser.openAudioFile (sound->getInfo()).wasOk());
    EXPECT_TRUE (analyser.doTempoAnalysis (false, 0).wasOk());
    return {analyser.result.isLoop, analyser.result.bpm};
}
} // namespace

// Hydrogen's ForzeeStereo kicks and low tom are single hits in files exactly 2.0 s long, four
// beats at 120 BPM, whose ringing sets off a few faint onsets; a pad holds one chord, its filter
// and level moving, and a tempo in the name matches its length. None of them shows a beat.
TEST (RhythmOneShotTest, singleHitsAndHeldChordsAreOneShotsWhateverTheirLengthAndName)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const char* file : {"Kick-0.wav", "Kick-1.wav", "TomLow-1.wav"})
    {
        const auto path = forzeeKit.getChildFile (file);
        if (! path.existsAsFile())
        {
            if (juce::SystemStats::getEnvironmentVariable ("CI", {}) == "true")
                FAIL() << "hydrogen-drumkits is not installed (scripts/install-deps installs it)";
            GTEST_SKIP() << "hydrogen-drumkits is not installed (scripts/install-deps installs it)";
        }
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (path));
        ASSERT_NE (reader, nullptr) << file;
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        EXPECT_NEAR (audio.getNumSamples() / reader->sampleRate, 2.0, 0.001) << file;
        for (const auto& name : {path.getFileNameWithoutExtension(), path.getFileNameWithoutExtension() + " 120bpm"})
        {
            const auto verdict = analyse (audio, reader->sampleRate, name);
            EXPECT_FALSE (verdict.isLoop) << name << " at " << verdict.bpm;
        }
    }

    const struct
    {
        const char* name;
        double seconds, tremoloHz, tremoloDepth;
    } pads[] = {{"Warm Pad 120bpm", 2.0, 0.0, 0.0},
                {"Warm Pad", 4.0, 0.0, 0.0},
                {"Pulse Pad 90 BPM", 8.0 / 3.0, 5.5, 0.5},
                {"Tremolo Pad", 4.0, 6.5, 0.4}};
    for (const auto& p : pads)
    {
        const auto verdict =
            analyse (renderPad (p.seconds, 32000.0, {57, 60, 64}, p.tremoloHz, p.tremoloDepth), 32000.0, p.name);
        EXPECT_FALSE (verdict.isLoop) << p.name << " at " << verdict.bpm;
    }
}

// A held chord whose level climbs 6 dB in a few milliseconds now and then and sinks back, as a
// sung chord's voices swell: the tempo chosen fits those few soft onsets on a fine grid, and
// most any tempo fits them about as well, so they mostly show no beat. The same swells every
// beat at 100 BPM pick out their tempo: a loop.
TEST (RhythmOneShotTest, softSwellsThatFitMostTemposAlikeShowNoBeat)
{
    const double rate = 32000.0;
    auto swell = [rate] (double seconds, const std::vector<double>& times)
    {
        juce::AudioBuffer<float> pad (2, (int) std::lround (seconds * rate));
        for (int i = 0; i < pad.getNumSamples(); ++i)
        {
            const double t = i / rate;
            double gain = std::min ({1.0, t / 0.3, std::max (0.0, (seconds - t) / 0.4)});
            for (double s : times)
                if (t >= s && t < s + 0.5)
                    gain *= 1.0 + std::min (1.0, (t - s) / 0.004) * std::exp (-(t - s) / 0.1);
            double sample = 0.0;
            for (double key : {57.0, 60.0, 64.0})
                for (int n = 1; n <= 4; ++n)
                    sample += 0.04 / n * std::sin (6.2832 * n * 440.0 * std::pow (2.0, (key - 69.0) / 12.0) * t);
            pad.setSample (0, i, (float) (gain * sample));
            pad.setSample (1, i, (float) (gain * sample));
        }
        return pad;
    };

    // Swells 0.35 to 1.65 s apart, at random: before this check 19 of these 40 chords were
    // loops, at 50 to 100 BPM.
    int loops = 0;
    juce::String called;
    for (int seed = 1; seed <= 40; ++seed)
    {
        juce::Random r (seed);
        std::vector<double> times;
        for (double t = 0.6 + 0.35 + 1.3 * r.nextDouble(); t < 8.5; t += 0.35 + 1.3 * r.nextDouble())
            times.push_back (t);
        const auto verdict = analyse (swell (9.6, times), rate, "Choir Pad");
        if (verdict.isLoop)
            ++loops, called << " " << seed << " (" << verdict.bpm << " bpm)";
    }
    EXPECT_LE (loops, 10) << "loops:" << called;

    std::vector<double> beats;
    for (double t = 0.6; t < 10.0; t += 0.6)
        beats.push_back (t);
    const auto pulsing = analyse (swell (10.2, beats), rate, "Pulse Pad");
    EXPECT_TRUE (pulsing.isLoop);
    EXPECT_NEAR (std::remainder (std::log2 (pulsing.bpm / 100.0), 1.0), 0.0, 0.015) << pulsing.bpm; // or its octave
}

// One bar of a steady pattern has few attacks, and a release tail or the name can lead the
// candidates to a tempo they do not keep; the attacks still keep a grid, and the bar is a whole
// number of beats at it: a one-drop (the kick and snare on three alone), 6/8 bars slow and fast
// and four kicks at 184 to 190 BPM are loops at their own tempo.
TEST (RhythmOneShotTest, oneBarOfASteadyPatternIsALoopAtItsTempo)
{
    struct Bar
    {
        SvAnalysisTest::DrumStyle style;
        double bpm, tail;
        const char* name;
    };
    using SvAnalysisTest::DrumStyle;
    const Bar bars[] = {{DrumStyle::oneDrop, 77.0, 1.2, "77 BPM One Drop"},
                        {DrumStyle::oneDrop, 74.0, 0.0, "One Drop Riddim"},
                        {DrumStyle::sixEight, 73.0, 0.8, "Slow 6-8"},
                        {DrumStyle::sixEight, 157.0, 0.0, "Shuffle 6-8"},
                        {DrumStyle::sixEight, 175.0, 0.5, "Jig"},
                        {DrumStyle::fourOnTheFloor, 190.0, 0.0, "Hardcore Kick"},
                        {DrumStyle::fourOnTheFloor, 184.0, 0.9, "Gabber take 3"}};
    for (const auto& bar : bars)
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = bar.bpm;
        spec.bars = 1;
        spec.beatsPerBar = bar.style == DrumStyle::sixEight ? 3 : 4;
        spec.tailSeconds = bar.tail;
        spec.name = bar.name;
        const auto loop = SvAnalysisTest::renderDrumLoop (bar.style, spec);
        const auto verdict = analyse (loop->buffer, spec.sampleRate, bar.name);
        EXPECT_TRUE (verdict.isLoop) << bar.name;
        EXPECT_NEAR (verdict.bpm, bar.bpm, 0.04 * bar.bpm) << bar.name;
    }
}

// What moves only slowly - a held tone under a filter sweeping up and down, a drone - and what
// has attacks no player would count - crackle at random times, pulses that speed up all the way -
// shows no beat, however long the sound and whatever its name.
TEST (RhythmOneShotTest, sweepsDronesCrackleAndSpeedingPulsesShowNoBeat)
{
    using SvAnalysisTest::OneShotKind;
    for (const auto& [kind, seconds, name] : {std::tuple (OneShotKind::filterSweep, 6.0, "Filter Sweep"),
                                              std::tuple (OneShotKind::filterSweep, 8.0, "Sweep 120bpm"),
                                              std::tuple (OneShotKind::drone, 8.0, "Drone")})
    {
        const auto sound = SvAnalysisTest::renderOneShot (kind, seconds, 44100.0, 2, name);
        const auto verdict = analyse (sound->buffer, 44100.0, name);
        EXPECT_FALSE (verdict.isLoop) << name << " at " << verdict.bpm;
    }

    // One bar of eight beats at 60 BPM: the hits' times in seconds.
    SvAnalysisTest::LoopSpec spec;
    spec.bpm = 60.0;
    spec.bars = 1;
    spec.beatsPerBar = 8;
    spec.timingJitterSeconds = 0.0;
    for (int seed = 1; seed <= 6; ++seed)
    {
        juce::Random r (seed);
        std::vector<SvAnalysisTest::Hit> crackle, pulses;
        for (double t = 0.0; t < 8.0; t += -std::log (1.0 - 0.999 * r.nextDouble()) / (3.0 + 3.0 * seed))
            crackle.push_back ({t, SvAnalysisTest::Instrument::click, (float) (0.1 + 0.9 * r.nextDouble())});
        const double shrink = 0.8 + 0.02 * seed;
        for (double t = 0.0, gap = 0.5; gap > 0.03 && t < 8.0; t += gap, gap *= shrink)
            pulses.push_back ({t, SvAnalysisTest::Instrument::click, 0.8f});
        for (const auto& [hits, name] : {std::pair (crackle, "Vinyl Crackle"), std::pair (pulses, "Warp")})
        {
            const auto sound = SvAnalysisTest::renderHits (hits, spec);
            const auto verdict = analyse (sound->buffer, spec.sampleRate, name);
            EXPECT_FALSE (verdict.isLoop) << name << " " << seed << " at " << verdict.bpm;
        }
    }
}
