/*
 * Renders labelled one-shots from timidity, espeak-ng and SoundFont samples, and caches them on
 * disk. The add functions check the packages, then describe the work as units: a cache folder, a
 * plan text and a function that writes the WAV files. runUnits shares the units among threads, and
 * each goes through renderOrReuse, which keeps a folder whose stored plan matches and otherwise
 * renders afresh. The worker threads touch only their own slots. The collection is filled after
 * they have joined, in unit order, and only then are groups assigned to the new shots.
 */
#include "RenderedMaterial.h"

#include "InstrumentModelInputs.h"
#include "ModelBuildCache.h"
#include "PrivateTimidity.h"
#include "SoundShaping.h"
#include "ToolProcess.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace RenderedMaterial
{
namespace
{
// Voice takes are resampled to this rate. Timidity gets the same figure as text on its own command
// line, so changing the constant alone leaves the two apart.
constexpr double renderRate = 44100.0;
constexpr float silenceThreshold = 0.0004f; // about -68 dB
// This is an upper limit, since rounded keys that coincide are played once. It must stay at least
// 2, because the spacing divides by one less than it. The SoundFont banks use it as well as
// freepats.
constexpr int freepatsKeys = 8;              // keys played of each program's range

// A package that is not installed is written as "-", so installing it later changes the context
// text, and with it every unit's plan.
juce::String installedVersion (const juce::String& package)
{
    const auto version = installedPackageVersion (package);
    return version.isEmpty() ? juce::String ("-") : version;
}

/** Everything that shapes a render beside its unit's plan: the renderers and sound sets as
    installed, and the code that renders and cuts the sounds. Part of every cached unit's plan, so
    a render is reused only where a fresh one would come out the same. */
const juce::String& renderingContext()
{
    // Built once, at the first call. That call may come from several worker threads at the same
    // time, and the language makes the others wait until the static is ready. The text then stays
    // fixed for the life of the process.
    static const juce::String text = []
    {
        juce::String context ("rendered by:");
        for (const auto* package : {"espeak-ng", "espeak-ng-data", "libstk-4.6.2", "stk", "csound-soundfont",
                                    "opl3-soundfont", "avldrums.lv2-soundfont", "libsamplerate0"})
            context << " " << package << " " << installedVersion (package) << ",";
        context << " " << PrivateTimidity::rendererDescription() << "\ncode ";
        const juce::File tool (SV_INSTRUMENT_MODEL_DIR);
        juce::Array<juce::File> code;
        // A source file that shapes the sounds has to be named here or lie in tool_processes. An
        // edit to one outside both leaves the plans as they were, and the old sounds stay in use.
        for (const auto* name : {"RenderedMaterial.cpp", "RenderedMaterial.h", "SoundShaping.cpp", "SoundShaping.h",
                                 "StkMaterial.cpp", "LoopMaterial.cpp"})
            code.add (tool.getChildFile (name));
        code.addArray (tool.getSiblingFile ("tool_processes").findChildFiles (juce::File::findFiles, false, "*.cpp;*.c;*.h"));
        context << fingerprintOf (code, tool.getParentDirectory().getParentDirectory()) << "\n";
        return context;
    }();
    return text;
}

/** The unit's sounds from the cache when its plan file says they were made by the same plan,
    else rendered afresh. The plan file is written last, so a cut-off render is made again. */
juce::Result renderOrReuse (const Unit& unit, juce::StringPairArray& made)
{
    // The whole plan text is compared, not a hash, so a unit folder shows in plain words what it
    // was made from. A missing plan file reads as empty text, which cannot equal a plan that
    // starts with "rendered by:".
    const auto planFile = unit.folder.getChildFile ("plan.txt");
    const auto listFile = unit.folder.getChildFile ("sounds.tsv");
    const auto plan = renderingContext() + unit.plan;
    if (planFile.loadFileAsString() == plan && listFile.existsAsFile())
    {
        made.clear();
        bool complete = true;
        // Each line holds a file name, a tab and the label, and splitting at the first tab gives
        // both back. The end is trimmed so that the closing newline adds no entry without a name.
        for (const auto& line : juce::StringArray::fromLines (listFile.loadFileAsString().trimEnd()))
        {
            const auto name = line.upToFirstOccurrenceOf ("\t", false, false);
            // One missing file makes the whole unit stale, since complete never turns true again.
            // What has been gathered in made by then is cleared before the fresh render.
            complete = complete && unit.folder.getChildFile (name).existsAsFile();
            made.set (name, line.fromFirstOccurrenceOf ("\t", false, false));
        }
        if (complete && made.size() > 0)
            return juce::Result::ok();
    }
    // Made in a folder of its own and renamed into place whole, so that a build killed half-way or
    // another build making the same unit at once never leaves a half-made unit behind.
    const auto temporary = uniqueSibling (unit.folder, ".partial");
    if (! temporary.createDirectory())
        return juce::Result::fail ("cannot create " + temporary.getFullPathName());
    made.clear();
    auto result = unit.render (temporary, made);
    // A render that succeeds without a sound, for instance because each note was silent, is turned
    // into a failure here. Otherwise an empty unit would be moved into the cache and, having no
    // sounds, be rendered again by each build.
    if (result.wasOk() && made.size() == 0)
        result = juce::Result::fail ("no sound was made");
    if (result.wasOk())
    {
        juce::StringArray lines;
        for (const auto& name : made.getAllKeys())
            lines.add (name + "\t" + made[name]);
        if (! temporary.getChildFile ("sounds.tsv").replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n") ||
            ! temporary.getChildFile ("plan.txt").replaceWithText (plan, false, false, "\n"))
            result = juce::Result::fail ("cannot write the cache files of " + temporary.getFullPathName());
    }
    if (result.wasOk())
    {
        // A stale unit goes aside first: rename(2) does not replace a folder that has files.
        if (unit.folder.exists())
        {
            const auto stale = uniqueSibling (unit.folder, ".removed");
            // The rename can fail because another build has just moved the same folder away. That
            // is no error yet: the next rename decides whether the unit ends up in place.
            if (std::rename (unit.folder.getFullPathName().toRawUTF8(), stale.getFullPathName().toRawUTF8()) == 0)
                stale.deleteRecursively();
        }
        // A failed rename still counts as success when the folder now holds this very plan,
        // because another build then finished the same unit first. The names and labels in made
        // fit that folder too, as they follow from the same plan.
        if (std::rename (temporary.getFullPathName().toRawUTF8(), unit.folder.getFullPathName().toRawUTF8()) != 0 &&
            planFile.loadFileAsString() != plan)
            result = juce::Result::fail ("cannot move the rendered sounds to " + unit.folder.getFullPathName());
    }
    // After a successful rename this path no longer exists and the call does nothing. After a
    // failure it removes the partial render with whatever timidity or espeak-ng files were left in
    // it.
    temporary.deleteRecursively();
    return result;
}

/** Runs every unit on the threads and adds their sounds in unit order; a unit that fails adds
    a report line. */
} // namespace

void runUnits (const std::vector<Unit>& units, OneShotCollection& collection, const InstrumentLabelTable& table,
               int threads)
{
    // One slot per unit in both vectors, sized before the threads start. A worker writes only the
    // slots of the units it has drawn, so these need no lock, and the vectors must not be resized
    // while workers run.
    std::vector<juce::StringPairArray> made (units.size());
    std::vector<juce::Result> results (units.size(), juce::Result::ok());
    std::set<juce::File> parents;
    for (const auto& unit : units) // the shared parents, before the threads race to make them
        if (parents.insert (unit.folder.getParentDirectory()).second)
            unit.folder.getParentDirectory().createDirectory();
    // Units half made by a build killed long ago (hidden temporaries; none is written for a day).
    const auto now = juce::Time::getCurrentTime();
    for (const auto& parent : parents)
        for (const auto& child : parent.findChildFiles (juce::File::findDirectories, false, ".*"))
            if (now - child.getLastModificationTime() > juce::RelativeTime::days (1))
                child.deleteRecursively();
    std::vector<size_t> order (units.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The costliest units go first, so that a long one is not started last while the other threads
    // stand idle. Cost affects only this schedule: the sounds are added by unit index below, so
    // their order does not depend on it.
    std::stable_sort (order.begin(), order.end(), [&units] (size_t a, size_t b) { return units[a].cost > units[b].cost; });
    // Each post-increment hands out a different position in the order, so no unit is rendered
    // twice. At the end each worker draws one position past the last and stops there.
    std::atomic<size_t> next{0};
    auto work = [&]
    {
        for (auto n = next++; n < order.size(); n = next++)
            results[order[n]] = renderOrReuse (units[order[n]], made[order[n]]);
    };
    std::vector<std::thread> workers;
    // At least one worker is started, even for zero threads or no units; with no units it returns
    // at once. More threads than units would have nothing to do, hence the upper limit.
    for (int t = 0; t < juce::jmax (1, juce::jmin (threads, (int) units.size())); ++t)
        workers.emplace_back (work);
    for (auto& worker : workers)
        worker.join();

    // Back on the calling thread, so the collection and its report are changed without a lock. A
    // failed unit costs its own sounds and a report line, while the units after it are still
    // added.
    for (size_t i = 0; i < units.size(); ++i)
    {
        if (results[i].failed())
        {
            collection.report.add ("skipped " + units[i].source + ": " + results[i].getErrorMessage());
            continue;
        }
        auto names = made[i].getAllKeys();
        // The sort is by text and heeds case, so "100-55.wav" comes before "60-55.wav". It gives
        // the shots a fixed order whatever order the render function named them in.
        names.sort (false);
        for (const auto& name : names)
            collection.addLabelled (units[i].folder.getChildFile (name), units[i].source, made[i][name], table, name);
    }
}

// Reads a whole WAV file into the buffer, sized to the file's own channels and length. On failure
// neither buffer nor rate has been changed. The reader takes over the stream released to it, and
// the flag after it has the stream deleted when no reader can be made.
juce::Result readAudio (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // A file with no samples counts as unreadable. The retry in addVoices depends on this to
    // notice an empty take.
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return juce::Result::fail ("cannot read " + file.getFileName());
    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    rate = reader->sampleRate;
    return juce::Result::ok();
}

juce::Result writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    const auto bytes = SoundShaping::toWav (buffer, rate);
    // The size is tested first, so a conversion that gives no bytes is reported as a failure and
    // is never handed on as file contents.
    return bytes.getSize() > 0 && file.replaceWithData (bytes.getData(), bytes.getSize())
               ? juce::Result::ok()
               : juce::Result::fail ("cannot write " + file.getFullPathName());
}

namespace
{

/** Runs the command and gives its output (standard output and error); false when it could not
    start or did not end with 0 within the time. */
bool runCommand (const juce::StringArray& command, juce::String& output, int timeoutMs = 120000,
                 const juce::StringArray& environment = {})
{
    return ToolProcess::run (command, output, timeoutMs, environment);
}

/** Fails naming the package when it is not installed or its program is not on the path. */
juce::Result requirePackage (OneShotCollection& collection, const juce::String& package, const juce::String& program)
{
    // The package and the program are separate questions: freepats, for example, is checked
    // together with the program timidity. The package comes first, and its version goes into the
    // collection's record.
    juce::StringArray files;
    if (auto r = listPackageFiles (package, files, collection.packageVersions); r.failed())
        return r;
    // Looks through the folders of PATH in order and stops at the first that has the program;
    // /usr/bin stands in when PATH is not set.
    for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin"),
                                                            ":", ""))
        if (juce::File (folder).getChildFile (program).existsAsFile())
            return juce::Result::ok();
    return juce::Result::fail ("the program " + program + " is missing (run scripts/install-deps)");
}

// ---- freepats -----------------------------------------------------------------------------

/** The patch file names of the freepats configuration: programs of bank 0 and notes of drumset 0. */
struct FreepatsBank
{
    juce::File folder;
    // Keys are program numbers in one map and drum notes in the other, and the values are patch
    // names as the configuration writes them. A number given twice in a section keeps its last
    // patch.
    std::map<int, juce::String> programs, drums;
};

juce::Result readFreepatsBank (FreepatsBank& bank)
{
    if (auto r = PrivateTimidity::checkFreepatsConfiguration(); r.failed())
        return r;
    // Points at the map that numbered lines go into, and is null outside bank 0 and drumset 0.
    // After "drumset 0" a line "38 x.pat" sets drums[38]; after "bank 8" the same line is passed
    // over.
    std::map<int, juce::String>* section = nullptr;
    for (auto line : juce::StringArray::fromLines (PrivateTimidity::freepatsConfiguration().loadFileAsString()))
    {
        line = line.upToFirstOccurrenceOf ("#", false, false).trim();
        const auto fields = juce::StringArray::fromTokens (line, " \t", "");
        if (fields.size() < 2)
            continue;
        if (fields[0] == "dir")
            bank.folder = juce::File (fields[1]);
        else if (fields[0] == "bank" || fields[0] == "drumset")
            section = fields[1] == "0" ? (fields[0] == "bank" ? &bank.programs : &bank.drums) : nullptr;
        else if (section != nullptr && fields[0].containsOnly ("0123456789"))
            (*section)[fields[0].getIntValue()] = fields[1];
    }
    // Only programs are required. An empty drum map is accepted, and addProgramBank then makes no
    // drum unit.
    if (bank.programs.empty() || ! bank.folder.isDirectory())
        return juce::Result::fail ("the freepats configuration names no patches");
    return juce::Result::ok();
}

/** Our timidity configuration, read in place of the system's: the freepats patch set alone. */
juce::String timidityConfiguration()
{
    return "source " + PrivateTimidity::freepatsConfiguration().getFullPathName() + "\n";
}

} // namespace

// One timidity run plays the whole MIDI file, and the result is cut at the segments' start times.
// The segments must therefore be in rising order of start and use the same clock as the notes. On
// success only the cut files remain of what was written here. After a failure the working files
// stay behind, so the folder should be one the caller throws away, as renderOrReuse does.
juce::Result renderWithTimidity (const juce::File& folder, const juce::MemoryBlock& midiBytes,
                                 const std::vector<Segment>& segments, const TimidityBank& bank)
{
    const auto configuration = folder.getChildFile ("timidity.cfg");
    const auto midi = folder.getChildFile ("notes.mid");
    const auto rendered = folder.getChildFile ("rendered.wav");
    if (! configuration.replaceWithText (bank.configuration, false, false, "\n") ||
        ! midi.replaceWithData (midiBytes.getData(), midiBytes.getSize()))
        return juce::Result::fail ("cannot write into " + folder.getFullPathName());
    juce::String output;
    // Our configuration alone, and the unit's folder as the home (no personal ~/.timidity.cfg).
    auto timidity = PrivateTimidity::invocation (configuration, folder);
    // Reverb and chorus are switched off so that a note's tail does not run on into the next
    // segment. The raised verbosity makes timidity report the files it opens, and the check of its
    // output below reads those lines.
    timidity.command.addArray ({"-idvvv", "-EFreverb=d", "-EFchorus=d", "-Ow", "--output-mono", "-s", "44100", "-o",
                                rendered.getFullPathName(), midi.getFullPathName()});
    if (! runCommand (timidity.command, output, 120000, timidity.environment))
        return juce::Result::fail ("timidity failed: " + output.trim().fromLastOccurrenceOf ("\n", false, false));
    if (auto r = PrivateTimidity::checkOutput (output); r.failed())
        return r;
    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // Every sound file opened must be the bank's; presets loaded from a SoundFont are fine
        // only when the bank is that SoundFont.
        const bool opensBank = (line.startsWith ("Trying to open /") &&
                                (line.endsWithIgnoreCase (".pat") || line.endsWithIgnoreCase (".sf2") ||
                                 line.endsWithIgnoreCase (".sf3"))) ||
                               line.startsWith ("Init soundfonts");
        // A bank whose allowed path is not an .sf2 file, such as the freepats folder, may load no
        // preset at all. For a SoundFont bank the preset lines pass, and the lines naming opened
        // files are what ties them to the right SoundFont.
        const bool loadsPreset = line.startsWith ("Loading SF") && ! bank.allowedPath.endsWithIgnoreCase (".sf2");
        // The path is matched as part of the line, so it may be a folder, as for freepats, or one
        // file, as for a SoundFont. A single foreign sound fails the whole unit, since its label
        // would then describe another instrument's sound.
        if ((opensBank && ! line.contains (bank.allowedPath)) || loadsPreset)
            return juce::Result::fail ("timidity played a sound from outside " + bank.name + " (" + line.trim() + ")");
    }
    juce::AudioBuffer<float> whole;
    double rate = 0.0;
    if (auto r = readAudio (rendered, whole, rate); r.failed())
        return r;
    rendered.deleteFile();
    for (size_t n = 0; n < segments.size(); ++n)
    {
        const auto& segment = segments[n];
        const int start = (int) std::lround (segment.start * rate);
        // A segment runs to the start of the next, and the last one to the end of the file. With
        // notes at 0 s and 3.35 s and a rate of 44100, the first piece is samples 0 to 147735: a
        // 0.35 s note and 3 s for its release. A positive length can only shorten this.
        int end = n + 1 < segments.size() ? (int) std::lround (segments[n + 1].start * rate) : whole.getNumSamples();
        if (segment.length > 0.0)
            end = juce::jmin (end, start + (int) std::lround (segment.length * rate));
        if (start >= whole.getNumSamples() || end <= start)
            return juce::Result::fail ("the rendered file is shorter than its notes");
        // The end is held to what was really rendered, so a last segment may come out shorter than
        // asked. Only a start at or past the end of the file fails.
        juce::AudioBuffer<float> piece (whole.getNumChannels(), juce::jmin (end, whole.getNumSamples()) - start);
        for (int c = 0; c < piece.getNumChannels(); ++c)
            piece.copyFrom (c, 0, whole, c, start, piece.getNumSamples());
        // This limit lies above silenceThreshold, so a piece that passes has at least one sample
        // the trimming counts as sound.
        if (piece.getMagnitude (0, piece.getNumSamples()) < 0.001f)
        {
            // No file is written for a silent note the bank may leave out. The render functions
            // therefore check that a file exists before they list it in made.
            if (segment.mayBeSilent)
                continue;
            return juce::Result::fail (segment.name + " is silent");
        }
        // 441 samples are 10 ms at 44100. The limit of a quarter of the piece keeps a very short
        // loop from becoming mostly fade.
        if (segment.length > 0.0) // a loop keeps its timing: only a fade at its end
            SoundShaping::fade (piece, 0, juce::jmin (piece.getNumSamples() / 4, 441));
        else
        {
            // Trimming has to come before the fade: the other way round, the fade could lie on
            // silence that is cut off, leaving the new end abrupt. The 220 samples are about 5 ms
            // at 44100.
            piece = SoundShaping::trimSilence (piece, silenceThreshold);
            SoundShaping::fade (piece, 0, juce::jmin (piece.getNumSamples() / 4, 220));
        }
        if (auto r = writeWav (folder.getChildFile (segment.name), piece, rate); r.failed())
            return r;
    }
    configuration.deleteFile();
    midi.deleteFile();
    return juce::Result::ok();
}

namespace
{
/** The notes played one after the other on the channel with the program, one file per note. */
juce::Result renderNotes (const juce::File& folder, const std::vector<Note>& notes, int channel, int program,
                          const std::vector<juce::String>& names, const TimidityBank& bank)
{
    // Names and notes run in parallel, so there must be a name for each note. A length of 0 lets
    // the segment reach to the next note and have its silence trimmed instead of being kept to
    // time.
    std::vector<Segment> segments;
    for (size_t n = 0; n < notes.size(); ++n)
        segments.push_back ({names[n], notes[n].start, 0.0, bank.notesMayBeSilent});
    return renderWithTimidity (folder, makeMidiFile (notes, channel, program), segments, bank);
}

/** How the notes are played (key, velocity, start and length of each), for a unit's plan: a
    change to what is played renders the unit again. */
juce::String describeNotes (const std::vector<Note>& notes)
{
    juce::String text ("notes");
    for (const auto& note : notes)
        text << " " << note.key << "/" << note.velocity << "@" << juce::String (note.start, 3) << "+"
             << juce::String (note.length, 3);
    return text + "\n";
}

juce::String patchSourceName (const juce::String& patchFile)
{
    // "Tone_000/000_Acoustic_Grand_Piano.pat" is the source "freepats 000 Acoustic Grand Piano".
    return "freepats " + juce::File::createFileWithoutCheckingPath ("/" + patchFile)
                             .getFileNameWithoutExtension()
                             .replaceCharacter ('_', ' ')
                             .replace ("--", " ");
}

// ---- espeak-ng ------------------------------------------------------------------------------

const char* const voiceVariants[] = {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "f1", "f2", "f3", "f4", "f5",
                                     "klatt", "klatt2", "klatt3", "klatt4", "croak", "Andy", "Annie", "anika", "belinda",
                                     "edward", "linda", "max", "norbert", "paul", "pablo"};
// Sung vowels (held) and short sung or called syllables, in espeak-ng's phoneme notation.
const char* const vowels[] = {"[[A::::::::]]", "[[i:::::::::]]", "[[u:::::::::]]", "[[O::::::::]]", "[[3::::::::]]"};
// addVoices picks from these two lists with the fixed counts 5 and 6, so those must change along
// with the lists.
const char* const syllables[] = {"[[lA::::]]", "[[nA::::]]", "[[mu:::::]]", "[[je@::]]", "[[heI::]]", "[[oU:::]]"};
// Values for espeak-ng's -p option, whose scale runs from 0 to 99: a low, a middle and a high
// voice.
const int voicePitches[] = {20, 50, 80};
} // namespace

// Turns times in seconds into ticks of one millisecond: a note at 3.35 s lasting 0.9 s is switched
// on at tick 3350 and off at 4250. Channels count from 0 here, while JUCE's messages count from 1,
// hence the + 1 in each event.
juce::MemoryBlock makeMidiFile (const std::vector<Note>& notes, int channel, int program)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent (juce::MidiMessage::tempoMetaEvent (1000000), 0.0); // 1000 ticks a second
    sequence.addEvent (juce::MidiMessage::programChange (channel + 1, program), 0.0);
    // The program each channel is on, so that a change is sent only when a note needs another one.
    // It follows the order of the list, not the clock, so notes sharing a channel should come in
    // time order. A channel not met before counts as being on program 0.
    std::map<int, int> programs{{channel, program}};
    for (const auto& note : notes)
    {
        const int noteChannel = note.channel >= 0 ? note.channel : channel;
        const double on = std::round (note.start * 1000.0), off = std::round ((note.start + note.length) * 1000.0);
        if (note.program >= 0 && programs[noteChannel] != note.program)
        {
            programs[noteChannel] = note.program;
            // Added before the note-on of the same tick, because JUCE keeps events of equal time
            // in the order they were added. The other way round, the note would start with the
            // previous program.
            sequence.addEvent (juce::MidiMessage::programChange (noteChannel + 1, note.program), on);
        }
        sequence.addEvent (juce::MidiMessage::noteOn (noteChannel + 1, note.key, (juce::uint8) note.velocity), on);
        sequence.addEvent (juce::MidiMessage::noteOff (noteChannel + 1, note.key), off);
    }
    sequence.updateMatchedPairs();
    juce::MidiFile file;
    // Goes with the tempo event above: a quarter note lasts 1,000,000 microseconds and has 1000
    // ticks, so one tick is a millisecond. Changing either alone would shift the times
    // renderWithTimidity cuts at.
    file.setTicksPerQuarterNote (1000);
    file.addTrack (sequence);
    juce::MemoryOutputStream stream;
    // Type 0 is the MIDI file form with a single track, which is what was built here.
    file.writeTo (stream, 0);
    return stream.getMemoryBlock();
}

// Takes the raw samples straight out of a SoundFont without playing it. It first finds the sample
// data and the sample headers, then reads all the headers, and last turns the usable ones into
// float buffers. The vector is cleared only once both parts have been found.
juce::Result readSoundFontSamples (const juce::File& file, std::vector<SoundFontSample>& samples)
{
    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() < 12 || std::memcmp (data.getData(), "RIFF", 4) != 0 ||
        std::memcmp (static_cast<const char*> (data.getData()) + 8, "sfbk", 4) != 0)
        return juce::Result::fail (file.getFileName() + " is not a SoundFont");
    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const size_t size = data.getSize();
    const juce::uint8* pcm = nullptr;
    size_t pcmSize = 0;
    const juce::uint8* headers = nullptr;
    size_t headersSize = 0;
    // The chunks of the LIST chunks "sdta" and "pdta".
    for (size_t at = 12; at + 12 <= size;)
    {
        const auto chunkSize = (size_t) juce::ByteOrder::littleEndianInt (bytes + at + 4);
        // A list's inner chunks start 12 bytes in, after its id, its size and its type. The type
        // is not looked at: the ids "smpl" and "shdr" are enough to find the two parts.
        if (std::memcmp (bytes + at, "LIST", 4) == 0 && at + 8 + chunkSize <= size)
            for (size_t inner = at + 12; inner + 8 <= at + 8 + chunkSize;)
            {
                const auto innerSize = (size_t) juce::ByteOrder::littleEndianInt (bytes + inner + 4);
                // The inner chunk must lie within the file before a pointer to it is kept, because
                // the pointers and sizes are used after the walk.
                if (inner + 8 + innerSize > size)
                    break;
                if (std::memcmp (bytes + inner, "smpl", 4) == 0)
                {
                    pcm = bytes + inner + 8;
                    pcmSize = innerSize;
                }
                else if (std::memcmp (bytes + inner, "shdr", 4) == 0)
                {
                    headers = bytes + inner + 8;
                    headersSize = innerSize;
                }
                // RIFF chunks are padded to an even length and the padding is not part of the
                // stored size: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
                inner += 8 + innerSize + (innerSize & 1);
            }
        at += 8 + chunkSize + (chunkSize & 1);
    }
    if (pcm == nullptr || headers == nullptr || headersSize < 46)
        return juce::Result::fail (file.getFileName() + " has no samples");

    // The fields needed from one 46-byte header record. Start and end count 16-bit sample points,
    // not bytes, and end is one past the last point; hence the factors of 2 wherever they meet
    // pcmSize or pcm.
    struct Header
    {
        juce::String name;
        juce::uint32 start, end, rate;
        juce::uint16 link, type;
    };
    std::vector<Header> list;
    // Each record is kept here, including those not wanted as sounds, because link is an index
    // into this list. Filtering at this stage would shift the indices and pair the wrong channels.
    for (size_t at = 0; at + 46 <= headersSize; at += 46)
    {
        const auto* h = headers + at;
        const auto* name = reinterpret_cast<const char*> (h);
        // The name field is 20 bytes and may fill them without a closing zero, so its length is
        // measured with that limit.
        Header header{juce::String (name, strnlen (name, 20)).trim(),
                      juce::ByteOrder::littleEndianInt (h + 20), juce::ByteOrder::littleEndianInt (h + 24),
                      juce::ByteOrder::littleEndianInt (h + 36), juce::ByteOrder::littleEndianShort (h + 42),
                      juce::ByteOrder::littleEndianShort (h + 44)};
        list.push_back (header);
    }
    // Copies one header's points into a channel as floats: 16384 becomes 0.5 and -32768 becomes
    // -1. It makes no range check of its own, so a header must have been tested against pcmSize
    // before it comes here.
    auto channel = [&] (const Header& h, juce::AudioBuffer<float>& buffer, int index)
    {
        for (juce::uint32 i = 0; i < h.end - h.start; ++i)
            buffer.setSample (index, (int) i,
                              (float) (juce::int16) juce::ByteOrder::littleEndianShort (pcm + 2 * (h.start + i)) / 32768.0f);
    };
    samples.clear();
    for (const auto& h : list)
    {
        // Type 1 is a mono sample and 4 the left half of a pair; the top bit is masked off first.
        // A right half is not taken by itself, as that would give the same sound twice: it comes
        // in through its left partner's link.
        const bool mono = (h.type & 0x7fff) == 1, left = (h.type & 0x7fff) == 4;
        if ((! mono && ! left) || h.end <= h.start || 2 * (size_t) h.end > pcmSize || h.rate == 0 || h.name == "EOS")
            continue;
        const Header* right = left && h.link < list.size() ? &list[h.link] : nullptr;
        // A left half whose partner is missing or of another length is kept as a mono sample
        // instead of being dropped.
        const bool stereo = right != nullptr && right->end - right->start == h.end - h.start && 2 * (size_t) right->end <= pcmSize;
        SoundFontSample sample{h.name, (double) h.rate, juce::AudioBuffer<float> (stereo ? 2 : 1, (int) (h.end - h.start))};
        channel (h, sample.buffer, 0);
        if (stereo)
            channel (*right, sample.buffer, 1);
        samples.push_back (std::move (sample));
    }
    return samples.empty() ? juce::Result::fail (file.getFileName() + " has no samples") : juce::Result::ok();
}

// Makes a sample name fit for looking up a label: "36-KickDrum-1" loses its numbers at both ends,
// is split before the inner capital and becomes "kick drum". A run of capitals is not split, so
// "HHOpen" becomes "hhopen". A name made of numbers alone gives an empty string.
juce::String readableSampleName (const juce::String& name)
{
    auto words = juce::StringArray::fromTokens (name, "-", "");
    while (! words.isEmpty() && words[0].trim().containsOnly ("0123456789"))
        words.remove (0);
    while (! words.isEmpty() && words[words.size() - 1].trim().containsOnly ("0123456789"))
        words.remove (words.size() - 1);
    juce::String spaced;
    const auto joined = words.joinIntoString ("-");
    for (int i = 0; i < joined.length(); ++i)
    {
        const auto c = joined[i];
        if (i > 0 && juce::CharacterFunctions::isUpperCase (c) &&
            (juce::CharacterFunctions::isLowerCase (joined[i - 1]) || juce::CharacterFunctions::isDigit (joined[i - 1])))
            spaced << ' ';
        spaced << juce::String::charToString (c);
    }
    return spaced.toLowerCase().trim();
}

namespace
{
/** What a General MIDI bank's one-shots are rendered from: the bank, the programs and drum notes
    it has (by the name the source takes), where its renders are kept and how its sources are named
    and grouped. */
struct ProgramBank
{
    TimidityBank timidity;
    // The text is there to tell when a unit is stale. Freepats gives the patch name; the SoundFont
    // banks give the file's name and size, so a file of another size is rendered again.
    std::map<int, juce::String> programs; // program: the text naming it in the plan
    std::set<int> drumNotes;
    // Holds one folder per program number and one called "drums", so two banks must not share it.
    juce::File cacheFolder;
    std::function<juce::String (int program)> sourceName;
    juce::String drumSource, group; // group: of every source of the bank; empty: each its own
};

/** One unit per program of the table that the bank has (keys spread over its range, each soft,
    medium and hard; short, middling and long notes by turns, so that no note length stands for
    the program) and one for the drum set (each drum note of the table at five velocities). */
void addProgramBank (OneShotCollection& collection, const InstrumentLabelTable& table, const ProgramBank& bank,
                     int threads)
{
    std::vector<Unit> units;
    const auto timidity = bank.timidity;
    for (const auto& [program, spec] : table.getPrograms())
    {
        const auto patch = bank.programs.find (program);
        if (patch == bank.programs.end())
            continue;
        std::vector<Note> notes;
        std::vector<juce::String> names;
        double at = 0.0;
        const double lengths[] = {0.35, 0.9, 2.2};
        std::set<int> keys;
        // Spreads the keys evenly from the lowest to the highest note, both included. A range of
        // 21 to 108 gives 21, 33 and so on up to 108. In a narrow range several steps round to the
        // same key, and the set keeps one of each: 60 to 63 gives four keys.
        for (int k = 0; k < freepatsKeys; ++k)
            keys.insert (spec.lowestNote +
                         (int) std::lround ((spec.highestNote - spec.lowestNote) * k / (double) (freepatsKeys - 1)));
        int turn = 0;
        for (const int key : keys)
        {
            for (const int velocity : {55, 90, 120})
            {
                // The first key takes 0.35, 0.9 and 2.2 s for its three velocities. The extra step
                // after each key makes the second start at 0.9 and the third at 2.2, and the
                // fourth is like the first again. Without it each velocity would be tied to one
                // length.
                const double length = lengths[turn++ % 3];
                notes.push_back ({key, velocity, at, length});
                names.push_back (juce::String (key) + "-" + juce::String (velocity) + ".wav");
                // Three seconds of room for the release before the next note, whose start is where
                // the piece is cut. The final sum is the length of the performance in seconds and
                // serves as the unit's cost.
                at += length + 3.0;
            }
            ++turn; // the next key starts its velocities on another length
        }
        const auto label = spec.label;
        units.push_back ({bank.sourceName (program), bank.cacheFolder.getChildFile (juce::String (program)),
                          timidity.configuration + "program " + juce::String (program) + " " + patch->second + " at " +
                              juce::String (spec.lowestNote) + "-" + juce::String (spec.highestNote) + "\n" +
                              describeNotes (notes),
                          [notes, names, program, label, timidity] (const juce::File& folder, juce::StringPairArray& made)
                          {
                              if (auto r = renderNotes (folder, notes, 0, program, names, timidity); r.failed())
                                  return r;
                              for (const auto& name : names)
                                  if (folder.getChildFile (name).existsAsFile())
                                      made.set (name, label);
                              return juce::Result::ok();
                          },
                          at});
    }

    std::vector<Note> notes;
    std::vector<juce::String> names;
    juce::StringPairArray drumLabels;
    double at = 0.0;
    for (const auto& [key, label] : table.getDrumNotes())
        if (bank.drumNotes.count (key) != 0)
            for (const int velocity : {35, 60, 85, 110, 127})
            {
                notes.push_back ({key, velocity, at, 0.3});
                names.push_back (juce::String (key) + "-" + juce::String (velocity) + ".wav");
                // The labels are kept by file name, which holds both key and velocity and so
                // differs for each hit of the set.
                drumLabels.set (names.back(), label);
                at += 4.0;
            }
    if (! notes.empty())
    {
        juce::String plan = timidity.configuration + describeNotes (notes) + "drums";
        // The labels are part of the drum unit's plan, so a drum note given another label in the
        // table makes the set render again and the cached list cannot keep the old one.
        for (const auto& name : names)
            plan << " " << name << "=" << drumLabels[name];
        units.push_back ({bank.drumSource, bank.cacheFolder.getChildFile ("drums"), plan,
                          [notes, names, drumLabels, timidity] (const juce::File& folder, juce::StringPairArray& made)
                          {
                              // Channel 9, counted from 0, is MIDI channel 10, the General MIDI
                              // drum channel, where the key picks the drum and program 0 the first
                              // drum set.
                              if (auto r = renderNotes (folder, notes, 9, 0, names, timidity); r.failed())
                                  return r;
                              for (const auto& name : names)
                                  if (folder.getChildFile (name).existsAsFile())
                                      made.set (name, drumLabels[name]);
                              return juce::Result::ok();
                          },
                          at});
    }
    // Remembers where this bank's shots begin, so that the regrouping below leaves shots from
    // earlier sources alone. The drum shots are passed over too and keep the group they were added
    // with.
    const auto first = collection.shots.size();
    runUnits (units, collection, table, threads);
    if (bank.group.isNotEmpty())
        for (auto i = first; i < collection.shots.size(); ++i)
            if (collection.shots[i].kit != bank.drumSource)
                collection.shots[i].group = table.groupFor (bank.group);
}

/** The General MIDI SoundFont banks rendered with timidity: the package, the file, the name its
    sources take. */
struct SoundFontBank
{
    const char* package;
    const char* file;
    const char* name;
};
// soundFontTimidityBanks keeps the order of this table and addSoundFontBanks uses one index for
// both, so neither may skip or reorder an entry alone.
const SoundFontBank soundFontBanks[] = {
    {"csound-soundfont", "/usr/share/sounds/sf2/sf_GMbank.sf2", "csound GM bank"},
    {"opl3-soundfont", "/usr/share/sounds/sf2/OPL-3_FM_128M.sf2", "opl3 FM bank"},
};
} // namespace

// Gives the freepats bank for playing music other than the one-shots here. The source names come
// from the same function as in addFreepats, so a program goes by the same name in both. If the
// configuration cannot be read, both outputs are left as they were.
juce::Result freepatsBank (TimidityBank& bank, std::map<int, juce::String>& sourceNames)
{
    FreepatsBank freepats;
    if (auto r = readFreepatsBank (freepats); r.failed())
        return r;
    bank = {"freepats", timidityConfiguration(), freepats.folder.getFullPathName()};
    sourceNames.clear();
    for (const auto& [program, patch] : freepats.programs)
        sourceNames[program] = patchSourceName (patch);
    return juce::Result::ok();
}

juce::Array<TimidityBank> soundFontTimidityBanks()
{
    juce::Array<TimidityBank> banks;
    // The SoundFont file itself is the allowed path, which lets renderWithTimidity accept its
    // presets and reject other files. The last value allows silent notes: they are left out
    // instead of failing the unit.
    for (const auto& bank : soundFontBanks)
        banks.add ({bank.name, juce::String ("soundfont ") + bank.file + "\n", bank.file, true});
    return banks;
}

// Fails only when a package, the program or the configuration is missing. A program that cannot be
// rendered becomes a report line from runUnits, and the result is still ok.
juce::Result addFreepats (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                          int threads)
{
    if (auto r = requirePackage (collection, "freepats", "timidity"); r.failed())
        return r;
    if (auto r = requirePackage (collection, "timidity", "timidity"); r.failed())
        return r;
    FreepatsBank freepats;
    if (auto r = readFreepatsBank (freepats); r.failed())
        return r;
    collection.sources.push_back ({"freepats", "freepats", readCopyrightLicence ("freepats")});
    ProgramBank bank;
    bank.timidity = {"freepats", timidityConfiguration(), freepats.folder.getFullPathName()};
    bank.programs = freepats.programs;
    for (const auto& [key, patch] : freepats.drums)
        bank.drumNotes.insert (key);
    bank.cacheFolder = cache.getChildFile ("freepats");
    // The function holds its own copy of the patch names. The lookup with at() would throw for an
    // unknown program, but addProgramBank asks only for programs it has found in the bank's map,
    // which has the same content.
    bank.sourceName = [programs = freepats.programs] (int program) { return patchSourceName (programs.at (program)); };
    bank.drumSource = "freepats drums";
    addProgramBank (collection, table, bank, threads);
    return juce::Result::ok();
}

juce::Result addSoundFontBanks (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                                int threads)
{
    if (auto r = requirePackage (collection, "timidity", "timidity"); r.failed())
        return r;
    const auto timidityBanks = soundFontTimidityBanks();
    for (int b = 0; b < (int) std::size (soundFontBanks); ++b)
    {
        const auto& font = soundFontBanks[b];
        juce::StringArray files;
        // A missing package ends the whole call, but banks rendered earlier in the loop have
        // already been added to the collection.
        if (auto r = listPackageFiles (font.package, files, collection.packageVersions); r.failed())
            return r;
        if (! juce::File (font.file).existsAsFile())
            return juce::Result::fail (juce::String ("the package ") + font.package + " has no " + font.file);
        const juce::String name (font.name);
        collection.sources.push_back ({name, font.package, readCopyrightLicence (font.package)});
        ProgramBank bank;
        bank.timidity = timidityBanks[b];
        // Every program of the table: the General MIDI banks have them all.
        for (const auto& [program, spec] : table.getPrograms())
            bank.programs[program] = "of " + juce::File (font.file).getFileName() + " " +
                                     juce::String (juce::File (font.file).getSize());
        for (const auto& [key, label] : table.getDrumNotes())
            bank.drumNotes.insert (key);
        bank.cacheFolder = cache.getChildFile ("banks").getChildFile (juce::File (font.file).getFileNameWithoutExtension());
        // Program 7 of the first bank becomes "csound GM bank 007"; the padding keeps the names in
        // program order when they are sorted as text.
        bank.sourceName = [name] (int program) { return name + " " + juce::String (program).paddedLeft ('0', 3); };
        bank.drumSource = name + " drums";
        bank.group = name;
        addProgramBank (collection, table, bank, threads);
    }
    return juce::Result::ok();
}

juce::Result addDrumSoundFonts (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache)
{
    juce::StringArray files;
    const juce::String package ("avldrums.lv2-soundfont");
    if (auto r = listPackageFiles (package, files, collection.packageVersions); r.failed())
        return r;
    std::vector<Unit> units;
    // File names already taken. A second SoundFont of the same name in another folder is passed
    // over, since both would have the same source name and cache folder.
    std::set<juce::String> seen;
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (! path.endsWithIgnoreCase (".sf2") || ! seen.insert (file.getFileNameWithoutExtension()).second)
            continue;
        const auto source = "avldrums " + file.getFileNameWithoutExtension();
        collection.sources.push_back ({source, package, readCopyrightLicence (package)});
        units.push_back (
            {source, cache.getChildFile ("avldrums").getChildFile (file.getFileNameWithoutExtension()),
             "samples of " + path + " " + juce::String (file.getSize()),
             [file, &table] (const juce::File& folder, juce::StringPairArray& made)
             {
                 std::vector<SoundFontSample> samples;
                 if (auto r = readSoundFontSamples (file, samples); r.failed())
                     return r;
                 // A key's layers share its label; a layer named by its key number alone takes it too.
                 std::map<juce::String, std::set<juce::String>> keyLabels;
                 // Gives the part before the first hyphen, or the whole name when there is none.
                 // "38-Snare" and a bare "38" therefore share the key "38", and the label found
                 // for the first serves the second.
                 auto keyOf = [] (const juce::String& name) { return name.upToFirstOccurrenceOf ("-", false, false); };
                 for (const auto& sample : samples)
                     if (const auto label = table.labelFor (readableSampleName (sample.name)); label.isNotEmpty())
                         keyLabels[keyOf (sample.name)].insert (label);
                 for (size_t i = 0; i < samples.size(); ++i)
                 {
                     const auto& labels = keyLabels[keyOf (samples[i].name)];
                     // A key without a label, or whose layers point to different labels, is left
                     // out, because there is no telling which label would be right. This needs the
                     // labels of all samples gathered first, hence the two passes.
                     if (labels.size() != 1)
                         continue;
                     // The sample's index comes first, so that two samples of the same name do not
                     // overwrite each other's file.
                     const auto name = juce::String (i).paddedLeft ('0', 3) + "-" +
                                       juce::File::createLegalFileName (samples[i].name) + ".wav";
                     if (auto r = writeWav (folder.getChildFile (name), samples[i].buffer, samples[i].sampleRate); r.failed())
                         return r;
                     made.set (name, *labels.begin());
                 }
                 return juce::Result::ok();
             }});
    }
    // The units hold the label table by reference, which is sound only because they are run to the
    // end before this function returns.
    runUnits (units, collection, table, 1);
    return juce::Result::ok();
}

juce::Result addVoices (OneShotCollection& collection, const InstrumentLabelTable& table, const juce::File& cache,
                        int threads)
{
    if (auto r = requirePackage (collection, "espeak-ng", "espeak-ng"); r.failed())
        return r;
    collection.sources.push_back ({"espeak-ng", "espeak-ng", readCopyrightLicence ("espeak-ng-data")});
    std::vector<Unit> units;
    for (const auto* variant : voiceVariants)
    {
        // Each voice sings a vowel and calls a syllable at each of three pitches.
        std::vector<std::pair<juce::String, juce::StringArray>> takes;
        // Starting from the number of voices so far gives neighbouring voices different material.
        // The first voice has turns 0 to 5 and so takes vowels 0, 2 and 4 and syllables 1, 3 and
        // 5; the second starts at 1 and takes vowels 1, 3 and 0.
        int turn = (int) units.size();
        for (const int pitch : voicePitches)
            for (int k = 0; k < 2; ++k, ++turn)
            {
                const juce::String text = k < 1 ? vowels[turn % 5] : syllables[turn % 6];
                const auto name = juce::String (pitch) + "-" + juce::String (k) + ".wav";
                takes.push_back ({name, {"espeak-ng", "-v", juce::String ("en+") + variant, "-p", juce::String (pitch),
                                         "-s", k < 1 ? "90" : "120", "-w"}});
                // The place must stay second from the end, as the render function fills it in by
                // that position. Left unfilled in the plan, it also keeps the temporary folder's
                // path out of it, which would differ at each build.
                takes.back().second.add ({}); // the output file, filled in below
                takes.back().second.add (text);
            }
        juce::String plan ("espeak-ng voice takes:");
        for (const auto& take : takes)
            plan << "\n" << take.first << ": " << take.second.joinIntoString (" ");
        units.push_back ({juce::String ("espeak-ng en+") + variant,
                          cache.getChildFile ("voices").getChildFile (variant), plan,
                          [takes] (const juce::File& folder, juce::StringPairArray& made)
                          {
                              // The pair is copied, not referenced, because the command is altered
                              // below while the captured takes stay as they were planned.
                              for (auto [name, command] : takes)
                              {
                                  const auto raw = folder.getChildFile ("raw.wav");
                                  command.set (command.size() - 2, raw.getFullPathName());
                                  // espeak-ng now and then writes an empty file when the machine is busy:
                                  // a take is tried three times before the voice is given up.
                                  juce::AudioBuffer<float> voice;
                                  // Taken from the file espeak-ng wrote. The resampling factor
                                  // below is the wanted rate over this one: a take at 22050 Hz
                                  // gets 44100 / 22050 = 2, twice as many samples for the same
                                  // duration.
                                  double rate = 0.0;
                                  auto outcome = juce::Result::fail ("not run");
                                  for (int attempt = 0; attempt < 3 && outcome.failed(); ++attempt)
                                  {
                                      juce::String output;
                                      outcome = runCommand (command, output)
                                                    ? readAudio (raw, voice, rate)
                                                    : juce::Result::fail ("espeak-ng failed: " + output.trim());
                                  }
                                  // One take that fails all three times fails the voice as a
                                  // whole, and its finished takes are thrown away with the
                                  // temporary folder.
                                  if (outcome.failed())
                                      return outcome;
                                  // Removed so that the raw take does not end up in the cached
                                  // unit; the next take writes to the same name.
                                  raw.deleteFile();
                                  // Brought to the analysis rate, as a recorded voice comes.
                                  auto converted = SoundShaping::resample (voice, renderRate / rate);
                                  if (converted.getNumSamples() == 0)
                                      return juce::Result::fail ("cannot resample a take");
                                  converted = SoundShaping::trimSilence (converted, silenceThreshold);
                                  SoundShaping::fade (converted, 0, 220);
                                  if (auto r = writeWav (folder.getChildFile (name), converted, renderRate); r.failed())
                                      return r;
                                  made.set (name, "Vocals");
                              }
                              return juce::Result::ok();
                          }});
    }
    // The shots exist only after this call, so the grouping has to follow it. It finds them by the
    // "espeak-ng " at the start of their kit, which the unit names above must keep.
    runUnits (units, collection, table, threads);
    // The voices form two groups, one per synthesiser behind them: espeak-ng's own and its Klatt
    // formant synthesiser.
    for (auto& shot : collection.shots)
        if (shot.kit.startsWith ("espeak-ng "))
            shot.group = table.groupFor (shot.kit.contains ("klatt") ? "espeak-ng klatt" : "espeak-ng");
    return juce::Result::ok();
}
} // namespace RenderedMaterial
