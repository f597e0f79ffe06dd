// The loop/one-shot verdict and the key pre-check on one-shots (OneShotMaterial.h):
//   sv-analyse-eval oneshots [--seed N] [--loops-seed N] [--cache DIR] [--gate] [--verbose] [--only TEXT]
//                            [--dump DIR]
// Prints, per family, kind, source and cut, how many were called loops and how many were given a
// key, with why (onsets, the onsets that show a beat, the grid fit, the length's fit to whole
// bars), and with --loops-seed beside them how many of the wide evaluation's written loops of that
// seed were called one-shots.
// The settings are chosen on seed 3046; seed 3047 (the other half of every source) reports.
#include "Key/PitchAnalyser.h"
#include "OneShotMaterial.h"
#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"
#include "WideMaterial.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace SvAnalysisEval;

namespace
{
struct Verdict
{
    bool isLoop = false, keyed = false, failed = false;
    float bpm = 0.0f, fit = 0.0f, lengthFit = 0.0f;
    int onsets = 0, beatOnsets = 0;
    std::string groove, key;
};

struct ShotTally
{
    int count = 0, loops = 0, keyed = 0;
    double onsets = 0.0, beatOnsets = 0.0, loopFit = 0.0, loopLengthFit = 0.0;
    void add (const Verdict& v)
    {
        ++count;
        loops += v.isLoop ? 1 : 0;
        keyed += v.keyed ? 1 : 0;
        onsets += v.onsets;
        beatOnsets += v.beatOnsets;
        if (v.isLoop)
            loopFit += v.fit, loopLengthFit += v.lengthFit;
    }
    double loopShare() const { return count > 0 ? 100.0 * loops / count : 0.0; }
    double keyedShare() const { return count > 0 ? 100.0 * keyed / count : 0.0; }
    void print (const std::string& name) const
    {
        std::printf ("  %-34s n=%4d  called loops %3d (%5.1f%%)  keyed %3d (%5.1f%%)  onsets %5.1f  beat onsets %5.1f",
                     name.c_str(), count, loops, loopShare(), keyed, keyedShare(), count > 0 ? onsets / count : 0.0,
                     count > 0 ? beatOnsets / count : 0.0);
        if (loops > 0)
            std::printf ("  loops' fit %.2f, length fit %.3f", loopFit / loops, loopLengthFit / loops);
        std::printf ("\n");
    }
};

Verdict analyse (const OneShotSound& s, SvAnalysis::RhythmAnalyser& rhythm, SvAnalysis::PitchAnalyser& pitch)
{
    Verdict v;
    SvAnalysis::DeepTaggerFileInfo info;
    info.buffer = &s.audio;
    info.sampleRate = s.rate;
    info.path = "/samples/" + s.name + ".wav";
    rhythm.setSimpleConfig (0);
    if (rhythm.openAudioFile (info).failed() || rhythm.doTempoAnalysis (false, 0).failed())
        v.failed = true;
    v.isLoop = rhythm.result.isLoop;
    v.bpm = rhythm.result.bpm;
    v.fit = rhythm.result.correlation;
    v.groove = SvAnalysis::RhythmAnalyser::getGrooveName (rhythm.result.grooveType).toStdString();
    v.onsets = (int) rhythm.onsetTimes.size();
    v.beatOnsets = (int) rhythm.getBeatOnsets().size();
    v.lengthFit = v.isLoop ? rhythm.lengthWeighting (v.bpm) : 0.0f;
    if (pitch.analyseFile (info, false).failed())
        v.failed = true;
    v.keyed = pitch.getKeyInfo().isConclusive;
    v.key = pitch.getKeyInfo().isConclusive ? pitch.getKeyInfo().getName().toStdString() : "-";
    return v;
}

bool gateAtMost (const char* what, double value, double ceiling, double goal)
{
    const bool ok = value <= ceiling;
    std::printf ("%s %s: %.2f%% (ceiling %.2f%%, goal %.2f%%%s)\n", ok ? "PASS" : "FAIL", what, value, ceiling, goal,
                 value <= goal ? ", met" : ", not met");
    return ok;
}
} // namespace

/** The written loops of the wide evaluation at the seed (its default set, timidity's when it is
    installed): how many the verdict called one-shots, of how many. */
std::pair<int, int> countLoopsCalledOneShots (juce::int64 seed); // WideEvaluation.cpp

int runOneShotEvaluation (int argc, char** argv)
{
    juce::int64 seed = 3046;
    juce::int64 loopSeed = -1; // none unless asked
    bool gate = false, verbose = false;
    std::string only, dump;
    for (int i = 2; i < argc; ++i)
    {
        const std::string argument (argv[i]);
        if (argument == "--seed" && i + 1 < argc)
            seed = std::atoll (argv[++i]);
        else if (argument == "--cache" && i + 1 < argc)
            setRenderCache (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]));
        else if (argument == "--loops-seed" && i + 1 < argc)
            loopSeed = std::atoll (argv[++i]);
        else if (argument == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (argument == "--dump" && i + 1 < argc)
            dump = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]).getFullPathName().toStdString();
        else if (argument == "--gate")
            gate = true;
        else if (argument == "--verbose")
            verbose = true;
        else
        {
            std::fprintf (
                stderr,
                "usage: sv-analyse-eval oneshots [--seed N] [--loops-seed N] [--cache DIR] [--gate] [--verbose] "
                "[--only TEXT] [--dump DIR]\n");
            return 2;
        }
    }

    // The written loops beside them, on request: the wide evaluation's of the same role (seed 46
    // beside the tuning half, 2046 beside the report half, whose renderings it shares). The
    // gate leaves them to that evaluation's own gate, which holds the same loops to the same
    // ceiling, so that the two do not render and analyse them twice.
    std::vector<std::string> missing;
    auto sounds = gatherOneShots (seed, missing);
    for (const auto& m : missing)
        std::printf ("missing: %s\n", m.c_str());
    if (! only.empty())
        sounds.erase (std::remove_if (sounds.begin(), sounds.end(),
                                      [&only] (const OneShotSound& s) {
                                          return (s.group + " " + s.kind + " " + s.name.toStdString()).find (only) ==
                                                 std::string::npos;
                                      }),
                      sounds.end());

    // Each thread with its own analysers, as the analysis pool runs them.
    std::vector<Verdict> verdicts (sounds.size());
    std::atomic<size_t> next{0};
    auto work = [&]
    {
        SvAnalysis::RhythmAnalyser rhythm;
        SvAnalysis::PitchAnalyser pitch (false, {});
        for (size_t i = next++; i < sounds.size(); i = next++)
            verdicts[i] = analyse (sounds[i], rhythm, pitch);
    };
    runOnAllCores (work);

    std::map<std::string, ShotTally> byFamily, byKind, bySource, byCut;
    std::vector<std::string> wrong;
    for (size_t i = 0; i < sounds.size(); ++i)
    {
        const auto& s = sounds[i];
        const auto& v = verdicts[i];
        const std::string family = getFamilyName (s.family);
        byFamily[family].add (v);
        byKind[family + ": " + s.kind].add (v);
        bySource[family + ", " + s.source].add (v);
        byCut[family + ", " +
              (s.cut.find ("named") != std::string::npos ? "whole beats, tempo in the name"
               : s.cut == "as is"                        ? "as is"
                                                         : "whole beats")]
            .add (v);
        const bool keyWrong = s.family == ShotFamily::drum && v.keyed;
        if (v.isLoop || keyWrong || v.failed || verbose)
        {
            char line[512];
            std::snprintf (line, sizeof line, "%s %s '%s' (%s, %s, %.2f s): %s%s, key %s; %d onsets, %d on a beat%s",
                           s.group.c_str(), s.kind.c_str(), s.name.toRawUTF8(), family.c_str(), s.cut.c_str(),
                           s.audio.getNumSamples() / s.rate, v.failed ? "failed, " : "",
                           v.isLoop ? (std::to_string ((int) std::lround (v.bpm)) + " bpm loop").c_str() : "one-shot",
                           v.key.c_str(), v.onsets, v.beatOnsets,
                           v.isLoop ? (", fit " + std::to_string (v.fit).substr (0, 5) + " on " + v.groove +
                                       ", length fit " + std::to_string (v.lengthFit).substr (0, 5))
                                          .c_str()
                                    : "");
            wrong.push_back (line);
        }
        if (! dump.empty())
        {
            const auto file = juce::File (dump).getChildFile (juce::String ((int) i).paddedLeft ('0', 4) + " " +
                                                              juce::File::createLegalFileName (s.name) + ".wav");
            file.deleteFile();
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                file.createOutputStream().release(), s.rate, (unsigned) s.audio.getNumChannels(), 24, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (s.audio, 0, s.audio.getNumSamples());
        }
    }

    std::printf ("One-shots, seed %lld, %d sounds\n", (long long) seed, (int) sounds.size());
    const std::pair<const char*, const std::map<std::string, ShotTally>*> tables[] = {
        {"kind", &byKind}, {"source", &bySource}, {"cut", &byCut}, {"family", &byFamily}};
    for (const auto& [title, tallies] : tables)
    {
        std::printf ("Per %s:\n", title);
        for (const auto& [name, tally] : *tallies)
            tally.print (name);
    }
    std::printf ("Called loops, keyed drum hits, failures%s (%d):\n", verbose ? ", all" : "", (int) wrong.size());
    for (const auto& line : wrong)
        std::printf ("  %s\n", line.c_str());

    const auto& notes = byFamily[getFamilyName (ShotFamily::tonal)];
    const auto& drums = byFamily[getFamilyName (ShotFamily::drum)];
    const auto [loopsCalledOneShots, loopCount] =
        loopSeed >= 0 && only.empty() ? countLoopsCalledOneShots (loopSeed) : std::pair<int, int>{0, 0};
    std::printf ("Side by side, seed %lld:\n", (long long) seed);
    if (loopCount > 0)
        std::printf ("  written loops (seed %lld) called one-shots %3d of %4d (%5.1f%%)\n", (long long) loopSeed,
                     loopsCalledOneShots, loopCount, 100.0 * loopsCalledOneShots / loopCount);
    std::printf ("  notes and chords called loops       %3d of %4d (%5.1f%%)\n", notes.loops, notes.count,
                 notes.loopShare());
    std::printf ("  drum hits called loops              %3d of %4d (%5.1f%%)\n", drums.loops, drums.count,
                 drums.loopShare());
    std::printf ("  drum hits given a key               %3d of %4d (%5.1f%%)\n", drums.keyed, drums.count,
                 drums.keyedShare());
    std::printf ("  notes and chords given a key        %3d of %4d (%5.1f%%)\n", notes.keyed, notes.count,
                 notes.keyedShare());
    // What moves only slowly or without a beat: held tones under a sweep, drones, risers, speeding
    // pulses and crackle, all of them the synthesiser's.
    ShotTally unbeaten;
    for (const auto& [name, tally] : byKind)
        for (const char* kind : {": swept note", ": drone", ": riser", ": accelerating pulses", ": vinyl noise"})
            if (name.size() >= std::strlen (kind) && name.compare (name.size() - std::strlen (kind), std::string::npos, kind) == 0)
                unbeaten.count += tally.count, unbeaten.loops += tally.loops;
    std::printf ("  sweeps, drones, risers, crackle     %3d of %4d (%5.1f%%) called loops\n", unbeaten.loops,
                 unbeaten.count, unbeaten.loopShare());

    bool passed = true;
    if (gate)
    {
        // Ceilings on the report half (seed 3047): the figures measured there less a small
        // margin (notes and chords called loops 1.8 %, drum hits 0 %, drum hits given a key
        // 1.4 %, notes and chords given a key 81.4 %, sweeps, drones, risers and crackle called
        // loops 2 of 50); the goals beside them. The written loops called one-shots are
        // AnalyseEvalWideTempo's to hold (seed 2046, 2.9 % measured).
        passed &= gateAtMost ("notes and chords called loops", notes.loopShare(), 2.3, 2.0);
        passed &= gateAtMost ("drum hits called loops", drums.loopShare(), 0.6, 1.0);
        passed &= gateAtMost ("drum hits given a key", drums.keyedShare(), 2.0, 2.0);
        passed &= gateAtMost ("notes and chords left without a key", 100.0 - notes.keyedShare(), 22.0, 20.0);
        passed &= gateAtMost ("sweeps, drones, risers, crackle called loops", unbeaten.loopShare(), 6.0, 2.0);
    }
    return passed && missing.empty() ? 0 : 1;
}
