/*
 * Turns arrangements of notes into stereo audio along one of two paths. The built-in path
 * synthesises the drum part and the other part into mono buffers, sharing the arrangements out
 * between threads. The timidity path writes each part as a MIDI file, runs a few external
 * processes at once and reads their WAV files back, skipping the run when the cache already has
 * the result. Both paths meet in mix, which sets the balance and the peak. The cache folder is
 * shared state without a lock, so setRenderCache belongs before any rendering.
 */
#include "WideMaterial.h"

#include "PrivateTimidity.h"
#include "ToolProcess.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace SvAnalysisEval
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr int ticksPerQuarter = 480;

juce::File& cacheFolder()
{
    // Built on the first call, so the default stays with the working directory of that moment.
    // Callers get a reference, and setRenderCache replaces the folder by assigning through it.
    static juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile ("sv-eval-cache");
    return folder;
}

double midiToHz (double key)
{
    // Key 69 gives 440 Hz and each 12 keys double it, so 81 gives 880 Hz and 57 gives 220 Hz.
    return 440.0 * std::pow (2.0, (key - 69.0) / 12.0);
}

// ---- the evaluation's own voices ---------------------------------------------------------------

/** A small deterministic noise source. */
struct Noise
{
    juce::uint32 state;
    // The shifts and xors in next can never leave a state of zero. The added 1 makes seed 0 start
    // from state 1 instead of giving a constant.
    explicit Noise (juce::uint32 seed) : state (seed * 2654435761u + 1u) {}
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Maps the 32-bit state onto -1 to 1; a state of 2147483648 gives 0.
        return (float) ((double) state / 4294967296.0 * 2.0 - 1.0);
    }
};

// Adds one hit to what is already in the buffer, so hits may overlap. A hit is cut at the buffer's
// end, but nothing clips its beginning, so start must not be negative.
void addDrum (float* out, int length, double rate, int start, int key, float gain, juce::uint32 seed)
{
    Noise noise (seed);
    // Calls sample once per output frame, in order. The voices below rely on this, because their
    // lambdas carry phase and filter state from one call to the next.
    auto write = [&] (double seconds, auto&& sample)
    {
        const int n = juce::jmin (length - start, (int) (seconds * rate));
        for (int i = 0; i < n; ++i)
            out[start + i] += gain * (float) sample ((double) i / rate);
    };
    double phase = 0.0, low = 0.0, previous = 0.0;
    if (key == 35 || key == 36) // kick: a falling sine
        write (0.45, [&] (double t)
               {
                   // The phase is summed step by step because the frequency changes; computing sin
                   // from t times the current frequency would bend the pitch wrongly. The sweep
                   // starts at 158 Hz and is near 53 Hz after 0.1 s, on its way to 48 Hz.
                   phase += twoPi * (48.0 + 110.0 * std::exp (-t * 30.0)) / rate;
                   return 0.9 * std::sin (phase) * std::exp (-t * 7.0);
               });
    else if (key == 38 || key == 40 || key == 39 || key == 37) // snare, clap, rim: noise and a tone
    {
        // Key 37 becomes a dry click: it has the fastest decay, down to about 5 % after 50 ms, and
        // no tone under the noise.
        const double decay = key == 37 ? 60.0 : key == 39 ? 25.0 : 18.0;
        const double tone = key == 37 ? 0.0 : 0.35;
        write (0.3, [&] (double t)
               {
                   phase += twoPi * 190.0 / rate;
                   const double n = noise.next();
                   // A one-pole low-pass follows the noise, and half of it is subtracted in the
                   // next line to thin out the low end.
                   low += 0.35 * (n - low);
                   return (0.6 * (n - 0.5 * low) + tone * std::sin (phase)) * std::exp (-t * decay);
               });
    }
    else if (key == 42 || key == 44 || key == 46 || key == 49 || key == 51 || key == 57 || key == 70 || key == 82 ||
             key == 69 || key == 54) // hats, cymbals, shakers: high-passed noise
    {
        const double decay = key == 46 ? 9.0 : key == 49 || key == 57 ? 2.5 : key == 51 ? 5.0 : 40.0;
        // Keys 49 and 57 decay so slowly that a 0.5 s hit would stop at about 29 % of its level
        // and click. After 1.6 s they are down to about 2 %.
        write (key == 49 || key == 57 ? 1.6 : 0.5, [&] (double t)
               {
                   const double n = noise.next();
                   // The difference between neighbouring noise samples is a simple high-pass,
                   // which is why previous has to survive between calls.
                   const double high = n - previous;
                   previous = n;
                   return 0.35 * high * std::exp (-t * decay);
               });
    }
    else // toms, congas, bongos, cowbell, claves, blocks: short pitched hits
    {
        // Also the fallback for any key not named above. Unlisted keys are tuned ten semitones
        // below their MIDI pitch: key 45 sounds as note 35, about 62 Hz.
        const double hz = key == 56 ? 560.0 : key == 75 ? 2500.0 : key == 76 || key == 77 ? 1300.0 : midiToHz (key - 10);
        const double decay = key == 56 ? 14.0 : key >= 75 ? 40.0 : 12.0;
        write (0.4, [&] (double t)
               {
                   // The pitch starts 15 % high and settles quickly, so key 75 falls from 2875 Hz
                   // to 2500 Hz.
                   phase += twoPi * hz * (1.0 + 0.15 * std::exp (-t * 40.0)) / rate;
                   return 0.6 * std::sin (phase) * std::exp (-t * decay);
               });
    }
}

// The recipe for one additive voice: how many sine partials, how they weaken with their number,
// and the envelope addNote applies to their sum.
struct VoiceShape
{
    int partials;
    double tilt;     // partial n has amplitude 1 / n^tilt
    double attack;   // seconds
    double decay;    // 1/s of the exponential decay while held; 0 sustains
    double release;  // seconds
    bool oddOnly;
};

VoiceShape shapeOf (int program)
{
    // General MIDI groups its programs in eights, so 0 to 7 give family 0 and 40 to 55 give 5 and
    // 6. Programs from 120 up never get here, as addNote handles them first.
    const int family = program / 8;
    switch (family)
    {
    case 0: return {10, 1.5, 0.004, 1.2, 0.25, false};   // pianos
    case 1: return {6, 1.0, 0.002, 2.5, 0.4, false};     // chromatic percussion
    case 2: return {8, 1.1, 0.02, 0.0, 0.08, false};     // organs
    case 3: return {9, 1.3, 0.003, 1.8, 0.2, false};     // guitars
    case 4: return {5, 1.6, 0.005, 1.5, 0.1, false};     // basses
    case 5:
    case 6: return {12, 1.0, 0.12, 0.0, 0.35, false};    // strings and ensembles
    case 7:
    // The two families share a shape, but only programs 64 to 71 drop the even partials: 61 sounds
    // with all seven, 71 with partials 1, 3, 5 and 7.
    case 8: return {7, 1.2, 0.03, 0.0, 0.12, program >= 64 && program < 72}; // brass and reeds
    case 9: return {3, 2.0, 0.04, 0.0, 0.15, false};     // pipes
    case 10: return {11, 1.0, 0.01, 0.0, 0.1, true};     // synth leads
    default: return {12, 1.1, 0.25, 0.0, 0.5, false};   // pads and the rest
    }
}

// Adds one note to the buffer. The end given is where the key is let go; pitched voices ring on
// past it for their release, while the noise branch stops there.
void addNote (float* out, int length, double rate, int start, int end, int key, float gain, int program)
{
    if (program >= 120) // sound effects: noise through a slowly moving low-pass
    {
        // Seeding from the position and the key makes repeated renderings identical while
        // different notes get different noise.
        Noise noise ((juce::uint32) (start * 31 + key));
        double low = 0.0;
        for (int i = start; i < juce::jmin (length, end); ++i)
        {
            const double t = (double) (i - start) / rate;
            // This is the filter's coefficient per sample, not a frequency. It swings between 0.02
            // and 0.17, at 1, 2 or 3 radians per second depending on the program.
            const double cutoff = 0.02 + 0.15 * (0.5 + 0.5 * std::sin (t * (1.0 + program % 3)));
            low += cutoff * (noise.next() - low);
            out[i] += gain * (float) (low * 0.8);
        }
        return;
    }
    const auto shape = shapeOf (program);
    const double hz = midiToHz (key);
    const int stop = juce::jmin (length, end + (int) (shape.release * rate));
    const int held = end - start;
    std::vector<double> phases ((size_t) shape.partials, 0.0), amplitudes, steps;
    for (int n = 1; n <= shape.partials; ++n)
    {
        const bool keep = ! shape.oddOnly || n % 2 == 1;
        // Programs below 8 get stretched partials, as stiff strings do: partial 10 lies 4 % high,
        // at 4576 Hz instead of 4400 Hz for a 440 Hz note.
        const double f = hz * n * (1.0 + 0.0004 * n * n * (program < 8 ? 1.0 : 0.0));
        // Partials near or above half the sample rate would fold back as false tones, so from 0.45
        // of the rate, 19845 Hz at 44100, they are silenced. They keep their place in the list so
        // that amplitudes, steps and phases share one index.
        amplitudes.push_back (keep && f < 0.45 * rate ? std::pow ((double) n, -shape.tilt) : 0.0);
        steps.push_back (twoPi * f / rate);
    }
    double level = 0.0;
    for (int i = start; i < stop; ++i)
    {
        const double t = (double) (i - start) / rate;
        double envelope = t < shape.attack ? t / shape.attack : 1.0;
        // Decay is counted from the end of the attack, since the subtraction gives zero until
        // then. Higher notes die away faster: the rate is multiplied by 0.7 at 80 Hz and by 1.15
        // at 440 Hz.
        if (shape.decay > 0.0)
            envelope *= std::exp (-(t - std::min (t, shape.attack)) * shape.decay * (0.6 + hz / 800.0));
        // The release is a straight line to zero laid over the envelope so far, so it begins at
        // whatever level the note had reached and the end does not click. A note shorter than its
        // attack keeps rising underneath it.
        if (i - start >= held)
            envelope *= std::max (0.0, 1.0 - (double) (i - start - held) / (shape.release * rate));
        if (i - start < held || i == start)
            level = envelope;
        double sample = 0.0;
        for (size_t p = 0; p < phases.size(); ++p)
        {
            phases[p] += steps[p];
            sample += amplitudes[p] * std::sin (phases[p]);
        }
        out[i] += gain * (float) (envelope * sample * 0.25);
    }
    juce::ignoreUnused (level);
}

// Renders either the drum tracks or the others into one mono buffer, so that mix can measure and
// balance the two parts separately.
juce::AudioBuffer<float> renderBuiltIn (const Arrangement& a, bool drums, double rate, int length)
{
    juce::AudioBuffer<float> buffer (1, length);
    buffer.clear();
    float* out = buffer.getWritePointer (0);
    const double secondsPerBeat = 60.0 / a.bpm;
    juce::uint32 seed = 1;
    for (const auto& track : a.tracks)
    {
        if (track.drums != drums)
            continue;
        for (const auto& note : track.notes)
        {
            // Beats become a sample position: at 120 bpm and 44100 Hz, beat 1 starts at sample
            // 22050. Notes starting at or beyond the end are skipped.
            const int start = (int) std::lround (note.beat * secondsPerBeat * rate);
            if (start >= length)
                continue;
            const float gain = (float) note.velocity / 127.0f;
            // Each hit gets the next seed, so repeated hits differ slightly, yet the same
            // arrangement always renders the same.
            if (track.drums)
                addDrum (out, length, rate, start, note.key, gain, seed++);
            else
                addNote (out, length, rate, start,
                         start + juce::jmax (1, (int) std::lround (note.beats * secondsPerBeat * rate)), note.key, gain,
                         track.program);
        }
    }
    return buffer;
}

// ---- Standard MIDI Files and timidity ---------------------------------------------------------

juce::uint64 hashBytes (const void* data, size_t size, juce::uint64 hash = 1469598103934665603ull)
{
    // Xors in each byte and then multiplies, in the manner of FNV-1a, so order matters. Passing an
    // earlier result as the start value continues that hash over more data.
    const auto* bytes = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

/** Only the freepats set, read in place of the system configuration (see PrivateTimidity). */
const juce::String& configText()
{
    // This text is also part of the cache key in cachedWavFor, so changing it leads to new
    // renderings instead of reusing old ones.
    static const juce::String text = "dir /usr/share/midi/freepats\nsource /etc/timidity/freepats.cfg\n";
    return text;
}

juce::File configFile()
{
    const auto file = cacheFolder().getChildFile ("freepats-only.cfg");
    // Written only when missing or different, so that later jobs do not replace the file while a
    // timidity already running may be reading it.
    if (! file.existsAsFile() || file.loadFileAsString() != configText())
        file.replaceWithText (configText());
    return file;
}

/** How timidity plays a file, but for the files themselves. */
juce::StringArray renderOptions (double rate)
{
    // These options go into the cache key as well as the command line, so a change here cannot
    // pick up old renderings. File names stay out of the list, since they would make the key
    // depend on paths. The rate is cut to whole hertz.
    return {"-Ow", "--output-mono", "--preserve-silence", "-A60", "-EFreverb=0", "-EFchorus=0", "-s",
            juce::String ((int) rate)};
}

/** A pending timidity rendering of one MIDI file. */
struct TimidityJob
{
    juce::File midi, wav;
    // Stays null when the rendering was found in the cache; finishJob and the loop in renderAll
    // read that as nothing to wait for.
    std::unique_ptr<ToolProcess> process;
};

/** Where timidity writes before the rendering is complete: one name per process, so that two
    evaluations sharing the cache never write the same file. */
juce::File partFileOf (const TimidityJob& job)
{
    // Derived from the job's WAV name alone, so startJob and finishJob arrive at the same path
    // without storing it.
    return juce::File (job.wav.getFullPathName() + "." + juce::String ((int) getpid()) + ".part");
}

/** A rendering's name says what was played and how (the options and the patch set), so the
    renderings a cache shared by several build trees holds are never taken for other ones. */
juce::File cachedWavFor (const juce::MemoryBlock& midi, double rate)
{
    const auto how = PrivateTimidity::rendererDescription() + "\n" + configText() + renderOptions (rate).joinIntoString (" ");
    // The description of how to play is hashed first and its result seeds the hash of the MIDI
    // bytes, so a change in either gives another name.
    const auto hash = hashBytes (midi.getData(), midi.getSize(), hashBytes (how.toRawUTF8(), how.getNumBytesAsUTF8()));
    return cacheFolder().getChildFile ("t" + juce::String::toHexString ((juce::int64) hash) + ".wav");
}

// Returns true when the WAV is already cached or the process was started. A started job must go
// through finishJob, which puts the result under its final name and removes the MIDI file.
bool startJob (TimidityJob& job, const juce::MemoryBlock& midi, double rate)
{
    job.wav = cachedWavFor (midi, rate);
    if (job.wav.existsAsFile())
        return true;
    job.midi = juce::File (job.wav.getFullPathName() + "." + juce::String ((int) getpid()) + ".mid");
    job.midi.replaceWithData (midi.getData(), midi.getSize());
    job.process = std::make_unique<ToolProcess>();
    auto timidity = PrivateTimidity::invocation (configFile(), cacheFolder());
    timidity.command.addArray (renderOptions (rate));
    timidity.command.addArray ({"-o", partFileOf (job).getFullPathName(), job.midi.getFullPathName()});
    return job.process->start (timidity.command, timidity.environment);
}

bool finishJob (TimidityJob& job)
{
    if (job.process == nullptr)
        return job.wav.existsAsFile();
    const bool finished = job.process->finish (120000);
    // A zero exit status alone is not enough: the printed output is checked too, and a complaint
    // there rejects the rendering before it can enter the cache.
    bool ok = finished && job.process->getExitStatus() == 0;
    if (ok)
        if (auto r = PrivateTimidity::checkOutput (job.process->getOutputText()); r.failed())
        {
            std::fprintf (stderr, "sv-analyse-eval: %s\n", r.getErrorMessage().toRawUTF8());
            ok = false;
        }
    job.process.reset();
    job.midi.deleteFile();
    const auto part = partFileOf (job);
    // The file gets its final name only after all checks have passed. startJob takes the mere
    // existence of that name as proof of a good rendering, so writing to it directly would let a
    // broken run be reused.
    return ok && part.existsAsFile() && part.moveFileTo (job.wav);
}

juce::AudioBuffer<float> readMono (const juce::File& file, int length)
{
    juce::AudioBuffer<float> mono (1, length);
    mono.clear();
    juce::WavAudioFormat wav;
    // The reader takes ownership of the stream, and the true argument has it deleted if no reader
    // can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> all (channels, length);
    // A file shorter than the requested length leaves silence at the end, and a longer one is cut,
    // so the result has exactly length samples.
    all.clear();
    reader->read (&all, 0, (int) juce::jmin ((juce::int64) length, reader->lengthInSamples), 0, true, true);
    // Averages the channels: with two, each is added at half level.
    for (int c = 0; c < channels; ++c)
        mono.addFrom (0, 0, all, c, 0, length, 1.0f / (float) channels);
    return mono;
}

// Tracks without notes do not count, which spares renderAll a synthesis pass or a timidity run for
// a silent part.
bool hasTracks (const Arrangement& a, bool drums)
{
    for (const auto& t : a.tracks)
        if (t.drums == drums && ! t.notes.empty())
            return true;
    return false;
}

/** Mixes drum and other parts at the arrangement's level difference, fades the last 5 ms, and
    normalises the peak to -1 dBFS; stereo with a slight width. */
juce::AudioBuffer<float> mix (const Arrangement& a, juce::AudioBuffer<float> drums, juce::AudioBuffer<float> music,
                              int length)
{
    // An empty buffer stands for a part the arrangement lacks. It gets a level of zero, which
    // keeps it out of the gain and the sums below.
    const float drumRms = drums.getNumSamples() > 0 ? drums.getRMSLevel (0, 0, length) : 0.0f;
    const float musicRms = music.getNumSamples() > 0 ? music.getRMSLevel (0, 0, length) : 0.0f;
    juce::AudioBuffer<float> out (2, length);
    out.clear();
    float drumGain = 1.0f;
    // Brings the drums to the level of the music, then applies drumDb. With RMS levels of 0.2 for
    // drums and 0.1 for music, and drumDb at 6, the gain is 0.5 times 2.0, about 1.0.
    if (drumRms > 0.0f && musicRms > 0.0f)
        drumGain = musicRms / drumRms * juce::Decibels::decibelsToGain ((float) a.drumDb);
    for (int c = 0; c < 2; ++c)
    {
        if (drumRms > 0.0f)
            out.addFrom (c, 0, drums, 0, 0, length, drumGain * (c == 0 ? 1.0f : 0.9f));
        if (musicRms > 0.0f)
            out.addFrom (c, 0, music, 0, 0, length, c == 0 ? 0.9f : 1.0f);
    }
    // The fade is a fixed count of samples, 5 ms at 44100 Hz, and shrinks to the whole buffer when
    // that is shorter.
    const int fade = juce::jmin (length, 220);
    for (int c = 0; c < 2; ++c)
        out.applyGainRamp (c, length - fade, fade, 1.0f, 0.0f);
    // Measured after the fade and over both channels, so the final peak is exact and the stereo
    // balance is kept. Silence is left alone, as it would divide by zero.
    const float peak = out.getMagnitude (0, length);
    if (peak > 0.0f)
        out.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peak);
    return out;
}
} // namespace

const char* getSourceName (Source source)
{
    return source == Source::builtIn ? "built-in" : "timidity";
}

// Accepts what getSourceName returns, plus a spelling without the hyphen. On any other text it
// returns false and leaves source as it was.
bool parseSource (const std::string& text, Source& source)
{
    if (text == "built-in" || text == "builtin")
        source = Source::builtIn;
    else if (text == "timidity")
        source = Source::timidity;
    else
        return false;
    return true;
}

void setRenderCache (const juce::File& folder)
{
    cacheFolder() = folder;
    folder.createDirectory();
}

bool isTimidityAvailable()
{
    // A freepats configuration changed by hand would render other sounds: said once, then the
    // evaluation goes on as without timidity (the gates that need it fail saying so).
    static const bool asShipped = []
    {
        const auto check = PrivateTimidity::checkFreepatsConfiguration();
        // Complains only when a configuration exists but does not pass. A machine without freepats
        // gets false with no message.
        if (check.failed() && juce::File ("/etc/timidity/freepats.cfg").existsAsFile())
            std::fprintf (stderr, "sv-analyse-eval: %s\n", check.getErrorMessage().toRawUTF8());
        return check.wasOk();
    }();
    return asShipped && juce::File ("/etc/timidity/freepats.cfg").existsAsFile() &&
           juce::File ("/usr/share/midi/freepats").isDirectory() &&
           (juce::File ("/usr/bin/timidity").existsAsFile() || juce::File ("/usr/local/bin/timidity").existsAsFile());
}

juce::MemoryBlock toMidiFile (const Arrangement& a, bool drums, bool others)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    juce::MidiMessageSequence tempo;
    // MIDI stores tempo as microseconds per quarter note: 120 bpm becomes 500000. It gets a track
    // of its own ahead of the notes.
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / a.bpm)), 0.0);
    file.addTrack (tempo);
    int channel = 1;
    for (const auto& track : a.tracks)
    {
        if ((track.drums && ! drums) || (! track.drums && ! others) || track.notes.empty())
            continue;
        // Channel 10 belongs to drums in General MIDI, so pitched tracks go from 9 straight to 11.
        // That leaves room for 15 of them; further pitched tracks are dropped below, while drum
        // tracks all share channel 10.
        if (! track.drums && channel == 10)
            ++channel;
        const int ch = track.drums ? 10 : channel++;
        if (ch > 16)
            continue;
        juce::MidiMessageSequence sequence;
        if (! track.drums)
            sequence.addEvent (juce::MidiMessage::programChange (ch, track.program), 0.0);
        for (const auto& note : track.notes)
        {
            const double on = note.beat * ticksPerQuarter;
            const double off = (note.beat + note.beats) * ticksPerQuarter;
            sequence.addEvent (juce::MidiMessage::noteOn (ch, note.key, (juce::uint8) note.velocity), on);
            // Notes end one tick early so that the same key struck again right away is not cut off
            // by the previous note's end: a one-beat note at beat 0 ends at tick 479, before the
            // next at 480. Very short notes still last one tick.
            sequence.addEvent (juce::MidiMessage::noteOff (ch, note.key), std::max (on + 1.0, off - 1.0));
        }
        for (const auto& control : track.controls)
            sequence.addEvent (juce::MidiMessage::controllerEvent (ch, control.controller, control.value),
                               control.beat * ticksPerQuarter);
        // Notes and controllers were added in separate passes. Pairing looks forward from each
        // note-on for its note-off, so the events must be in time order first.
        sequence.sort();
        sequence.updateMatchedPairs();
        file.addTrack (sequence);
    }
    juce::MemoryOutputStream stream;
    file.writeTo (stream, 1);
    return stream.getMemoryBlock();
}

juce::AudioBuffer<float> renderArrangement (const Arrangement& arrangement, Source source, double sampleRate)
{
    return std::move (renderAll ({arrangement}, source, sampleRate).front());
}

std::vector<juce::AudioBuffer<float>> renderAll (const std::vector<Arrangement>& arrangements, Source source,
                                                 double sampleRate)
{
    // Every result starts as an empty buffer, and one that stays empty tells the caller that its
    // rendering failed.
    std::vector<juce::AudioBuffer<float>> results (arrangements.size());
    if (source == Source::builtIn)
    {
        // Each arrangement on its own: as many at once as there are cores.
        std::atomic<size_t> next{0};
        auto work = [&]
        {
            // The counter hands each index to exactly one thread, and each thread writes only the
            // elements it drew, so results needs no lock.
            for (size_t i = next++; i < arrangements.size(); i = next++)
            {
                const auto& a = arrangements[i];
                // Rounded up, so a fraction of a sample is kept. The timidity path uses the same
                // formula for reading and mixing; they must agree, because mix reads length
                // samples from each part it is given.
                const int length = (int) std::ceil (a.seconds() * sampleRate);
                results[i] = mix (a, hasTracks (a, true) ? renderBuiltIn (a, true, sampleRate, length) : juce::AudioBuffer<float>(),
                                  hasTracks (a, false) ? renderBuiltIn (a, false, sampleRate, length) : juce::AudioBuffer<float>(),
                                  length);
            }
        };
        runOnAllCores (work);
        return results;
    }

    cacheFolder().createDirectory();
    // One timidity run per part, a few at once; drums and the other parts are rendered apart so
    // that their levels can be set exactly.
    struct Pending
    {
        size_t index;
        bool drums;
        TimidityJob job;
        bool ok = false;
    };
    // Filled completely before any job starts. From then on running refers to its entries by
    // index, and an entry's position also marks how far the queue has got.
    std::vector<Pending> pending;
    for (size_t i = 0; i < arrangements.size(); ++i)
        for (bool drums : {true, false})
            if (hasTracks (arrangements[i], drums))
                pending.push_back ({i, drums, {}});
    // Twice the number of CPUs, held between 2 and 8: one CPU gives 2 jobs, three give 6, and four
    // or more give 8.
    const size_t parallel = (size_t) juce::jlimit (2, 8, juce::SystemStats::getNumCpus() * 2);
    std::vector<size_t> running;
    size_t next = 0;
    while (next < pending.size() || ! running.empty())
    {
        while (next < pending.size() && running.size() < parallel)
        {
            auto& p = pending[next];
            p.ok = startJob (p.job, toMidiFile (arrangements[p.index], p.drums, ! p.drums), sampleRate);
            running.push_back (next++);
        }
        // Collect whichever has finished; wait briefly on the oldest otherwise.
        bool collected = false;
        for (auto it = running.begin(); it != running.end();)
        {
            auto& p = pending[*it];
            // Cached jobs have no process and are collected in the same pass, freeing their place
            // at once.
            if (p.job.process == nullptr || p.job.process->hasEnded())
            {
                p.ok = p.ok && finishJob (p.job);
                it = running.erase (it);
                collected = true;
            }
            else
                ++it;
        }
        // Sleeps only when nothing was collected; otherwise the loop goes straight back to fill
        // the free places.
        if (! collected && ! running.empty())
            juce::Thread::sleep (5);
    }
    std::vector<juce::AudioBuffer<float>> drumParts (arrangements.size()), musicParts (arrangements.size());
    std::vector<bool> failed (arrangements.size(), false);
    for (auto& p : pending)
    {
        const int length = (int) std::ceil (arrangements[p.index].seconds() * sampleRate);
        auto audio = p.ok ? readMono (p.job.wav, length) : juce::AudioBuffer<float>();
        // One failed part fails the whole arrangement, so that a mix lacking its drums or its
        // music is never passed off as complete.
        if (audio.getNumSamples() == 0)
            failed[p.index] = true;
        (p.drums ? drumParts : musicParts)[p.index] = std::move (audio);
    }
    // An arrangement without notes has no jobs and so cannot fail; it comes out as silence of full
    // length.
    for (size_t i = 0; i < arrangements.size(); ++i)
        if (! failed[i])
            results[i] = mix (arrangements[i], std::move (drumParts[i]), std::move (musicParts[i]),
                              (int) std::ceil (arrangements[i].seconds() * sampleRate));
    return results;
}

void runOnAllCores (const std::function<void()>& work)
{
    std::vector<std::thread> workers;
    // Counts from 1 because the calling thread does a share too: four CPUs mean three new threads.
    // The work runs on all of them at the same time and must allow for that.
    for (int t = 1; t < juce::jlimit (1, 16, juce::SystemStats::getNumCpus()); ++t)
        workers.emplace_back (work);
    work();
    for (auto& worker : workers)
        worker.join();
}

int pickProgram (juce::Random& random, const char* family)
{
    static const std::vector<int> keys{0, 1, 2, 4, 5, 6, 7, 16, 19, 21, 24, 25, 26, 27, 46};
    static const std::vector<int> pads{19, 44, 48, 53, 61, 88, 94, 95, 16};
    static const std::vector<int> basses{32, 33, 34, 35, 36, 38};
    static const std::vector<int> leads{56, 64, 65, 68, 71, 73, 80, 84, 40, 104};
    static const std::vector<int> guitars{24, 25, 26, 27, 28, 29, 30};
    const std::string name (family);
    // An unknown family name falls back to the keys list.
    const auto& list = name == "keys" ? keys : name == "pad" ? pads : name == "bass" ? basses
                     : name == "lead" ? leads : name == "guitar" ? guitars : keys;
    if (name == "any")
    {
        // Chooses a list first and then a program, so lists are equally likely but programs are
        // not: an entry in the 7 guitars comes up more often than one in the 15 keys. Basses are
        // left out. This draws two random numbers where a named family draws one, which shifts
        // whatever is drawn afterwards.
        const std::vector<int>* all[] = {&keys, &pads, &leads, &guitars};
        const auto& chosen = *all[random.nextInt (4)];
        return chosen[(size_t) random.nextInt ((int) chosen.size())];
    }
    return list[(size_t) random.nextInt ((int) list.size())];
}

std::vector<int> chordNotes (int root, bool minor, bool seventh, int centre)
{
    std::vector<int> intervals{0, minor ? 3 : 4, 7};
    if (seventh)
        intervals.push_back (minor ? 10 : 10);
    std::vector<int> notes;
    for (int interval : intervals)
    {
        int note = root + interval;
        // Moves each note by octaves into the twelve semitones from centre - 6 up to centre + 5,
        // where every pitch has exactly one place. For a major chord on 48 around 60, 48 becomes
        // 60, 52 becomes 64 and 55 stays.
        while (note < centre - 6)
            note += 12;
        while (note >= centre + 6)
            note -= 12;
        notes.push_back (note);
    }
    // Folding can put the fifth below the root, as in 55, 60, 64, so the notes are sorted from low
    // to high again.
    std::sort (notes.begin(), notes.end());
    return notes;
}
} // namespace SvAnalysisEval
