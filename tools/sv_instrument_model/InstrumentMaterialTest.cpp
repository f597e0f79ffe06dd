/*
 * Checks how sounds for the instrument model are made, varied, read and cached, how inputs are
 * extracted from them, and how a trained network is written out and run. A recurring demand is
 * repeatability: the same seed, name or source has to give the same values again, and another seed
 * different ones. Helpers compare buffers bit by bit and build a small SoundFont in memory, so the
 * expected samples are known exactly. The label table and the input description come from the
 * tool's own folder, while the files that tests write go to temporary folders.
 */
#include "Augmentation.h"
#include "InstrumentModelFiles.h"
#include "InstrumentModelInputs.h"
#include "OneShotSynthesiser.h"
#include "RenderedMaterial.h"
#include "SoundShaping.h"
#include "StkMaterial.h"

#include "DNN.h"
#include "SvTestHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace
{
// The path comes from a macro of the build, so the tests find the tables from any working
// directory.
const juce::File toolFolder (SV_INSTRUMENT_MODEL_DIR);

// Compares bits, not values: 0.0 and -0.0 count as different.
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The sizes have to agree first, or memcmp would read past the shorter buffer.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Sign changes a second in the first channel: low for a kick's boom, high for a hat's hiss. */
double crossingsPerSecond (const juce::AudioBuffer<float>& buffer, double rate)
{
    // A steady tone crosses zero twice a period, so 400 Hz gives about 800. A sample of exactly
    // zero counts as positive.
    int crossings = 0;
    const auto* samples = buffer.getReadPointer (0);
    for (int i = 1; i < buffer.getNumSamples(); ++i)
        crossings += (samples[i - 1] < 0.0f) != (samples[i] < 0.0f) ? 1 : 0;
    return crossings * rate / buffer.getNumSamples();
}

// A RIFF chunk: a four-character id, the body's size as a little-endian 32-bit number, then the
// body. An odd body is followed by a zero byte that the size does not count, so that the next
// chunk starts at an even offset.
void appendChunk (juce::MemoryOutputStream& out, const char* id, const juce::MemoryBlock& body)
{
    out.write (id, 4);
    out.writeInt ((int) body.getSize());
    out << body;
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
}

// Builds the body of a LIST chunk, its type and then the chunks inside; the caller adds the "LIST"
// id and the size.
juce::MemoryBlock listChunk (const char* type, std::initializer_list<std::pair<const char*, juce::MemoryBlock>> chunks)
{
    juce::MemoryOutputStream out;
    out.write (type, 4);
    for (const auto& [id, body] : chunks)
        appendChunk (out, id, body);
    return out.getMemoryBlock();
}

/** A SoundFont 2 file with the sample headers given (name, start, end, link, type) over the samples. */
juce::MemoryBlock makeSoundFont (const std::vector<juce::int16>& pcm,
                                 std::initializer_list<std::tuple<const char*, int, int, int, int>> headers)
{
    // The samples and their headers belong to different lists of the file, so each is collected in
    // a stream of its own. Presets and instruments are left out: the file holds just the samples
    // and the table that describes them.
    juce::MemoryOutputStream samples, table;
    for (auto value : pcm)
        samples.writeShort (value);
    for (const auto& [name, start, end, link, type] : headers)
    {
        // The name field has a fixed 20 bytes: shorter names are padded with zeros, longer ones
        // are cut.
        char field[20] = {};
        std::memcpy (field, name, std::min (sizeof (field), std::strlen (name)));
        table.write (field, sizeof (field));
        // Start, end, loop start, loop end and sample rate, in the order of the format; the loop
        // spans the whole sample.
        for (int value : {start, end, start, end, 44100})
            table.writeInt (value);
        // The original key, then the pitch correction. With the link and the type, a record comes
        // to 20 + 20 + 2 + 4 = 46 bytes, the size the format prescribes.
        table.writeByte (60);
        table.writeByte (0);
        // The link is the index of the partner's header in this table. Type 1 is mono, 2 the right
        // and 4 the left side of a pair.
        table.writeShort ((short) link);
        table.writeShort ((short) type);
    }
    juce::MemoryOutputStream file;
    juce::MemoryOutputStream body;
    // The form type has to open the RIFF body, ahead of the lists.
    body.write ("sfbk", 4);
    appendChunk (body, "LIST", listChunk ("sdta", {{"smpl", samples.getMemoryBlock()}}));
    appendChunk (body, "LIST", listChunk ("pdta", {{"shdr", table.getMemoryBlock()}}));
    appendChunk (file, "RIFF", body.getMemoryBlock());
    return file.getMemoryBlock();
}
} // namespace

// The index takes the part of a seed: index 0 rendered twice has to agree bit for bit, and index 1
// has to differ from it.
TEST (OneShotSynthesiserTest, everyRecipeRendersSeededSoundsOfItsLabel)
{
    InstrumentLabelTable table;
    ASSERT_TRUE (table.load (toolFolder.getChildFile ("instrument_labels.tsv")).wasOk());
    std::set<juce::String> names;
    for (const auto& recipe : OneShotSynthesiser::getRecipes())
    {
        // Recipes are rendered by name, so two with one name could not be told apart.
        EXPECT_TRUE (names.insert (recipe.name).second) << recipe.name;
        // A recipe whose label the table does not know would bring in a class that exists nowhere
        // else.
        EXPECT_TRUE (table.getLabels().contains (recipe.label)) << recipe.name;
        EXPECT_GT (recipe.count, 0);
        const auto first = OneShotSynthesiser::render (recipe.name, 0, 44100.0);
        EXPECT_TRUE (sameSamples (first, OneShotSynthesiser::render (recipe.name, 0, 44100.0))) << recipe.name;
        EXPECT_FALSE (sameSamples (first, OneShotSynthesiser::render (recipe.name, 1, 44100.0))) << recipe.name;
        const double seconds = first.getNumSamples() / 44100.0;
        EXPECT_TRUE (seconds > 0.02 && seconds < 8.0) << recipe.name << ": " << seconds << " s";
        // Every recipe has to come out at a peak of 0.9, however loud its parts are.
        EXPECT_NEAR (first.getMagnitude (0, first.getNumSamples()), 0.9f, 1.0e-4f) << recipe.name;
        // An assertion rather than an expectation, so that a broken sound stops at its first bad
        // sample and does not report thousands.
        for (int c = 0; c < first.getNumChannels(); ++c)
            for (int i = 0; i < first.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (first.getSample (c, i))) << recipe.name;
    }
    // An unknown name gives an empty buffer, not a failure of the program.
    EXPECT_EQ (OneShotSynthesiser::render ("no such recipe", 0, 44100.0).getNumSamples(), 0);

    // The drums sound where their kind sounds: a kick's boom is low, a hat's hiss is high.
    const std::tuple<const char*, double, double> ranges[] = {
        {"synth kick sweep", 0.0, 800.0}, {"synth bass sub", 0.0, 600.0}, {"synth hat noise", 5000.0, 44100.0},
        {"synth hat metal", 4000.0, 44100.0}, {"synth cymbal", 2000.0, 44100.0}};
    // The bounds are crossings, about twice a frequency: 800 stands for a mean near 400 Hz. There
    // is at most one crossing a sample, so an upper bound of 44100 cannot be exceeded and those
    // rows test their lower bound.
    for (const auto& [recipe, low, high] : ranges)
        for (int index = 0; index < 5; ++index)
        {
            const auto rate = crossingsPerSecond (OneShotSynthesiser::render (recipe, index, 44100.0), 44100.0);
            EXPECT_TRUE (rate >= low && rate <= high) << recipe << " " << index << ": " << rate;
        }
}

TEST (AugmentationTest, variationsAreSeededAndDeliveredAt44Or48kHz)
{
    // A voice-like tone at 22.05 kHz, as espeak-ng writes it.
    juce::AudioBuffer<float> tone (1, 22050);
    // One second of 220 Hz with a peak of 0.5, in one channel.
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / 22050.0));

    // Collects what turns up over all seeds, for the checks of variety after the loop.
    std::set<double> rates;
    std::set<int> channels, lengths;
    for (int seed = 0; seed < 24; ++seed)
    {
        // The seeds are fixed texts, so the checks of variety below give the same answer on each
        // run. A change in the order of the draws in vary() can shift them.
        const auto name = "voice.wav~" + juce::String (seed);
        const auto varied = Augmentation::vary (tone, 22050.0, name);
        const auto again = Augmentation::vary (tone, 22050.0, name);
        EXPECT_TRUE (sameSamples (varied.buffer, again.buffer)) << seed;
        EXPECT_TRUE (varied.sampleRate == 44100.0 || varied.sampleRate == 48000.0) << varied.sampleRate;
        // The loudest level drawn is 0.98; the rest is room for rounding.
        EXPECT_LE (varied.buffer.getMagnitude (0, varied.buffer.getNumSamples()), 0.981f);
        EXPECT_GT (varied.buffer.getNumSamples(), 0);
        rates.insert (varied.sampleRate);
        channels.insert (varied.buffer.getNumChannels());
        lengths.insert (varied.buffer.getNumSamples());
    }
    // Both delivery rates, mono and stereo, and lengths changed by pitch, room and trimming.
    EXPECT_EQ (rates.size(), 2u);
    // The source is mono, so a 2 here shows that some seeds widened it.
    EXPECT_EQ (channels, (std::set<int>{1, 2}));
    // Not all 24 can be expected to differ: seeds that neither shift, lengthen nor trim share the
    // length 44100 or 48000. More than half have to.
    EXPECT_GT (lengths.size(), 12u);
}

TEST (RenderedMaterialTest, midiFilesPlayTheNotesAtTheirTimes)
{
    // Each note is a key, a velocity, a start and a length in seconds; the channel 9 counts from
    // 0, and 42 is the program.
    const auto bytes = RenderedMaterial::makeMidiFile ({{60, 70, 0.0, 0.6}, {72, 115, 3.6, 1.8}}, 9, 42);
    // The stream reads from the bytes without copying them, so they have to outlive it.
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in));
    // The file counts in ticks; without this the times below would not be seconds.
    file.convertTimestampTicksToSeconds();
    ASSERT_EQ (file.getNumTracks(), 1);
    std::vector<std::tuple<int, int, int, double>> events; // note on or -1 for the program, channel, value, time
    for (const auto* event : *file.getTrack (0))
    {
        // A note-on with velocity 0 counts as a note-off here, so either way of writing a release
        // is accepted.
        const auto& m = event->message;
        if (m.isProgramChange())
            events.emplace_back (-1, m.getChannel(), m.getProgramChangeNumber(), m.getTimeStamp());
        else if (m.isNoteOn())
            events.emplace_back (m.getNoteNumber(), m.getChannel(), m.getVelocity(), m.getTimeStamp());
        else if (m.isNoteOff())
            events.emplace_back (m.getNoteNumber(), m.getChannel(), 0, m.getTimeStamp());
    }
    // JUCE counts channels from 1, so channel 9 reads as 10. The releases are start plus length:
    // 3.6 + 1.8 = 5.4.
    const std::vector<std::tuple<int, int, int, double>> expected{
        {-1, 10, 42, 0.0}, {60, 10, 70, 0.0}, {60, 10, 0, 0.6}, {72, 10, 115, 3.6}, {72, 10, 0, 5.4}};
    ASSERT_EQ (events.size(), expected.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (std::get<0> (events[i]), std::get<0> (expected[i])) << i;
        EXPECT_EQ (std::get<1> (events[i]), std::get<1> (expected[i])) << i;
        EXPECT_EQ (std::get<2> (events[i]), std::get<2> (expected[i])) << i;
        // Times are rounded to whole ticks in the file, hence 2 ms of tolerance.
        EXPECT_NEAR (std::get<3> (events[i]), std::get<3> (expected[i]), 0.002) << i;
    }
}

// A loop's parts play on channels and programs of their own: the program changes where a note
// asks for another, and only there.
TEST (RenderedMaterialTest, notesWithAChannelAndProgramOfTheirOwnChangeTheProgramWhereTheyStart)
{
    // Here the last two values are the note's own channel and program. The first two notes share
    // program 33, and the third asks for 35 on the same channel.
    RenderedMaterial::Note bass{36, 90, 1.0, 0.5, 1, 33}, again{38, 90, 1.5, 0.5, 1, 33}, other{40, 90, 4.0, 0.5, 1, 35};
    // Starts together with the first bass note, but on another channel.
    RenderedMaterial::Note drum{36, 100, 1.0, 0.1, 9, 0};
    const auto bytes = RenderedMaterial::makeMidiFile ({drum, bass, again, other}, 0, 0);
    juce::MemoryInputStream in (bytes, false);
    juce::MidiFile file;
    ASSERT_TRUE (file.readFrom (in));
    file.convertTimestampTicksToSeconds();
    std::vector<std::tuple<int, int, double>> programs; // channel, program, time
    std::vector<std::pair<int, int>> notes;             // channel, key
    for (const auto* event : *file.getTrack (0))
    {
        if (event->message.isProgramChange())
            programs.emplace_back (event->message.getChannel(), event->message.getProgramChangeNumber(),
                                   event->message.getTimeStamp());
        if (event->message.isNoteOn())
            notes.emplace_back (event->message.getChannel(), event->message.getNoteNumber());
    }
    // The file's own program at the start, 33 at 1 s and 35 at 4 s. The second bass note finds its
    // program already set, and the drum note adds no change.
    ASSERT_EQ (programs.size(), 3u);
    EXPECT_EQ (programs[0], std::make_tuple (1, 0, 0.0));
    // Channel 1 counted from 0 is channel 2 in JUCE's counting.
    EXPECT_EQ (std::get<0> (programs[1]), 2);
    EXPECT_EQ (std::get<1> (programs[1]), 33);
    EXPECT_NEAR (std::get<2> (programs[1]), 1.0, 0.002);
    EXPECT_EQ (std::get<1> (programs[2]), 35);
    EXPECT_NEAR (std::get<2> (programs[2]), 4.0, 0.002);
    // The drum and the first bass note both start at 1 s and keep the order in which they were
    // given.
    EXPECT_EQ (notes, (std::vector<std::pair<int, int>>{{10, 36}, {2, 36}, {2, 38}, {2, 40}}));
}

// The toolkit's models draw their noise from the C library's generator: a note rendered again
// with its seed has the same samples, whatever was rendered between, and every instrument of the
// label table speaks at the middle of its range.
TEST (StkMaterialTest, everyInstrumentOfTheTableSpeaksAndANoteRendersTheSameAgain)
{
    InstrumentLabelTable table;
    ASSERT_TRUE (table.load (juce::File (SV_INSTRUMENT_MODEL_DIR "/instrument_labels.tsv")).wasOk());
    // Keeps the loop below from passing on an empty or nearly empty table.
    ASSERT_GE (table.getStkInstruments().size(), 20u);
    std::set<juce::String> classes;
    for (const auto& instrument : table.getStkInstruments())
    {
        const auto what = instrument.className + ":" + juce::String (instrument.preset);
        // The middle is rounded down: 48 to 72 gives 60, and 60 to 61 gives 60.
        const int key = (instrument.lowestNote + instrument.highestNote) / 2;
        const auto note = StkMaterial::renderNote (instrument, key, 0.8, 0.3, 0.5, 1234u);
        ASSERT_GT (note.getNumSamples(), 4410) << what;
        // A very low bound, so that soft instruments pass and silence does not.
        EXPECT_GT (note.getMagnitude (0, note.getNumSamples()), 1.0e-5f) << what;
        for (int i = 0; i < note.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (note.getSample (0, i))) << what;
        classes.insert (instrument.className);
    }
    // Counts classes rather than rows, so that many presets of one class cannot make up the
    // number.
    EXPECT_GE (classes.size(), 20u);

    // A note of noise, so that a random generator left in another state would show in its samples.
    const InstrumentLabelTable::StkInstrument shaker{"Shakers", 3, "Percussion", 0, 0};
    const InstrumentLabelTable::StkInstrument flute{"Flute", -1, "Woodwind", 60, 96};
    const auto first = StkMaterial::renderNote (shaker, 0, 0.8, 0.1, 1.0, 77u);
    // The result is dropped: this note is there to move the shared random generator between the
    // two equal ones.
    StkMaterial::renderNote (flute, 72, 0.8, 0.5, 0.5, 78u);
    const auto again = StkMaterial::renderNote (shaker, 0, 0.8, 0.1, 1.0, 77u);
    const auto otherSeed = StkMaterial::renderNote (shaker, 0, 0.8, 0.1, 1.0, 79u);
    // An assertion, because the comparison of bytes after it relies on equal lengths.
    ASSERT_EQ (first.getNumSamples(), again.getNumSamples());
    EXPECT_EQ (std::memcmp (first.getReadPointer (0), again.getReadPointer (0), sizeof (float) * (size_t) first.getNumSamples()),
               0);
    // Another seed may change the length or the samples. The length is tested first, so memcmp
    // runs just when both buffers hold the same number of samples.
    EXPECT_TRUE (otherSeed.getNumSamples() != first.getNumSamples() ||
                 std::memcmp (first.getReadPointer (0), otherSeed.getReadPointer (0),
                              sizeof (float) * (size_t) first.getNumSamples()) != 0);
    // A class that the renderer does not know gives an empty note, and no error.
    const InstrumentLabelTable::StkInstrument unknown{"Theremin", -1, "Synth", 60, 72};
    EXPECT_EQ (StkMaterial::renderNote (unknown, 60, 0.8, 0.3, 0.3, 1u).getNumSamples(), 0);
}

TEST (RenderedMaterialTest, soundFontSamplesAreReadMonoOrAsStereoPairsAndNamedForThePatterns)
{
    // The sample ends in the headers lie one past the last sample, and the links count headers
    // from 0: the left snare at index 1 names 2, the right one names 1.
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("kit.sf2");
    // A mono kick over samples 0-3 and a left-right snare pair over 4-5 and 6-7.
    const auto bytes = makeSoundFont ({16384, -16384, 8192, 0, 100, 200, -100, -200},
                                      {{"36-Pearl22Kick-1", 0, 4, 0, 1},
                                       {"38-SnareL", 4, 6, 2, 4},
                                       {"38-SnareR", 6, 8, 1, 2},
                                       {"EOS", 0, 0, 0, 0}});
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    std::vector<RenderedMaterial::SoundFontSample> samples;
    ASSERT_TRUE (RenderedMaterial::readSoundFontSamples (file, samples).wasOk());
    // Four headers become two sounds: the linked pair is joined, and the closing "EOS" record that
    // ends the table is no sample.
    ASSERT_EQ (samples.size(), 2u);
    EXPECT_EQ (samples[0].name, "36-Pearl22Kick-1");
    EXPECT_EQ (samples[0].sampleRate, 44100.0);
    ASSERT_EQ (samples[0].buffer.getNumChannels(), 1);
    EXPECT_EQ (samples[0].buffer.getNumSamples(), 4);
    // 16-bit values are divided by 32768: -16384 becomes -0.5.
    EXPECT_FLOAT_EQ (samples[0].buffer.getSample (0, 1), -0.5f);
    ASSERT_EQ (samples[1].buffer.getNumChannels(), 2);
    // The second sample of the right header, -200, which shows that the pair was joined as left
    // and right and not the other way round.
    EXPECT_FLOAT_EQ (samples[1].buffer.getSample (1, 1), -200.0f / 32768.0f);

    // Starts with the right four letters, so the reader has to look further than those to refuse
    // it.
    const auto text = folder.getChildFile ("not.sf2");
    text.replaceWithText ("RIFF, but a text");
    EXPECT_EQ (RenderedMaterial::readSoundFontSamples (text, samples).getErrorMessage(), "not.sf2 is not a SoundFont");

    // The number in front and those at the end go, and a capital after a small letter or a digit
    // starts a new word. Digits inside a word stay with it, as in "pearl22". A name that is just a
    // number leaves nothing.
    const std::pair<const char*, const char*> names[] = {
        {"36-Pearl22Kick-1", "pearl22 kick"},     {"42-SabianRockHatCl-3", "sabian rock hat cl"},
        {"49-SabianAA16Crash-1", "sabian aa16 crash"}, {"42", ""}, {"60-Paiste2002-22-2", "paiste2002"}};
    for (const auto& [name, readable] : names)
        EXPECT_EQ (RenderedMaterial::readableSampleName (name), juce::String (readable)) << name;
}

// Renders two freepats patches with timidity into a cache folder: the notes come out as files of
// their labels, and a second run finds them in the cache instead of rendering again.
TEST (RenderedMaterialTest, freepatsPatchesAreRenderedNoteByNoteOnceAndFoundInTheCacheAfterwards)
{
    svtest::TemporaryFolder folder;
    InstrumentLabelTable table;
    // A small table in place of the real one, so the number of notes to render is known. The last
    // line asks for a drum note without a patch.
    ASSERT_TRUE (table.parse ("program\t0\tPiano\t48-72\ndrum-note\t36\tKick\ndrum-note\t3\tSnare\n").wasOk());
    // The file times of the first run, in the order of its shots; the second run is compared index
    // by index, so the order has to be the same too.
    juce::Array<juce::Time> made;
    for (int run = 0; run < 2; ++run)
    {
        // New for each run, so that nothing but the files in the folder carries over.
        OneShotCollection collection;
        ASSERT_TRUE (RenderedMaterial::addFreepats (collection, table, folder.getFolder(), 2).wasOk());
        // The drum note without a patch has to pass without an entry in the report.
        EXPECT_TRUE (collection.report.isEmpty()) << collection.report.joinIntoString ("\n");
        std::map<juce::String, int> labels;
        for (const auto& shot : collection.shots)
        {
            ++labels[shot.kit + "/" + shot.label];
            EXPECT_TRUE (shot.file.existsAsFile());
            if (run == 0)
                made.add (shot.file.getLastModificationTime());
        }
        // Eight keys at three velocities for the piano; the kick at five velocities; drum note 3 is
        // not in freepats.
        EXPECT_EQ (labels, (std::map<juce::String, int>{{"freepats 000 Acoustic Grand Piano/Piano", 24},
                                                        {"freepats drums/Kick", 5}}));
        if (run == 1)
        {
            // An unchanged time means that the file was not written again.
            for (size_t i = 0; i < collection.shots.size(); ++i)
                EXPECT_EQ (collection.shots[i].file.getLastModificationTime(), made[(int) i]);
        }
    }
}

TEST (FeatureCacheTest, valuesRoundTripExactlyAndAnotherFingerprintStartsEmpty)
{
    svtest::TemporaryFolder folder;
    const auto file = folder.getChildFile ("features.tsv");
    // Values that suffer when written with too few digits, or that lie near the ends of the float
    // range; each has to come back exactly.
    const std::vector<float> awkward{0.1f, -1.0e-30f, 3.4e38f, 1.0f / 3.0f, 0.0f};
    {
        // The block ends this cache's life before the next one opens the file, so what is found
        // later was read from the disk.
        FeatureCache cache (file, "print");
        std::vector<float> found;
        // Nothing has been stored yet, so a look-up has to miss.
        EXPECT_FALSE (cache.find ("a\tsound", found));
        cache.store ("a sound", awkward);
        cache.store ("another", {1.0f});
        ASSERT_TRUE (cache.save().wasOk());
    }
    {
        // The same fingerprint as before, so the stored values count as valid.
        FeatureCache cache (file, "print");
        std::vector<float> found;
        ASSERT_TRUE (cache.find ("a sound", found));
        EXPECT_EQ (found, awkward);
        EXPECT_EQ (cache.getHits(), 1);
        ASSERT_TRUE (cache.save().wasOk()); // "another" was not used in this run
    }
    std::vector<float> found;
    // The second save kept the entry that had been looked up and dropped the one that had not.
    FeatureCache reread (file, "print");
    EXPECT_TRUE (reread.find ("a sound", found));
    EXPECT_FALSE (reread.find ("another", found));
    // Another fingerprint stands for values computed in another way: the entries in the file are
    // ignored, and the look-up counts as a miss.
    FeatureCache stale (file, "other code");
    EXPECT_FALSE (stale.find ("a sound", found));
    EXPECT_EQ (stale.getMisses(), 1);
}

// A sound and its variations are made from one decoded or rendered source: each must still get
// exactly the inputs it gets when it is made on its own, and a source that cannot be made fails
// its own sounds only.
TEST (ExtractInputsTest, soundsMadeFromASharedSourceGetTheInputsTheyGetAlone)
{
    svtest::TemporaryFolder folder;
    InstrumentModelInputs inputs;
    ASSERT_TRUE (inputs.load (toolFolder.getChildFile ("instrument_model_inputs.json")).wasOk());
    // A decaying tone whose second channel has twice the frequency of the first, so that the two
    // channels are not alike.
    juce::AudioBuffer<float> tone (2, 30000);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            tone.setSample (c, i, (float) (0.4 * std::exp (-i / 6000.0) * std::sin (0.05 * i * (c + 1))));
    const auto wav = folder.getChildFile ("tone.wav");
    const auto bytes = SoundShaping::toWav (tone, 48000.0);
    ASSERT_TRUE (wav.replaceWithData (bytes.getData(), bytes.getSize()));
    // The text has the name of a sound file but cannot be decoded, so its shots have to fail.
    const auto broken = folder.getChildFile ("broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("not audio"));

    std::vector<OneShot> shots;
    // The sources alternate within each round, so shots of one source lie four places apart in the
    // list and have to be brought together by what they are made from.
    for (int variation = 0; variation < 3; ++variation)
    {
        shots.push_back ({juce::File(), "synth kick sweep", "synth kick sweep", "Kick", 0, variation});
        shots.push_back ({juce::File(), "synth kick sweep", "synth kick sweep", "Kick", 1, variation});
        shots.push_back ({wav, "kit", "kit", "Tom", -1, variation});
        shots.push_back ({broken, "kit", "kit", "Snare", -1, variation});
    }
    // The results have to come in the order of the shots, as the loop below pairs them by index.
    const auto together = extractInputs (shots, inputs, 3);
    ASSERT_EQ (together.size(), shots.size());
    std::set<std::vector<float>> distinct;
    for (size_t i = 0; i < shots.size(); ++i)
    {
        // Made on its own, a shot has no other to share a source with. The values are compared
        // exactly, not within a tolerance.
        const auto alone = extractInputs ({shots[i]}, inputs, 1);
        EXPECT_EQ (together[i].values, alone[0].values) << shots[i].describe();
        EXPECT_EQ (together[i].error, alone[0].error) << shots[i].describe();
        // An error is expected for the broken file and for no other; the synthesised shots carry
        // an empty file and count as sound.
        EXPECT_EQ (together[i].error.isEmpty(), shots[i].file != broken) << shots[i].describe();
        if (together[i].error.isEmpty())
            distinct.insert (together[i].values);
    }
    EXPECT_EQ (distinct.size(), 9u); // three sounds, each as it is and in two variations
}

// The catch-all's output is dropped after the softmax: the other outputs keep their values, so a
// sound the network calls "none of these" leaves every exported label low.
TEST (TrainedNetworkTest, droppingTheCatchAllKeepsTheOtherSoftmaxOutputsThroughOpenCv)
{
    svtest::TemporaryFolder folder;
    TrainedNetwork trained;
    // The label to be dropped stands in the middle, so the output after it has to move up by one.
    trained.labels = {"KICK", "NONE", "PAD"};
    trained.network.inputs = 2;
    ModelWriter::DenseLayer layer;
    layer.inputs = 2;
    layer.outputs = 3;
    // Grouped by input: the first three weights lead from input 0 to the three outputs. For the
    // input below the sums are 1.0, 3.7 and 1.0, and the softmax makes them about 0.059, 0.881 and
    // 0.059.
    layer.weights = {1.0f, 3.0f, -1.0f, 0.5f, 2.0f, 1.0f};
    layer.biases = {0.0f, 0.1f, 0.2f};
    layer.activation = ModelWriter::Activation::softmax;
    trained.network.layers.push_back (layer);
    const std::vector<float> input{0.4f, 1.2f};
    // Evaluated before the drop, which changes the network in place.
    const auto before = trained.network.evaluate (input);

    trained.dropOutput ("NONE");
    EXPECT_EQ (trained.labels, (juce::StringArray{"KICK", "PAD"}));
    const auto after = trained.network.evaluate (input);
    ASSERT_EQ (after.size(), 2u);
    EXPECT_FLOAT_EQ (after[0], before[0]);
    // The third output is now the second, with the value it had.
    EXPECT_FLOAT_EQ (after[1], before[2]);
    EXPECT_GT (before[1], 0.5f); // "none of these" wins for this input ...
    // The two shares that remain come to about 0.12. They are not scaled up to 1 again, which
    // would hide that the sound is none of these.
    EXPECT_LT (after[0] + after[1], 0.5f); // ... and the exported labels share what is left

    // The description has to lie beside the model under the same base name before the model is
    // opened.
    const auto network = folder.getChildFile ("model.pb");
    ASSERT_TRUE (trained.network.toGraph().writeToFile (network.getFullPathName().toStdString()));
    network.getSiblingFile ("model.meta.json")
        .replaceWithText (R"({"numInputs": 2, "numOutputs": 2, "features": ["Duration"], "labels": ["KICK", "PAD"]})");
    DNN model (network);
    // A copy that can be changed, since the input is constant.
    auto values = input;
    const auto results = model.process (values, false);
    ASSERT_EQ (results.size(), 2u);
    // OpenCV computes in its own way, so the results are compared within a small tolerance.
    EXPECT_NEAR (results[0].confidence, after[0], 1.0e-5f);
    EXPECT_NEAR (results[1].confidence, after[1], 1.0e-5f);

    trained.dropOutput ("NONE"); // no such label any more: nothing changes
    // One layer was given and the first drop added one; a second drop that did something would
    // make it three.
    EXPECT_EQ (trained.network.layers.size(), 2u);
}

// The trainer's calibration scales each output after the softmax with a linear layer: read from
// the weights file, written as a graph and run through OpenCV, each output is its share of the
// softmax times its scale, the catch-all's share left out.
TEST (TrainedNetworkTest, theCalibrationsOutputScalesAfterTheSoftmaxReachTheModelFile)
{
    svtest::TemporaryFolder folder;
    const auto weights = folder.getChildFile ("weights.txt");
    // A mean of 0 and a scale of 1 leave the inputs as they are, so the expected values can be
    // worked out by hand. The last layer has its factors on the diagonal: 0.4, 1 and 0.25.
    ASSERT_TRUE (weights.replaceWithText ("labels\tKICK\tNONE\tPAD\nmean 0 0\nscale 1 1\n"
                                          "layer 2 3 softmax\nweights 1 3 -1 0.5 2 1\nbiases 0 0.1 0.2\n"
                                          "layer 3 3 linear\nweights 0.4 0 0 0 1 0 0 0 0.25\nbiases 0 0 0\n"));
    TrainedNetwork trained;
    ASSERT_TRUE (trained.read (weights).wasOk());
    ASSERT_EQ (trained.network.layers.size(), 2u);
    // The word "linear" in the file stands for a layer without an activation.
    EXPECT_EQ (trained.network.layers[1].activation, ModelWriter::Activation::none);
    const std::vector<float> input{0.4f, 1.2f};
    // The weighted sums worked out apart from the network: 1.0, 3.7 and 1.0.
    const float z[] = {0.4f * 1 + 1.2f * 0.5f, 0.4f * 3 + 1.2f * 2 + 0.1f, 0.4f * -1 + 1.2f * 1 + 0.2f};
    // The catch-all's term stays in the sum although its output is dropped, so the other shares do
    // not grow.
    const float sum = std::exp (z[0]) + std::exp (z[1]) + std::exp (z[2]);
    // Comes after the reading and before the writing, so the exported graph has two outputs, as
    // its description says.
    trained.dropOutput ("NONE");
    const auto network = folder.getChildFile ("model.pb");
    ASSERT_TRUE (trained.network.toGraph().writeToFile (network.getFullPathName().toStdString()));
    network.getSiblingFile ("model.meta.json")
        .replaceWithText (R"({"numInputs": 2, "numOutputs": 2, "features": ["Duration"], "labels": ["KICK", "PAD"]})");
    DNN model (network);
    auto values = input;
    const auto results = model.process (values, false);
    ASSERT_EQ (results.size(), 2u);
    // About 0.4 * 0.059 = 0.024 here and 0.25 * 0.059 = 0.015 for the other. The shares are equal,
    // so the different factors show that each output got its own.
    EXPECT_NEAR (results[0].confidence, 0.4f * std::exp (z[0]) / sum, 1.0e-5f);
    EXPECT_NEAR (results[1].confidence, 0.25f * std::exp (z[2]) / sum, 1.0e-5f);
}
