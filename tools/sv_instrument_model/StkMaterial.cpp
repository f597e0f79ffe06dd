/*
 * Plays the physical and FM models of the Synthesis ToolKit note by note and adds the results to
 * the collection as labelled one-shots. For each instrument of the label table, add lays out a
 * list of takes (key, velocity, length), writes them into a plan text and wraps the rendering in a
 * unit for runUnits. The unit calls renderNote per take, which builds a new model through make,
 * then trims, levels and fades the note before writing it. The toolkit's settings and the C
 * library's random generator are shared by the whole process, so notes must be rendered one after
 * another.
 */
#include "StkMaterial.h"

#include "InstrumentModelInputs.h"
#include "RenderedMaterial.h"
#include "SoundShaping.h"

#include <stk/BandedWG.h>
#include <stk/BeeThree.h>
#include <stk/BlowBotl.h>
#include <stk/BlowHole.h>
#include <stk/Bowed.h>
#include <stk/Brass.h>
#include <stk/Clarinet.h>
#include <stk/Drummer.h>
#include <stk/FMVoices.h>
#include <stk/Flute.h>
#include <stk/Mandolin.h>
#include <stk/ModalBar.h>
#include <stk/Moog.h>
#include <stk/PercFlut.h>
#include <stk/Plucked.h>
#include <stk/Recorder.h>
#include <stk/Rhodey.h>
#include <stk/Saxofony.h>
#include <stk/Shakers.h>
#include <stk/Sitar.h>
#include <stk/StifKarp.h>
#include <stk/TubeBell.h>
#include <stk/Wurley.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>

namespace StkMaterial
{
namespace
{
const juce::File rawwaves ("/usr/share/stk/rawwaves");
constexpr double renderRate = 44100.0;
constexpr int keysPerInstrument = 8;

double noteToHz (double note)
{
    // Equal temperament from A4: note 69 is 440 Hz, note 81 is 880 Hz.
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

/** A fresh instrument of the class with its preset; none for an unknown class. */
std::unique_ptr<stk::Instrmnt> make (const InstrumentLabelTable::StkInstrument& instrument, int turn)
{
    const auto& name = instrument.className;
    // The lowest pitch the model must be able to play, an octave under the instrument's range as
    // headroom. A lowest note of 40 gives note 28, about 41 Hz; the clamp keeps very low ranges at
    // note 0.
    const double lowest = noteToHz (juce::jmax (0, instrument.lowestNote - 12));
    if (name == "Bowed")
        return std::make_unique<stk::Bowed> (lowest);
    if (name == "Brass")
        return std::make_unique<stk::Brass> (lowest);
    if (name == "Clarinet")
        return std::make_unique<stk::Clarinet> (lowest);
    if (name == "BlowHole")
        return std::make_unique<stk::BlowHole> (lowest);
    if (name == "Saxofony")
        return std::make_unique<stk::Saxofony> (lowest);
    if (name == "Flute")
        return std::make_unique<stk::Flute> (lowest);
    if (name == "BlowBotl")
        return std::make_unique<stk::BlowBotl>();
    if (name == "Recorder")
        return std::make_unique<stk::Recorder>();
    if (name == "PercFlut")
        return std::make_unique<stk::PercFlut>();
    if (name == "Plucked")
        return std::make_unique<stk::Plucked> (lowest);
    if (name == "StifKarp")
        return std::make_unique<stk::StifKarp> (lowest);
    if (name == "Sitar")
        return std::make_unique<stk::Sitar> (lowest);
    if (name == "Mandolin")
        return std::make_unique<stk::Mandolin> (lowest);
    if (name == "Rhodey")
        return std::make_unique<stk::Rhodey>();
    if (name == "Wurley")
        return std::make_unique<stk::Wurley>();
    if (name == "BeeThree")
        return std::make_unique<stk::BeeThree>();
    if (name == "TubeBell")
        return std::make_unique<stk::TubeBell>();
    if (name == "Moog")
        return std::make_unique<stk::Moog>();
    if (name == "Drummer")
        return std::make_unique<stk::Drummer>();
    // A negative preset means that none was named, and the first one is used.
    if (name == "Shakers")
        return std::make_unique<stk::Shakers> (juce::jmax (0, instrument.preset));
    if (name == "ModalBar")
    {
        auto bar = std::make_unique<stk::ModalBar>();
        bar->setPreset (juce::jmax (0, instrument.preset));
        // The two controls step with periods of 5 and 4, so 20 successive turns give 20 different
        // strikes. Hardness runs from 40 to 108 and position from 30 to 99, within the controller
        // range of 0 to 127.
        bar->controlChange (2, 40.0 + 17.0 * (turn % 5)); // stick hardness
        bar->controlChange (4, 30.0 + 23.0 * (turn % 4)); // stick position
        return bar;
    }
    if (name == "BandedWG")
    {
        auto bar = std::make_unique<stk::BandedWG>();
        bar->setPreset (juce::jmax (0, instrument.preset));
        bar->controlChange (64, turn % 2 == 0 ? 127.0 : 0.0); // struck or bowed by turns
        return bar;
    }
    if (name == "FMVoices")
    {
        auto voice = std::make_unique<stk::FMVoices>();
        // A stride of 37 spreads neighbouring turns over the controller range: turns 0 to 4 give
        // 0, 37, 74, 111 and 20. As 37 is odd, no value repeats within 128 turns.
        voice->controlChange (2, (double) (turn * 37 % 128)); // the vowel
        return voice;
    }
    return {};
}

bool isDrum (const InstrumentLabelTable::StkInstrument& instrument)
{
    return instrument.className == "Drummer" || instrument.className == "Shakers";
}

/** "stk Bowed", "stk ModalBar:1", "stk Drummer:36": the class, and its preset or drum note. */
juce::String sourceOf (const InstrumentLabelTable::StkInstrument& instrument)
{
    // The drum note stands in for the preset here, so each Drummer entry with its own lowest note
    // gets its own source name and cache folder.
    if (instrument.className == "Drummer")
        return "stk Drummer:" + juce::String (instrument.lowestNote);
    return "stk " + instrument.className +
           (instrument.preset >= 0 ? ":" + juce::String (instrument.preset) : juce::String());
}
} // namespace

juce::AudioBuffer<float> renderNote (const InstrumentLabelTable::StkInstrument& instrument, int key, double velocity,
                                     double seconds, double release, unsigned int seed)
{
    // These settings are global to the toolkit and must come before make, because the models use
    // the rate and load their sample tables while they are constructed.
    stk::Stk::setSampleRate (renderRate);
    stk::Stk::setRawwavePath (rawwaves.getFullPathName().toStdString() + "/");
    stk::Stk::showWarnings (false);
    try
    {
        // The seed also picks the model's variation, as a turn from 0 to 96, so the same seed
        // repeats the strike as well as the noise.
        auto model = make (instrument, (int) (seed % 97));
        if (model == nullptr)
            return {};
        // The models' noise comes from rand(); seeded here, after every noise source was made.
        std::srand (seed);
        // A shaker reads its type from the note-on frequency, so the preset is passed as if it
        // were a note number; the key would switch it to another type.
        const double frequency =
            instrument.className == "Shakers" ? noteToHz (juce::jmax (0, instrument.preset)) : noteToHz (key);
        if (instrument.className == "Shakers")
        {
            // Decay runs from 40 to 109 and the object count from 20 to 119. Dividing by 7 makes
            // the count change more slowly than the decay, so they don't move in step: seed 75
            // gives 45 and 30.
            model->controlChange (4, 40.0 + (double) (seed % 70));       // system decay
            model->controlChange (11, 20.0 + (double) (seed / 7 % 100)); // number of objects
        }
        model->noteOn (instrument.className == "Drummer" ? noteToHz (key) : frequency, velocity);
        // Lengths in samples: 0.35 s held with 1.5 s of release is 15435 + 66150 = 81585 at most.
        const int held = (int) std::lround (seconds * renderRate);
        const int most = held + (int) std::lround (release * renderRate);
        std::vector<float> samples;
        samples.reserve ((size_t) most);
        double quietRun = 0.0, peak = 0.0;
        for (int i = 0; i < most; ++i)
        {
            if (i == held)
                model->noteOff (0.5);
            const double value = model->tick();
            // A model that has become unstable spoils the whole note; the empty buffer makes the
            // caller fail the unit.
            if (! std::isfinite (value))
                return {};
            samples.push_back ((float) value);
            peak = std::max (peak, std::abs (value));
            // Counts samples in a row that lie 80 dB under the loudest so far; a louder one starts
            // the count again. The floor of 1.0e-3 keeps the threshold above zero while nothing
            // has sounded yet.
            quietRun = std::abs (value) < 1.0e-4 * std::max (peak, 1.0e-3) ? quietRun + 1.0 : 0.0;
            // Only a released note may end early, after 0.1 s (4410 samples) of quiet, so a slow
            // attack isn't cut off.
            if (i > held && quietRun > 0.1 * renderRate)
                break;
        }
        juce::AudioBuffer<float> buffer (1, (int) samples.size());
        buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
        return buffer;
    }
    catch (stk::StkError& error)
    {
        // Turned into a standard exception, which the render function in add catches and reports
        // as a failed Result.
        throw std::runtime_error (error.getMessageCString());
    }
}

juce::Result add (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache)
{
    juce::StringArray files;
    for (const auto* package : {"libstk-dev", "stk"})
        if (auto r = listPackageFiles (package, files, collection.packageVersions); r.failed())
            return r;
    // One table is checked in place of all, before any unit is built, so that a missing package
    // fails the call once rather than every instrument.
    if (! rawwaves.getChildFile ("sinewave.raw").existsAsFile())
        return juce::Result::fail ("the sample tables of the stk package are missing (run scripts/install-deps)");
    collection.sources.push_back ({"stk", "libstk-dev", readCopyrightLicence ("libstk-dev")});
    // The renders follow this file's code, so its fingerprint is part of every unit's plan.
    const juce::File self (SV_INSTRUMENT_MODEL_DIR "/StkMaterial.cpp");
    const auto code = fingerprintOf ({self}, self.getParentDirectory());

    std::vector<RenderedMaterial::Unit> units;
    for (const auto& instrument : table.getStkInstruments())
    {
        // Pitched models: keys spread over the range, each soft, medium and hard, short,
        // middling and long notes by turns; drum samples: each key at five velocities; shakers:
        // fifteen shakes of their own seeds.
        struct Take
        {
            int key;
            double velocity, seconds;
        };
        std::vector<Take> takes;
        // Velocity climbs from 0.4 to 0.96 while the length cycles through 0.05, 0.08, 0.11 and
        // 0.14 s.
        if (instrument.className == "Shakers")
            for (int n = 0; n < 15; ++n)
                takes.push_back ({instrument.lowestNote, 0.4 + 0.04 * n, 0.05 + 0.03 * (n % 4)});
        else if (instrument.className == "Drummer")
            for (int key = instrument.lowestNote; key <= instrument.highestNote; ++key)
                for (const double velocity : {0.3, 0.5, 0.7, 0.85, 1.0})
                    takes.push_back ({key, velocity, 0.2});
        else
        {
            // A set, because a narrow range rounds several steps to one key: 60 to 63 leaves four
            // keys, while 40 to 75 gives eight, five semitones apart. Both ends are included.
            std::set<int> keys;
            for (int k = 0; k < keysPerInstrument; ++k)
                keys.insert (instrument.lowestNote +
                             (int) std::lround ((instrument.highestNote - instrument.lowestNote) * k /
                                                (double) (keysPerInstrument - 1)));
            const double lengths[] = {0.35, 0.9, 2.2};
            int turn = 0;
            for (const int key : keys)
            {
                for (const double velocity : {0.45, 0.7, 0.95})
                    takes.push_back ({key, velocity, lengths[turn++ % 3]});
                // The extra step shifts the lengths for the next key. The first key takes 0.35,
                // 0.9, 2.2 and the second 0.9, 2.2, 0.35; without it soft notes would always be
                // short and hard ones long.
                ++turn;
            }
        }
        // Everything that shapes the sound or its label goes into this text, because a cached
        // folder is reused only while its plan is the same. A new input to the render belongs here
        // too.
        juce::String plan = "stk " + code + " " + sourceOf (instrument) + " " + instrument.label + "\n";
        for (const auto& take : takes)
            plan << take.key << "/" << take.velocity << "+" << take.seconds << " ";
        const auto source = sourceOf (instrument);
        const auto label = instrument.label;
        // The render function holds copies of the loop's values, since it runs only after this
        // loop has ended. Spaces and colons become underscores in the folder name: "stk
        // ModalBar:1" is kept in "stk_ModalBar_1".
        units.push_back (
            {source,
             cache.getChildFile ("stk").getChildFile (
                 juce::File::createLegalFileName (source.replaceCharacters (" :", "__"))),
             plan,
             [instrument, takes, label, source] (const juce::File& folder, juce::StringPairArray& made)
             {
                 for (size_t n = 0; n < takes.size(); ++n)
                 {
                     const auto& take = takes[n];
                     // Depends only on the source name and the take's index, so a later run makes
                     // the same note. The mask keeps the hash at 23 non-negative bits, so the
                     // product with 131 fits in 32 bits; sources with neighbouring hashes start
                     // 131 seeds apart.
                     const auto seed =
                         (unsigned int) (juce::String (source).hashCode() & 0x7fffff) * 131u + (unsigned int) n;
                     juce::AudioBuffer<float> note;
                     try
                     {
                         note = renderNote (instrument, take.key, take.velocity, take.seconds,
                                            isDrum (instrument) ? 2.0 : 1.5, seed);
                     }
                     catch (const std::exception& e)
                     {
                         return juce::Result::fail (juce::String ("the toolkit failed: ") + e.what());
                     }
                     // An empty note fails the whole unit, unlike a silent one, which is only left
                     // out below.
                     if (note.getNumSamples() == 0)
                         return juce::Result::fail ("no note was made");
                     if (note.getMagnitude (0, note.getNumSamples()) < 1.0e-4f)
                         continue; // a model that did not speak at this key
                     // The threshold is relative to the note's own peak, 60 dB under it, so quiet
                     // models aren't trimmed harder than loud ones.
                     note = SoundShaping::trimSilence (note, note.getMagnitude (0, note.getNumSamples()) * 0.001f);
                     // Peaks follow the velocity, so soft takes stay softer: 0.45 gives 0.57 and
                     // 1.0 gives 0.9.
                     SoundShaping::normalise (note, (float) (0.3 + 0.6 * take.velocity));
                     // Only the end is faded, over at most 220 samples (5 ms), so the attack stays
                     // whole. It comes after the trim, which would otherwise cut the fade's end
                     // off.
                     SoundShaping::fade (note, 0, juce::jmin (note.getNumSamples() / 4, 220));
                     // The index keeps names apart where takes share a key, as all fifteen shakes
                     // do.
                     const auto name = juce::String (take.key) + "-" + juce::String ((int) n) + ".wav";
                     if (auto r = RenderedMaterial::writeWav (folder.getChildFile (name), note, renderRate); r.failed())
                         return r;
                     made.set (name, label);
                 }
                 return juce::Result::ok();
             },
             (double) takes.size()});
    }
    // Remembers where this call's shots begin, so the regrouping below leaves material added
    // earlier alone.
    const auto first = collection.shots.size();
    // One thread: the models share the C library's random generator.
    RenderedMaterial::runUnits (units, collection, table, 1);
    // Each class is a group of its own, whatever its presets.
    for (auto i = first; i < collection.shots.size(); ++i)
        collection.shots[i].group = table.groupFor (collection.shots[i].kit.upToFirstOccurrenceOf (":", false, false));
    // Units that failed don't fail the call; runUnits has reported them.
    return juce::Result::ok();
}
} // namespace StkMaterial
