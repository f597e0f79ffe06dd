// Accuracy of the analysers on rendered, labelled material.
//   sv-analyse-eval tempo [--seed N]
// Prints the figures per subset and tempo band, lists the failures, and exits non-zero when an
// accuracy gate is missed.
#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace SvAnalysis;
using namespace SvAnalysisTest;

namespace
{

struct Case
{
    std::string subset;
    std::string description;
    double bpm = 0.0; // intended tempo; 0 for a one-shot
    bool trap = false;
    bool bars = true;
    std::unique_ptr<RenderedSound> sound;
};

struct Outcome
{
    bool isLoop = false;
    float bpm = 0.0f;
};

bool within (double estimate, double reference, double factor)
{
    return std::abs (estimate - reference * factor) <= 0.04 * reference * factor;
}

const char* octaveError (double estimate, double reference)
{
    const std::pair<double, const char*> factors[] = {{2.0, "x2"}, {0.5, "x1/2"}, {3.0, "x3"}, {1.0 / 3.0, "x1/3"}};
    for (const auto& [factor, name] : factors)
        if (within (estimate, reference, factor))
            return name;
    return nullptr;
}

struct Tally
{
    int loops = 0, acc1 = 0, acc2 = 0, decisions = 0, rightDecisions = 0;
    std::map<std::string, int> octaves;

    void add (const Case& c, const Outcome& o)
    {
        ++decisions;
        const bool expectLoop = c.bpm > 0.0;
        if (o.isLoop == expectLoop)
            ++rightDecisions;
        if (! expectLoop)
            return;
        ++loops;
        if (o.isLoop && within (o.bpm, c.bpm, 1.0))
            ++acc1, ++acc2;
        else if (o.isLoop && octaveError (o.bpm, c.bpm) != nullptr)
            ++acc2, ++octaves[octaveError (o.bpm, c.bpm)];
    }

    static double ratio (int a, int b) { return b > 0 ? (double) a / b : 1.0; }
    double accuracy1() const { return ratio (acc1, loops); }
    double accuracy2() const { return ratio (acc2, loops); }
    double decisionAccuracy() const { return ratio (rightDecisions, decisions); }

    void print (const std::string& name) const
    {
        std::string octaveText;
        for (const auto& [kind, count] : octaves)
            octaveText += " " + kind + ":" + std::to_string (count);
        std::printf ("  %-28s loops %4d  Acc1 %6.3f  Acc2 %6.3f  loop/one-shot %6.3f (%d)  octave errors%s\n",
                     name.c_str(), loops, accuracy1(), accuracy2(), decisionAccuracy(), decisions,
                     octaveText.empty() ? " none" : octaveText.c_str());
    }
};

std::string bandOf (double bpm)
{
    return bpm <= 0.0 ? "one-shots" : bpm < 85.0 ? "below 85" : bpm <= 170.0 ? "85 to 170" : "above 170";
}

std::vector<Case> renderSet (juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<Case> cases;
    auto tempoIn = [&random] (double low, double high)
    { return std::round (low + random.nextDouble() * (high - low)); };
    auto rate = [&random] { return random.nextBool() ? 44100.0 : 48000.0; };
    auto add = [&cases] (std::string subset, std::string description, double bpm, bool trap, bool bars,
                         std::unique_ptr<RenderedSound> sound) {
        cases.push_back ({std::move (subset), std::move (description), bpm, trap, bars, std::move (sound)});
    };
    const int barChoices[] = {2, 4, 8};

    // Click tracks across the range, whole bars, plain names.
    for (int i = 0; i < 30; ++i)
    {
        LoopSpec spec;
        spec.bpm = tempoIn (60, 200);
        spec.bars = barChoices[random.nextInt (3)];
        spec.sampleRate = rate();
        spec.name = "Click " + juce::String (i % 10 == 0 ? 3 : 1) + "a";
        spec.seed = random.nextInt64();
        const bool bars = i % 2 == 0;
        add ("clicks", "click " + std::to_string ((int) spec.bpm), spec.bpm, false, bars, renderClickTrack (spec));
    }

    // Drum styles on their grids; half with the length trusted, some trimmed with a tail.
    const DrumStyle styles[] = {DrumStyle::fourOnTheFloor,  DrumStyle::backbeat,       DrumStyle::breakbeat,
                                DrumStyle::swungSixteenths, DrumStyle::eighthTriplets, DrumStyle::sixteenthTriplets};
    for (int i = 0; i < 120; ++i)
    {
        const auto style = styles[i % 6];
        LoopSpec spec;
        spec.bpm = tempoIn (60, 200);
        spec.bars = barChoices[random.nextInt (3)];
        spec.sampleRate = rate();
        spec.swing = style == DrumStyle::swungSixteenths ? 0.3 + 0.7 * random.nextDouble() : 0.0;
        spec.seed = random.nextInt64();
        const bool trimmed = (i / 6) % 3 == 2;
        spec.tailSeconds = trimmed ? 0.2 + random.nextDouble() : 0.0;
        const bool bars = (i / 6) % 2 == 0;
        const int naming = (i / 6) % 4;
        spec.name = naming == 0   ? juce::String ("Drums ") + juce::String ((int) spec.bpm) + "bpm"
                    : naming == 1 ? juce::String ("Beat take ") + juce::String (40 + random.nextInt (200)) // misleading
                    : naming == 2 ? juce::String ("Kit 808 Groove")
                                  : juce::String ("Loop");
        add (trimmed ? "drums trimmed" : "drums whole bars",
             getStyleName (style).toStdString() + " " + std::to_string ((int) spec.bpm) + " '" +
                 spec.name.toStdString() + "'" + (bars ? "" : " bars off"),
             spec.bpm, false, bars, renderDrumLoop (style, spec));
    }

    // Half/double traps, labelled with the intended tempo.
    struct Trap
    {
        DrumStyle style;
        double bpm;
    };
    for (int i = 0; i < 24; ++i)
    {
        const Trap traps[] = {{DrumStyle::eighthHats, 70}, {DrumStyle::halfTime, 140}, {DrumStyle::drumAndBass, 174}};
        const auto& trap = traps[i % 3];
        LoopSpec spec;
        spec.bpm = trap.bpm + (random.nextInt (5) - 2);
        spec.bars = barChoices[random.nextInt (3)];
        spec.sampleRate = rate();
        spec.seed = random.nextInt64();
        const bool bars = (i / 3) % 2 == 0;
        spec.name = (i / 6) % 2 == 0 ? juce::String ("Groove ") + juce::String ((int) spec.bpm) + " bpm" : "Groove";
        add ("traps",
             getStyleName (trap.style).toStdString() + " " + std::to_string ((int) spec.bpm) + " '" +
                 spec.name.toStdString() + "'" + (bars ? "" : " bars off"),
             spec.bpm, true, bars, renderDrumLoop (trap.style, spec));
    }

    // One-shots.
    struct Shot
    {
        OneShotKind kind;
        double low, high;
    };
    const Shot shots[] = {{OneShotKind::kick, 0.3, 2.0},  {OneShotKind::snare, 0.3, 2.0},
                          {OneShotKind::hat, 0.2, 1.5},   {OneShotKind::pad, 2.0, 6.0},
                          {OneShotKind::riser, 2.0, 8.0}, {OneShotKind::effect, 0.5, 1.5}};
    for (int i = 0; i < 36; ++i)
    {
        const auto& shot = shots[i % 6];
        const double seconds = shot.low + random.nextDouble() * (shot.high - shot.low);
        const auto name = getOneShotName (shot.kind) + (i % 4 == 0 ? " 120bpm" : "");
        add ("one-shots", name.toStdString() + " " + std::to_string (seconds).substr (0, 4) + " s", 0.0, false,
             i % 2 == 0, renderOneShot (shot.kind, seconds, rate(), 2, name, random.nextInt64()));
    }
    return cases;
}

int evaluateTempo (juce::int64 seed)
{
    const auto cases = renderSet (seed);
    RhythmAnalyser analyser;
    std::map<std::string, Tally> subsets, bands;
    Tally overall, midBandNoTraps, traps, outOfBand;
    std::vector<std::string> failures;

    for (const auto& c : cases)
    {
        if (c.bars)
            analyser.setSimpleConfig (0);
        else
        {
            RhythmAnalyser::TempoOptions options;
            options.bars = false;
            analyser.setTempoOptions (options);
        }
        Outcome outcome;
        if (analyser.openAudioFile (c.sound->getInfo()).wasOk() && analyser.doTempoAnalysis (false, 0).wasOk())
            outcome = {analyser.result.isLoop, analyser.result.bpm};

        subsets[c.subset].add (c, outcome);
        bands[bandOf (c.bpm)].add (c, outcome);
        overall.add (c, outcome);
        if (c.trap)
            traps.add (c, outcome);
        else if (c.bpm >= 85.0 && c.bpm <= 170.0)
            midBandNoTraps.add (c, outcome);
        else if (c.bpm > 0.0)
            outOfBand.add (c, outcome);

        const bool right = c.bpm > 0.0 ? outcome.isLoop && within (outcome.bpm, c.bpm, 1.0) : ! outcome.isLoop;
        if (! right)
            failures.push_back (c.subset + ": " + c.description + " -> " +
                                (outcome.isLoop ? std::to_string (outcome.bpm) + " bpm" : std::string ("one-shot")));
    }

    std::printf ("Tempo accuracy, seed %lld, %d sounds\nPer subset:\n", (long long) seed, (int) cases.size());
    for (const auto& [name, tally] : subsets)
        tally.print (name);
    std::printf ("Per tempo band:\n");
    for (const auto& [name, tally] : bands)
        tally.print (name);
    std::printf ("Summary:\n");
    overall.print ("overall");
    midBandNoTraps.print ("85 to 170, no traps");
    traps.print ("traps");
    outOfBand.print ("out of band, no traps");
    std::printf ("Failures (%d):\n", (int) failures.size());
    for (const auto& f : failures)
        std::printf ("  %s\n", f.c_str());

    bool passed = true;
    auto gate = [&passed] (bool ok, const char* text, double value, double limit)
    {
        std::printf ("%s %s: %.3f (limit %.2f)\n", ok ? "PASS" : "FAIL", text, value, limit);
        passed = passed && ok;
    };
    gate (overall.accuracy2() >= 0.95, "overall Acc2", overall.accuracy2(), 0.95);
    gate (midBandNoTraps.accuracy1() >= 0.90, "Acc1 85 to 170 BPM without traps", midBandNoTraps.accuracy1(), 0.90);
    gate (overall.decisionAccuracy() >= 0.95, "loop/one-shot accuracy", overall.decisionAccuracy(), 0.95);
    std::printf ("overall Acc1 %.3f (goal 0.85)\n", overall.accuracy1());
    return passed ? 0 : 1;
}

} // namespace

int runKeyEvaluation (int argc, char** argv); // KeyEvaluation.cpp
int runRender (int argc, char** argv);        // RenderMaterial.cpp

int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "key") == 0)
        return runKeyEvaluation (argc, argv);
    if (argc >= 2 && std::strcmp (argv[1], "render") == 0)
        return runRender (argc, argv);

    juce::int64 seed = 46;
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--seed") == 0)
            seed = std::atoll (argv[i + 1]);

    if (argc >= 2 && std::strcmp (argv[1], "tempo") == 0)
        return evaluateTempo (seed);

    std::fprintf (stderr, "usage: sv-analyse-eval tempo [--seed N]\n       sv-analyse-eval key [--seed N] [--count N] [--rate Hz] [--gate]\n"
                          "       sv-analyse-eval render FOLDER [--count N] [--seed N]\n");
    return 2;
}
