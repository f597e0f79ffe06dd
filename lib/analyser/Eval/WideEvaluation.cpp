// Tempo and key accuracy on music written as notes and played by either source (WideMaterial.h):
//   sv-analyse-eval wide tempo|key [--source built-in|timidity] [--seed N] [--count N] [--cache DIR]
//                                  [--gate] [--verbose] [--trace] [--dump DIR]
// Tempo: genre grooves with music at drum levels from -12 to +6 dB, loops without drums, one-bar
// loops, loops that keep their release tail, 6/8, and names that carry the tempo, no number or a
// misleading one (a take, a kit, a year, a tempo at no simple ratio). Key: progressions under
// drums at those levels, short stabs and V-I cadences, solo piano, dorian and mixolydian vamps,
// against drum loops, unpitched hits, percussion and noise. The analysers' settings are chosen on
// the built-in source; the other source and seed report. With --gate it fails below the floors.
#include "Key/PitchAnalyser.h"
#include "Rhythm/RhythmAnalyser.h"
#include "TestSignalGenerator.h"
#include "WideMaterial.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace SvAnalysisEval;

namespace
{
// Filled by runWideEvaluation from the command line and read by evaluateLoops and evaluateClips.
// The default source and seed 2046 are the set the tempo floors were measured on; the key floors
// belong to seed 2047, so a gated key run has to pass that seed itself.
struct Settings
{
    Source source = Source::timidity;
    juce::int64 seed = 2046;
    // For loops this is the whole set; for key clips it counts the tonal ones, and a quarter as
    // many atonal clips are added on top.
    int count = 0; // 0: the default size
    bool gate = false, verbose = false;
    bool trace = false; // the analysers' own lines, on stderr
    std::string dumpFolder; // where the rendered sounds are written as WAV files, when set
};

std::string text (const juce::String& s)
{
    return s.toStdString();
}

/** Prints the analysers' lines on stderr (--trace), else drops them. */
SvAnalysis::CallbackAnalysisReporter makeTraceReporter()
{
    // This reporter prints whatever it is given. Silence without --trace comes from the callers,
    // which hand it to setLogging only when tracing. It writes to stderr so that the result tables
    // on stdout stay unmixed.
    return SvAnalysis::CallbackAnalysisReporter ([] (const juce::String& line) { std::fprintf (stderr, "    %s\n", line.toRawUTF8()); },
                                                 [] (const juce::String& line) { std::fprintf (stderr, "    warning: %s\n", line.toRawUTF8()); },
                                                 {});
}

// ---- loops ------------------------------------------------------------------------------------

struct Groove
{
    // Also the key that addDrumBar and addMusic branch on. A drum groove whose name has no branch
    // in addDrumBar gets no hits, and one unknown to addMusic gets held chords, so a new row with
    // its own pattern needs its branch added too.
    const char* name;
    // The range the tempo is drawn from, in quarter notes per minute for 6/8 as well. A 6/8 bar at
    // 120 is three quarters long and lasts 1.5 s; an answer in dotted quarters, 80, is therefore
    // tallied as x2/3 and not as right.
    double low, high;
    int beatsPerBar; // quarter notes
    const char* metre;
    bool drums;
};

// makeLoops walks this table row by row with a single random generator. Adding, removing or moving
// a row changes the loops that a given seed produces, and with them the figures the gate floors
// were measured on.
const Groove grooves[] = {
    {"house", 118, 128, 4, "4/4", true},
    {"techno", 125, 138, 4, "4/4", true},
    {"rock", 90, 145, 4, "4/4", true},
    {"punk", 165, 200, 4, "4/4", true},
    {"boom-bap", 82, 96, 4, "4/4", true},
    {"trap", 130, 160, 4, "4/4", true},
    {"reggaeton", 88, 100, 4, "4/4", true},
    {"drum-and-bass", 165, 178, 4, "4/4", true},
    {"funk", 95, 115, 4, "4/4", true},
    {"6/8 ballad", 90, 150, 3, "6/8", true},
    {"6/8 afro", 100, 150, 3, "6/8", true},
    {"arpeggio", 90, 150, 4, "4/4", false},
    {"bass line", 80, 175, 4, "4/4", false},
    {"comping", 80, 130, 4, "4/4", false},
    {"gated pad", 110, 145, 4, "4/4", false},
    // Slow grooves, below 85 BPM for the most part.
    {"lo-fi", 68, 88, 4, "4/4", true},
    {"trip-hop", 70, 96, 4, "4/4", true},
    {"one drop", 62, 82, 4, "4/4", true},
    {"ballad", 58, 80, 4, "4/4", true},
    {"neo-soul", 62, 86, 4, "4/4", true},
    // Slow loops without drums, fast bars of four kicks, and 6/8 bars from slow to fast.
    {"slow keys", 56, 84, 4, "4/4", false},
    {"slow arpeggio", 56, 84, 4, "4/4", false},
    {"hardcore", 180, 200, 4, "4/4", true},
    {"6/8 rock", 66, 180, 3, "6/8", true},
};
// Taken from the table so that the round arithmetic in makeLoops (i % grooveCount for the row, i /
// grooveCount for the round) and defaultLoopCount follow when rows are added.
constexpr int grooveCount = (int) (sizeof (grooves) / sizeof (grooves[0]));

// The beat is counted in quarter notes from the start of the loop, and the key follows the General
// MIDI percussion map: 36 kick, 38 snare, 39 clap, 42 closed hat, 46 open hat, 51 ride. The length
// is the same for each hit.
void addHit (Track& t, double beat, int key, int velocity)
{
    t.notes.push_back ({beat, 0.25, key, velocity});
}

/** One bar of a groove's drums, starting at the beat. */
void addDrumBar (Track& t, const std::string& style, double at, juce::Random& r, int variant)
{
    // Moves the velocity by -7 to +7 and keeps it within 30 to 127, so a base of 120 cannot
    // overflow and a ghost note of base 30 stays at 30 or above. Each call takes one number from
    // the shared generator, so an added or removed hit shifts all later draws.
    auto v = [&r] (int base) { return juce::jlimit (30, 127, base + r.nextInt (15) - 7); };
    // The styles are told apart by exact name and there is no fallback: an unknown name leaves the
    // track as it was. The variant picks between versions of a bar, mostly by its parity, so
    // consecutive bars differ in small ways.
    if (style == "house" || style == "techno")
    {
        for (int b = 0; b < 4; ++b)
        {
            addHit (t, at + b, 36, v (115));
            addHit (t, at + b + 0.5, variant % 2 == 0 ? 42 : 46, v (85));
            if (style == "techno")
                addHit (t, at + b + 0.25, 42, v (55)), addHit (t, at + b + 0.75, 42, v (60));
        }
        addHit (t, at + 1, 39, v (100));
        addHit (t, at + 3, 39, v (100));
    }
    else if (style == "rock" || style == "punk" || style == "drum-and-bass")
    {
        // Odd punk bars put a kick on each beat and a snare on each off-beat; even ones share the
        // plain rock kick and snare below.
        const bool skank = style == "punk" && variant % 2 == 1;
        for (int e = 0; e < 8; ++e)
            addHit (t, at + e * 0.5, style == "punk" && e % 2 == 0 ? 51 : 42, v (e % 2 == 0 ? 90 : 70));
        if (skank)
            for (int b = 0; b < 4; ++b)
                addHit (t, at + b, 36, v (110)), addHit (t, at + b + 0.5, 38, v (100));
        else if (style == "drum-and-bass")
        {
            addHit (t, at + 0, 36, v (115));
            addHit (t, at + 2.5, 36, v (105));
            addHit (t, at + 1, 38, v (110));
            addHit (t, at + 3, 38, v (110));
            addHit (t, at + 1.75, 38, v (45));
        }
        else
        {
            addHit (t, at + 0, 36, v (115));
            addHit (t, at + 2, 36, v (110));
            if (variant % 2 == 0)
                addHit (t, at + 2.5, 36, v (100));
            addHit (t, at + 1, 38, v (110));
            addHit (t, at + 3, 38, v (110));
        }
    }
    else if (style == "boom-bap")
    {
        // The place of the off-beat hat within its beat, 0.58 to 0.66 where a straight one would
        // be at 0.5. It is drawn once per bar, so all four off-beats of a bar swing alike.
        const double swing = 0.58 + 0.08 * r.nextDouble();
        for (int b = 0; b < 4; ++b)
            addHit (t, at + b, 42, v (85)), addHit (t, at + b + swing, 42, v (60));
        addHit (t, at + 0, 36, v (115));
        // Equals 1 + swing, so the kick lands together with the swung hat of the second beat: with
        // a swing of 0.6 both are at 1.6.
        addHit (t, at + 1.5 + swing - 0.5, 36, v (95));
        addHit (t, at + 2.5, 36, v (105));
        addHit (t, at + 1, 38, v (110));
        addHit (t, at + 3, 38, v (110));
    }
    else if (style == "trap")
    {
        for (int s = 0; s < 16; ++s)
            addHit (t, at + s * 0.25, 42, v (s % 2 == 0 ? 80 : 55));
        // The roll sits at 3.5, 3.667 and 3.833 and so fills the last half beat. Its first stroke
        // falls on a hat the loop above has already placed.
        if (variant % 2 == 0) // a hat roll of sixteenth triplets
            for (int k = 0; k < 3; ++k)
                addHit (t, at + 3.5 + k / 6.0, 42, v (60));
        addHit (t, at + 0, 36, v (120));
        addHit (t, at + 1.75, 36, v (100));
        addHit (t, at + 2.75, 36, v (95));
        // The clap and snare come once a bar, on the third beat, where most of the other styles
        // have a backbeat on two and four. The bar keeps its written tempo although its accents
        // move at half the pace.
        addHit (t, at + 2, 39, v (110));
        addHit (t, at + 2, 38, v (100));
    }
    else if (style == "reggaeton")
    {
        // Over each pair of beats the snare or rim strikes at 0.75, 1.5 and 1.75, since the extra
        // hit at the half is added on odd beats only. The whole bar uses one of the two sounds,
        // chosen by the variant.
        for (int b = 0; b < 4; ++b)
        {
            addHit (t, at + b, 36, v (115));
            addHit (t, at + b + 0.75, variant % 2 == 0 ? 38 : 37, v (100));
            if (b % 2 == 1)
                addHit (t, at + b + 0.5, variant % 2 == 0 ? 38 : 37, v (95));
            if (variant % 3 == 0)
                addHit (t, at + b + 0.5, 42, v (60));
        }
    }
    else if (style == "funk")
    {
        for (int s = 0; s < 16; ++s)
            addHit (t, at + s * 0.25, s % 4 == 2 ? 46 : 42, v (s % 2 == 0 ? 85 : 50));
        addHit (t, at + 0, 36, v (115));
        addHit (t, at + 0.75, 36, v (90));
        addHit (t, at + 2.5, 36, v (105));
        addHit (t, at + 1, 38, v (110));
        addHit (t, at + 3, 38, v (110));
        addHit (t, at + 1.75, 38, v (40));
        addHit (t, at + 3.25, 38, v (40));
    }
    else if (style == "lo-fi")
    {
        // Lazy sixteenths: swung hats, the snare a touch late, a ghost note before it.
        const double swing = 0.04 + 0.04 * r.nextDouble();
        // The even sixteenths are kept without a draw; each odd one is dropped one time in three
        // and otherwise comes 0.04 to 0.08 beats late. With a swing of 0.05 the second hat of the
        // bar falls at 0.30 instead of 0.25.
        for (int s16 = 0; s16 < 16; ++s16)
            if (s16 % 2 == 0 || r.nextInt (3) != 0)
                addHit (t, at + s16 * 0.25 + (s16 % 2 == 1 ? swing : 0.0), 42, v (s16 % 4 == 0 ? 75 : 50));
        addHit (t, at + 0, 36, v (110));
        addHit (t, at + (variant % 2 == 0 ? 2.5 : 2.75), 36, v (95));
        // The snare's delay is a fiftieth of a beat, which is 16 ms at 75 BPM. It scales with the
        // tempo because all positions here are in beats.
        addHit (t, at + 1.02, 38, v (105));
        addHit (t, at + 3.02, 38, v (105));
        addHit (t, at + 2.75 - 0.25, 38, v (35));
    }
    else if (style == "trip-hop")
    {
        for (int e = 0; e < 8; ++e)
            addHit (t, at + e * 0.5, e == 7 ? 46 : 42, v (e % 2 == 0 ? 80 : 60));
        addHit (t, at + 0, 36, v (120));
        addHit (t, at + 1.75, 36, v (100));
        if (variant % 2 == 0)
            addHit (t, at + 2.5, 36, v (100));
        addHit (t, at + 1, 38, v (115));
        addHit (t, at + 3, 38, v (115));
    }
    else if (style == "one drop")
    {
        // Hats on the eighths, kick and rim click together on three only.
        for (int e = 0; e < 8; ++e)
            addHit (t, at + e * 0.5, 42, v (e % 2 == 0 ? 80 : 65));
        // The first beat carries no kick, only a hat, so the strongest hit of the bar lies two
        // beats after its start.
        addHit (t, at + 2, 36, v (115));
        addHit (t, at + 2, variant % 2 == 0 ? 37 : 38, v (105));
        if (variant % 3 == 1)
            addHit (t, at + 3.5, 37, v (70));
    }
    else if (style == "ballad")
    {
        for (int e = 0; e < 8; ++e)
            addHit (t, at + e * 0.5, variant % 3 == 2 ? 51 : 42, v (e % 2 == 0 ? 75 : 55));
        addHit (t, at + 0, 36, v (110));
        addHit (t, at + 2, 36, v (100));
        if (variant % 2 == 1)
            addHit (t, at + 2.5, 36, v (85));
        addHit (t, at + 1, 38, v (100));
        addHit (t, at + 3, 38, v (100));
    }
    else if (style == "neo-soul")
    {
        // Sixteenth hats with accents, a syncopated kick, ghost notes around the backbeat.
        for (int s16 = 0; s16 < 16; ++s16)
            addHit (t, at + s16 * 0.25, s16 == 14 ? 46 : 42, v (s16 % 4 == 0 ? 80 : s16 % 2 == 0 ? 60 : 40));
        addHit (t, at + 0, 36, v (110));
        addHit (t, at + 0.75, 36, v (85));
        addHit (t, at + 2.25, 36, v (95));
        addHit (t, at + 1, 38, v (110));
        addHit (t, at + 3, 38, v (110));
        addHit (t, at + 1.75, 38, v (35));
        addHit (t, at + 3.5, 38, v (30));
    }
    else if (style == "6/8 ballad")
    {
        // A 6/8 bar is written as six eighths over three quarter notes. The accents on eighths 0
        // and 3 and the snare at 1.5 split it into two dotted quarters.
        for (int e = 0; e < 6; ++e)
            addHit (t, at + e * 0.5, 42, v (e == 0 || e == 3 ? 85 : 60));
        addHit (t, at + 0, 36, v (115));
        if (variant % 2 == 0)
            addHit (t, at + 2.5, 36, v (85));
        addHit (t, at + 1.5, 38, v (110));
    }
    else if (style == "hardcore")
    {
        // Four kicks, open hats on the off-beats, a clap on two and four.
        for (int b = 0; b < 4; ++b)
            addHit (t, at + b, 36, v (120)), addHit (t, at + b + 0.5, 46, v (80));
        addHit (t, at + 1, 39, v (105));
        addHit (t, at + 3, 39, v (105));
        if (variant % 2 == 1)
            addHit (t, at + 3.75, 36, v (90));
    }
    else if (style == "6/8 rock")
    {
        // Eighths on the ride or the hats, the snare on four, the kick on one and before four.
        for (int e = 0; e < 6; ++e)
            addHit (t, at + e * 0.5, variant % 2 == 0 ? 42 : 51, v (e == 0 || e == 3 ? 90 : 65));
        addHit (t, at + 0, 36, v (115));
        addHit (t, at + 1.0, 36, v (90));
        addHit (t, at + 1.5, 38, v (112));
    }
    else if (style == "6/8 afro")
    {
        // The bell's seven strokes in twelve eighths, half of them in each bar.
        const int bell[] = {0, 2, 4, 5, 7, 9, 11};
        // Even variants take the strokes 0, 2, 4 and 5, odd ones take 7, 9 and 11, which the
        // remainder turns into eighths 1, 3 and 5. The figure is complete only over two
        // consecutive bars; a one-bar loop holds one part of it.
        for (int e : bell)
            if ((e >= 6) == (variant % 2 == 1))
                addHit (t, at + (e % 6) * 0.5, 56, v (90));
        for (int e = 0; e < 6; ++e)
            addHit (t, at + e * 0.5, 70, v (55));
        addHit (t, at + 0, 36, v (115));
        addHit (t, at + 1.5, 36, v (100));
        addHit (t, at + 1.0, 62, v (85));
        addHit (t, at + 2.5, 63, v (85));
    }
}

struct ChordStep
{
    // It may push the root past the octave: callers add it to a tonic of 0 to 11 and reduce by 12
    // where they need a bass note.
    int degreeRoot; // semitones above the key's tonic
    bool minor;
};

// Each progression has four steps. addMusic wraps by the list's size, but makeClips wraps with a
// literal 4, so a list of another length would need a change there. The loop may start away from
// the tonic: the third major one begins on the minor chord two semitones above it.
std::vector<ChordStep> progressionFor (juce::Random& r, bool minorKey)
{
    static const std::vector<std::vector<ChordStep>> major{
        {{0, false}, {5, false}, {7, false}, {0, false}},
        {{0, false}, {9, true}, {5, false}, {7, false}},
        {{2, true}, {7, false}, {0, false}, {0, false}},
        {{0, false}, {7, false}, {9, true}, {5, false}}};
    static const std::vector<std::vector<ChordStep>> minor{
        {{0, true}, {5, true}, {7, true}, {0, true}},
        {{0, true}, {8, false}, {3, false}, {10, false}},
        {{0, true}, {10, false}, {8, false}, {10, false}},
        {{0, true}, {5, true}, {7, false}, {0, true}}};
    const auto& list = minorKey ? minor : major;
    return list[(size_t) r.nextInt ((int) list.size())];
}

/** The pitched parts of a groove: chords and bass under drums, or the drum-less loop itself. */
void addMusic (Arrangement& a, const std::string& grooveName, int bars, int beatsPerBar, juce::Random& r)
{
    // The slow loops without drums are played as their faster kin are.
    const std::string style = grooveName == "slow keys"       ? "comping"
                              : grooveName == "slow arpeggio" ? "arpeggio"
                                                              : grooveName;
    // Tonic and mode are drawn for the sake of variety only; the tempo evaluation keeps no record
    // of them.
    const int tonic = r.nextInt (12);
    const bool minorKey = r.nextBool();
    const auto chords = progressionFor (r, minorKey);
    const double barBeats = beatsPerBar;
    Track harmony, bass;
    harmony.program = pickProgram (r, style == "comping" ? "keys" : style == "arpeggio" ? "any" : "pad");
    bass.program = pickProgram (r, "bass");
    for (int bar = 0; bar < bars; ++bar)
    {
        // Loops shorter than four bars use only the start of the progression, so a one-bar loop
        // stays on its first chord.
        const auto& chord = chords[(size_t) (bar % (int) chords.size())];
        const int root = tonic + chord.degreeRoot;
        const auto notes = chordNotes (root, chord.minor, false, 62);
        const double at = bar * barBeats;
        // Folded into 36 to 47 whatever the root is. A tonic of 9 with a step of 7 gives root 16
        // and bass note 40.
        const int bassNote = 36 + (root % 12);
        if (style == "arpeggio")
        {
            // Drawn again for each bar, so one loop can move from eighths to sixteenths and back
            // while its tempo stays the same.
            const double step = r.nextBool() ? 0.25 : 0.5;
            int k = 0;
            for (double b = 0.0; b < barBeats - 1e-6; b += step, ++k)
            {
                // Runs through the chord's notes as 0, 1, 2, 1, and the second half of each group
                // of eight is an octave up. A four-beat bar in eighths has just eight notes, so it
                // climbs once, at the third beat.
                const int index = k % 4 == 3 ? 1 : k % 4;
                harmony.notes.push_back ({at + b, step * 0.9, notes[(size_t) index] + (k % 8 >= 4 ? 12 : 0), 95});
            }
        }
        else if (style == "bass line")
        {
            harmony.notes.clear();
            // The bar-length test drops the strokes a shorter bar has no room for. Comparing with
            // 1.5 and 3.5 exactly works because the values are literals that binary floating point
            // holds without rounding; those two strokes jump up an octave.
            const double pattern[] = {0.0, 0.75, 1.5, 2.0, 2.5, 3.0, 3.5};
            for (double b : pattern)
                if (b < barBeats)
                    bass.notes.push_back ({at + b, 0.4, bassNote + (b == 1.5 || b == 3.5 ? 12 : 0), 105});
        }
        else if (style == "comping")
        {
            const double hits[] = {0.0, 1.5, 2.5, 3.0};
            for (double b : hits)
                for (int n : notes)
                    harmony.notes.push_back ({at + b, 0.45, n, b == 0.0 ? 105 : 85});
            bass.notes.push_back ({at, 1.5, bassNote, 95});
            bass.notes.push_back ({at + 2.0, 1.5, bassNote, 90});
        }
        else if (style == "gated pad")
        {
            // Sixteenths with every fourth one left out. Each chord lasts 0.18 of its 0.25 beats,
            // so there is a gap, and a fresh attack, even between neighbours.
            for (int s = 0; s < (int) (barBeats * 4); ++s)
                if (s % 4 != 3)
                    for (int n : notes)
                        harmony.notes.push_back ({at + s * 0.25, 0.18, n, s % 4 == 0 ? 110 : 80});
        }
        else // chords held through the bar, bass on the strong beats
        {
            for (int n : notes)
                harmony.notes.push_back ({at, barBeats - 0.05, n, 80});
            // The second bass note falls in the middle of the bar: at the third quarter of a 4/4
            // bar, at the fourth eighth of a 6/8 one.
            const double half = beatsPerBar == 3 ? 1.5 : 2.0;
            bass.notes.push_back ({at, half - 0.1, bassNote, 100});
            bass.notes.push_back ({at + half, half - 0.1, bassNote + (r.nextBool() ? 7 : 0), 90});
        }
    }
    a.tracks.push_back (harmony);
    // A bass line is the whole sound of its style and comping always has its bass; the held chords
    // get theirs two times in three. Arpeggios and gated pads wrote no bass notes, and for them
    // the test stops before it takes a random number.
    if (! bass.notes.empty() && (style == "bass line" || style == "comping" || r.nextInt (3) != 0))
        a.tracks.push_back (bass);
}

// One loop with the labels it is tallied under. The analyser gets the rendered audio and the name;
// the other fields serve the report.
struct LoopCase
{
    Arrangement arrangement;
    std::string style, metre, naming, name;
    bool drums = true, tail = false;
    int bars = 2;
    double drumDb = 0.0;
    // False only for a drum groove that was left without chords and bass. Loops without drums keep
    // it true.
    bool music = true;
};

// True when a lies within 4% of b times one of the ratios, the same tolerance as within(). For b =
// 120 the ratio 1 covers 115.2 to 124.8 and 3/4 covers 86.4 to 93.6, so 100 passes as unrelated.
// The tolerance is relative to b, so the arguments are not interchangeable.
bool isSimpleRatio (double a, double b)
{
    const double ratios[] = {1.0, 2.0, 0.5, 3.0, 1.0 / 3.0, 1.5, 2.0 / 3.0, 4.0 / 3.0, 0.75, 4.0, 0.25};
    for (double ratio : ratios)
        if (std::abs (a - b * ratio) <= 0.04 * b * ratio)
            return true;
    return false;
}

/** A number in 40..240 at no simple ratio to the tempo. */
int misleadingNumber (juce::Random& r, double bpm)
{
    // Draws until a number fits. The bands excluded by isSimpleRatio leave gaps between 40 and 240
    // at the tempos the grooves use, which is what ends the loop.
    for (;;)
    {
        const int n = 40 + r.nextInt (201);
        if (! isSimpleRatio (n, bpm))
            return n;
    }
}

// Returns a name and reports its category through naming. makeLoops passes c.naming for that while
// c itself is bound as const, which works because only c.style is read here. The three categories
// are equally likely.
juce::String nameFor (const LoopCase& c, double bpm, juce::Random& r, std::string& naming)
{
    // The name becomes part of a path and of a dumped file's name, where the slash of "6/8" would
    // read as a folder.
    const juce::String style = juce::String (c.style).replaceCharacter ('/', '-').replaceCharacter (' ', '_');
    const int kind = r.nextInt (3);
    const int tempo = (int) std::lround (bpm);
    if (kind == 0)
    {
        naming = "tempo in name";
        // Two of these forms carry the number without "bpm", and one of them puts a key beside it,
        // so the tempo has to be recognised without its unit.
        const juce::String forms[] = {style + "_" + juce::String (tempo) + "bpm", juce::String (tempo) + " BPM " + style,
                                      style + " " + juce::String (tempo) + " Am", style + "-" + juce::String (tempo)};
        return forms[r.nextInt (4)];
    }
    if (kind == 1)
    {
        naming = "no number";
        const juce::String forms[] = {style + " Loop", "Groove " + style, style + "_Main", "Loop_" + style + "_B"};
        return forms[r.nextInt (4)];
    }
    naming = "misleading number";
    switch (r.nextInt (5))
    {
    case 0: return style + " take " + juce::String (misleadingNumber (r, bpm));
    case 1: return "Kit " + juce::String (misleadingNumber (r, bpm)) + " " + style;
    case 2:
    {
        // A two-digit year from 60 to 99 can happen to fit the tempo. At 120 BPM the years near
        // 60, 80 and 90 are 1/2, 2/3 and 3/4 of it, so those are drawn again.
        int year = 0;
        do
            year = 60 + r.nextInt (40);
        while (isSimpleRatio (year, bpm));
        return style + " '" + juce::String (year) + " vibe";
    }
    case 3:
    {
        // A tempo in the name at no simple ratio: a rendering at another tempo, renamed late.
        int n = 0;
        // The factor is 1.12 to 1.32 or 0.70 to 0.88, so at 120 BPM the name says something
        // between 134 and 158 or between 84 and 106. Results that round into a simple ratio, such
        // as 90, are rejected, as are those outside 40 to 240.
        do
            n = (int) std::lround (bpm * (r.nextBool() ? 1.12 + 0.2 * r.nextDouble() : 0.7 + 0.18 * r.nextDouble()));
        while (isSimpleRatio (n, bpm) || n < 40 || n > 240);
        return style + "_" + juce::String (n) + "bpm";
    }
    default: return style + " " + juce::String (misleadingNumber (r, bpm)) + " v2";
    }
}

/** Sixteen loops of each groove, one, two or four bars long, then four more of one bar each. */
constexpr int mixedLengthRounds = 16;
// With the 24 grooves of the table this gives 480 loops, 20 of each.
int defaultLoopCount()
{
    return (mixedLengthRounds + 4) * grooveCount;
}

// The seed fixes the whole set, since one generator supplies all choices in order. A smaller count
// yields the first loops of a larger one. A draw inserted anywhere changes the loops after it, so
// the gate floors would have to be measured anew.
std::vector<LoopCase> makeLoops (juce::int64 seed, int count)
{
    juce::Random r (seed);
    std::vector<LoopCase> cases;
    for (int i = 0; i < count; ++i)
    {
        const auto& g = grooves[i % grooveCount];
        LoopCase c;
        c.style = g.name;
        c.metre = g.metre;
        c.drums = g.drums;
        auto& a = c.arrangement;
        // Whole numbers, so that a name which carries the tempo states it exactly.
        a.bpm = std::round (g.low + r.nextDouble() * (g.high - g.low));
        const int barChoice = r.nextInt (4);
        // Of the four draws one gives a single bar, one gives four bars and two give two bars.
        // From round 16 on each loop has one bar; the draw is still made before this test, so the
        // stream of random numbers does not depend on the round.
        c.bars = barChoice == 0 || i / grooveCount >= mixedLengthRounds ? 1 : barChoice == 3 ? 4 : 2;
        a.loopBeats = c.bars * g.beatsPerBar;
        c.tail = r.nextInt (4) == 0;
        // The tail is 0.5 to 2 s and is kept apart from loopBeats, so such a sound lasts longer
        // than its bars and its length alone no longer gives the tempo.
        a.tailSeconds = c.tail ? 0.5 + 1.5 * r.nextDouble() : 0.0;
        if (g.drums)
        {
            Track drums;
            drums.drums = true;
            // Adding the round to the bar number starts odd rounds on the odd variant. Without it,
            // one-bar loops of a groove would repeat the same pattern in each round.
            for (int bar = 0; bar < c.bars; ++bar)
                addDrumBar (drums, g.name, bar * g.beatsPerBar, r, bar + (i / grooveCount));
            a.tracks.push_back (drums);
            c.music = r.nextInt (4) != 0;
            const double levels[] = {-12.0, -6.0, 0.0, 6.0};
            // Drawn even when the loop has no music to be balanced against; the report then files
            // it under "drums only" instead of a level.
            c.drumDb = levels[r.nextInt (4)];
            a.drumDb = c.drumDb;
        }
        if (! g.drums || c.music)
            addMusic (a, g.name, c.bars, g.beatsPerBar, r);
        c.name = text (nameFor (c, a.bpm, r, c.naming));
        cases.push_back (std::move (c));
    }
    return cases;
}

// The tolerance is 4% of the scaled reference: for a reference of 120 and a factor of 2 it accepts
// 230.4 to 249.6.
bool within (double estimate, double reference, double factor)
{
    return std::abs (estimate - reference * factor) <= 0.04 * reference * factor;
}

// Counts right answers at two levels of strictness. Acc1 needs the written tempo; Acc2 also
// accepts its double, half, triple and third. Both need the sound to be called a loop, so a
// one-shot verdict fails both whatever tempo came with it.
struct TempoTally
{
    int loops = 0, acc1 = 0, acc2 = 0;
    std::map<std::string, int> misses;
    void add (double bpm, bool isLoop, double reference)
    {
        ++loops;
        const char* kind = nullptr;
        // The 4% bands around these factors do not overlap, so at most one can match and their
        // order has no effect.
        const std::pair<double, const char*> factors[] = {{2.0, "x2"}, {0.5, "x1/2"}, {3.0, "x3"}, {1.0 / 3.0, "x1/3"},
                                                          {1.5, "x3/2"}, {2.0 / 3.0, "x2/3"}, {4.0 / 3.0, "x4/3"},
                                                          {0.75, "x3/4"}};
        if (isLoop && within (bpm, reference, 1.0))
        {
            ++acc1, ++acc2;
            return;
        }
        for (const auto& [factor, name] : factors)
            if (isLoop && kind == nullptr && within (bpm, reference, factor))
                kind = name;
        if (kind != nullptr && (std::strcmp (kind, "x2") == 0 || std::strcmp (kind, "x1/2") == 0 ||
                                std::strcmp (kind, "x3") == 0 || std::strcmp (kind, "x1/3") == 0))
            ++acc2;
        // Answers that Acc2 accepted are listed here as well, so the misses add up to loops minus
        // acc1. For a reference of 90, an answer of 180 raises acc2 and also the "x2" entry.
        ++misses[kind != nullptr ? kind : isLoop ? "other" : "one-shot"];
    }
    // A tally without loops reads as 1.0, which avoids a division by zero. A gate line for a group
    // that a small --count left empty therefore passes.
    double accuracy1() const { return loops > 0 ? (double) acc1 / loops : 1.0; }
    double accuracy2() const { return loops > 0 ? (double) acc2 / loops : 1.0; }
    void print (const std::string& name) const
    {
        std::string missText;
        for (const auto& [kind, n] : misses)
            missText += " " + kind + ":" + std::to_string (n);
        std::printf ("  %-30s loops %4d  Acc1 %6.3f  Acc2 %6.3f  misses%s\n", name.c_str(), loops, accuracy1(), accuracy2(),
                     missText.empty() ? " none" : missText.c_str());
    }
};

// Both 85 and 170 belong to the middle band. The gate looks the tallies up by these very strings,
// and a changed spelling would create an empty tally that reads as 1.0, so the two places must
// agree.
std::string bandOf (double bpm)
{
    return bpm < 85.0 ? "below 85" : bpm <= 170.0 ? "85 to 170" : "above 170";
}

// Works for any case type with an arrangement, here LoopCase and ClipCase. The callers match the
// results to their cases by index, so nothing may be filtered out on the way.
template <typename Case>
std::vector<juce::AudioBuffer<float>> renderCases (const std::vector<Case>& cases, Source source, double rate)
{
    std::vector<Arrangement> arrangements;
    for (const auto& c : cases)
        arrangements.push_back (c.arrangement);
    return renderAll (arrangements, source, rate);
}

void printFailures (const std::vector<std::string>& failures)
{
    std::printf ("Failures (%d):\n", (int) failures.size());
    for (const auto& f : failures)
        std::printf ("  %s\n", f.c_str());
}

// Only the floor decides the result; the goal is printed for comparison. Callers combine the
// results with &=, which does not stop early, so a failed line does not hide those after it.
bool gateLine (const char* what, double value, double floor, double goal)
{
    const bool ok = value >= floor;
    std::printf ("%s %s: %.3f (floor %.3f, goal %.2f%s)\n", ok ? "PASS" : "FAIL", what, value, floor, goal,
                 value >= goal ? ", met" : ", not met");
    return ok;
}

// Renders the whole set first, then sends each loop through one shared analyser and tallies its
// answer. Returns 0, or 1 when a gated figure falls below its floor, or 2 when a loop could not be
// rendered.
int evaluateLoops (const Settings& s)
{
    const auto cases = makeLoops (s.seed, s.count > 0 ? s.count : defaultLoopCount());
    const double rate = 44100.0;
    const auto audio = renderCases (cases, s.source, rate);

    SvAnalysis::RhythmAnalyser analyser;
    auto reporter = makeTraceReporter();
    if (s.trace)
        analyser.setLogging (&reporter, true);
    std::map<std::string, std::map<std::string, TempoTally>> groups;
    TempoTally overall;
    std::vector<std::string> failures;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        // An empty buffer marks a failed rendering. The run ends here instead of skipping the
        // loop, because figures over a smaller set could not be compared with the floors.
        if (audio[i].getNumSamples() == 0)
        {
            std::fprintf (stderr, "rendering %s failed\n", c.name.c_str());
            return 2;
        }
        // The loop's name goes into the path, which is how the number in it, true or misleading,
        // reaches the analyser along with the audio.
        auto sound = SvAnalysisTest::wrapBuffer (audio[i], rate, "/samples/" + juce::String (c.name) + ".wav");
        analyser.setSimpleConfig (0);
        bool isLoop = false;
        double bpm = 0.0, beforeMetre = 0.0;
        // When opening or analysis fails, isLoop stays false and the tempo stays 0, so the loop is
        // counted as called a one-shot and the run goes on.
        if (analyser.openAudioFile (sound->getInfo()).wasOk() && analyser.doTempoAnalysis (false, 0).wasOk())
            isLoop = analyser.result.isLoop, bpm = analyser.result.bpm;
        // The first metrical level is the tempo the metre decision started from. Keeping it lets a
        // failure show whether that decision changed the tempo or was handed a wrong one.
        if (! analyser.metricalLevels.empty())
            beforeMetre = analyser.metricalLevels.front().bpm;
        if (! s.dumpFolder.empty())
        {
            const auto file = juce::File (s.dumpFolder).getChildFile (juce::String (i).paddedLeft ('0', 3) + " " + c.name + ".wav");
            file.replaceWithData (sound->wavBytes.getData(), sound->wavBytes.getSize());
        }
        const double reference = c.arrangement.bpm;
        const std::string level = ! c.drums ? "no drums" : ! c.music ? "drums only"
                                : "drums " + std::string (c.drumDb > 0 ? "+" : "") + std::to_string ((int) c.drumDb) + " dB";
        // Each loop is added once under each heading, so the tallies under any one heading sum to
        // the full set. The gate reads "tempo band", "metre" and "name" by these spellings.
        const std::pair<const char*, std::string> keys[] = {
            {"style", c.style},
            {"tempo band", bandOf (reference)},
            {"metre", c.metre},
            {"material", c.drums ? "drums" : "no drums"},
            {"drum level", level},
            {"length", c.bars == 1 ? "one bar" : std::to_string (c.bars) + " bars"},
            {"ending", c.tail ? "release tail" : "cut at the loop's end"},
            {"name", c.naming}};
        for (const auto& [group, key] : keys)
            groups[group][key].add (bpm, isLoop, reference);
        overall.add (bpm, isLoop, reference);
        // The same condition as for acc1, so this list also holds the double and half tempos that
        // Acc2 accepts.
        if (! (isLoop && within (bpm, reference, 1.0)))
        {
            char line[400];
            std::snprintf (line, sizeof line, "%s %s %.0f bpm, %d bar(s)%s, %s, '%s' -> %s", c.style.c_str(),
                           c.metre.c_str(), reference, c.bars, c.tail ? ", tail" : "", level.c_str(), c.name.c_str(),
                           isLoop ? (std::to_string (bpm) + " bpm").c_str() : "one-shot");
            failures.push_back (line);
            if (beforeMetre > 0.0 && beforeMetre != bpm)
                failures.back() += " (metre decision from " + std::to_string (beforeMetre) + ")";
            if (s.verbose)
            {
                char more[200];
                std::snprintf (more, sizeof more, " [%d onsets, detector %.1f, fit %.3f, %s]",
                               (int) analyser.onsetTimes.size(), (double) analyser.initialBpmEstimate,
                               (double) analyser.result.correlation,
                               text (SvAnalysis::RhythmAnalyser::getGrooveName (analyser.result.grooveType)).c_str());
                failures.back() += more;
                for (const auto& level : analyser.metricalLevels)
                {
                    std::snprintf (more, sizeof more, "\n      %.1f:%.2f", (double) level.bpm, (double) level.score);
                    failures.back() += more;
                    for (float f : level.features)
                    {
                        std::snprintf (more, sizeof more, " %.2f", (double) f);
                        failures.back() += more;
                    }
                }
            }
        }
    }

    std::printf ("Tempo accuracy on written loops, source %s, seed %lld, %d loops\n", getSourceName (s.source),
                 (long long) s.seed, (int) cases.size());
    for (const auto& [group, tallies] : groups)
    {
        std::printf ("Per %s:\n", group.c_str());
        for (const auto& [name, tally] : tallies)
            tally.print (name);
    }
    overall.print ("overall");
    printFailures (failures);

    bool passed = true;
    if (s.gate)
    {
        // Floors a change must not fall below on the report set (timidity, seed 2046): the
        // figures measured there since the one-bar loops, the slow loops without drums, the
        // hardcore and 6/8 rock bars joined and the attacks of a bar may keep a tempo the
        // candidates missed (Acc1 0.867, Acc2 0.950; by band 0.784, 0.913, 0.830; 6/8 0.867;
        // misleading names 0.810), less about one loop of the group; the goals beside them.
        passed &= gateLine ("overall Acc1", overall.accuracy1(), 0.86, 0.90);
        passed &= gateLine ("overall Acc2", overall.accuracy2(), 0.945, 0.97);
        const std::pair<const char*, double> bandFloors[] = {
            {"below 85", 0.775}, {"85 to 170", 0.905}, {"above 170", 0.81}};
        // The index operator creates a band that no loop fell into, and its empty tally then reads
        // as 1.0.
        for (const auto& [band, floor] : bandFloors)
            passed &= gateLine ((std::string ("Acc1 ") + band).c_str(), groups["tempo band"][band].accuracy1(), floor, 0.85);
        passed &= gateLine ("Acc1 6/8", groups["metre"]["6/8"].accuracy1(), 0.85, 0.85);
        passed &= gateLine ("Acc1 misleading names", groups["name"]["misleading number"].accuracy1(), 0.80, 0.85);
        // Loops called one-shots: 14 of 480 measured.
        passed &= gateLine ("share of the loops called loops",
                            1.0 - (double) overall.misses["one-shot"] / (double) overall.loops, 0.967, 0.99);
    }
    return passed ? 0 : 1;
}

} // namespace

// Runs the default set and returns the loops called one-shots, then the loops that were analysed.
// Unlike the command line, it falls back to the built-in source when timidity is missing, so its
// figures can depend on the machine.
std::pair<int, int> countLoopsCalledOneShots (juce::int64 seed)
{
    const auto source = isTimidityAvailable() ? Source::timidity : Source::builtIn;
    const auto cases = makeLoops (seed, defaultLoopCount());
    const auto audio = renderCases (cases, source, 44100.0);
    SvAnalysis::RhythmAnalyser analyser;
    int oneShots = 0, loops = 0;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // A loop that failed to render is left out of both counts, while one whose analysis fails
        // counts below as a loop called a one-shot.
        if (audio[i].getNumSamples() == 0)
            continue;
        auto sound =
            SvAnalysisTest::wrapBuffer (audio[i], 44100.0, "/samples/" + juce::String (cases[i].name) + ".wav");
        analyser.setSimpleConfig (0);
        ++loops;
        if (analyser.openAudioFile (sound->getInfo()).failed() || analyser.doTempoAnalysis (false, 0).failed() ||
            ! analyser.result.isLoop)
            ++oneShots;
    }
    return {oneShots, loops};
}

/** Each written loop's readings for learning the metre weights (as the tempo evaluation's
    --learn collects its own): their features, the one at the labelled tempo, and the group (the
    band and metre) each of which weighs alike. */
struct WideMetreSample
{
    std::vector<SvAnalysis::RhythmAnalyser::MetreFeatures> readings;
    // An index into readings, valid only for samples that collectWideMetreSamples kept.
    size_t right = 0;
    std::string group;
};

// Turns the default loop set into training samples by running the full tempo analysis and keeping
// the metrical levels it weighed. Asking for timidity where it is not installed quietly gives the
// built-in source.
std::vector<WideMetreSample> collectWideMetreSamples (juce::int64 seed, bool timidity)
{
    const auto source = timidity && isTimidityAvailable() ? Source::timidity : Source::builtIn;
    const auto cases = makeLoops (seed, defaultLoopCount());
    const auto audio = renderCases (cases, source, 44100.0);
    SvAnalysis::RhythmAnalyser analyser;
    std::vector<WideMetreSample> samples;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        if (audio[i].getNumSamples() == 0)
            continue;
        auto sound =
            SvAnalysisTest::wrapBuffer (audio[i], 44100.0, "/samples/" + juce::String (cases[i].name) + ".wav");
        analyser.setSimpleConfig (0);
        // With fewer than two levels there is no choice between tempos to learn from.
        if (analyser.openAudioFile (sound->getInfo()).failed() || analyser.doTempoAnalysis (false, 0).failed() ||
            analyser.metricalLevels.size() < 2)
            continue;
        WideMetreSample sample;
        const double reference = cases[i].arrangement.bpm;
        sample.group = "written " + bandOf (reference) + ", " + cases[i].metre;
        bool found = false;
        for (const auto& level : analyser.metricalLevels)
        {
            // The index is taken before the reading is pushed, so it points at the one added next.
            // With a reference of 120 and levels 60, 120 and 240, right becomes 1. Only the first
            // level that fits is marked, though later ones may lie within the 4% too.
            if (! found && within (level.bpm, reference, 1.0))
                sample.right = sample.readings.size(), found = true;
            sample.readings.push_back (level.features);
        }
        // A loop whose true tempo is not among the levels has no right answer to teach, so it is
        // dropped.
        if (found)
            samples.push_back (std::move (sample));
    }
    return samples;
}

namespace
{
// ---- key clips ----------------------------------------------------------------------------------

struct ClipCase
{
    Arrangement arrangement;
    std::string kind, detail;
    std::string chords; // a progression's bars, as semitones above the tonic (m: minor), for --verbose
    // When false, tonic and minor keep their defaults and mean nothing; the clip is then right
    // when the analyser declines to name a key.
    bool tonal = true;
    int tonic = 0;
    bool minor = false;
};

void addChord (Track& t, double at, double beats, int root, bool minor, bool seventh, int velocity, int centre = 62)
{
    for (int n : chordNotes (root, minor, seventh, centre))
        t.notes.push_back ({at, beats, n, velocity});
}

// Makes the given number of tonal clips and then a quarter as many without a key: 168 and 42 by
// default. One generator supplies both parts, so changing the count also changes the atonal clips,
// while the tonal ones that remain stay the same.
std::vector<ClipCase> makeClips (juce::int64 seed, int count)
{
    juce::Random r (seed);
    std::vector<ClipCase> cases;
    // Listed twice, progressions make up two sevenths of the tonal clips, 48 of the default 168,
    // which leaves enough of them to split by drum level.
    const char* tonalKinds[] = {"progression", "progression", "stab", "cadence", "solo piano", "dorian vamp",
                                "mixolydian vamp"};
    const int tonalKindCount = 7;
    for (int i = 0; i < count; ++i)
    {
        ClipCase c;
        c.kind = tonalKinds[i % tonalKindCount];
        c.tonic = r.nextInt (12);
        c.minor = r.nextBool();
        auto& a = c.arrangement;
        a.bpm = std::round (80.0 + 50.0 * r.nextDouble());
        Track harmony, bass;
        harmony.program = pickProgram (r, c.kind == "solo piano" ? "keys" : "any");
        // Replaces the program picked above with one of the first three, the acoustic and electric
        // grand pianos of General MIDI. The earlier pick has already used its random numbers.
        if (c.kind == "solo piano")
            harmony.program = r.nextInt (3);
        bass.program = pickProgram (r, "bass");
        const int tonic = c.tonic;
        const int bassOf = 36;
        if (c.kind == "progression" || c.kind == "solo piano")
        {
            const auto chords = progressionFor (r, c.minor);
            // Two to five bars. The fifth goes back to the progression's first chord.
            const int bars = 2 + r.nextInt (4);
            // The major progression on 0, 9, 5 and 7 is written "0 9m 5 7 ", which shows in a
            // verbose failure line which chords led to the wrong key.
            for (int bar = 0; bar < bars; ++bar)
                c.chords += std::to_string (chords[(size_t) (bar % 4)].degreeRoot) + (chords[(size_t) (bar % 4)].minor ? "m " : " ");
            a.loopBeats = 4.0 * bars;
            for (int bar = 0; bar < bars; ++bar)
            {
                const auto& chord = chords[(size_t) (bar % 4)];
                const int root = tonic + chord.degreeRoot;
                if (c.kind == "solo piano")
                {
                    // Broken chords in the right hand over the root in the left.
                    const auto notes = chordNotes (root, chord.minor, false, 67);
                    // Cycles through three chord notes, with the last two strokes an octave up.
                    // Each note lasts 0.9 beats but the next starts after 0.5, so they overlap as
                    // under a held pedal.
                    for (int k = 0; k < 8; ++k)
                        harmony.notes.push_back ({bar * 4.0 + k * 0.5, 0.9, notes[(size_t) (k % 3)] + (k >= 6 ? 12 : 0), 80});
                    harmony.notes.push_back ({bar * 4.0, 3.8, bassOf + 12 + root % 12, 90});
                }
                else
                {
                    addChord (harmony, bar * 4.0, 3.9, root, chord.minor, false, 85);
                    bass.notes.push_back ({bar * 4.0, 1.9, bassOf + root % 12, 100});
                    bass.notes.push_back ({bar * 4.0 + 2, 1.9, bassOf + root % 12, 95});
                }
            }
            if (c.kind == "progression" && r.nextBool())
                a.tracks.push_back (bass);
            // Every other round of seven puts its progressions under drums: clips 0 and 1 get
            // them, 7 and 8 do not. That splits the progressions evenly without a random draw.
            if (c.kind == "progression" && i % (2 * tonalKindCount) < tonalKindCount)
            {
                Track drums;
                drums.drums = true;
                const char* styles[] = {"rock", "house", "boom-bap", "trap", "funk", "reggaeton"};
                const std::string style = styles[r.nextInt (6)];
                for (int bar = 0; bar < bars; ++bar)
                    addDrumBar (drums, style, bar * 4.0, r, bar);
                a.tracks.push_back (drums);
                const double levels[] = {-12.0, -6.0, 0.0, 6.0};
                a.drumDb = levels[r.nextInt (4)];
                c.detail = "drums " + std::string (a.drumDb > 0 ? "+" : "") + std::to_string ((int) a.drumDb) + " dB";
            }
            else if (c.kind == "progression")
                c.detail = "no drums";
        }
        else if (c.kind == "stab")
        {
            // The length is chosen in seconds and converted to beats: 1.5 s at 120 BPM is 3 beats.
            // The chord then sounds for 30 to 90% of it, so some stabs are mostly decay.
            a.loopBeats = (1.0 + r.nextDouble()) * a.bpm / 60.0; // 1 to 2 s
            addChord (harmony, 0.0, a.loopBeats * (0.3 + 0.6 * r.nextDouble()), tonic, c.minor, false, 100);
            bass.notes.push_back ({0.0, a.loopBeats * 0.5, bassOf + tonic, 100});
            if (r.nextBool())
                a.tracks.push_back (bass);
            a.tailSeconds = 0.2;
        }
        else if (c.kind == "cadence")
        {
            a.loopBeats = 4.0;
            // Replaces the tempo drawn above so that the four beats last 1.2 to 2 s, which means
            // 200 down to 120 BPM.
            a.bpm = std::round (a.loopBeats * 60.0 / (1.2 + 0.8 * r.nextDouble()));
            // The first chord is a major one with a seventh, seven semitones above the tonic, also
            // when the clip is in minor; only the closing chord shows the mode.
            addChord (harmony, 0.0, 1.9, tonic + 7, false, true, 95);
            addChord (harmony, 2.0, 2.0, tonic, c.minor, false, 100);
            bass.notes.push_back ({0.0, 1.9, bassOf + (tonic + 7) % 12, 100});
            bass.notes.push_back ({2.0, 2.0, bassOf + tonic, 100});
            a.tracks.push_back (bass);
        }
        else // vamps: dorian i-IV, mixolydian I-bVII
        {
            const bool dorian = c.kind == "dorian vamp";
            // Overrides the mode drawn above, because the vamp decides it: a dorian vamp is scored
            // as minor and a mixolydian one as major on the home chord's root.
            c.minor = dorian;
            const int bars = 2 + r.nextInt (3);
            a.loopBeats = 4.0 * bars;
            for (int bar = 0; bar < bars; ++bar)
            {
                const bool home = bar % 2 == 0;
                // The home chord alternates with one 5 semitones up in dorian or 10 up in
                // mixolydian. The away chord is major in both, so for dorian it holds the raised
                // sixth that a natural minor scale lacks.
                const int root = home ? tonic : tonic + (dorian ? 5 : 10);
                addChord (harmony, bar * 4.0, 1.9, root, dorian && home, ! home && r.nextBool(), 90);
                addChord (harmony, bar * 4.0 + 2.5, 1.4, root, dorian && home, false, 80);
                bass.notes.push_back ({bar * 4.0, 1.5, bassOf + root % 12, 100});
                bass.notes.push_back ({bar * 4.0 + 2.0, 1.5, bassOf + root % 12 + (home ? 0 : 7), 90});
            }
            a.tracks.push_back (bass);
        }
        // Done here because each tonal kind fills the harmony. Putting it in front keeps it the
        // first track, ahead of any bass or drums added above.
        a.tracks.insert (a.tracks.begin(), harmony);
        cases.push_back (std::move (c));
    }

    // Sounds with no key: drum loops, single unpitched hits, percussion sequences, noise effects.
    const char* atonalKinds[] = {"drum loop", "drum hit", "percussion", "noise"};
    // A count below four gives no atonal clips at all.
    for (int i = 0; i < count / 4; ++i)
    {
        ClipCase c;
        c.tonal = false;
        c.kind = atonalKinds[i % 4];
        auto& a = c.arrangement;
        a.bpm = std::round (85.0 + 60.0 * r.nextDouble());
        Track t;
        // Noise effects are ordinary programs, so their track must not be marked as drums, or the
        // note would be taken as a percussion key.
        t.drums = c.kind != "noise";
        if (c.kind == "drum loop")
        {
            const char* styles[] = {"rock", "house", "boom-bap", "trap", "funk", "reggaeton", "techno", "drum-and-bass"};
            const std::string style = styles[r.nextInt (8)];
            const int bars = 1 + r.nextInt (4);
            a.loopBeats = 4.0 * bars;
            for (int bar = 0; bar < bars; ++bar)
                addDrumBar (t, style, bar * 4.0, r, bar);
            c.detail = style;
        }
        else if (c.kind == "drum hit")
        {
            const int keys[] = {36, 38, 39, 42, 46, 49, 57, 51};
            const int key = keys[r.nextInt (8)];
            // A length of 0.3 to 2 s expressed in beats, so that both short and long windows
            // around the single hit occur.
            a.loopBeats = (0.3 + 1.7 * r.nextDouble()) * a.bpm / 60.0;
            addHit (t, 0.0, key, 110);
            c.detail = "key " + std::to_string (key);
        }
        else if (c.kind == "percussion")
        {
            const int keys[] = {60, 61, 62, 63, 64, 56, 75, 70, 54, 39, 41, 45, 48};
            a.loopBeats = 4.0 * (1 + r.nextInt (3));
            // Steps through the eighths and fills about two in three with a random key, so the
            // pitched ring of congas or toms appears in an order that follows no scale.
            for (double b = 0.0; b < a.loopBeats; b += 0.5)
                if (r.nextInt (3) != 0)
                    addHit (t, b, keys[r.nextInt (13)], 70 + r.nextInt (50));
        }
        else
        {
            // Patches that stay noise at any note (freepats' helicopter, say, is pitched).
            const int programs[] = {122, 120};
            t.program = programs[r.nextInt (2)];
            a.loopBeats = (2.0 + 6.0 * r.nextDouble()) * a.bpm / 60.0;
            t.notes.push_back ({0.0, a.loopBeats, 48 + r.nextInt (24), 110});
            c.detail = "program " + std::to_string (t.program);
        }
        a.tracks.push_back (t);
        cases.push_back (std::move (c));
    }
    return cases;
}
} // namespace

// Scored as the key evaluation scores: 1 right, 0.5 a fifth, 0.3 relative, 0.2 parallel.
std::pair<double, std::string> scoreKeyAnswer (const SvAnalysis::KeyInfo& key, int root, bool minor); // KeyEvaluation.cpp

namespace
{
// Used for both halves of the set with opposite meanings: for a tonal clip a declined key is a
// miss, for an atonal one it is the right answer and scores 1. The caller decides the score; this
// only adds it up.
struct KeyTally
{
    double score = 0.0;
    int count = 0, declined = 0;
    std::map<std::string, int> kinds;
    void add (double s, bool conclusive, const std::string& kind)
    {
        score += s;
        ++count;
        declined += conclusive ? 0 : 1;
        ++kinds[kind];
    }
    // Scaled to 0 to 100. An empty tally reads as a full score here but as a declined share of 0
    // below, so a gate on the atonal share fails when there are no atonal clips.
    double mirex() const { return count > 0 ? 100.0 * score / count : 100.0; }
    double declinedShare() const { return count > 0 ? 100.0 * declined / count : 0.0; }
    void print (const std::string& name) const
    {
        std::printf ("  %-26s n=%3d  score %5.1f  declined %5.1f%%  ", name.c_str(), count, mirex(), declinedShare());
        for (const auto& [kind, n] : kinds)
            std::printf ("[%s %d] ", kind.c_str(), n);
        std::printf ("\n");
    }
};

// The counterpart of evaluateLoops for keys, with the same return codes. One analyser is reused
// for all clips, and its key is read right after each analysis, before the next clip replaces it.
int evaluateClips (const Settings& s)
{
    const auto cases = makeClips (s.seed, s.count > 0 ? s.count : 168);
    const double rate = 44100.0;
    const auto audio = renderCases (cases, s.source, rate);

    SvAnalysis::PitchAnalyser analyser (false, {});
    auto reporter = makeTraceReporter();
    if (s.trace)
        analyser.setLogging (&reporter, true);
    std::map<std::string, KeyTally> tonalKinds, atonalKinds;
    KeyTally tonal, atonal;
    std::vector<std::string> failures;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        if (audio[i].getNumSamples() == 0)
        {
            std::fprintf (stderr, "rendering a %s clip failed\n", c.kind.c_str());
            return 2;
        }
        SvAnalysis::DeepTaggerFileInfo info;
        // Only a pointer is handed over, so the rendered audio has to stay in place until the
        // analysis has returned.
        info.buffer = &audio[i];
        info.sampleRate = rate;
        // The same path for each clip, so no key or kind can be read from a name and the answer
        // rests on the sound.
        info.path = "clip";
        if (s.verbose || s.trace)
        {
            std::string programs;
            for (const auto& track : c.arrangement.tracks)
                programs += track.drums ? " drums" : " " + std::to_string (track.program);
            std::fprintf (stderr, "clip %d: %s%s, %s %s, programs%s%s%s\n", (int) i, c.kind.c_str(),
                          c.detail.empty() ? "" : (", " + c.detail).c_str(),
                          c.tonal ? text (SvAnalysis::KeyInfo::noteNames[c.tonic]).c_str() : "atonal",
                          c.tonal ? (c.minor ? "minor" : "major") : "", programs.c_str(),
                          c.chords.empty() ? "" : ", chords ", c.chords.c_str());
        }
        // A failed analysis ends the run, whereas the tempo evaluation counts it as a miss and
        // goes on.
        if (analyser.analyseFile (info, false).failed())
            return 2;
        const auto& key = analyser.getKeyInfo();
        const std::string name = c.kind + (c.detail.empty() ? "" : ", " + c.detail);
        if (! s.dumpFolder.empty())
        {
            juce::WavAudioFormat wav;
            const auto file = juce::File (s.dumpFolder).getChildFile (juce::String ((int) i).paddedLeft ('0', 3) + " " + name + ".wav");
            // JUCE opens an output stream at the end of an existing file, so a dump left from an
            // earlier run would otherwise stay in front of the new one.
            file.deleteFile();
            // The writer takes over the released stream and completes the WAV header when it is
            // destroyed at the end of this block. If the file cannot be created the writer is null
            // and the dump is skipped without stopping the evaluation.
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 16, {}, 0));
            if (writer != nullptr)
                writer->writeFromAudioSampleBuffer (audio[i], 0, audio[i].getNumSamples());
        }
        if (c.tonal)
        {
            const auto [score, kind] = scoreKeyAnswer (key, c.tonic, c.minor);
            tonal.add (score, key.isConclusive, kind);
            // A clip with a detail is counted again below under its longer name, so these rows
            // overlap. The total is kept in a tally of its own and must not be summed from them.
            tonalKinds[c.kind].add (score, key.isConclusive, kind);
            if (! c.detail.empty())
                tonalKinds[name].add (score, key.isConclusive, kind);
            // Answers with part credit, such as a fifth at 0.5, are listed as failures too.
            if (score < 1.0)
                failures.push_back (name + ", " + text (SvAnalysis::KeyInfo::noteNames[c.tonic]) +
                                    (c.minor ? " minor" : " major") + " -> " +
                                    (key.isConclusive ? text (key.getName()) : std::string ("declined")) + " (" + kind + ")" +
                                    (s.verbose && ! c.chords.empty() ? ", chords " + c.chords : std::string()));
        }
        else
        {
            // The score is all or nothing, since any key named for a sound without one is wrong.
            atonal.add (key.isConclusive ? 0.0 : 1.0, key.isConclusive, key.isConclusive ? "keyed" : "declined");
            atonalKinds[c.kind].add (key.isConclusive ? 0.0 : 1.0, key.isConclusive, key.isConclusive ? "keyed" : "declined");
            if (key.isConclusive)
                failures.push_back ("atonal " + name + " -> " + text (key.getName()));
        }
    }

    std::printf ("Key accuracy on written clips, source %s, seed %lld, %d tonal and %d atonal\n",
                 getSourceName (s.source), (long long) s.seed, tonal.count, atonal.count);
    for (const auto& [name, tally] : tonalKinds)
        tally.print (name);
    tonal.print ("all tonal");
    for (const auto& [name, tally] : atonalKinds)
        tally.print ("atonal " + name);
    atonal.print ("all atonal");
    printFailures (failures);

    bool passed = true;
    if (s.gate)
    {
        // Floors on the report set (timidity, seed 2047): the measured figures less a margin
        // (90.1, 99.4 and 100: one stab of a brass section, short and soft at its attack, is
        // declined; a drum hit keyed is the worse miss).
        passed &= gateLine ("tonal MIREX score", tonal.mirex(), 89.5, 90.0);
        // Counts the clips that were given a key, right or wrong; whether it is right shows only
        // in the score above.
        passed &= gateLine ("tonal clips keyed (%)", 100.0 - tonal.declinedShare(), 98.5, 97.0);
        passed &= gateLine ("atonal clips declined (%)", atonal.declinedShare(), 97.0, 95.0);
    }
    return passed ? 0 : 1;
}
} // namespace

// Reads argv[2] as the kind of evaluation and the rest as options. The result serves as an exit
// code: 0 for done or passed, 1 for a figure below its floor, 2 for bad usage, a missing source or
// a clip that could not be processed.
int runWideEvaluation (int argc, char** argv)
{
    Settings s;
    if (argc < 3 || (std::strcmp (argv[2], "tempo") != 0 && std::strcmp (argv[2], "key") != 0))
    {
        std::fprintf (stderr, "usage: sv-analyse-eval wide tempo|key [--source built-in|timidity] [--seed N] "
                              "[--count N] [--cache DIR] [--gate] [--verbose] [--trace] [--dump DIR]\n");
        return 2;
    }
    // An option that takes a value matches only when another argument follows. Otherwise it falls
    // through the chain and is ignored, as unknown arguments are, so a misspelt option leaves its
    // default in force without a message.
    for (int i = 3; i < argc; ++i)
    {
        const std::string argument (argv[i]);
        if (argument == "--source" && i + 1 < argc)
        {
            // The increment consumes the value, so the message below prints the rejected source
            // and not the option.
            if (! parseSource (argv[++i], s.source))
            {
                std::fprintf (stderr, "unknown source %s\n", argv[i]);
                return 2;
            }
        }
        else if (argument == "--seed" && i + 1 < argc)
            s.seed = std::atoll (argv[++i]);
        else if (argument == "--count" && i + 1 < argc)
            s.count = juce::jmax (1, std::atoi (argv[++i]));
        else if (argument == "--cache" && i + 1 < argc)
            setRenderCache (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]));
        else if (argument == "--gate")
            s.gate = true;
        else if (argument == "--dump" && i + 1 < argc)
            s.dumpFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]).getFullPathName().toStdString();
        else if (argument == "--verbose")
            s.verbose = true;
        else if (argument == "--trace")
            s.trace = true;
    }
    // Checked after the options because timidity is the default and --source may have replaced it.
    // It stops instead of switching to the built-in source, since the floors were measured on
    // timidity and the two render different sounds.
    if (s.source == Source::timidity && ! isTimidityAvailable())
    {
        std::fprintf (stderr, "timidity and freepats are not installed (scripts/install-deps installs them)\n");
        return 2;
    }
    return std::strcmp (argv[2], "tempo") == 0 ? evaluateLoops (s) : evaluateClips (s);
}
