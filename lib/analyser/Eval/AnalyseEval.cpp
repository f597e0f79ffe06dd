// Accuracy of the analysers on rendered, labelled material.
//   sv-analyse-eval tempo [--seed N] [--learn] [--learn-wide] [--verbose] [--dump DIR]
// Prints the figures per subset and tempo band, where the misses went, lists the failures, and
// exits non-zero when an accuracy gate is missed. With --learn and --verbose it also lists every
// learning sample ("SAMPLE index|metre|style|right features...") for fitting elsewhere; with
// --learn-wide the fit also takes the wide evaluation's written loops of the seed, from the
// built-in voices and from timidity.
#include "Rhythm/RhythmAnalyser.h"
#include "StyleLoopGenerator.h"
#include "TestSignalGenerator.h"

#include <algorithm>
#include <array>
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

// Scores the rhythm analyser's tempo and its loop or one-shot decision against rendered sounds
// whose answers are known. main picks a mode from the first argument; in tempo mode renderSet
// builds the labelled cases from one seed and evaluateTempo runs them one by one through a single
// analyser. Each answer becomes an Outcome, which is added to several Tally groupings, and gates
// on those tallies set the exit status. When learning is asked for, the same pass also collects
// the readings of the metre decision, and learnMetreWeights prints a new weight table without
// changing the analyser.
struct Case
{
    std::string subset;
    std::string description;
    // Keys of the tallies. A case keeps these defaults unless renderSet overwrites them after
    // adding it, so one-shots are counted under style "generic" and metre "4/4".
    std::string style = "generic", metre = "4/4", material = "drums";
    double bpm = 0.0; // intended tempo; 0 for a one-shot
    // Set for grooves that invite a half or double tempo. They are left out of the two "no traps"
    // summary lines but still count in the tempo bands that the gates read.
    bool trap = false;
    // True runs the case with setSimpleConfig (0), false with TempoOptions::bars switched off.
    bool bars = true;
    std::unique_ptr<RenderedSound> sound;
};

// The defaults also stand for a sound that could not be opened or analysed, which is therefore
// scored as a one-shot answer.
struct Outcome
{
    bool isLoop = false;
    float bpm = 0.0f;
    float beforeMetre = 0.0f; // the tempo the metre decision started from; 0 without one
};

// The tolerance is 4% of the scaled reference, not of the estimate: for 120 BPM and factor 1 it
// accepts 115.2 to 124.8, for factor 2 it accepts 230.4 to 249.6.
bool within (double estimate, double reference, double factor)
{
    return std::abs (estimate - reference * factor) <= 0.04 * reference * factor;
}

// Returns null when no factor fits, and Tally::add uses that as its test. The 4% windows do not
// overlap, so the order of the table does not matter. For a reference of 120, an estimate of 61
// lies within 2.4 of 60 and gives "x1/2".
const char* octaveError (double estimate, double reference)
{
    const std::pair<double, const char*> factors[] = {{2.0, "x2"}, {0.5, "x1/2"}, {3.0, "x3"}, {1.0 / 3.0, "x1/3"}};
    for (const auto& [factor, name] : factors)
        if (within (estimate, reference, factor))
            return name;
    return nullptr;
}

// Where a tempo that is neither right nor an octave or third of it went: the compound-metre
// moves (a dotted beat and its quarter notes), a one-shot, or elsewhere.
const char* otherError (const Outcome& o, double reference)
{
    // Comes first because a tempo means nothing once the sound was judged a one-shot.
    if (! o.isLoop)
        return "one-shot";
    // For a reference of 120 these stand for 80, 160, 180 and 90 BPM. Their windows stay clear of
    // each other and of the octave factors.
    const std::pair<double, const char*> factors[] = {
        {2.0 / 3.0, "x2/3"}, {4.0 / 3.0, "x4/3"}, {1.5, "x3/2"}, {0.75, "x3/4"}};
    for (const auto& [factor, name] : factors)
        if (within (o.bpm, reference, factor))
            return name;
    return "other";
}

// Keeps the score of one group of sounds. decisions counts every sound, loops only those labelled
// with a tempo. Each such loop ends up in exactly one place: right, in octaves or in others, so
// acc2 - acc1 is the sum of octaves and loops - acc2 the sum of others.
struct Tally
{
    int loops = 0, acc1 = 0, acc2 = 0, decisions = 0, rightDecisions = 0;
    std::map<std::string, int> octaves, others;

    void add (const Case& c, const Outcome& o)
    {
        ++decisions;
        const bool expectLoop = c.bpm > 0.0;
        if (o.isLoop == expectLoop)
            ++rightDecisions;
        // One-shots have no tempo to compare, so they count towards the loop/one-shot decision
        // alone.
        if (! expectLoop)
            return;
        ++loops;
        // With a label of 120, an answer of 118 raises both accuracies, 60 raises only acc2 and is
        // noted as "x1/2", and 80 raises neither and is noted as "x2/3". A loop taken for a
        // one-shot falls through to others and lowers both accuracies.
        if (o.isLoop && within (o.bpm, c.bpm, 1.0))
            ++acc1, ++acc2;
        else if (o.isLoop && octaveError (o.bpm, c.bpm) != nullptr)
            ++acc2, ++octaves[octaveError (o.bpm, c.bpm)];
        else
            ++others[otherError (o, c.bpm)];
    }

    // An empty group counts as 1.0, which avoids a division by zero. The "one-shots" band, which
    // has no loops, therefore prints an Acc1 of 1.000.
    static double ratio (int a, int b) { return b > 0 ? (double) a / b : 1.0; }
    double accuracy1() const { return ratio (acc1, loops); }
    double accuracy2() const { return ratio (acc2, loops); }
    double decisionAccuracy() const { return ratio (rightDecisions, decisions); }

    void print (const std::string& name) const
    {
        std::string octaveText, otherText;
        for (const auto& [kind, count] : octaves)
            octaveText += " " + kind + ":" + std::to_string (count);
        for (const auto& [kind, count] : others)
            otherText += " " + kind + ":" + std::to_string (count);
        std::printf ("  %-28s loops %4d  Acc1 %6.3f  Acc2 %6.3f  loop/one-shot %6.3f (%d)  octave errors%s  other misses%s\n",
                     name.c_str(), loops, accuracy1(), accuracy2(), decisionAccuracy(), decisions,
                     octaveText.empty() ? " none" : octaveText.c_str(), otherText.empty() ? " none" : otherText.c_str());
    }
};

// Both 85 and 170 belong to the middle band. The strings are map keys that the gates look up by
// the same spelling.
std::string bandOf (double bpm)
{
    return bpm <= 0.0 ? "one-shots" : bpm < 85.0 ? "below 85" : bpm <= 170.0 ? "85 to 170" : "above 170";
}

std::vector<Case> renderSet (juce::int64 seed)
{
    // Every random choice below draws from this one generator, so adding, removing or moving a
    // draw changes all the cases after it, and with them the figures the gate floors were set
    // against.
    juce::Random random (seed);
    std::vector<Case> cases;
    // Tempi are whole numbers, so the casts to int in names and descriptions lose nothing. After
    // rounding, both ends of the range can occur.
    auto tempoIn = [&random] (double low, double high)
    { return std::round (low + random.nextDouble() * (high - low)); };
    auto rate = [&random] { return random.nextBool() ? 44100.0 : 48000.0; };
    // Fills in what every case has. Style, metre and material are set afterwards through
    // cases.back(), which must happen before the next add.
    auto add = [&cases] (std::string subset, std::string description, double bpm, bool trap, bool bars,
                         std::unique_ptr<RenderedSound> sound)
    {
        Case c;
        c.subset = std::move (subset);
        c.description = std::move (description);
        c.bpm = bpm;
        c.trap = trap;
        c.bars = bars;
        c.sound = std::move (sound);
        cases.push_back (std::move (c));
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
        cases.back().style = "clicks";
    }

    // Drum styles on their grids; half with the length trusted, some trimmed with a tail.
    const DrumStyle styles[] = {DrumStyle::fourOnTheFloor,  DrumStyle::backbeat,       DrumStyle::breakbeat,
                                DrumStyle::swungSixteenths, DrumStyle::eighthTriplets, DrumStyle::sixteenthTriplets};
    // i % 6 walks through the styles and i / 6 is the round, 0 to 19, so all six styles in a round
    // share trimming, bars and naming. Every third round is trimmed, which makes 36 of the 120
    // loops.
    for (int i = 0; i < 120; ++i)
    {
        const auto style = styles[i % 6];
        LoopSpec spec;
        spec.bpm = tempoIn (60, 200);
        spec.bars = barChoices[random.nextInt (3)];
        spec.sampleRate = rate();
        // Swing lies between 0.3 and 1.0, and a number is drawn only for the swung style.
        spec.swing = style == DrumStyle::swungSixteenths ? 0.3 + 0.7 * random.nextDouble() : 0.0;
        spec.seed = random.nextInt64();
        const bool trimmed = (i / 6) % 3 == 2;
        spec.tailSeconds = trimmed ? 0.2 + random.nextDouble() : 0.0;
        const bool bars = (i / 6) % 2 == 0;
        // Naming and bars both follow the round. Even rounds use namings 0 and 2 with bars on, odd
        // rounds 1 and 3 with bars off, so the misleading number, 40 to 239, always meets bars
        // off.
        const int naming = (i / 6) % 4;
        spec.name = naming == 0   ? juce::String ("Drums ") + juce::String ((int) spec.bpm) + "bpm"
                    : naming == 1 ? juce::String ("Beat take ") + juce::String (40 + random.nextInt (200)) // misleading
                    : naming == 2 ? juce::String ("Kit 808 Groove")
                                  : juce::String ("Loop");
        add (trimmed ? "drums trimmed" : "drums whole bars",
             getStyleName (style).toStdString() + " " + std::to_string ((int) spec.bpm) + " '" +
                 spec.name.toStdString() + "'" + (bars ? "" : " bars off"),
             spec.bpm, false, bars, renderDrumLoop (style, spec));
        cases.back().style = getStyleName (style).toStdString();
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
        // Shifts the tempo by -2 to +2 BPM, so the 174 groove comes out between 172 and 176.
        spec.bpm = trap.bpm + (random.nextInt (5) - 2);
        spec.bars = barChoices[random.nextInt (3)];
        spec.sampleRate = rate();
        spec.seed = random.nextInt64();
        // bars changes every three cases and the naming every six, so each groove meets all four
        // combinations of the two, twice each in 24 cases.
        const bool bars = (i / 3) % 2 == 0;
        spec.name = (i / 6) % 2 == 0 ? juce::String ("Groove ") + juce::String ((int) spec.bpm) + " bpm" : "Groove";
        add ("traps",
             getStyleName (trap.style).toStdString() + " " + std::to_string ((int) spec.bpm) + " '" +
                 spec.name.toStdString() + "'" + (bars ? "" : " bars off"),
             spec.bpm, true, bars, renderDrumLoop (trap.style, spec));
        cases.back().style = getStyleName (trap.style).toStdString();
    }

    // One-shots.
    struct Shot
    {
        OneShotKind kind;
        double low, high;
    };
    // Shortest and longest length in seconds. Pads and risers reach the length of real loops (two
    // 4/4 bars at 120 BPM last 4 s), so length alone cannot give the answer.
    const Shot shots[] = {{OneShotKind::kick, 0.3, 2.0},  {OneShotKind::snare, 0.3, 2.0},
                          {OneShotKind::hat, 0.2, 1.5},   {OneShotKind::pad, 2.0, 6.0},
                          {OneShotKind::riser, 2.0, 8.0}, {OneShotKind::effect, 0.5, 1.5}};
    for (int i = 0; i < 36; ++i)
    {
        const auto& shot = shots[i % 6];
        const double seconds = shot.low + random.nextDouble() * (shot.high - shot.low);
        // Every fourth name claims a tempo although the label is 0, so a tempo in the name must
        // not be enough to make a sound a loop.
        const auto name = getOneShotName (shot.kind) + (i % 4 == 0 ? " 120bpm" : "");
        add ("one-shots", name.toStdString() + " " + std::to_string (seconds).substr (0, 4) + " s", 0.0, false,
             i % 2 == 0, renderOneShot (shot.kind, seconds, rate(), 2, name, random.nextInt64()));
        cases.back().material = "one-shot";
    }

    // Loops as producers make them: genre grooves at their usual tempi, 6/8 and 12/8, loops
    // without drums, a third with a reverberant tail; a quarter of them named with their tempo.
    const int styleCount = (int) LoopStyle::numStyles;
    // Twelve rounds of every style. Tails follow round % 3 and names follow round % 4, so each
    // style meets every pairing of the two exactly once.
    for (int i = 0; i < 12 * styleCount; ++i)
    {
        StyleLoopSpec spec;
        spec.style = (LoopStyle) (i % styleCount);
        const auto& info = getStyleInfo (spec.style);
        spec.bpm = tempoIn (info.lowBpm, info.highBpm);
        const int round = i / styleCount;
        // Two bars are listed twice to make them twice as likely as one or four.
        const int barOptions[] = {1, 2, 2, 4};
        // The sixEightAfro style gets 2 or 4 bars, always an even number; other styles with six
        // beats to the bar get 1 or 2.
        spec.bars = spec.style == LoopStyle::sixEightAfro ? 2 * (1 + random.nextInt (2))
                    : info.beatsPerBar == 6        ? 1 + random.nextInt (2)
                                                   : barOptions[random.nextInt (4)];
        spec.sampleRate = rate();
        spec.tailSeconds = round % 3 == 2 ? 0.5 + 1.5 * random.nextDouble() : 0.0;
        spec.seed = random.nextInt64();
        // Namings 0 and 1 carry the true tempo, 2 carries an unrelated number from 1 to 30, and 3
        // a random hexadecimal text, which can also contain digits. Naming 3 is the one that runs
        // with bars off.
        const int naming = round % 4;
        const auto title = juce::String (info.name).replaceCharacter ('/', '-'); // "6/8" is no folder
        spec.name = naming == 0   ? title + "_" + juce::String ((int) spec.bpm) + "_A"
                    : naming == 1 ? juce::String ((int) spec.bpm) + " BPM " + title
                    : naming == 2 ? title + " " + juce::String (1 + random.nextInt (30))
                                  : juce::String ("Loop ") + juce::String::toHexString (random.nextInt());
        const bool bars = round % 4 != 3;
        const std::string material = spec.tailSeconds > 0.0 ? "tail" : info.drums ? "drums" : "no drums";
        add ("styles", std::string (info.name) + " " + info.metre + " " + std::to_string ((int) spec.bpm) + " x" +
                           std::to_string (spec.bars) + " '" + spec.name.toStdString() + "'" +
                           (spec.tailSeconds > 0.0 ? " tail" : "") + (bars ? "" : " bars off"),
             spec.bpm, false, bars, renderStyleLoop (spec));
        // The tallies use the style's own name, with its slash, not the cleaned title used in the
        // file name.
        cases.back().style = info.name;
        cases.back().metre = info.metre;
        cases.back().material = info.drums ? "drums" : "no drums";
        if (spec.tailSeconds > 0.0)
            cases.back().material += ", tail";
    }

    // One-shots with long decays, falling pitch or reverb.
    for (int i = 0; i < 16; ++i)
    {
        // Lengths run from 1 to 5 s, four sounds of each kind. They join the "one-shots" subset of
        // the shorter sounds above.
        const auto kind = (LongShotKind) (i % 4);
        const double seconds = 1.0 + 4.0 * random.nextDouble();
        const juce::String name (getLongShotName (kind));
        add ("one-shots", name.toStdString() + " " + std::to_string (seconds).substr (0, 4) + " s", 0.0, false,
             i % 2 == 0, renderLongShot (kind, seconds, rate(), name, random.nextInt64()));
        cases.back().material = "one-shot";
    }
    return cases;
}

/** One loop's readings for learning the metre weights: their features and the right one. */
struct MetreSample
{
    // In the order the analyser lists its metrical levels; right is an index into this list.
    std::vector<RhythmAnalyser::MetreFeatures> readings;
    size_t right = 0;
    std::string group;   // the labelled tempo's band and the metre
    double weight = 1.0; // each group weighs alike in the fit
};

// A softmax over each loop's readings, fitted by gradient ascent on the mean log-likelihood of
// the right reading with a small L2 penalty, then refined by a margin fit; prints the weights as
// the analyser's table.
void learnMetreWeights (const std::vector<MetreSample>& samples)
{
    constexpr int n = RhythmAnalyser::metreFeatureCount;
    // Starting from zero gives every reading of a loop the same probability, so the first step
    // favours none.
    std::array<double, n> weights{};
    for (int iteration = 0; iteration < 4000; ++iteration)
    {
        std::array<double, n> gradient{};
        double logLikelihood = 0.0;
        for (const auto& sample : samples)
        {
            std::vector<double> scores;
            double top = -1e30;
            for (const auto& f : sample.readings)
            {
                double score = 0.0;
                for (int k = 0; k < n; ++k)
                    score += weights[(size_t) k] * f[(size_t) k];
                scores.push_back (score);
                // The highest score is subtracted before exp, so the largest term is 1 and nothing
                // overflows. Scores of 1000 and 998 become 1 and 0.135, which is a probability of
                // 0.88 for the first.
                top = std::max (top, score);
            }
            double sum = 0.0;
            for (auto& score : scores)
                sum += (score = std::exp (score - top));
            logLikelihood += sample.weight * std::log (scores[sample.right] / sum);
            for (size_t r = 0; r < scores.size(); ++r)
            {
                // The slope is the target minus the probability, times the features. A right
                // reading at 0.7 pulls the weights by 0.3 of its features, and a wrong one at 0.3
                // pushes them away by 0.3 of its own.
                const double target = r == sample.right ? 1.0 : 0.0;
                for (int k = 0; k < n; ++k)
                    gradient[(size_t) k] += sample.weight * (target - scores[r] / sum) * sample.readings[r][(size_t) k];
            }
        }
        // The weights move only after all samples have been seen. The gradient is averaged, then
        // the penalty draws each weight towards zero, and 0.5 is the step size.
        for (int k = 0; k < n; ++k)
            weights[(size_t) k] += 0.5 * (gradient[(size_t) k] / (double) samples.size() - 0.002 * weights[(size_t) k]);
        // Reports four times in the run. The likelihood shown belongs to the weights before this
        // iteration's step.
        if (iteration % 1000 == 999)
            std::printf ("learning: iteration %d, mean log-likelihood %.4f\n", iteration + 1,
                         logLikelihood / (double) samples.size());
    }
    // The softmax fits how likely the right reading is, not how often it wins: a margin fit
    // from there (a multiclass hinge: the right reading must beat every other by 1) moves the
    // weights towards the decisions themselves.
    const auto scoreOf = [&weights] (const RhythmAnalyser::MetreFeatures& f)
    {
        double score = 0.0;
        for (int k = 0; k < n; ++k)
            score += weights[(size_t) k] * f[(size_t) k];
        return score;
    };
    for (int iteration = 0; iteration < 300; ++iteration)
    {
        std::array<double, n> gradient{};
        for (const auto& sample : samples)
        {
            const double rightScore = scoreOf (sample.readings[sample.right]);
            // rival equal to right means that no rival was found. A loop with a single reading
            // stays that way and adds nothing.
            size_t rival = sample.right;
            double rivalScore = -1e30;
            // Looks for the best-scoring wrong reading, with the margin of 1 already added to its
            // score.
            for (size_t r = 0; r < sample.readings.size(); ++r)
                if (r != sample.right && scoreOf (sample.readings[r]) + 1.0 > rivalScore)
                    rivalScore = scoreOf (sample.readings[r]) + 1.0, rival = r;
            // Only loops that are wrong or win by less than 1 move the weights. With the right
            // reading at 2.0, a rival at 1.4 counts as 2.4 and causes a push, while one at 0.8
            // counts as 1.8 and is left alone.
            if (rival != sample.right && rivalScore > rightScore)
                for (int k = 0; k < n; ++k)
                    gradient[(size_t) k] +=
                        sample.weight * (sample.readings[sample.right][(size_t) k] - sample.readings[rival][(size_t) k]);
        }
        // Steps are a tenth of those above and the penalty is half, so this stage adjusts the
        // softmax result instead of replacing it.
        for (int k = 0; k < n; ++k)
            weights[(size_t) k] += 0.05 * (gradient[(size_t) k] / (double) samples.size() - 0.001 * weights[(size_t) k]);
    }

    // Counts wins on the samples used for the fit, so the figure shows how well they are matched,
    // not how the weights do on other loops. On equal scores the earlier reading wins.
    int right = 0;
    for (const auto& sample : samples)
    {
        size_t best = 0;
        double bestScore = -1e30;
        for (size_t r = 0; r < sample.readings.size(); ++r)
        {
            double score = 0.0;
            for (int k = 0; k < n; ++k)
                score += weights[(size_t) k] * sample.readings[r][(size_t) k];
            if (score > bestScore)
                bestScore = score, best = r;
        }
        right += best == sample.right ? 1 : 0;
    }
    std::printf ("learned readings right on %d of %d loops\n", right, (int) samples.size());
    std::printf ("metreWeights (%d loops): {{", (int) samples.size());
    // Printed as float literals inside an initialiser, in the order of the features. Three
    // decimals are kept, so a pasted table differs slightly from the fitted weights.
    for (int k = 0; k < n; ++k)
        std::printf ("%s%.3ff", k > 0 ? ", " : "", weights[(size_t) k]);
    std::printf ("}}\n");
}

// The lengths, onsets and the best-scored tested tempi of the last analysis, for the failures list.
std::string describeCandidates (const RhythmAnalyser& analyser)
{
    // One buffer serves every piece of text: snprintf cuts off what does not fit, and each piece
    // is appended to the description before the buffer is used again.
    char text[240];
    std::snprintf (text, sizeof (text),
                   "\n      %.2f s long, %.2f s without the tail, %d onsets, detector %.1f bpm, fit %.3f (%s), tested:",
                   (double) analyser.duration, (double) analyser.tailTrimmedLength, (int) analyser.onsetTimes.size(),
                   (double) analyser.initialBpmEstimate, (double) analyser.result.correlation,
                   RhythmAnalyser::getGrooveName (analyser.result.grooveType).toRawUTF8());
    std::string description = text;
    // Sorts a copy, since the analyser is const here and its own list must keep its order. Only
    // the six best by scoreResult are printed, each with tempo, correlation and score.
    auto tested = analyser.testedGrooves;
    std::sort (tested.begin(), tested.end(), [&analyser] (const auto& a, const auto& b)
               { return analyser.scoreResult (a) > analyser.scoreResult (b); });
    for (size_t i = 0; i < std::min<size_t> (tested.size(), 6); ++i)
    {
        std::snprintf (text, sizeof (text), " %.1f (%.3f, %.3f)", (double) tested[i].bpm,
                       (double) tested[i].correlation, (double) analyser.scoreResult (tested[i]));
        description += text;
    }
    // The readings the metre decision weighed: tempo, score and features.
    for (const auto& level : analyser.metricalLevels)
    {
        std::snprintf (text, sizeof (text), "\n      reading %.1f score %.3f:", (double) level.bpm, (double) level.score);
        description += text;
        for (float f : level.features)
        {
            std::snprintf (text, sizeof (text), " %.2f", (double) f);
            description += text;
        }
    }
    return description;
}

} // namespace

// Declared outside the unnamed namespace because it crosses into another source file, which has to
// see the same definition. Unlike MetreSample it has no weight; that is worked out once all the
// samples are together.
struct WideMetreSample
{
    std::vector<RhythmAnalyser::MetreFeatures> readings;
    size_t right = 0;
    std::string group;
};
std::vector<WideMetreSample> collectWideMetreSamples (juce::int64 seed, bool timidity); // WideEvaluation.cpp

namespace
{
// Returns 0 when every gate holds and 1 otherwise. Learning prints its results but has no
// influence on the return value.
int evaluateTempo (juce::int64 seed, bool learn, bool learnWide, bool verbose, const juce::File& dumpFolder)
{
    const auto cases = renderSet (seed);
    // An empty File means that no dump was asked for.
    if (dumpFolder != juce::File())
    {
        dumpFolder.createDirectory();
        int index = 0;
        for (const auto& c : cases)
            dumpFolder
                .getChildFile (juce::String (index++).paddedLeft ('0', 3) + " " +
                               juce::File::createLegalFileName (juce::File (c.sound->path).getFileName()))
                .replaceWithData (c.sound->wavBytes.getData(), c.sound->wavBytes.getSize());
    }
    RhythmAnalyser analyser;
    std::map<std::string, Tally> subsets, bands, styles, metres, materials;
    Tally overall, midBandNoTraps, traps, outOfBand;
    std::vector<std::string> failures;
    std::vector<MetreSample> metreSamples;
    int metreMended = 0, metreBroke = 0;

    for (const auto& c : cases)
    {
        // One analyser serves all cases, so each case sets its mode before opening its sound,
        // whichever mode the one before it used.
        if (c.bars)
            analyser.setSimpleConfig (0);
        else
        {
            RhythmAnalyser::TempoOptions options;
            options.bars = false;
            analyser.setTempoOptions (options);
        }
        Outcome outcome;
        // The analysis runs only if the sound opened. The first metrical level holds the tempo the
        // metre decision began with, and 0 marks a sound where no such decision was made.
        if (analyser.openAudioFile (c.sound->getInfo()).wasOk() && analyser.doTempoAnalysis (false, 0).wasOk())
            outcome = {analyser.result.isLoop, analyser.result.bpm,
                       analyser.metricalLevels.empty() ? 0.0f : analyser.metricalLevels.front().bpm};
        if (c.bpm > 0.0 && outcome.isLoop && outcome.beforeMetre > 0.0f)
        {
            // Shows what the metre decision is worth by itself. For a label of 120, going from 80
            // to 120 counts as mended and from 120 to 80 as broken; right both times or wrong both
            // times counts as neither.
            const bool rightBefore = within (outcome.beforeMetre, c.bpm, 1.0), rightAfter = within (outcome.bpm, c.bpm, 1.0);
            metreMended += ! rightBefore && rightAfter ? 1 : 0;
            metreBroke += rightBefore && ! rightAfter ? 1 : 0;
        }

        // A choice needs at least two readings, so loops with fewer teach nothing.
        if (learn && c.bpm > 0.0 && analyser.metricalLevels.size() >= 2)
        {
            MetreSample sample;
            sample.group = bandOf (c.bpm) + ", " + c.metre;
            bool found = false;
            for (const auto& level : analyser.metricalLevels)
            {
                // Must run before the push_back, as the current size is the index this reading is
                // about to get. If several readings lie within the tolerance, the first one is
                // taken as right.
                if (! found && within (level.bpm, c.bpm, 1.0))
                    sample.right = sample.readings.size(), found = true;
                sample.readings.push_back (level.features);
            }
            // A loop whose labelled tempo is not among its readings is dropped, because no set of
            // weights could choose it.
            if (found)
            {
                if (verbose) // each reading of the loop: its features, 1 for the right one
                    for (size_t r = 0; r < sample.readings.size(); ++r)
                    {
                        // The sample's number is the size of the list before it is added, which is
                        // also its later index there. Each reading gets a line of its own.
                        std::printf ("SAMPLE %d|%s%s|%s|%d", (int) metreSamples.size(), c.metre.c_str(), c.bars ? "" : " bars off",
                                     c.style.c_str(), r == sample.right ? 1 : 0);
                        for (float f : sample.readings[r])
                            std::printf (" %.5f", (double) f);
                        std::printf ("\n");
                    }
                metreSamples.push_back (std::move (sample));
            }
        }

        subsets[c.subset].add (c, outcome);
        bands[bandOf (c.bpm)].add (c, outcome);
        styles[c.style].add (c, outcome);
        metres[c.metre].add (c, outcome);
        materials[c.material].add (c, outcome);
        overall.add (c, outcome);
        // Traps are taken out first, so a 140 BPM trap does not count in the middle band here.
        // One-shots that reach the last test have a bpm of 0 and enter none of the three.
        if (c.trap)
            traps.add (c, outcome);
        else if (c.bpm >= 85.0 && c.bpm <= 170.0)
            midBandNoTraps.add (c, outcome);
        else if (c.bpm > 0.0)
            outOfBand.add (c, outcome);

        // Uses the strict measure: a loop found at half its tempo is listed as a failure although
        // Acc2 accepts it.
        const bool right = c.bpm > 0.0 ? outcome.isLoop && within (outcome.bpm, c.bpm, 1.0) : ! outcome.isLoop;
        if (! right)
        {
            failures.push_back (c.subset + ": " + c.description + " -> " +
                                (outcome.isLoop ? std::to_string (outcome.bpm) + " bpm" : std::string ("one-shot")));
            // Mentions the starting tempo only where the metre decision changed it.
            if (outcome.beforeMetre > 0.0f && outcome.beforeMetre != outcome.bpm)
                failures.back() += " (metre decision from " + std::to_string (outcome.beforeMetre) + ")";
            // Has to happen now, since the analyser holds the details of this sound only until the
            // next one is analysed.
            if (verbose)
                failures.back() += describeCandidates (analyser);
        }
    }

    std::printf ("Tempo accuracy, seed %lld, %d sounds\n", (long long) seed, (int) cases.size());
    const std::pair<const char*, const std::map<std::string, Tally>*> groups[] = {
        {"subset", &subsets}, {"tempo band", &bands}, {"style", &styles}, {"metre", &metres}, {"material", &materials}};
    for (const auto& [title, tallies] : groups)
    {
        std::printf ("Per %s:\n", title);
        for (const auto& [name, tally] : *tallies)
            tally.print (name);
    }
    std::printf ("Summary:\n");
    overall.print ("overall");
    midBandNoTraps.print ("85 to 170, no traps");
    traps.print ("traps");
    outOfBand.print ("out of band, no traps");
    std::printf ("  the metre decision mended %d loops and broke %d\n", metreMended, metreBroke);
    std::printf ("Failures (%d):\n", (int) failures.size());
    for (const auto& f : failures)
        std::printf ("  %s\n", f.c_str());

    // Floors a change must not fall below, at both evaluation seeds; the goals above them are
    // printed beside the figures. The onset strengths' reference (the second strongest onset,
    // a loop's start heard after its end) cost this set about a point in exchange for the
    // written loops of the wide evaluation, where the strongest hit set every other hit weak.
    bool passed = true;
    // Only the floor decides between PASS and FAIL; the goal is just reported. With a floor of
    // 0.84 and a goal of 0.85, a value of 0.845 passes with the goal "not met". Every gate prints
    // its line, even after an earlier one failed.
    auto gate = [&passed] (const char* text, double value, double floor, double goal)
    {
        const bool ok = value >= floor;
        std::printf ("%s %s: %.3f (floor %.3f, goal %.2f%s)\n", ok ? "PASS" : "FAIL", text, value, floor, goal,
                     value >= goal ? ", met" : ", not met");
        passed = passed && ok;
    };
    // A sound is a loop only where its onsets show a beat: since then a few chord loops whose
    // chords fade in over one another, a sustained chord held through a bar among them, are
    // one-shots (measured at seeds 46 and 1046: Acc1 0.915 and 0.930, 85 to 170 BPM 0.916 and
    // 0.939, Acc2 0.952 and 0.957, loop/one-shot 0.981 and 0.974).
    gate ("overall Acc1", overall.accuracy1(), 0.905, 0.85);
    // The key must be spelled exactly as bandOf returns it. A key that is not in the map creates
    // an empty tally, whose accuracy of 1.0 passes any floor.
    gate ("Acc1 below 85 BPM", bands["below 85"].accuracy1(), 0.84, 0.85);
    gate ("Acc1 85 to 170 BPM", bands["85 to 170"].accuracy1(), 0.905, 0.85);
    gate ("Acc1 above 170 BPM", bands["above 170"].accuracy1(), 0.925, 0.85);
    gate ("overall Acc2", overall.accuracy2(), 0.945, 0.97);
    gate ("loop/one-shot accuracy", overall.decisionAccuracy(), 0.965, 0.95);
    gate ("Acc1 6/8", metres["6/8"].accuracy1(), 0.87, 0.85);
    // Added after the gates, so the wide samples affect the fit but none of the figures above.
    if (learn && learnWide)
        for (bool timidity : {false, true})
            for (auto& wide : collectWideMetreSamples (seed, timidity))
            {
                MetreSample sample;
                sample.readings = std::move (wide.readings);
                sample.right = wide.right;
                // The suffix puts the two sound sources into groups of their own, so that each
                // gets its own share of the weight.
                sample.group = wide.group + (timidity ? ", timidity" : ", built-in");
                metreSamples.push_back (std::move (sample));
            }
    if (learn)
    {
        // The goals hold in every tempo band and metre: each band in each metre weighs alike in
        // the fit, however many loops it has.
        std::map<std::string, int> perGroup;
        for (const auto& sample : metreSamples)
            ++perGroup[sample.group];
        for (auto& sample : metreSamples)
            sample.weight = (double) metreSamples.size() / ((double) perGroup.size() * perGroup[sample.group]);
        learnMetreWeights (metreSamples);
    }
    return passed ? 0 : 1;
}

} // namespace

int runKeyEvaluation (int argc, char** argv); // KeyEvaluation.cpp
int runRender (int argc, char** argv);        // RenderMaterial.cpp
int runWideEvaluation (int argc, char** argv); // WideEvaluation.cpp
int runOneShotEvaluation (int argc, char** argv); // OneShotEvaluation.cpp

// The other modes receive the arguments untouched and read their own options. Only tempo mode uses
// what is parsed below.
int main (int argc, char** argv)
{
    if (argc >= 2 && std::strcmp (argv[1], "key") == 0)
        return runKeyEvaluation (argc, argv);
    if (argc >= 2 && std::strcmp (argv[1], "render") == 0)
        return runRender (argc, argv);
    if (argc >= 2 && std::strcmp (argv[1], "wide") == 0)
        return runWideEvaluation (argc, argv);
    if (argc >= 2 && std::strcmp (argv[1], "oneshots") == 0)
        return runOneShotEvaluation (argc, argv);

    juce::int64 seed = 46;
    // The bound makes sure a value follows, so a --seed at the very end is ignored. If the option
    // is repeated the last one wins, and atoll turns text that is not a number into 0.
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--seed") == 0)
            seed = std::atoll (argv[i + 1]);

    bool learn = false, learnWide = false, verbose = false;
    juce::File dumpFolder;
    for (int i = 2; i < argc; ++i)
    {
        // A relative folder is resolved against the working directory, and an absolute path is
        // taken as it is. Without a folder after it, --dump has no effect.
        if (std::strcmp (argv[i], "--dump") == 0 && i + 1 < argc)
            dumpFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[i + 1]);
        learn = learn || std::strcmp (argv[i], "--learn") == 0;
        learnWide = learnWide || std::strcmp (argv[i], "--learn-wide") == 0;
        verbose = verbose || std::strcmp (argv[i], "--verbose") == 0;
    }
    // --learn-wide switches learning on by itself, since evaluateTempo collects samples and fits
    // only when learn is set.
    if (argc >= 2 && std::strcmp (argv[1], "tempo") == 0)
        return evaluateTempo (seed, learn || learnWide, learnWide, verbose, dumpFolder);

    std::fprintf (
        stderr,
        "usage: sv-analyse-eval tempo [--seed N] [--learn] [--learn-wide] [--verbose] [--dump DIR]\n       "
        "sv-analyse-eval key [--seed N] [--count N] [--rate Hz] [--gate]\n"
        "       sv-analyse-eval render FOLDER [--count N] [--seed N]\n"
        "       sv-analyse-eval wide tempo|key [--source built-in|timidity] [--seed N] [--count N] "
        "[--cache DIR] [--gate]\n"
        "       sv-analyse-eval oneshots [--seed N] [--loops-seed N] [--cache DIR] [--gate] [--verbose] [--only TEXT] "
        "[--dump DIR]\n");
    // Differs from the 1 of a missed gate, so a script can tell wrong usage from a drop in
    // accuracy.
    return 2;
}
