/*
 * Renders or loads audio clips one at a time and hands each to a callback with its sample rate and
 * tempo. Synthetic chord progressions and drum loops come first; a full run goes on to drum
 * patterns played on installed kit samples, then to the loops and one-shots of a sample package.
 * These stages pass through ClipCounter, which drops clips that are too short and keeps the count
 * that is returned. The probe clips go straight to the callback instead. Installed files are found
 * by asking the package manager, so the full set depends on the machine.
 */
#include "TrainingClips.h"

#include "KeySignals.h"
#include "TestSignalGenerator.h"
#include "ToolProcess.h"
#include "Vectors/AudioFileLoader.h"
#include "Vectors/VectorEngine.h"

#include <array>
#include <map>

namespace
{
using SvAnalysisTest::DrumStyle;

constexpr std::array<int, 4> barCounts{1, 2, 4, 8};
const std::array<DrumStyle, 9> drumStyles{
    DrumStyle::fourOnTheFloor,    DrumStyle::backbeat,        DrumStyle::breakbeat,
    DrumStyle::halfTime,          DrumStyle::swungSixteenths, DrumStyle::eighthTriplets,
    DrumStyle::sixteenthTriplets, DrumStyle::drumAndBass,     DrumStyle::eighthHats};
constexpr std::array<double, 4> drumTempi{90.0, 120.0, 140.0, 170.0};

/** Hands on the clips of at least a quarter of a second, counting them. */
struct ClipCounter
{
    // A reference, not a copy: the callback has to outlive the counter, which holds here because
    // both live within one call.
    const ClipConsumer& consume;
    int clips = 0;

    void operator() (const juce::AudioBuffer<float>& clip, double rate, double bpm)
    {
        // At 44100 Hz the limit is 11025 samples. A shorter clip is neither passed on nor counted,
        // so the returned number matches the calls made.
        if (clip.getNumSamples() >= rate / 4)
        {
            consume (clip, rate, bpm);
            ++clips;
        }
    }
};

juce::String run (const juce::StringArray& command)
{
    juce::String output;
    // The outcome of the run is not looked at; callers judge by the text alone, and empty text
    // means nothing was found.
    ToolProcess::run (command, output);
    return output;
}

juce::StringArray packageFiles (const juce::String& package, const juce::String& containing)
{
    juce::StringArray files;
    for (const auto& line : juce::StringArray::fromLines (run ({"dpkg", "-L", package})))
        if (line.contains (containing) && (line.endsWithIgnoreCase (".wav") || line.endsWithIgnoreCase (".flac")))
            files.add (line);
    // Sorted because loadKit takes the first match for each instrument, which would otherwise hang
    // on the order of the listing.
    files.sort (false);
    return files;
}

// Keeps the first bars of the audio, or all of it when it is shorter. A bar is four beats, so it
// lasts 240 / bpm seconds: four bars at 120 are 8 seconds, or 352800 samples at 44100 Hz.
juce::AudioBuffer<float> cutBars (const juce::AudioBuffer<float>& audio, double rate, double bpm, int bars)
{
    const int length = juce::jmin (audio.getNumSamples(), (int) (bars * 240.0 / bpm * rate));
    juce::AudioBuffer<float> clip (audio.getNumChannels(), length);
    for (int c = 0; c < audio.getNumChannels(); ++c)
        clip.copyFrom (c, 0, audio, c, 0, length);
    return clip;
}

/** One kit: a sample per generator instrument, by file name. */
struct Kit
{
    std::map<SvAnalysisTest::Instrument, juce::AudioBuffer<float>> hits;
    double rate = 44100.0;
};

// Fills each instrument with the first file whose name contains its word, in any case. A file that
// fails to load leaves the slot open, so the next match is tried; an instrument without a usable
// file is missing from the map. The kit has one rate, the last one loaded, and nothing is
// resampled, so its files have to share a rate.
Kit loadKit (const juce::StringArray& files)
{
    using Instrument = SvAnalysisTest::Instrument;
    const std::pair<Instrument, const char*> wanted[] = {{Instrument::kick, "Kick"},
                                                         {Instrument::snare, "Snare"},
                                                         {Instrument::hat, "Hat"},
                                                         {Instrument::click, "Stick"},
                                                         {Instrument::accentClick, "Clap"}};
    Kit kit;
    AudioFileLoader loader;
    for (const auto& [instrument, name] : wanted)
        for (const auto& file : files)
            if (juce::File (file).getFileName().containsIgnoreCase (name) && kit.hits.count (instrument) == 0)
            {
                auto loaded = loader.load (juce::File (file));
                if (loaded.ok)
                {
                    kit.hits[instrument] = std::move (loaded.buffer);
                    kit.rate = loaded.sampleRate;
                }
            }
    return kit;
}

// Mixes the kit's samples into a silent stereo clip at each hit's place in each bar. Hits may
// overlap, so they are added, not copied.
juce::AudioBuffer<float> playPattern (const Kit& kit, SvAnalysisTest::DrumStyle style, double bpm, int bars)
{
    const auto pattern = SvAnalysisTest::makePattern (style, 0.0);
    const int length = (int) (bars * 240.0 / bpm * kit.rate);
    juce::AudioBuffer<float> clip (2, length);
    clip.clear();
    for (int bar = 0; bar < bars; ++bar)
        for (const auto& hit : pattern)
        {
            const auto found = kit.hits.find (hit.instrument);
            // An instrument the kit lacks is left out of the pattern; the other hits still play.
            if (found == kit.hits.end())
                continue;
            const auto& sample = found->second;
            // Beats count from the start of the clip: bar 1, beat 2 is beat 6, which at 120 falls
            // at 3 seconds.
            const int start = (int) ((bar * 4 + hit.beat) * 60.0 / bpm * kit.rate);
            // A tail that would run past the end is cut. A hit starting at or after the end gives
            // a count of zero or less, and the loop below skips it.
            const int count = juce::jmin (sample.getNumSamples(), length - start);
            for (int c = 0; c < 2 && count > 0; ++c)
                clip.addFrom (c, start, sample, juce::jmin (c, sample.getNumChannels() - 1), 0, count, hit.velocity);
        }
    return clip;
}

juce::AudioBuffer<float> progression (int root, bool minor, int progression, SvAnalysisTest::KeyTimbre timbre,
                                      double bpm, int bars, bool drums)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.rootPitchClass = root;
    spec.minor = minor;
    spec.progression = progression;
    spec.timbre = timbre;
    // Bass follows the root, even roots having it, so the set holds both kinds without another
    // loop.
    spec.withBass = root % 2 == 0;
    spec.drums = drums ? SvAnalysisTest::DrumLevel::minus12dB : SvAnalysisTest::DrumLevel::none;
    spec.bpm = bpm;
    spec.seconds = bars * 240.0 / bpm;
    spec.numChannels = 2;
    spec.seed = root + 1;
    return SvAnalysisTest::renderChordProgression (spec);
}
} // namespace

int forEachRenderedClip (bool renderedOnly, const ClipConsumer& consume)
{
    using SvAnalysisTest::KeyTimbre;
    ClipCounter hand{consume};
    const std::array<KeyTimbre, 4> timbres{KeyTimbre::stackedSines, KeyTimbre::lowPassedSaw, KeyTimbre::pluckedDecay,
                                           KeyTimbre::softPad};
    const int roots = renderedOnly ? 2 : 12;
    for (int root = 0; root < roots; ++root)
        for (size_t t = 0; t < (renderedOnly ? 2 : timbres.size()); ++t)
            for (int p = 0; p < (renderedOnly ? 1 : 3); ++p)
                for (bool minor : {false, true})
                {
                    // One running index varies tempo, length and drums together, which spares
                    // three more nested loops. Root 0, timbre 1, progression 2 gives index 3:
                    // tempo 90, eight bars, with drums.
                    const int index = root + (int) t + p;
                    const double bpm = index % 3 == 0 ? 90.0 : (index % 3 == 1 ? 120.0 : 140.0);
                    hand (progression (root, minor, p, timbres[t], bpm, barCounts[(size_t) index % 4], index % 2 == 1),
                          44100.0, bpm);
                }

    for (size_t s = 0; s < (renderedOnly ? 2 : drumStyles.size()); ++s)
        for (size_t b = 0; b < (renderedOnly ? 1 : drumTempi.size()); ++b)
        {
            SvAnalysisTest::LoopSpec spec;
            spec.bpm = drumTempi[b];
            spec.bars = barCounts[(s + b) % 4];
            // There are fewer than seven tempi, so each pair of style and tempo has its own seed:
            // style 2 with tempo 3 gives 17.
            spec.seed = (juce::int64) (s * 7 + b);
            hand (SvAnalysisTest::renderDrumLoop (drumStyles[s], spec)->buffer, spec.sampleRate, spec.bpm);
        }
    return hand.clips;
}

int forEachTrainingClip (bool renderedOnly, const ClipConsumer& consume)
{
    // The count starts from the rendered clips already handed over, so the total covers all
    // stages.
    ClipCounter hand{consume, forEachRenderedClip (renderedOnly, consume)};
    if (renderedOnly)
        return hand.clips;

    for (const auto* kitName : {"GMRockKit", "TR808EmulationKit"})
    {
        const auto kit = loadKit (packageFiles ("hydrogen-data", juce::String ("/") + kitName + "/"));
        if (kit.hits.empty())
            continue;
        // Just the first three tempi are used here, so a kit adds at most 27 clips.
        for (size_t s = 0; s < drumStyles.size(); ++s)
            for (size_t b = 0; b < 3; ++b)
                hand (playPattern (kit, drumStyles[s], drumTempi[b], barCounts[(s + b) % 4]), kit.rate, drumTempi[b]);
    }

    AudioFileLoader loader;
    for (const auto& path : packageFiles ("sonic-pi-samples", "/samples/"))
    {
        auto loaded = loader.load (juce::File (path));
        if (! loaded.ok)
            continue;
        const auto& audio = loaded.buffer;
        if (juce::File (path).getFileName().startsWith ("loop_"))
        {
            // A loop's tempo is unknown here: whole, and its first half, framed as four bars.
            hand (audio, loaded.sampleRate, 0.0);
            // At 240 beats a minute a bar lasts one second, so the bar count is a number of
            // seconds: half the length, rounded down, plus one. The added one keeps a loop under
            // two seconds from giving an empty clip.
            hand (cutBars (audio, loaded.sampleRate, 240.0, audio.getNumSamples() / 2 / (int) loaded.sampleRate + 1),
                  loaded.sampleRate, 0.0);
        }
        else
        {
            // A one-shot starts a bar at 120 beats a minute, padded with silence or cut to it.
            juce::AudioBuffer<float> bar (audio.getNumChannels(), (int) (2.0 * loaded.sampleRate));
            // Cleared first, since the copy below may fill just the front of the buffer and the
            // rest must be silence.
            bar.clear();
            for (int c = 0; c < audio.getNumChannels(); ++c)
                bar.copyFrom (c, 0, audio, c, 0, juce::jmin (audio.getNumSamples(), bar.getNumSamples()));
            hand (bar, loaded.sampleRate, 120.0);
        }
    }
    return hand.clips;
}

std::vector<float> clipVector (VectorEngine& engine, const juce::AudioBuffer<float>& clip, double sampleRate,
                               double bpm, VectorFeature feature)
{
    const auto result = engine.analyse (clip, sampleRate, bpm, feature);
    return result.succeeded() ? result.vector : std::vector<float>();
}

void forEachProbeClip (const ClipConsumer& consume)
{
    consume (progression (0, false, 0, SvAnalysisTest::KeyTimbre::stackedSines, 120.0, 4, false), 44100.0, 120.0);
    SvAnalysisTest::LoopSpec spec;
    // The spec keeps its defaults while rate and tempo are given as literals, so the two have to
    // agree.
    consume (SvAnalysisTest::renderDrumLoop (SvAnalysisTest::DrumStyle::backbeat, spec)->buffer, 44100.0, 120.0);
    consume (progression (9, true, 1, SvAnalysisTest::KeyTimbre::softPad, 100.0, 2, true), 44100.0, 100.0);
}

juce::String getPackageVersions()
{
    juce::StringArray versions;
    for (const auto* package : {"sonic-pi-samples", "hydrogen-data"})
    {
        const auto version = run ({"dpkg-query", "-W", "-f=${Version}", package}).trim();
        versions.add (juce::String (package) + " " + (version.isEmpty() ? "absent" : version));
    }
    return versions.joinIntoString ("; ");
}
