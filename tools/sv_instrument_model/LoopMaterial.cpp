/*
 * Writes two-bar loops as notes or drum hits, has them played, and adds the labelled audio to the
 * collection. The work in add has two stages that must keep their order. First each bank's loops
 * are planned back to back on one timeline, rendered in one go and cut apart. Then the drum kits'
 * one-shots are sequenced and mixed here, some over bass lines that the first stage rendered. The
 * random choices are made while planning, from a generator seeded with the bank's or kit's name,
 * and written into the unit's plan text; the render jobs draw nothing.
 */
#include "LoopMaterial.h"

#include "InstrumentModelInputs.h"
#include "RenderedMaterial.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <map>
#include <set>

namespace LoopMaterial
{
namespace
{
using SoundShaping::Random;
// The rate the kit loops are mixed and written at; readSample brings each one-shot to it first.
constexpr double renderRate = 44100.0;
// Two bars make 32 steps of a sixteenth note. The patterns in drumPattern count to 16 with
// literals, so a change of stepsPerBar has to be carried over there.
constexpr int bars = 2, stepsPerBar = 16;
constexpr double gapSeconds = 2.5; // between loops of one render: the last notes' release dies away

void hit (std::vector<Hit>& hits, int step, const char* role, float velocity)
{
    hits.push_back ({step, role, velocity});
}

/** The tempo a style is played at. */
double tempoFor (Random& random, int style)
{
    // The numbers are the cases of drumPattern and must stay in step with them. Rock, breakbeat,
    // funk and latin share the wide default range.
    switch (style)
    {
    case 1:
        return random.range (118.0, 130.0); // house
    case 2:
        return random.range (78.0, 100.0); // hip-hop
    case 4:
        return random.range (65.0, 80.0); // trap, in half time
    default:
        return random.range (88.0, 150.0);
    }
}

// Only a scope for the enum: tonalPart has a local variable called chords, which stays distinct
// from Tonal::chords.
struct Tonal
{
    enum Kind
    {
        bass,
        chords,
        arpeggio
    };
};

/** A progression of two or four chords over the two bars: their roots (semitones above the key)
    and whether each is minor. */
std::vector<std::pair<int, bool>> progression (Random& random)
{
    // Each row has two or four chords because tonalPart divides the 32 steps by the row's size. A
    // row of three would get 10 steps per chord and leave the last two steps empty.
    static const std::vector<std::vector<std::pair<int, bool>>> progressions{
        {{0, false}, {7, false}, {9, true}, {5, false}},
        {{9, true}, {5, false}, {0, false}, {7, false}},
        {{0, true}, {8, false}, {3, false}, {10, false}},
        {{0, false}, {5, false}},
        {{0, true}, {7, true}},
        {{2, true}, {7, false}, {0, false}, {0, false}},
        {{0, true}, {5, true}, {10, false}, {3, false}},
        {{0, false}, {10, false}, {5, false}, {0, false}}};
    return progressions[(size_t) random.integer ((int) progressions.size())];
}

/** The notes of a bass line, chords or an arpeggio over the two bars at the tempo, starting at
    `at` seconds, on the channel with the program. */
std::vector<RenderedMaterial::Note> tonalPart (Random& random, Tonal::Kind kind, double bpm, double at, int channel,
                                               int program)
{
    // A sixteenth is a quarter of a beat: at 120 bpm 60 / 120 / 4 = 0.125 s.
    const double step = 60.0 / bpm / 4.0;
    // The generator is shared by all loops of a bank, so one draw more or less here changes the
    // loops planned after this one too.
    const int key = random.integer (12);
    const auto chords = progression (random);
    // Four chords get 8 steps each, two get 16.
    const int stepsPerChord = bars * stepsPerBar / (int) chords.size();
    std::vector<RenderedMaterial::Note> notes;
    // Takes positions and lengths in steps and turns them into seconds on the render's timeline.
    // Velocity stops at 1, not 0, because MIDI reads a note-on of velocity 0 as a note-off.
    auto add = [&] (int note, int velocity, int fromStep, double steps)
    {
        RenderedMaterial::Note n;
        n.key = juce::jlimit (0, 127, note);
        n.velocity = juce::jlimit (1, 127, velocity);
        n.start = at + fromStep * step;
        n.length = steps * step;
        n.channel = channel;
        n.program = program;
        notes.push_back (n);
    };
    // Drawn once, so that the rhythm holds through the whole loop. Its meaning depends on the
    // kind: for a bass 2 means quarter notes and 0 the denser eighths, for chords 0 means one held
    // chord, for an arpeggio 0 means sixteenths and 1 a falling order.
    const int rhythm = random.integer (3);
    for (size_t c = 0; c < chords.size(); ++c)
    {
        const int first = (int) c * stepsPerChord;
        const auto [root, minor] = chords[c];
        if (kind == Tonal::bass)
        {
            // The remainder folds key and root into one octave, 28 to 39, or 40 to 51 when raised.
            // Key 9 with root 7 gives 16 % 12 = 4, so the note is 32. The octave is drawn per
            // chord, not per note.
            const int low = 28 + (key + root) % 12 + (random.chance (0.3) ? 12 : 0);
            for (int s = 0; s < stepsPerChord; s += rhythm == 2 ? 4 : 2)
                if (s == 0 || random.chance (rhythm == 0 ? 0.8 : 0.55))
                    add (low + (random.chance (0.2)    ? 12
                                : random.chance (0.15) ? 7
                                                       : 0),
                         (int) random.range (80.0, 120.0), first + s, (rhythm == 2 ? 3.6 : 1.7));
        }
        else
        {
            // The base lies in 48 to 59, and both branches below add 12, so the roots sound at 60
            // to 71, clear of the bass line's range.
            const int base = 48 + (key + root) % 12;
            const int third = minor ? 3 : 4;
            std::vector<int> tones{base, base + third, base + 7};
            // The added seventh follows the chord: 10 semitones above the root of a minor chord,
            // 11 above that of a major one.
            if (random.chance (0.3))
                tones.push_back (base + (minor ? 10 : 11));
            if (kind == Tonal::chords)
            {
                const bool restrike = rhythm != 0;
                // A held chord steps by its whole length, so the loop body runs once; a restruck
                // one sounds every quarter note. The lengths stop 0.2 steps short so that the next
                // chord does not overlap.
                for (int s = 0; s < stepsPerChord; s += restrike ? 4 : stepsPerChord)
                    for (const int tone : tones)
                        add (tone + 12, (int) random.range (70.0, 105.0), first + s,
                             (restrike ? 3.8 : stepsPerChord - 0.2));
            }
            else
            {
                const int every = rhythm == 0 ? 1 : 2;
                int index = 0;
                for (int s = 0; s < stepsPerChord; s += every, ++index)
                {
                    // Each pass through the tones switches between the lower and the upper octave.
                    // With a major triad on 48 and the rising order, index 4 is octave 1 and
                    // position 1: tone 52, played as 52 + 12 + 12 = 76.
                    const int octave = (index / (int) tones.size()) % 2;
                    const int position = index % (int) tones.size();
                    // Rhythm 1 reads the tones from the last to the first, so it falls within each
                    // pass while the octave still goes up on every second one.
                    const int tone = tones[(size_t) (rhythm == 1 ? (int) tones.size() - 1 - position : position)];
                    add (tone + 12 + 12 * octave, (int) random.range (75.0, 110.0), first + s, every * 0.9);
                }
            }
        }
    }
    return notes;
}

int gmKey (Random& random, const juce::String& role)
{
    // For kick, snare, hat, crash and ride one of two General MIDI percussion keys is drawn, so
    // loops differ in sound. drumNotes calls this once per role and loop.
    if (role == "kick")
        return random.chance (0.5) ? 36 : 35;
    if (role == "snare")
        return random.chance (0.7) ? 38 : 40;
    if (role == "clap")
        return 39;
    if (role == "hat")
        return random.chance (0.85) ? 42 : 44;
    if (role == "open hat")
        return 46;
    if (role == "crash")
        return random.chance (0.7) ? 49 : 57;
    if (role == "ride")
        return random.chance (0.7) ? 51 : 59;
    if (role == "tom")
        return 41 + 2 * random.integer (5);
    // Reached by "percussion" and by any role text not matched above, so a misspelt role still
    // sounds, but as a random percussion instrument.
    static const int percussion[] = {54, 56, 60, 61, 62, 63, 64, 69, 70, 75, 76};
    return percussion[random.integer ((int) std::size (percussion))];
}

std::vector<RenderedMaterial::Note> drumNotes (Random& random, const std::vector<Hit>& hits, double bpm, double at)
{
    const double step = 60.0 / bpm / 4.0;
    std::map<juce::String, int> keys; // one key per role within a loop
    std::vector<RenderedMaterial::Note> notes;
    for (const auto& h : hits)
    {
        // Drawing the key only at a role's first hit keeps, say, the kick on one drum for the
        // whole loop instead of switching between 35 and 36.
        if (keys.count (h.role) == 0)
            keys[h.role] = gmKey (random, h.role);
        RenderedMaterial::Note n;
        n.key = keys[h.role];
        // Turns the 0 to 1 velocity into MIDI's range: 0.85 gives 107.95, rounded to 108.
        n.velocity = juce::jlimit (1, 127, (int) std::lround (127.0f * h.velocity));
        n.start = at + h.step * step;
        n.length = step * 0.9;
        // Channel 9 counted from zero is MIDI channel 10, which General MIDI reserves for drums;
        // there the key picks the instrument.
        n.channel = 9;
        n.program = 0;
        notes.push_back (n);
    }
    return notes;
}

/** One loop of a render: its file, label, group, tempo, and its part notes. */
struct LoopPlan
{
    juce::String name, label, group;
    // The start is in seconds on the bank's whole render, not within the loop; add cuts the render
    // there.
    double bpm = 120.0, start = 0.0;
    bool bassStem = false; // a bass line that the kits' mixed loops may take
};

double loopSeconds (double bpm)
{
    // Eight beats: 4 s at 120 bpm, 6 s at 80.
    return bars * 4 * 60.0 / bpm;
}

/** The bank's loops as notes back to back, with the plan of each. */
void planBankLoops (Random& random, const InstrumentLabelTable& table, const std::map<int, juce::String>& sources,
                    const juce::String& bankGroup, const juce::String& drumGroup,
                    std::vector<RenderedMaterial::Note>& notes, std::vector<LoopPlan>& loops)
{
    double at = 0.5;
    // Records the loop at the current time and then moves the time on, so all notes of a loop must
    // be made before this call. At 120 bpm a loop at 0.5 s puts the next one at 0.5 + 4 + 2.5 = 7
    // s.
    auto addLoop =
        [&] (const juce::String& name, const juce::String& label, const juce::String& group, double bpm, bool stem)
    {
        // Filled by position: the values must follow the order of LoopPlan's fields.
        loops.push_back ({name, label, group, bpm, at, stem});
        at += loopSeconds (bpm) + gapSeconds;
    };
    // Piano, Strings and Guitar are in both sets and get one loop of each kind; a family in one
    // set gets two loops of that kind, and one in neither set gets none.
    const std::set<juce::String> chordFamilies{"Piano", "Organ", "Strings", "Pad", "Brass", "Guitar"};
    const std::set<juce::String> arpeggioFamilies{"Piano", "Bell", "Synth", "Pluck", "Guitar", "Woodwind", "Strings"};
    std::vector<int> trainingBasses;
    for (const auto& [program, spec] : table.getPrograms())
    {
        const auto source = sources.find (program);
        if (source == sources.end())
            continue;
        // With a bank group, all tonal loops of the bank fall into one group; without it each
        // program is grouped by its own source, so one bank can have both training and evaluation
        // patches.
        const auto group = table.groupFor (bankGroup.isNotEmpty() ? bankGroup : source->second);
        const bool evaluation = table.isEvaluationGroup (group);
        const auto prefix = juce::String (program).paddedLeft ('0', 3);
        int count = 0;
        Tonal::Kind kind = Tonal::bass;
        if (spec.label == "Bass")
        {
            count = 3;
            // Remembered for the drum loops below. Those carry the drums' group, which says
            // nothing about the bass, so an evaluation bass must not get into this list.
            if (! evaluation)
                trainingBasses.push_back (program);
        }
        else if (chordFamilies.count (spec.label) != 0 || arpeggioFamilies.count (spec.label) != 0)
            count = 2;
        for (int n = 0; n < count; ++n)
        {
            // For a family in both sets, loop 0 plays chords and loop 1 an arpeggio. Bass keeps
            // the kind set above.
            if (spec.label != "Bass")
                kind = chordFamilies.count (spec.label) == 0      ? Tonal::arpeggio
                       : arpeggioFamilies.count (spec.label) == 0 ? Tonal::chords
                       : n % 2 == 0                               ? Tonal::chords
                                                                  : Tonal::arpeggio;
            const double bpm = random.range (80.0, 140.0);
            const auto part = tonalPart (random, kind, bpm, at, 0, program);
            notes.insert (notes.end(), part.begin(), part.end());
            const char* what = kind == Tonal::bass ? "bass" : kind == Tonal::chords ? "chords" : "arpeggio";
            // Program 33 gives "033-bass-0.wav". Names must be unique within the bank, because add
            // finds a rendered loop's plan by them.
            addLoop (prefix + "-" + what + "-" + juce::String (n) + ".wav", spec.label, group, bpm,
                     kind == Tonal::bass);
        }
    }
    // Drum loops, and drum loops with a bass line of a program outside the evaluation groups.
    for (int n = 0; n < 2 * drumStyles; ++n)
    {
        // There are 14 loops for 7 styles. As 7 is odd, each style meets one even and one odd n:
        // style 3 has a bass at n = 3 and none at n = 10. If all basses are in evaluation groups,
        // no loop gets one.
        const bool withBass = n % 2 == 1 && ! trainingBasses.empty();
        const int style = n % drumStyles;
        const double bpm = tempoFor (random, style);
        const auto hits = drumPattern (random, style);
        const auto drums = drumNotes (random, hits, bpm, at);
        notes.insert (notes.end(), drums.begin(), drums.end());
        if (withBass)
        {
            // The same tempo and start as the drums keep the two parts together; channel 1 keeps
            // the bass off the drum channel.
            const auto bass = tonalPart (random, Tonal::bass, bpm, at, 1,
                                         trainingBasses[(size_t) random.integer ((int) trainingBasses.size())]);
            notes.insert (notes.end(), bass.begin(), bass.end());
        }
        addLoop ((withBass ? "drums-bass-" : "drums-") + juce::String (n).paddedLeft ('0', 2) + ".wav",
                 withBass ? "Drums+Bass" : "Drums", drumGroup, bpm, false);
    }
}

/** The one-shots of a drum kit by role (hats by their names into closed and open, cymbals into
    crash and ride). */
std::map<juce::String, std::vector<const OneShot*>> kitRoles (const std::vector<const OneShot*>& shots)
{
    std::map<juce::String, std::vector<const OneShot*>> roles;
    for (const auto* shot : shots)
    {
        // The name only refines the label: a hi-hat that does not say "open" counts as closed, and
        // a cymbal that does not say "ride" as a crash.
        const auto name = shot->describe().toLowerCase();
        juce::String role;
        if (shot->label == "Kick")
            role = "kick";
        else if (shot->label == "Snare")
            role = "snare";
        else if (shot->label == "Clap")
            role = "clap";
        else if (shot->label == "Hi-Hat")
            role = name.contains ("open") ? "open hat" : "hat";
        else if (shot->label == "Cymbal")
            role = name.contains ("ride") ? "ride" : "crash";
        else if (shot->label == "Tom")
            role = "tom";
        else if (shot->label == "Percussion")
            role = "percussion";
        // Shots with another label get no role and take no part in the loops.
        if (role.isNotEmpty())
            roles[role].push_back (shot);
    }
    return roles;
}

/** The role a pattern asks for, or the one a kit without it plays instead (none: left out). */
juce::String standIn (const std::map<juce::String, std::vector<const OneShot*>>& roles, const juce::String& role)
{
    if (roles.count (role) != 0)
        return role;
    if (role == "clap")
        return "snare";
    if (role == "open hat" || role == "ride")
        return "hat";
    return {};
}

juce::Result readSample (juce::AudioFormatManager& formats, const juce::File& file, juce::AudioBuffer<float>& buffer)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // An empty file counts as unreadable, so a bad sample fails the render instead of leaving
    // silent hits.
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return juce::Result::fail ("cannot read " + file.getFileName());
    // At most the first four seconds are used, 192000 samples at 48 kHz. The limit is taken in 64
    // bits, before the cast to int.
    const int length =
        (int) juce::jmin<juce::int64> (reader->lengthInSamples, (juce::int64) (4.0 * reader->sampleRate));
    juce::AudioBuffer<float> read ((int) reader->numChannels, length);
    reader->read (&read, 0, length, 0, true, true);
    juce::AudioBuffer<float> mono (1, length);
    mono.clear();
    // Averages the channels: the weights add up to 1, so a file with two equal channels keeps its
    // level.
    for (int c = 0; c < read.getNumChannels(); ++c)
        mono.addFrom (0, 0, read, c, 0, length, 1.0f / (float) read.getNumChannels());
    // The ratio is output over input rate: 44100 / 48000 = 0.91875 shortens the sample count.
    // Rates within 1 Hz are taken as equal.
    buffer = std::abs (reader->sampleRate - renderRate) < 1.0
                 ? mono
                 : SoundShaping::resample (mono, renderRate / reader->sampleRate);
    return buffer.getNumSamples() > 0 ? juce::Result::ok()
                                      : juce::Result::fail ("cannot resample " + file.getFileName());
}

/** A kit's loop: its pattern, the sample each role plays, and the bass stem mixed under it. */
struct KitLoop
{
    juce::String name, label;
    double bpm = 120.0;
    std::vector<Hit> hits;
    // Role to file, one sample per role. Files are held rather than OneShot pointers, because the
    // job runs inside runUnits, when the collection's shots may already be moving in memory.
    std::map<juce::String, juce::File> samples;
    juce::File stem;
};

// Runs as a unit's job and draws nothing itself: each choice is already in the KitLoop, so the
// plan text written from it describes the audio. The first failure ends the whole kit.
juce::Result renderKitLoops (const juce::File& folder, const std::vector<KitLoop>& loops, juce::StringPairArray& made)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // Keeps each decoded sample for all loops of the kit, since many hits and several loops may
    // use the same file.
    std::map<juce::File, juce::AudioBuffer<float>> decoded;
    for (const auto& loop : loops)
    {
        const double step = 60.0 / loop.bpm / 4.0;
        // The 0.3 s tail matches the one add cuts the banks' loops with, so a bass stem and its
        // mix have the same length. At 120 bpm this is 4.3 s, 189630 samples.
        juce::AudioBuffer<float> mix (1, (int) std::lround ((loopSeconds (loop.bpm) + 0.3) * renderRate));
        mix.clear();
        for (const auto& h : loop.hits)
        {
            // Hits whose role standIn left empty have no sample and are passed over.
            const auto sample = loop.samples.find (h.role);
            if (sample == loop.samples.end())
                continue;
            // The subscript creates the entry before the file is read. An entry left empty by a
            // failure is not used, because the function returns at once.
            if (decoded.count (sample->second) == 0)
                if (auto r = readSample (formats, sample->second, decoded[sample->second]); r.failed())
                    return r;
            const auto& sound = decoded[sample->second];
            // Taken from the step number each time, so rounding does not add up along the loop:
            // step 6 at 120 bpm is 0.75 s, sample 33075.
            const int at = (int) std::lround (h.step * step * renderRate);
            // Cuts a sound at the end of the mix: a hit on step 31 at 120 bpm starts at 3.875 s
            // and has 0.425 s left.
            const int n = juce::jmin (sound.getNumSamples(), mix.getNumSamples() - at);
            if (n > 0)
                mix.addFrom (0, at, sound, 0, 0, n, h.velocity);
        }
        if (loop.stem != juce::File())
        {
            juce::AudioBuffer<float> stem;
            double rate = 0.0;
            if (auto r = RenderedMaterial::readAudio (loop.stem, stem, rate); r.failed())
                return r;
            // Both parts are levelled before they are added, so the balance of drums to bass does
            // not depend on how loud the kit's samples are.
            SoundShaping::normalise (mix, 0.8f);
            SoundShaping::normalise (stem, 0.6f);
            mix.addFrom (0, 0, stem, 0, 0, juce::jmin (stem.getNumSamples(), mix.getNumSamples()));
        }
        // Overlapping hits and the stem add up without a limit, so the level is set again after
        // the last addition. The 441 samples of the fade are 10 ms at this rate.
        SoundShaping::normalise (mix, 0.9f);
        SoundShaping::fade (mix, 0, 441);
        if (auto r = RenderedMaterial::writeWav (folder.getChildFile (loop.name), mix, renderRate); r.failed())
            return r;
        made.set (loop.name, loop.label);
    }
    return juce::Result::ok();
}

// Text for the plan: a snare on step 4 at 0.88 becomes "4snare0.88 ". Velocities that differ only
// beyond the second decimal look the same.
juce::String describeHits (const std::vector<Hit>& hits)
{
    juce::String text;
    for (const auto& h : hits)
        text << h.step << h.role << juce::String (h.velocity, 2) << " ";
    return text;
}
} // namespace

// Hits come grouped by instrument, not sorted by step, and several may share a step. Both users
// place each hit by its own step, so they do not need an order.
std::vector<Hit> drumPattern (Random& random, int style)
{
    std::vector<Hit> hits;
    auto v = [&random] (double low, double high) { return (float) random.range (low, high); };
    for (int bar = 0; bar < bars; ++bar)
    {
        // First step of the bar, 0 or 16; the numbers in the cases count from it.
        const int o = bar * stepsPerBar;
        // Only the last bar can have a fill; in the other one the short circuit skips the draw as
        // well.
        const bool fill = bar == bars - 1 && random.chance (0.35);
        switch (style)
        {
        case 0: // rock
            // Eighth notes on the hat; the crash can only replace the very first one of the loop.
            for (int s = 0; s < 16; s += 2)
                hit (hits, o + s, s == 0 && bar == 0 && random.chance (0.5) ? "crash" : "hat", v (0.5, 0.85));
            hit (hits, o, "kick", v (0.85, 1.0));
            hit (hits, o + 8, "kick", v (0.8, 1.0));
            if (random.chance (0.5))
                hit (hits, o + 10, "kick", v (0.7, 0.9));
            hit (hits, o + 4, "snare", v (0.85, 1.0));
            hit (hits, o + 12, "snare", v (0.85, 1.0));
            break;
        case 1: // house
            for (int s = 0; s < 16; s += 4)
                hit (hits, o + s, "kick", v (0.9, 1.0));
            for (int s = 2; s < 16; s += 4)
                hit (hits, o + s, "open hat", v (0.5, 0.8));
            // The odd sixteenths fill in quietly between the kicks and the open hats, which all
            // lie on even steps.
            for (int s = 0; s < 16; ++s)
                if (s % 2 == 1 && random.chance (0.6))
                    hit (hits, o + s, "hat", v (0.3, 0.55));
            hit (hits, o + 4, random.chance (0.6) ? "clap" : "snare", v (0.8, 1.0));
            hit (hits, o + 12, "clap", v (0.8, 1.0));
            break;
        case 2: // hip-hop
            for (int s = 0; s < 16; s += 2)
                hit (hits, o + s, "hat", v (0.4, 0.75));
            hit (hits, o, "kick", v (0.9, 1.0));
            hit (hits, o + 7, "kick", v (0.7, 0.9));
            if (random.chance (0.6))
                hit (hits, o + 10, "kick", v (0.8, 1.0));
            hit (hits, o + 4, "snare", v (0.85, 1.0));
            hit (hits, o + 12, "snare", v (0.85, 1.0));
            break;
        case 3: // breakbeat
            for (int s = 0; s < 16; s += 2)
                hit (hits, o + s, random.chance (0.3) ? "ride" : "hat", v (0.4, 0.8));
            hit (hits, o, "kick", v (0.9, 1.0));
            hit (hits, o + 10, "kick", v (0.8, 1.0));
            hit (hits, o + 4, "snare", v (0.85, 1.0));
            hit (hits, o + 7, "snare", v (0.3, 0.5));
            hit (hits, o + 12, "snare", v (0.85, 1.0));
            if (random.chance (0.5))
                hit (hits, o + 15, "snare", v (0.4, 0.6));
            break;
        case 4: // trap, half time
            for (int s = 0; s < 16; ++s)
                if (s % 2 == 0 || random.chance (0.35))
                    hit (hits, o + s, "hat", v (0.35, 0.7));
            hit (hits, o, "kick", v (0.9, 1.0));
            if (random.chance (0.7))
                hit (hits, o + 11, "kick", v (0.8, 1.0));
            // Half time: a single backbeat in the middle of the bar, where the other styles with a
            // fixed snare or clap have two, on steps 4 and 12.
            hit (hits, o + 8, random.chance (0.5) ? "clap" : "snare", v (0.85, 1.0));
            if (random.chance (0.3))
                hit (hits, o + 14, "open hat", v (0.5, 0.7));
            break;
        case 5: // funk
            for (int s = 0; s < 16; ++s)
                hit (hits, o + s, "hat", v (s % 2 == 0 ? 0.55 : 0.3, s % 2 == 0 ? 0.8 : 0.5));
            hit (hits, o, "kick", v (0.9, 1.0));
            hit (hits, o + 3, "kick", v (0.6, 0.8));
            hit (hits, o + 10, "kick", v (0.8, 1.0));
            hit (hits, o + 4, "snare", v (0.85, 1.0));
            hit (hits, o + 12, "snare", v (0.85, 1.0));
            // Soft extra strokes between the two main snares, each drawn on its own.
            for (const int ghost : {6, 9, 14})
                if (random.chance (0.5))
                    hit (hits, o + ghost, "snare", v (0.2, 0.4));
            break;
        default: // latin: percussion over a light kick and hats
            // Takes every style outside 0 to 5; with drumStyles at 7 the callers here reach it
            // with 6 alone. A step may get two percussion hits, one from each loop.
            for (int s = 0; s < 16; ++s)
                if (random.chance (0.55))
                    hit (hits, o + s, "percussion", v (0.4, 0.9));
            for (int s = 0; s < 16; s += 2)
                hit (hits, o + s, random.chance (0.5) ? "hat" : "percussion", v (0.3, 0.6));
            hit (hits, o, "kick", v (0.7, 0.9));
            hit (hits, o + 8, "kick", v (0.7, 0.9));
            hit (hits, o + 12, random.chance (0.5) ? "snare" : "percussion", v (0.6, 0.9));
            break;
        }
        // Added on top of the style's own hits, which are kept: tom or snare on the last four
        // sixteenths, steps 28 to 31 of the loop.
        if (fill)
            for (int s = 12; s < 16; ++s)
                hit (hits, o + s, random.chance (0.6) ? "tom" : "snare", v (0.6, 0.95));
    }
    return hits;
}

juce::Result add (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                  int threads)
{
    // The fingerprint of this source goes into the plan of each unit, so an edit to the generators
    // shows there even when the notes come out the same.
    const juce::File self (SV_INSTRUMENT_MODEL_DIR "/LoopMaterial.cpp");
    const auto code = fingerprintOf ({self}, self.getParentDirectory());
    collection.sources.push_back (
        {"loops", "sv-instrument-model", "written by the tool, played by the banks and kits"});

    // 1. The banks' loops, each bank one render.
    struct Bank
    {
        RenderedMaterial::TimidityBank timidity;
        // Program number to source name. planBankLoops plays only the programs listed here and,
        // without a bank group, takes each one's group from its name.
        std::map<int, juce::String> sources;
        juce::String drumGroup, group; // group: of every tonal loop; empty: each program's source's
    };
    std::vector<Bank> banks;
    {
        Bank freepats;
        if (auto r = RenderedMaterial::freepatsBank (freepats.timidity, freepats.sources); r.failed())
            return r;
        freepats.drumGroup = table.groupFor ("freepats drums");
        banks.push_back (freepats);
    }
    for (const auto& timidity : RenderedMaterial::soundFontTimidityBanks())
    {
        // Here the whole bank is one tonal group and its drums another. The source names filled in
        // below then serve only to mark each program as present.
        Bank bank{timidity, {}, table.groupFor (timidity.name + " drums"), timidity.name};
        for (const auto& [program, spec] : table.getPrograms())
            bank.sources[program] = timidity.name + " " + juce::String (program).paddedLeft ('0', 3);
        banks.push_back (bank);
    }
    std::vector<RenderedMaterial::Unit> units;
    std::vector<std::vector<LoopPlan>> plans;
    for (const auto& bank : banks)
    {
        // A generator of its own, seeded by name: adding or removing a bank leaves the other
        // banks' loops as they are.
        auto random = Random::fromText ("loops " + bank.timidity.name);
        std::vector<RenderedMaterial::Note> notes;
        std::vector<LoopPlan> loops;
        planBankLoops (random, table, bank.sources, bank.group, bank.drumGroup, notes, loops);
        // The plan spells out what is to be rendered: the bank's configuration, the loops with
        // their start times, and the notes.
        juce::String plan = "loops " + code + "\n" + bank.timidity.configuration;
        for (const auto& loop : loops)
            plan << loop.name << "=" << loop.label << "@" << juce::String (loop.start, 3) << " ";
        plan << "\n" << (int) notes.size() << " notes";
        for (const auto& note : notes)
            plan << " " << note.channel << ":" << note.program << ":" << note.key << "/" << note.velocity << "@"
                 << juce::String (note.start, 3);
        std::vector<RenderedMaterial::Segment> segments;
        // The 0.3 s tail takes part of the 2.5 s gap, so 2.2 s remain before the next loop starts
        // and none of its notes get into this segment.
        for (const auto& loop : loops)
            segments.push_back ({loop.name, loop.start, loopSeconds (loop.bpm) + 0.3, false});
        const auto timidity = bank.timidity;
        // The job runs later, in runUnits, when this pass's locals are gone, so it holds copies of
        // them.
        units.push_back (
            {"loops " + bank.timidity.name,
             cache.getChildFile ("loops").getChildFile (juce::File::createLegalFileName (bank.timidity.name)), plan,
             [notes, segments, loops, timidity] (const juce::File& folder, juce::StringPairArray& made)
             {
                 if (auto r = RenderedMaterial::renderWithTimidity (
                         folder, RenderedMaterial::makeMidiFile (notes, 0, 0), segments, timidity);
                     r.failed())
                     return r;
                 for (const auto& loop : loops)
                     made.set (loop.name, loop.label);
                 return juce::Result::ok();
             },
             (double) notes.size()});
        // Pushed in step with units: plans[b] must belong to units[b] for the lookup below.
        plans.push_back (loops);
    }
    const auto first = collection.shots.size();
    RenderedMaterial::runUnits (units, collection, table, threads);
    // Finds a plan by "source/name", for example "loops " plus the bank's name, then
    // "/033-bass-0.wav". The pointers go into plans, which must not change while they are used.
    std::map<juce::String, const LoopPlan*> byName;
    for (size_t b = 0; b < plans.size(); ++b)
        for (const auto& loop : plans[b])
            byName[units[b].source + "/" + loop.name] = &loop;
    // Bass lines the kits' mixed loops take: those of training groups, and those of evaluation groups.
    std::vector<std::pair<juce::File, double>> stems[2];
    for (auto i = first; i < collection.shots.size(); ++i)
    {
        auto& shot = collection.shots[i];
        const auto found = byName.find (shot.kit + "/" + shot.name);
        if (found == byName.end())
            continue;
        shot.group = found->second->group;
        // Must be set before the kits are gathered below, where this flag keeps rendered loops
        // from being taken for one-shots.
        shot.loop = true;
        // The tempo is kept with the file because a kit loop has to be sequenced at the tempo of
        // its bass line.
        if (found->second->bassStem)
            stems[table.isEvaluationGroup (shot.group) ? 1 : 0].push_back ({shot.file, found->second->bpm});
    }

    // 2. The drum kits' loops: their one-shots sequenced, some with a bass line.
    std::map<juce::String, std::vector<const OneShot*>> kits;
    std::map<juce::String, juce::String> kitGroups;
    for (const auto& shot : collection.shots)
        if (! shot.isSynthesised() && ! shot.loop && shot.file.existsAsFile() && ! shot.kit.startsWith ("freepats") &&
            ! shot.kit.startsWith ("stk ") && ! shot.kit.endsWith (" drums") &&
            table.getDrumLabels().contains (shot.label))
        {
            // Points into collection.shots, so it holds only until shots are added. The loop below
            // copies the files it needs before runUnits is called again.
            kits[shot.kit].push_back (&shot);
            kitGroups[shot.kit] = shot.group;
        }
    std::vector<RenderedMaterial::Unit> kitUnits;
    for (const auto& [kit, shots] : kits)
    {
        const auto roles = kitRoles (shots);
        // These three are what standIn falls back on, and roles.at further down counts on them
        // being there.
        if (roles.count ("kick") == 0 || roles.count ("snare") == 0 || roles.count ("hat") == 0)
            continue;
        const bool evaluation = table.isEvaluationGroup (kitGroups[kit]);
        const auto& kitStems = stems[evaluation ? 1 : 0];
        auto random = Random::fromText ("kit loops " + kit);
        // An evaluation kit gets 24 + 12 loops, a training kit 6 + 3. Without a stem on the kit's
        // own side no mixed loops are made, rather than borrowing one from the other side.
        const int drumLoops = evaluation ? 24 : 6, mixedLoops = kitStems.empty() ? 0 : evaluation ? 12 : 3;
        std::vector<KitLoop> loops;
        juce::String plan = "kit loops " + code + "\n";
        for (int n = 0; n < drumLoops + mixedLoops; ++n)
        {
            KitLoop loop;
            const bool mixed = n >= drumLoops;
            // The count runs on into the mixed loops: a training kit plays styles 0 to 5 on drums
            // alone and 6, 0 and 1 with a bass.
            const int style = n % drumStyles;
            if (mixed)
            {
                const auto& stem = kitStems[(size_t) random.integer ((int) kitStems.size())];
                loop.stem = stem.first;
                // The stem is finished audio and is not stretched, so the drums follow its tempo,
                // which may lie outside the style's usual range.
                loop.bpm = stem.second;
            }
            else
                loop.bpm = tempoFor (random, style);
            loop.hits = drumPattern (random, style);
            for (auto& h : loop.hits)
            {
                // Replaced in the hits themselves, so that the plan text and the render both see
                // the role the kit really plays.
                h.role = standIn (roles, h.role);
                // The sample is drawn at the role's first hit and kept for the loop, so one drum
                // does not change its sound from hit to hit.
                if (h.role.isNotEmpty() && loop.samples.count (h.role) == 0)
                {
                    const auto& choices = roles.at (h.role);
                    loop.samples[h.role] = choices[(size_t) random.integer ((int) choices.size())]->file;
                }
            }
            loop.name = (mixed ? "drums-bass-" : "drums-") + juce::String (n).paddedLeft ('0', 2) + ".wav";
            loop.label = mixed ? "Drums+Bass" : "Drums";
            plan << loop.name << " " << juce::String (loop.bpm, 3) << " " << describeHits (loop.hits);
            // The size stands next to the path so that a sample replaced by one of another length
            // changes the plan.
            for (const auto& [role, file] : loop.samples)
                plan << role << "=" << file.getFullPathName() << ":" << file.getSize() << " ";
            if (loop.stem != juce::File())
                plan << "stem " << loop.stem.getFullPathName() << ":" << loop.stem.getSize();
            plan << "\n";
            loops.push_back (loop);
        }
        kitUnits.push_back (
            {"loops " + kit,
             cache.getChildFile ("loops").getChildFile ("kits").getChildFile (juce::File::createLegalFileName (kit)),
             plan,
             [loops] (const juce::File& folder, juce::StringPairArray& made)
             { return renderKitLoops (folder, loops, made); },
             (double) loops.size()});
    }
    const auto kitFirst = collection.shots.size();
    RenderedMaterial::runUnits (kitUnits, collection, table, threads);
    for (auto i = kitFirst; i < collection.shots.size(); ++i)
    {
        auto& shot = collection.shots[i];
        // The shots carry their unit's source, "loops " plus the kit's name. Taking the prefix off
        // gives the key of kitGroups, so it must match the one used for the units above.
        shot.group = kitGroups[shot.kit.fromFirstOccurrenceOf ("loops ", false, false)];
        shot.loop = true;
    }
    return juce::Result::ok();
}
} // namespace LoopMaterial
