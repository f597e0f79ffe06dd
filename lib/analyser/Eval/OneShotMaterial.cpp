/*
 * Gathers one-shot sounds from installed sample packages, timidity renderings and synthesis, and
 * gives each a source, group, kind and family before cutting it to length. gatherOneShots calls
 * one adder per source; the adders append to a shared vector and pass over groups that
 * isInSeedHalf leaves to the other half. Sources that are not installed are noted in the missing
 * list, and the rest still run. Cutting and naming come last, over the full list. Random draws are
 * seeded from a hash of group or name mixed with the seed, so a sound's draws do not depend on
 * which other sounds are present.
 */
#include "OneShotMaterial.h"

#include "ShotRecipes.h"
#include "StyleLoopGenerator.h"
#include "TestSignalGenerator.h"
#include "WideMaterial.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <regex>

namespace SvAnalysisEval
{
namespace
{
const juce::File hydrogenKits ("/usr/share/hydrogen/data/drumkits");
const juce::File soundFonts ("/usr/share/sounds/sf2");
const juce::File sonicPiSamples ("/usr/share/sonic-pi/samples");
const juce::File freepatsConfig ("/etc/timidity/freepats.cfg");
constexpr double renderRate = 44100.0;
constexpr int recipeSounds = 10;

// Mixes the text byte by byte with an exclusive-or and a multiplication that wraps at 64 bits. The
// value picks a group's half and seeds its random draws, so a change here moves sounds between the
// halves and redraws them; std::hash would not do, as its values may differ between standard
// libraries.
juce::uint64 hashOf (const std::string& text)
{
    juce::uint64 hash = 1469598103934665603ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

/** The kind of a General MIDI drum key. */
std::string kindOfDrumKey (int key)
{
    switch (key)
    {
    case 35:
    case 36:
        return "kick";
    case 38:
    case 40:
        return "snare";
    case 39:
        return "clap";
    case 41:
    case 43:
    case 45:
    case 47:
    case 48:
    case 50:
        return "tom";
    case 42:
    case 44:
    case 46:
        return "hi-hat";
    case 49:
    case 51:
    case 52:
    case 53:
    case 55:
    case 57:
    case 59:
        return "cymbal";
    case 37:
    case 54:
    case 56:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
    case 69:
    case 70:
    case 75:
    case 76:
    case 77:
    case 80:
    case 81:
    case 82:
    case 26:
    case 31:
    case 33:
    case 34:
        return "percussion";
    default:
        return ""; // rolls, scrapes, whistles, cuicas, the bell tree: sequences or tones
    }
}

// Has to see the kind before an empty one is replaced by "unnamed hit". Called after that, it
// would count sounds of unknown kind as drum hits and let them into the drum figures.
ShotFamily familyOfDrumKind (const std::string& kind)
{
    return kind.empty() || kind == "roll" ? ShotFamily::other : ShotFamily::drum;
}

juce::AudioBuffer<float> readAudioFile (juce::AudioFormatManager& formats, const juce::File& file, double& rate)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // The limit is 11,520,000 samples per channel, four minutes at 48 kHz. An unreadable, empty or
    // longer file gives an empty buffer and leaves rate untouched; callers drop the sound when it
    // has no samples.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > 60 * 48000 * 4)
        return {};
    rate = reader->sampleRate;
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

juce::String stemOf (const juce::File& file)
{
    return file.getFileNameWithoutExtension();
}

// ---- the packages -------------------------------------------------------------------------------

void addHydrogenKits (std::vector<OneShotSound>& sounds, juce::int64 seed, juce::AudioFormatManager& formats)
{
    for (const auto& kit : hydrogenKits.findChildFiles (juce::File::findDirectories, false))
    {
        const auto kitName = kit.getFileName();
        const bool strums = kitName.containsIgnoreCase ("GuitarStrums");
        // Which instrument each sample file is a layer of, from the kit's description.
        std::map<juce::String, juce::String> instrumentOf;
        // Without a readable description the map stays empty and the kinds come from the file
        // names. Layers may sit directly under an instrument or inside its components, so both
        // places are searched.
        if (const auto xml = juce::parseXML (kit.getChildFile ("drumkit.xml")))
            for (auto* list : xml->getChildWithTagNameIterator ("instrumentList"))
                for (auto* instrument : list->getChildWithTagNameIterator ("instrument"))
                {
                    const auto name = instrument->getChildElementAllSubText ("name", {});
                    for (auto* layer : instrument->getChildWithTagNameIterator ("layer"))
                        instrumentOf[layer->getChildElementAllSubText ("filename", {})] = name;
                    for (auto* component : instrument->getChildWithTagNameIterator ("instrumentComponent"))
                        for (auto* layer : component->getChildWithTagNameIterator ("layer"))
                            instrumentOf[layer->getChildElementAllSubText ("filename", {})] = name;
                }
        auto files = kit.findChildFiles (juce::File::findFiles, false, "*.wav;*.flac;*.aiff;*.aif");
        // The order in which a directory is listed depends on the file system; sorting keeps a
        // kit's files in the same order across machines.
        files.sort();
        for (const auto& file : files)
        {
            if (stemOf (file).containsIgnoreCase ("emptySample"))
                continue;
            OneShotSound s;
            s.source = "hydrogen";
            if (strums)
            {
                // One group per chord and direction, so that both halves have strums.
                s.group = "hydrogen strum " + stemOf (file).trimCharactersAtEnd ("0123456789_").toStdString();
                s.kind = "strummed chord";
                s.family = ShotFamily::tonal;
            }
            else
            {
                s.group = "hydrogen " + kitName.toStdString();
                const auto mapped = instrumentOf.find (file.getFileName());
                // The instrument's name goes first because file names can be bare numbers; the
                // stem is used when the file is not mapped or its instrument has a blank name.
                s.kind = classifyDrumName (mapped != instrumentOf.end() && mapped->second.trim().isNotEmpty()
                                               ? mapped->second
                                               : stemOf (file));
                // A mapped name may say nothing about the drum, such as "Instrument 1", in which
                // case the file name gets a second chance.
                if (s.kind.empty() && mapped != instrumentOf.end())
                    s.kind = classifyDrumName (stemOf (file));
                s.family = familyOfDrumKind (s.kind);
                if (s.kind.empty())
                    s.kind = "unnamed hit";
            }
            // Decided on the group name before the file is decoded, so the other half costs no
            // reading.
            if (! isInSeedHalf (s.group, seed))
                continue;
            s.name = stemOf (file);
            s.audio = readAudioFile (formats, file, s.rate);
            if (s.audio.getNumSamples() > 0)
                sounds.push_back (std::move (s));
        }
    }
}

/** The samples of a SoundFont: 16-bit mono data and the sample headers naming them. */
void addSoundFontSamples (std::vector<OneShotSound>& sounds, juce::int64 seed, const juce::File& file)
{
    juce::MemoryBlock bytes;
    // A RIFF file opens with 12 bytes: the tag, the size and the form type. Anything shorter
    // cannot hold a chunk.
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return;
    const auto* data = static_cast<const char*> (bytes.getData());
    const size_t size = bytes.getSize();
    // Reads a little-endian 32-bit value at a byte offset and gives 0 where it would run past the
    // end of the file.
    auto word = [&] (size_t at)
    { return at + 4 <= size ? (juce::uint32) juce::ByteOrder::littleEndianInt (data + at) : 0u; };
    // Offsets into the file, with 0 for "not found": no chunk can begin there, as the file header
    // does.
    size_t sampleData = 0, sampleBytes = 0, headers = 0, headerBytes = 0;
    // RIFF sfbk: LIST sdta holds smpl, LIST pdta holds shdr.
    for (size_t at = 12; at + 12 <= size;)
    {
        const auto length = word (at + 4);
        // A LIST chunk carries a four-byte type after its eight-byte header, so its inner chunks
        // begin 12 bytes in.
        if (std::memcmp (data + at, "LIST", 4) == 0)
            for (size_t inner = at + 12; inner + 8 <= at + 8 + length && inner + 8 <= size;)
            {
                const auto innerLength = word (inner + 4);
                if (std::memcmp (data + inner, "smpl", 4) == 0)
                    sampleData = inner + 8, sampleBytes = innerLength;
                if (std::memcmp (data + inner, "shdr", 4) == 0)
                    headers = inner + 8, headerBytes = innerLength;
                // RIFF pads chunks to an even length without counting the pad byte in the stored
                // length: a chunk of 5 bytes takes up 8 + 5 + 1 = 14.
                inner += 8 + innerLength + (innerLength & 1);
            }
        at += 8 + length + (length & 1);
    }
    // Both chunks must have been found and must end inside the file; otherwise the font adds no
    // sounds. The reads below rely on this.
    if (sampleData == 0 || headers == 0 || sampleData + sampleBytes > size || headers + headerBytes > size)
        return;
    const auto kitName = file.getFileNameWithoutExtension();
    // A sample header is 46 bytes: the name in the first 20, then start at 20, end at 24, rate at
    // 36 and type at 44. An incomplete record at the end is not read.
    for (size_t h = headers; h + 46 <= headers + headerBytes; h += 46)
    {
        const juce::String name (juce::CharPointer_ASCII (data + h), 20);
        const auto start = word (h + 20), end = word (h + 24), rate = word (h + 36);
        const auto type = (juce::uint16) juce::ByteOrder::littleEndianShort (data + h + 44);
        // The list of headers closes with an "EOS" record that describes no sample. Positions
        // count 16-bit samples, hence twice the end against the size in bytes. Type bit 2 marks
        // the right channel of a stereo pair, so a pair adds one sound, its left channel.
        if (name.startsWith ("EOS") || end <= start || (size_t) end * 2 > sampleBytes || rate == 0 || (type & 2) != 0)
            continue;
        // The samples are named by their General MIDI key and instrument ("36-Pearl22Kick-1"); the
        // instrument decides where the key's usual one is not what the kit put there. One group
        // per kit and key, so that both halves hold some of both kits.
        const int key = name.upToFirstOccurrenceOf ("-", false, false).getIntValue();
        OneShotSound s;
        s.source = "avldrums";
        s.group = "avldrums " + kitName.toStdString() + " " + std::to_string (key);
        if (! isInSeedHalf (s.group, seed))
            continue;
        // The patterns in classifyDrumName look for whole words: "hat" inside "SabianRockHatSwis"
        // is found once the capitals have been split off. For "36-Pearl22Kick-1" the number in
        // front and the "-1" behind go first, leaving "Pearl22 Kick".
        juce::String words; // "SabianRockHatSwis" as "Sabian Rock Hat Swis"
        for (auto c : name.fromFirstOccurrenceOf ("-", false, false).trimCharactersAtEnd ("-0123456789"))
            words << (juce::CharacterFunctions::isUpperCase (c) && words.isNotEmpty() ? " " : "")
                  << juce::String::charToString (c);
        s.kind = classifyDrumName (words);
        if (s.kind.empty())
            s.kind = kindOfDrumKey (key);
        s.family = familyOfDrumKind (s.kind);
        if (s.kind.empty())
            s.kind = "unnamed hit";
        s.name = name.trim();
        s.rate = rate;
        s.audio.setSize (1, (int) (end - start));
        auto* out = s.audio.getWritePointer (0);
        // Dividing by 32768 maps the 16-bit range to -1 up to just below 1. The end was checked
        // against the sample data above, so the index stays inside it.
        for (juce::uint32 i = start; i < end; ++i)
            out[i - start] =
                (float) (juce::int16) juce::ByteOrder::littleEndianShort (data + sampleData + 2 * i) / 32768.0f;
        sounds.push_back (std::move (s));
    }
}

/** The kind of a sonic-pi sample from its name; family other for effects and sequences. */
std::pair<std::string, ShotFamily> kindOfSonicPiSample (const std::string& name)
{
    // Matched from the start of the name, and before the effects, whose "^ambi_" would otherwise
    // take the tonal ambient sounds as well: "ambi_piano" is a note, while another "ambi_" name
    // falls through to the effects.
    const std::pair<const char*, const char*> tonal[] = {
        {"^bass_", "bass note"},       {"^guit_", "guitar"},
        {"^ambi_piano", "note"},       {"^ambi_(drone|glass_hum|haunted_hum|soft_buzz)", "sustained note"},
        {"^ambi_choir", "sung chord"}, {"^elec_(beep|blip|ping|plip)", "synth note"}};
    for (const auto& [pattern, kind] : tonal)
        if (std::regex_search (name, std::regex (pattern)))
            return {kind, ShotFamily::tonal};
    // Has to come before the drum names: "perc_bell" would otherwise match the word "bell" there
    // and be counted as a cymbal.
    if (std::regex_search (
            name, std::regex ("^(drum_roll|glitch_|mehackit_|misc_|vinyl_|perc_(door|impact|swash|swoosh|till|bell))"
                              "|^elec_(blup|twip|flip|twang|pop|bong|chime|bell)|^ambi_")))
        return {"effect or bell", ShotFamily::other};
    auto kind = classifyDrumName (juce::String (name).replaceCharacter ('_', ' '));
    if (kind.empty() && std::regex_search (name, std::regex ("^(tabla|perc_snap|elec_(tick|wood|triangle))")))
        kind = "percussion";
    return {kind.empty() ? "unnamed hit" : kind, familyOfDrumKind (kind)};
}

void addSonicPiSamples (std::vector<OneShotSound>& sounds, juce::int64 seed, juce::AudioFormatManager& formats)
{
    auto files = sonicPiSamples.findChildFiles (juce::File::findFiles, false, "*.flac");
    files.sort();
    for (const auto& file : files)
    {
        const auto stem = stemOf (file).toStdString();
        // Loops and the hiss are not one-shots; in this set they would be counted as errors when
        // called loops.
        if (stem.rfind ("loop_", 0) == 0 || stem == "vinyl_hiss")
            continue;
        OneShotSound s;
        s.source = "sonic-pi";
        s.group = "sonic-pi " + stem;
        if (! isInSeedHalf (s.group, seed))
            continue;
        std::tie (s.kind, s.family) = kindOfSonicPiSample (stem);
        s.name = stemOf (file);
        s.audio = readAudioFile (formats, file, s.rate);
        if (s.audio.getNumSamples() > 0)
            sounds.push_back (std::move (s));
    }
}

/** The programs (bank 0) and drum keys (drum set 0) the freepats configuration names. */
void readFreepatsConfig (std::vector<int>& programs, std::vector<int>& drumKeys)
{
    // Remembers which section the current line belongs to. Numbered lines under a "drumset" go to
    // the drum keys and others to the programs; getIntValue takes the leading digits and ignores
    // the rest. A missing file reads as empty text and leaves both lists as they were.
    bool inDrums = false, inBank = false;
    juce::StringArray lines;
    lines.addLines (freepatsConfig.loadFileAsString());
    for (auto line : lines)
    {
        line = line.trim();
        if (line.startsWith ("drumset"))
            inDrums = true, inBank = false;
        else if (line.startsWith ("bank"))
            inBank = true, inDrums = false;
        else if (line.isNotEmpty() && juce::CharacterFunctions::isDigit (line[0]))
            (inDrums ? drumKeys : programs).push_back (line.getIntValue());
        juce::ignoreUnused (inBank);
    }
}

// A stretch to be cut out of a longer rendering: start and seconds are measured in the rendering,
// and seconds includes the rest after the note so that its decay is kept.
struct PlannedNote
{
    OneShotSound sound; // without audio yet
    double start = 0.0, seconds = 0.0;
};

/** What a program is played as: its notes' kind and family, and whether it holds a note. */
struct ProgramRole
{
    ShotFamily family;
    bool sustains;
    bool bass;
};

// The exceptions are tested first and whatever is left counts as tonal. The sustaining ranges do
// not touch the bass programs 32 to 39, so a bass gets the short, long and chord notes but none of
// the held ones.
ProgramRole roleOf (int program)
{
    if (program == 115)
        return {ShotFamily::drum, false, false};
    if (program == 47 || program == 101 || program == 102 || program >= 120)
        return {ShotFamily::other, false, false};
    const bool sustains =
        (program >= 16 && program <= 23) || (program >= 40 && program <= 44) || (program >= 48 && program <= 95);
    return {ShotFamily::tonal, sustains, program >= 32 && program <= 39};
}

/** One timidity rendering per freepats program and one per drum key, each a run of notes with
    rests between them, cut apart afterwards. */
void addFreepatsNotes (std::vector<OneShotSound>& sounds, juce::int64 seed, std::vector<std::string>& missing)
{
    // The other sources are still gathered, but an entry in missing makes the one-shot evaluation
    // return 1 even when its gate passes.
    if (! isTimidityAvailable())
    {
        missing.push_back ("freepats via timidity (packages timidity and freepats)");
        return;
    }
    std::vector<int> programs, drumKeys;
    readFreepatsConfig (programs, drumKeys);
    // Runs parallel to planned: entry i of one describes entry i of the other and of the
    // renderings. They are pushed in pairs and must stay in step.
    std::vector<Arrangement> arrangements;
    std::vector<std::vector<PlannedNote>> planned;
    constexpr double rest = 4.0; // seconds between a note's release and the next note

    for (int program : programs)
    {
        const std::string group = "freepats program " + std::to_string (program);
        if (! isInSeedHalf (group, seed))
            continue;
        const auto role = roleOf (program);
        // A generator per program, seeded from its name, so adding or removing another program
        // leaves this one's notes alone.
        juce::Random r ((juce::int64) hashOf (group) ^ seed);
        Arrangement a;
        a.bpm = 60.0; // a beat is a second
        Track t;
        t.program = program;
        std::vector<PlannedNote> notes;
        double at = 0.5;
        // Writes one note or chord into the track at the time "at", notes where to cut it out, and
        // moves "at" on past the rest. It works on the enclosing track and list by reference, so
        // calls play in the order they are made: a note at 0.5 s held for 0.5 s puts the next at
        // 5.0 s.
        auto plan = [&] (const char* kind, double held, int keys, int vibrato, double tremoloHz)
        {
            const int low = role.bass ? 33 : 48, high = role.bass ? 52 : 76;
            const int root = low + r.nextInt (high - low);
            // Root, minor or major third, fifth and octave, of which the first "keys" are played:
            // 1 gives the root alone, 3 a triad, 4 adds the octave.
            const int chord[] = {0, r.nextBool() ? 3 : 4, 7, 12};
            const int velocity = 70 + r.nextInt (50);
            for (int k = 0; k < keys; ++k)
                t.notes.push_back ({at, held, root + chord[k], velocity});
            // Raises the modulation controller in 11 steps over half a second, starting 0.3 s into
            // the note. Multiplying before the integer division keeps the steps: a depth of 80
            // stands at 40 on step 5, where step / 10 would stay 0 until the last.
            if (vibrato > 0)
                for (int step = 0; step <= 10; ++step)
                    t.controls.push_back ({at + 0.3 + 0.05 * step, 1, vibrato * step / 10});
            // Moves the expression controller every 20 ms along a sine between 67 and 127; at the
            // start of the note, where the sine is 0, it stands at 97.
            if (tremoloHz > 0.0)
                for (double c = at; c < at + held; c += 0.02)
                    t.controls.push_back (
                        {c, 11,
                         (int) std::lround (127.0 - 60.0 * (0.5 + 0.5 * std::sin (6.2832 * tremoloHz * (c - at))))});
            // Controllers keep their value until they are set again, so without this the vibrato
            // note's modulation would carry over into the tremolo note. The reset waits until 2 s
            // after the release, halfway through the rest, to keep out of most of the decay.
            if (vibrato > 0 || tremoloHz > 0.0)
                t.controls.push_back ({at + held + rest * 0.5, 1, 0}),
                    t.controls.push_back ({at + held + rest * 0.5, 11, 127});
            PlannedNote p;
            p.sound.source = "freepats";
            p.sound.group = group;
            // The planned kind holds for tonal programs; the others are named by what they are,
            // however long the note is held.
            p.sound.kind = role.family == ShotFamily::tonal  ? kind
                           : role.family == ShotFamily::drum ? "percussion"
                                                             : "effect or bell";
            p.sound.family = role.family;
            p.sound.name = "Program " + juce::String (program) + " " + juce::String (root);
            p.start = at;
            p.seconds = held + rest;
            notes.push_back (std::move (p));
            at += held + rest;
        };
        plan ("note", 0.2 + 0.6 * r.nextDouble(), 1, 0, 0.0);
        plan ("long note", 1.5 + 1.5 * r.nextDouble(), 1, 0, 0.0);
        plan ("chord", 0.3 + 1.5 * r.nextDouble(), 3 + r.nextInt (2), 0, 0.0);
        if (role.sustains)
        {
            plan ("sustained note", 4.0 + 4.0 * r.nextDouble(), 1, 0, 0.0);
            plan ("sustained chord", 3.0 + 5.0 * r.nextDouble(), 3, 0, 0.0);
            plan ("vibrato note", 2.0 + 4.0 * r.nextDouble(), 1, 80 + r.nextInt (48), 0.0);
            plan ("tremolo note", 2.0 + 4.0 * r.nextDouble(), 1, 0, 4.0 + 3.0 * r.nextDouble());
        }
        // At 60 bpm beats equal seconds, so the arrangement's length takes in the last note and
        // its rest.
        a.loopBeats = at;
        // The track and notes may be moved away only now, after the last call of plan, which
        // refers to both.
        a.tracks.push_back (std::move (t));
        arrangements.push_back (std::move (a));
        planned.push_back (std::move (notes));
    }

    for (int key : drumKeys)
    {
        const std::string group = "freepats drum " + std::to_string (key);
        if (! isInSeedHalf (group, seed))
            continue;
        Arrangement a;
        a.bpm = 60.0;
        Track t;
        t.drums = true;
        std::vector<PlannedNote> notes;
        double at = 0.5;
        // Three strengths of the same key, 7 s apart. The cut is 7 s long too, so neighbouring
        // cuts meet without overlapping.
        for (int velocity : {64, 100, 127})
        {
            t.notes.push_back ({at, 1.0, key, velocity});
            PlannedNote p;
            p.sound.source = "freepats";
            p.sound.group = group;
            p.sound.kind = kindOfDrumKey (key);
            p.sound.family = familyOfDrumKind (p.sound.kind);
            if (p.sound.kind.empty())
                p.sound.kind = "unnamed hit";
            p.sound.name = "Drum " + juce::String (key) + " v" + juce::String (velocity);
            p.start = at;
            p.seconds = 7.0;
            notes.push_back (std::move (p));
            at += 7.0;
        }
        a.loopBeats = at;
        a.tracks.push_back (std::move (t));
        arrangements.push_back (std::move (a));
        planned.push_back (std::move (notes));
    }

    const auto rendered = renderAll (arrangements, Source::timidity, renderRate);
    for (size_t i = 0; i < rendered.size(); ++i)
    {
        // An empty rendering is reported and the others go on. Taking front is valid because a
        // program plans at least three notes and a drum key exactly three.
        if (rendered[i].getNumSamples() == 0)
        {
            missing.push_back ("a freepats rendering (" + planned[i].front().sound.group + ")");
            continue;
        }
        for (auto& p : planned[i])
        {
            const int start = (int) std::lround (p.start * renderRate);
            // Shortened where the rendering ends before the planned stretch does; a note that
            // would begin at or past the end has no length left and is dropped.
            const int length =
                juce::jmin ((int) std::lround (p.seconds * renderRate), rendered[i].getNumSamples() - start);
            if (length <= 0)
                continue;
            p.sound.rate = renderRate;
            p.sound.audio.setSize (rendered[i].getNumChannels(), length);
            for (int c = 0; c < rendered[i].getNumChannels(); ++c)
                p.sound.audio.copyFrom (c, 0, rendered[i], c, start, length);
            sounds.push_back (std::move (p.sound));
        }
    }
}

void addSynthesisedSounds (std::vector<OneShotSound>& sounds, juce::int64 seed)
{
    // Filled with names and kinds first and rendered afterwards. The vector does not grow while
    // the threads run, so references to its elements stay valid.
    std::vector<OneShotSound> made;
    for (const auto& recipe : getShotRecipes())
    {
        const std::string group = recipe.name;
        if (! isInSeedHalf (group, seed))
            continue;
        for (int i = 0; i < recipeSounds; ++i)
        {
            OneShotSound s;
            s.source = "synthesiser";
            s.group = group;
            s.kind = recipe.kind;
            s.family = recipe.family;
            // fromFirstOccurrenceOf gives an empty string when the text is absent, so a recipe's
            // name needs "synth " in it for the sound's name to say more than its number.
            s.name =
                juce::String (recipe.name).fromFirstOccurrenceOf ("synth ", false, false) + " " + juce::String (i + 1);
            made.push_back (std::move (s));
        }
    }
    // The test generators' one-shots, which the tempo evaluation also plays.
    const std::pair<SvAnalysisTest::OneShotKind, const char*> generated[] = {
        {SvAnalysisTest::OneShotKind::kick, "kick"},
        {SvAnalysisTest::OneShotKind::snare, "snare"},
        {SvAnalysisTest::OneShotKind::hat, "hi-hat"},
        {SvAnalysisTest::OneShotKind::pad, "sustained chord"}};
    for (const auto& [kind, name] : generated)
    {
        const std::string group = std::string ("generator ") + name;
        if (isInSeedHalf (group, seed))
            for (int i = 0; i < recipeSounds; ++i)
            {
                OneShotSound s;
                s.source = "synthesiser";
                s.group = group;
                s.kind = name;
                s.family = kind == SvAnalysisTest::OneShotKind::pad ? ShotFamily::tonal : ShotFamily::drum;
                s.name = juce::String (name) + " " + juce::String (i + 1);
                made.push_back (std::move (s));
            }
    }

    // Rendered on all cores: the additive recipes take a while.
    std::atomic<size_t> next{0};
    // The atomic counter hands out each index once, so no two threads write to the same sound.
    auto work = [&]
    {
        for (size_t i = next++; i < made.size(); i = next++)
        {
            auto& s = made[i];
            // Seeded from the sound's own names, not drawn from a shared generator, so the result
            // does not depend on which thread takes it or when.
            juce::Random r ((juce::int64) hashOf (s.group + s.name.toStdString()) ^ seed);
            s.rate = r.nextBool() ? 44100.0 : 48000.0;
            // A recipe's sounds carry its name as their group, which is how the recipe is found
            // again; a group that matches no recipe belongs to the test generators.
            const auto recipe = std::find_if (getShotRecipes().begin(), getShotRecipes().end(),
                                              [&s] (const ShotRecipe& x) { return s.group == x.name; });
            if (recipe != getShotRecipes().end())
                s.audio = renderShotRecipe (*recipe, r, s.rate);
            else
            {
                // Turns the kind's text back into the generator's value. The words must agree with
                // the table above, since one that is not recognised here is rendered as a pad.
                const auto kind = s.kind == "kick"     ? SvAnalysisTest::OneShotKind::kick
                                  : s.kind == "snare"  ? SvAnalysisTest::OneShotKind::snare
                                  : s.kind == "hi-hat" ? SvAnalysisTest::OneShotKind::hat
                                                       : SvAnalysisTest::OneShotKind::pad;
                const double seconds =
                    kind == SvAnalysisTest::OneShotKind::pad ? 2.0 + 6.0 * r.nextDouble() : 0.3 + 1.7 * r.nextDouble();
                s.audio = SvAnalysisTest::renderOneShot (kind, seconds, s.rate, 2, s.name, r.nextInt64())->buffer;
            }
        }
    };
    runOnAllCores (work);
    for (auto& s : made)
        sounds.push_back (std::move (s));
}

// ---- how a sound is cut and named ---------------------------------------------------------------

/** Where the sound has died away: the last sample above -60 dB of its peak, and a little more. */
int audibleLength (const juce::AudioBuffer<float>& audio, double rate)
{
    const float peak = audio.getMagnitude (0, audio.getNumSamples());
    int last = 0;
    // Searches backwards from the end, and in later channels no further than the position already
    // found, so "last" ends as the latest audible sample of any channel. In silence nothing
    // exceeds the threshold and the result is the 20 ms margin alone, or less if the buffer is
    // shorter.
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = audio.getNumSamples() - 1; i > last; --i)
            if (std::abs (audio.getSample (c, i)) > 0.001f * peak)
            {
                last = i;
                break;
            }
    return juce::jmin (audio.getNumSamples(), last + (int) (0.02 * rate));
}

void setLength (juce::AudioBuffer<float>& audio, int length, double rate)
{
    const int old = audio.getNumSamples();
    audio.setSize (audio.getNumChannels(), length, true, true, false);
    if (length > old)
        audio.clear (old, length - old);
    // A cut through a sounding note would click, so 10 ms are faded out, 441 samples at 44.1 kHz,
    // or the whole length if that is less. A padded sound keeps its own ending.
    const int fade = juce::jmin (length, (int) (0.01 * rate));
    if (length < old)
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.applyGainRamp (c, length - fade, fade, 1.0f, 0.0f);
}

/** As it comes (a rendered note trimmed where it died away); or cut or padded with silence to a
    whole number of beats at some tempo, named plainly or with that tempo. */
void cutAndName (OneShotSound& s, juce::Random& r)
{
    // These sounds come with seconds of rest or decay behind them, so they are trimmed before
    // their natural length is measured. At least one sample is kept so that the length is never
    // zero.
    if (s.source == "freepats" || s.source == "synthesiser")
        setLength (s.audio, juce::jmax (1, audibleLength (s.audio, s.rate)), s.rate);
    const double natural = s.audio.getNumSamples() / s.rate;
    // Of the ten values, 0 to 3 leave the sound as it is, 4 to 6 fit it to whole beats under its
    // plain name, and 7 to 9 also put the tempo in the name.
    const int choice = r.nextInt (10);
    if (choice < 4)
    {
        s.cut = "as is";
        return;
    }
    int bpm = 60 + r.nextInt (121);
    int beats = 1;
    // Doubles the beats until they last at least a second and doubling again would come no closer
    // to the natural length. At 120 bpm a sound of 2.7 s goes from 0.5 to 1 to 2 s and stops at 4
    // beats, as 4 s would be 1.3 s off instead of 0.7. The count stops at 64.
    while (beats < 64 && (beats * 60.0 / bpm < 1.0 ||
                          std::abs (2.0 * beats * 60.0 / bpm - natural) < std::abs (beats * 60.0 / bpm - natural)))
        beats *= 2;
    if (choice == 4 && natural > 1.0 && natural < 4.0) // as Hydrogen's 2.0 s kicks: 4 beats at 120
        bpm = 120, beats = 4;
    setLength (s.audio, (int) std::lround (beats * 60.0 / bpm * s.rate), s.rate);
    // The one-shot evaluation sorts its table by this text: it compares with "as is" and looks for
    // "named", so the words must stay the same in both places.
    s.cut = std::to_string (beats) + " beats at " + std::to_string (bpm);
    if (choice >= 7)
    {
        const juce::String forms[] = {s.name + " " + juce::String (bpm) + "bpm", s.name + "_" + juce::String (bpm),
                                      juce::String (bpm) + " BPM " + s.name};
        s.name = forms[r.nextInt (3)];
        s.cut += ", named";
    }
    // Lowers the level by up to 12 dB, to about a quarter of the amplitude at most. Sounds left as
    // they are returned earlier and keep their level.
    s.audio.applyGain (juce::Decibels::decibelsToGain ((float) (-12.0 * r.nextDouble())));
}
} // namespace

const char* getFamilyName (ShotFamily family)
{
    return family == ShotFamily::drum    ? "drum hits"
           : family == ShotFamily::tonal ? "notes and chords"
                                         : "other one-shots";
}

// One bit of the group's hash plus the seed's parity: an even seed takes the groups whose bit is
// 0, an odd one those whose bit is 1. So 3046 and 3047 share no group and together cover them,
// while seeds of equal parity pick the same groups with other draws. Near-identical samples belong
// in one group, or they end up on both sides.
bool isInSeedHalf (const std::string& group, juce::int64 seed)
{
    return (int) (((hashOf (group) >> 17) + (juce::uint64) seed) & 1u) == 0;
}

std::string classifyDrumName (const juce::String& name)
{
    // An underscore counts as a letter to the word boundary \b, so "old_hat" would not match
    // \bhat\b until the underscore becomes a space.
    const auto text = name.toLowerCase().replaceCharacters ("_-", "  ").toStdString();
    // In this order: a "ride bell" is a cymbal, a "cowbell" percussion, a "snare roll" a roll.
    const std::pair<const char*, const char*> kinds[] = {
        {"\\broll\\b", "roll"},
        {"kick|bass ?drum|bassdrum|\\bbd\\b|\\bbd\\d", "kick"},
        {"clap", "clap"},
        {"hi ?hat|hihat|\\bhh|\\bchh\\b|\\bohh\\b|\\bhat\\b|\\bho\\b|openhat", "hi-hat"},
        {"cowbell|\\bcb\\b|agogo|dununba|kenkeni|sangban|tambourine|shaker|shake|maraca|clave|wood ?block|\\bwood\\b|"
         "whistle|snap|conga|bongo|djembe|cajon|tabla|triangle|guiro|cabasa|timbale|stick|\\brim\\b|rim click|click|"
         "\\btick\\b|\\bdrum \\d|\\bdrum\\b$",
         "percussion"},
        {"crash|ride|splash|china|swash|cymbal|\\bcc\\b|\\brc\\b|\\bcup\\b|\\bbell\\b", "cymbal"},
        {"snare|\\bsn\\d?\\b|\\bsd\\b|rim ?shot|rsnare|jsnare", "snare"},
        {"tom|\\bft\\b|\\bt\\d\\b|\\btm\\d?\\b|floor", "tom"}};
    // The first match decides: "Bass Drum" is a kick although it also ends in the "drum" that
    // percussion accepts. A name that matches nothing gives an empty string, which callers take as
    // unknown.
    for (const auto& [pattern, kind] : kinds)
        if (std::regex_search (text, std::regex (pattern)))
            return kind;
    return {};
}

std::vector<OneShotSound> gatherOneShots (juce::int64 seed, std::vector<std::string>& missing)
{
    std::vector<OneShotSound> sounds;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (hydrogenKits.isDirectory())
        addHydrogenKits (sounds, seed, formats);
    else
        missing.push_back ("the Hydrogen kits (hydrogen-drumkits, hydrogen-data)");
    // A missing folder gives an empty list too, so one test covers both a missing package and a
    // folder without matching fonts.
    auto fonts = soundFonts.findChildFiles (juce::File::findFiles, false, "*_LV2.sf2");
    fonts.sort();
    if (fonts.isEmpty())
        missing.push_back ("the avldrums kits (avldrums.lv2-soundfont)");
    for (const auto& font : fonts)
        addSoundFontSamples (sounds, seed, font);
    if (sonicPiSamples.isDirectory())
        addSonicPiSamples (sounds, seed, formats);
    else
        missing.push_back ("sonic-pi-samples");
    addFreepatsNotes (sounds, seed, missing);
    addSynthesisedSounds (sounds, seed);

    for (auto& s : sounds)
    {
        // Built from the name as gathered, before cutAndName may add a tempo to it. The seed is
        // multiplied so that these draws do not repeat the ones that shaped the sound, which mix
        // in the plain seed.
        juce::Random r ((juce::int64) hashOf (s.group + "/" + s.name.toStdString()) ^ (seed * 7919));
        cutAndName (s, r);
    }
    return sounds;
}
} // namespace SvAnalysisEval
