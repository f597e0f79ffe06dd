// Accuracy of the key analysis on a generated set of chord progressions and atonal sounds:
//   sv-analyse-eval key [--seed N] [--count N] [--rate Hz] [--gate]
// Prints the weighted key score per subset, the share of conclusive answers, the errors by kind,
// the tuning error and the atonal rejection; with --gate it fails below the accuracy floor.
#include "Key/PitchAnalyser.h"
#include "KeySignals.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace SvAnalysisTest;

namespace
{
// Holds sums, not means: printTally divides them by count when it prints. An item's score lies
// between 0 and 1, which is why the printed figure is scaled by 100.
struct Tally
{
    double score = 0.0;
    int count = 0;
    int conclusive = 0;
    std::map<std::string, int> kinds;
    double tuningError = 0.0;

    void add (double itemScore, bool isConclusive, const std::string& kind, double tuningErr)
    {
        score += itemScore;
        ++count;
        conclusive += isConclusive ? 1 : 0;
        ++kinds[kind];
        tuningError += tuningErr;
    }
};

// Weighted score of one answer and the kind of error it makes.
std::pair<double, std::string> scoreAnswer (const SvAnalysis::KeyInfo& key, int root, bool minor)
{
    // Tested before the root and mode are looked at, so an inconclusive answer earns nothing even
    // when its root happens to be right.
    if (! key.isConclusive)
        return {0.0, "inconclusive"};
    if (key.mode == 0)
        return key.rootPitchClass == root ? std::make_pair (0.5, std::string ("right root, no mode"))
                                          : std::make_pair (0.0, std::string ("wrong root, no mode"));
    const bool answerMinor = key.mode == 2;
    // The answer's distance above the tonic in semitones, 0 to 11. A remainder in C++ keeps the
    // sign of a negative dividend, hence the added 12: root 0 answered for tonic 7 gives -7, then
    // 5.
    const int difference = ((key.rootPitchClass - root) % 12 + 12) % 12;
    if (answerMinor == minor)
    {
        if (difference == 0)
            return {1.0, "correct"};
        // With the mode right, 7 is the fifth above the tonic and 5 the fifth below it, wrapped
        // into the octave; both earn half.
        if (difference == 7 || difference == 5)
            return {0.5, "fifth"};
        return {0.0, "other"};
    }
    if (difference == 0)
        return {0.2, "parallel"};
    // From a major tonic the relative minor lies 9 semitones up, from a minor tonic the relative
    // major 3: tonic 9 minor answered with root 0 major gives -9, wrapped to 3. The test needs the
    // clip's own mode, as 9 above a minor tonic is an unrelated key.
    if ((! minor && difference == 9) || (minor && difference == 3))
        return {0.3, "relative"};
    return {0.0, "other"};
}
} // namespace

// Gives other translation units the scoring above, which has internal linkage, so that they can
// grade a key by the same table.
std::pair<double, std::string> scoreKeyAnswer (const SvAnalysis::KeyInfo& key, int root, bool minor)
{
    return scoreAnswer (key, root, minor);
}

namespace
{
void printTally (const std::string& name, const Tally& tally)
{
    // An empty tally prints nothing, which also keeps the divisions below away from a count of
    // zero.
    if (tally.count == 0)
        return;
    std::printf ("  %-22s n=%3d  score %5.1f  conclusive %5.1f%%  tuning err %.2f Hz  ", name.c_str(), tally.count,
                 100.0 * tally.score / tally.count, 100.0 * tally.conclusive / tally.count,
                 tally.tuningError / tally.count);
    for (const auto& [kind, n] : tally.kinds)
        std::printf ("[%s %d] ", kind.c_str(), n);
    std::printf ("\n");
}

const char* lengthBucket (double seconds)
{
    return seconds < 5.0 ? "2-5 s" : seconds < 12.0 ? "5-12 s" : "12-30 s";
}
const char* tuningBucket (double hz)
{
    return hz < 436.0 ? "430-436 Hz" : hz <= 444.0 ? "436-444 Hz" : "444-450 Hz";
}
/** Draws the sound of a clip (timbre, bass, drums, tuning, length) in one fixed order, so a
    seed always renders the same set. */
void drawSound (ChordProgressionSpec& spec, juce::Random& random, double sampleRate)
{
    spec.timbre = (KeyTimbre) random.nextInt (4);
    spec.withBass = random.nextBool();
    spec.drums = (DrumLevel) random.nextInt (3);
    spec.tuningHz = 430.0 + 20.0 * random.nextDouble();
    // The power bends an even draw towards short clips within 2 to 30 s: a draw of 0.5 becomes
    // about 0.354 and gives 11.9 s instead of 16 s.
    spec.seconds = 2.0 + 28.0 * std::pow (random.nextDouble(), 1.5);
    spec.numChannels = 2;
    spec.sampleRate = sampleRate;
}

/** The analyser's answer for one clip, scored against the clip's tonic and mode. */
struct ClipAnswer
{
    // Null marks a refused clip. Both loops in runKeyEvaluation test it before they read the key,
    // and then give up with exit code 2.
    const SvAnalysis::KeyInfo* key = nullptr;
    double score = 0.0;
    std::string kind;
    double tuningError = 0.0;
};

/** Renders the clip, runs the key analysis over it and scores the answer; no key when the
    analyser refuses the clip. */
ClipAnswer analyseClip (SvAnalysis::PitchAnalyser& analyser, const ChordProgressionSpec& spec)
{
    const auto audio = renderChordProgression (spec);
    SvAnalysis::DeepTaggerFileInfo info;
    // The info refers to the local buffer by address, so the analysis has to finish before this
    // function returns.
    info.buffer = &audio;
    info.sampleRate = spec.sampleRate;
    info.path = "generated";
    if (analyser.analyseFile (info, false).failed())
        return {};
    const auto& key = analyser.getKeyInfo();
    auto [score, kind] = scoreAnswer (key, spec.rootPitchClass, spec.minor);
    return {&key, score, std::move (kind), std::abs (key.tuningFrequency - spec.tuningHz)};
}
} // namespace

// Runs three sets through one analyser: count clips in major and minor, then count / 2 modal ones,
// then count / 2 atonal ones. Returns 0 when done, 1 when the gate is on and a floor is missed,
// and 2 as soon as a clip is refused, in which case no report is printed.
int runKeyEvaluation (int seed, int count, double sampleRate, bool gate)
{
    SvAnalysis::PitchAnalyser analyser (false, {});
    juce::Random random (seed);
    std::map<std::string, Tally> subsets;
    Tally gated, all;
    std::vector<std::string> failures;

    for (int i = 0; i < count; ++i)
    {
        ChordProgressionSpec spec;
        // Roots go round in twelves and the mode flips after each round: clips 0 to 11 are major,
        // 12 to 23 minor. So 24 clips cover the 24 keys once, and a count of 144 covers them six
        // times.
        spec.rootPitchClass = i % 12;
        spec.minor = (i / 12) % 2 == 1;
        spec.progression = random.nextInt (3);
        drawSound (spec, random, sampleRate);
        // A seed per clip, 47005 for clip 5 of seed 47. The modal and atonal loops use other
        // multipliers, so at that seed and the default count the three sets get separate seeds.
        spec.seed = seed * 1000 + i;
        const auto answer = analyseClip (analyser, spec);
        if (answer.key == nullptr)
            return 2;
        const auto& key = *answer.key;
        const auto& [keyPointer, score, kind, tuningError] = answer;

        // One name per property, so a clip is counted in six subsets and the subset counts add up
        // to six times the number of clips.
        const std::vector<std::string> names{std::string ("timbre: ") + getTimbreName (spec.timbre),
                                             spec.withBass ? "bass: with" : "bass: without",
                                             std::string ("drums: ") + getDrumLevelName (spec.drums),
                                             std::string ("tuning: ") + tuningBucket (spec.tuningHz),
                                             std::string ("length: ") + lengthBucket (spec.seconds),
                                             spec.minor ? "mode: minor" : "mode: major"};
        for (const auto& name : names)
            subsets[name].add (score, key.isConclusive, kind, tuningError);
        all.add (score, key.isConclusive, kind, tuningError);
        // The gate's score floor is measured on this tally: clips with drums at 0 dB count towards
        // the report but cannot fail the run by their score.
        if (spec.drums != DrumLevel::zeroDb)
            gated.add (score, key.isConclusive, kind, tuningError);
        // Lists partial credit too: an answer a fifth off earns 0.5 and still appears among the
        // failures.
        if (score < 1.0)
        {
            char line[256];
            std::snprintf (line, sizeof line, "%s %s %s, %s, %s, %s, %.1f Hz, %.1f s -> %s (%s)",
                           SvAnalysis::KeyInfo::noteNames[spec.rootPitchClass].toRawUTF8(),
                           spec.minor ? "minor" : "major", getProgressionName (spec.minor, spec.progression),
                           getTimbreName (spec.timbre), spec.withBass ? "bass" : "no bass",
                           getDrumLevelName (spec.drums), spec.tuningHz, spec.seconds, key.getName().toRawUTF8(),
                           kind.c_str());
            failures.push_back (line);
        }
    }

    // Clips in the church modes and harmonic minor, half with a melody: scored against the
    // tonic and whether its chord is minor.
    Tally modal;
    // Starts from the totals of the major and minor clips, so the conclusive share that the gate
    // checks covers these and the modal clips together.
    int tonalCount = all.count, tonalConclusive = all.conclusive;
    for (int i = 0; i < count / 2; ++i)
    {
        ChordProgressionSpec spec;
        // Steps through modes 1 to numModes - 1 in turn and leaves out index 0.
        spec.mode = 1 + i % (numModes - 1);
        spec.rootPitchClass = random.nextInt (12);
        spec.minor = isMinorMode (spec.mode);
        spec.melody = random.nextBool();
        drawSound (spec, random, sampleRate);
        spec.seed = seed * 3000 + i;
        const auto answer = analyseClip (analyser, spec);
        if (answer.key == nullptr)
            return 2;
        const auto& key = *answer.key;
        const auto& [keyPointer, score, kind, tuningError] = answer;
        subsets[std::string ("mode: ") + getModeName (spec.mode)].add (score, key.isConclusive, kind, tuningError);
        subsets[spec.melody ? "melody: with" : "melody: without"].add (score, key.isConclusive, kind, tuningError);
        // Modal scores go neither into all nor into gated, so they leave the 88 floor alone; what
        // counts for the gate is whether these clips are conclusive.
        modal.add (score, key.isConclusive, kind, tuningError);
        ++tonalCount;
        tonalConclusive += key.isConclusive ? 1 : 0;
        // A modal clip with a wrong but conclusive key is not listed here; it shows up in the
        // scores and error kinds of its subsets.
        if (! key.isConclusive)
            failures.push_back (std::string ("modal ") + SvAnalysis::KeyInfo::noteNames[spec.rootPitchClass].toRawUTF8() +
                                " " + getModeName (spec.mode) + ", " + getTimbreName (spec.timbre) + ", " +
                                getDrumLevelName (spec.drums) + " -> not conclusive");
    }

    int atonalCount = 0, atonalRejected = 0;
    // Per kind, the number of clips first and the number rejected second.
    std::map<std::string, std::pair<int, int>> atonalKinds;
    for (int i = 0; i < count / 2; ++i)
    {
        const auto kind = (AtonalKind) (i % numAtonalKinds);
        // Single hits last 0.3 to 2 s, the other kinds 2 to 12 s.
        const double seconds =
            kind == AtonalKind::singleDrumHit ? 0.3 + 1.7 * random.nextDouble() : 2.0 + 10.0 * random.nextDouble();
        const auto audio = renderAtonal (kind, seconds, sampleRate, 2, seed * 2000 + i);
        SvAnalysis::DeepTaggerFileInfo info;
        info.buffer = &audio;
        info.sampleRate = sampleRate;
        if (analyser.analyseFile (info, false).failed())
            return 2;
        // Rejection means that the analysis succeeded and found no conclusive key. An analysis
        // that fails ends the run above and is not counted as a rejection.
        const bool rejected = ! analyser.getKeyInfo().isConclusive;
        ++atonalCount;
        atonalRejected += rejected ? 1 : 0;
        auto& tally = atonalKinds[getAtonalName (kind)];
        ++tally.first;
        tally.second += rejected ? 1 : 0;
        if (! rejected)
            failures.push_back (std::string ("atonal ") + getAtonalName (kind) + " -> " +
                                analyser.getKeyInfo().getName().toStdString());
    }

    std::printf ("Key accuracy (seed %d, %.0f Hz, %d tonal, %d atonal)\n", seed, sampleRate, count, atonalCount);
    for (const auto& [name, tally] : subsets)
        printTally (name, tally);
    printTally ("all tonal", all);
    printTally ("tonal without 0 dB drums", gated);
    printTally ("modal clips", modal);
    const double tonalConclusiveShare = tonalCount > 0 ? 100.0 * tonalConclusive / tonalCount : 100.0;
    std::printf ("  all tonal and modal    n=%3d  conclusive %5.1f%%\n", tonalCount, tonalConclusiveShare);
    // An entry comes into being together with its first clip, so tally.first is at least 1 and the
    // division needs no guard.
    for (const auto& [name, tally] : atonalKinds)
        std::printf ("  atonal %-15s n=%3d  declined or inconclusive %5.1f%%\n", name.c_str(), tally.first,
                     100.0 * tally.second / tally.first);
    // With a count of 1 the half-size loops run zero times; the share is then 100, so an empty
    // atonal set does not fail the gate.
    const double atonalShare = atonalCount > 0 ? 100.0 * atonalRejected / atonalCount : 100.0;
    std::printf ("  atonal all             declined or inconclusive %5.1f%%\n", atonalShare);
    std::printf ("Failures:\n");
    for (const auto& failure : failures)
        std::printf ("  %s\n", failure.c_str());

    // Here the fallback is 0: if no clip without 0 dB drums was drawn, the gate fails for want of
    // evidence.
    const double gatedScore = gated.count > 0 ? 100.0 * gated.score / gated.count : 0.0;
    if (gate && (gatedScore < 88.0 || atonalShare < 95.0 || tonalConclusiveShare < 95.0))
    {
        std::printf ("FAILED: weighted score %.1f (floor 88), atonal %.1f%% (floor 95), tonal conclusive %.1f%% "
                     "(floor 95)\n",
                     gatedScore, atonalShare, tonalConclusiveShare);
        return 1;
    }
    return 0;
}

int runKeyEvaluation (int argc, char** argv)
{
    if (argc < 2 || std::string (argv[1]) != "key")
    {
        std::fprintf (stderr, "usage: sv-analyse-eval key [--seed N] [--count N] [--rate Hz] [--gate]\n");
        return 2;
    }
    int seed = 47, count = 144;
    double sampleRate = 44100.0;
    bool gate = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string argument (argv[i]);
        // Reading a value advances i past it. Text that is not a number parses as 0, which the
        // limits below turn into a count of 1 or a rate of 8000 Hz.
        if (argument == "--seed" && i + 1 < argc)
            seed = std::atoi (argv[++i]);
        else if (argument == "--count" && i + 1 < argc)
            count = juce::jmax (1, std::atoi (argv[++i]));
        else if (argument == "--rate" && i + 1 < argc)
            sampleRate = juce::jlimit (8000.0, 192000.0, std::atof (argv[++i]));
        else if (argument == "--gate")
            gate = true;
    }
    return runKeyEvaluation (seed, count, sampleRate, gate);
}
