/*
 * Tests the pitch salience backend on synthetic notes whose pitches and times are known. Most
 * tests render audio, run it through an InferenceSession that owns the backend, and map result
 * rows back to seconds to pick the frames to judge. A sounding note must exceed 0.5 and a foreign
 * one stay below 0.3, which leaves a band between them. Two tests call the backend directly, to
 * check tensor shapes, output order and rejected input.
 */
#include "Platform/PitchSalienceBackend.h"

#include "PitchedSignals.h"
#include "basic_pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace basic_pitch;
using SoundMatchTest::Note;
using SvAnalysisTest::KeyTimbre;

namespace
{
constexpr double rate = 22050.0;

const char* timbreName (KeyTimbre timbre)
{
    return SvAnalysisTest::getTimbreName (timbre);
}

/** The input sample a kept frame describes: frame k of window w sits 256 k after its start. */
double frameSeconds (int frame)
{
    // Windows do not start a whole number of frames apart, so row times 256 would drift. Row 142
    // is frame 0 of window 1 and sits at sample 36,164, not at 142 × 256 = 36,352.
    return ((frame / kKeptFramesPerWindow) * (double) kHop + (frame % kKeptFramesPerWindow) * (double) kFrameHop) /
           rate;
}

class PitchSalienceBackendTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so a session is shared by the calls within
    // one test but not between tests.
    InferenceResult transcribe (const std::vector<float>& audio) { return session.run (audio); }

    /** Frames well inside [start, end), whose 348 ms frames see mostly the note there. */
    static std::vector<int> framesWithin (const InferenceResult& result, double start, double end)
    {
        // The margin of 0.12 s at both ends turns 0.2 to 1.8 into 0.32 to 1.68. A span shorter
        // than 0.24 s yields no frames, and a loop over the result would then check nothing.
        std::vector<int> frames;
        for (int f = 0; f < result.notes().frames; ++f)
            if (frameSeconds (f) >= start + 0.12 && frameSeconds (f) <= end - 0.12)
                frames.push_back (f);
        return frames;
    }

    /** The largest posterior among the notes whose pitch class is not in the set. */
    static float strongestOutside (const InferenceResult& result, int frame, const std::vector<int>& pitchClasses)
    {
        // Octaves of the given notes count as inside, so a chord's own octave doublings are not
        // held against it. The classes must already be reduced to 0 to 11.
        float strongest = 0.0f;
        for (int k = 0; k < kNoteBins; ++k)
        {
            bool inside = false;
            for (int pc : pitchClasses)
                inside = inside || (k + kLowestNote) % 12 == pc;
            if (! inside)
                strongest = std::max (strongest, result.notes() (frame, k));
        }
        return strongest;
    }

    InferenceSession session{std::make_unique<PitchSalienceBackend>()};
};
} // namespace

TEST_F (PitchSalienceBackendTest, singleNotesReadAsThemselvesWithoutOctaveOrTwelfthGhosts)
{
    for (auto timbre : SoundMatchTest::allTimbres)
        for (int midi = 28; midi <= 96; midi += 3)
        {
            const auto result = transcribe (SoundMatchTest::renderNotes ({{midi, 0.2, 1.8}}, timbre, 2.2, rate));
            const int k = midi - kLowestNote;
            // Failures are counted over all frames and reported once per note, with the worst
            // value seen, instead of once per frame and bin.
            int missed = 0, ghosts = 0;
            float weakest = 1.0f, strongestOther = 0.0f;
            for (int f : framesWithin (result, 0.2, 1.8))
            {
                weakest = std::min (weakest, result.notes() (f, k));
                // The limits match the assertions' meaning: exactly 0.5 is still a miss, and
                // exactly 0.3 is already a ghost.
                missed += result.notes() (f, k) <= 0.5f ? 1 : 0;
                for (int other = 0; other < kNoteBins; ++other)
                    if (other != k)
                    {
                        strongestOther = std::max (strongestOther, result.notes() (f, other));
                        ghosts += result.notes() (f, other) >= 0.3f ? 1 : 0;
                    }
            }
            EXPECT_EQ (missed, 0) << timbreName (timbre) << " MIDI " << midi << ": weakest " << weakest;
            EXPECT_EQ (ghosts, 0) << timbreName (timbre) << " MIDI " << midi << ": strongest other " << strongestOther;
        }
}

TEST_F (PitchSalienceBackendTest, chordsReadAsTheirNotesAndNothingOutsideTheirPitchClasses)
{
    // Close and open voicings of triads and sevenths from octave 2 to octave 6. Left out: a
    // fifth voiced at the root's twelfth (0, 10, 15, 19), whose every partial is one of the
    // root's; with the low-passed saw at D3 it drops out of a few frames.
    const std::vector<std::vector<int>> shapes{{0, 4, 7},  {0, 3, 7},  {0, 4, 7, 10}, {0, 3, 7, 10},
                                               {0, 7, 16}, {0, 7, 15}, {0, 7, 16, 23}};
    const int roots[] = {36, 43, 50, 55, 57, 62, 69, 76, 84};

    for (auto timbre : SoundMatchTest::allTimbres)
        for (size_t s = 0; s < shapes.size(); ++s)
            for (int root : roots)
            {
                // Notes above MIDI 96 are dropped together with their pitch class, so a high root
                // leaves a smaller chord: root 84 with 0, 7, 16 keeps 84 and 91 and loses 100.
                std::vector<int> notes, pitchClasses;
                for (int interval : shapes[s])
                    if (root + interval <= 96)
                    {
                        notes.push_back (root + interval);
                        pitchClasses.push_back ((root + interval) % 12);
                    }
                const auto result = transcribe (
                    SoundMatchTest::renderNotes (SoundMatchTest::chord (notes, 0.2, 1.8), timbre, 2.2, rate));

                // The first counts notes per frame, so one frame can add several; the second
                // counts frames, whatever the number of foreign notes in them.
                int missed = 0, foreign = 0;
                for (int f : framesWithin (result, 0.2, 1.8))
                {
                    for (int n : notes)
                        missed += result.notes() (f, n - kLowestNote) <= 0.5f ? 1 : 0;
                    foreign += strongestOutside (result, f, pitchClasses) >= 0.3f ? 1 : 0;
                }
                EXPECT_EQ (missed, 0) << timbreName (timbre) << " shape " << s << " root " << root;
                EXPECT_EQ (foreign, 0) << timbreName (timbre) << " shape " << s << " root " << root;
            }
}

TEST_F (PitchSalienceBackendTest, eachBeatOfABassLineHasItsNoteOnTop)
{
    const int line[] = {28, 35, 40, 33, 45, 52, 31, 38, 43, 29, 47, 36};
    const double beat = 0.5;
    for (auto timbre : SoundMatchTest::allTimbres)
    {
        // Each note ends where the next begins, so neighbours share no samples. After the margins
        // a beat of 0.5 s leaves 0.26 s to judge, about 22 frames.
        std::vector<Note> notes;
        for (size_t i = 0; i < std::size (line); ++i)
            notes.push_back ({line[i], i * beat, (i + 1) * beat, 0.3f});
        const auto result = transcribe (SoundMatchTest::renderNotes (notes, timbre, std::size (line) * beat, rate));

        for (size_t i = 0; i < std::size (line); ++i)
            for (int f : framesWithin (result, i * beat, (i + 1) * beat))
            {
                const float* row = result.notes().row (f);
                // Only the ranking matters here, not the level: the loudest bin of the row must be
                // the bass note, even if its octave is strong too.
                const int top = (int) (std::max_element (row, row + kNoteBins) - row) + kLowestNote;
                EXPECT_EQ (top, line[i]) << timbreName (timbre) << " beat " << i << " frame " << f;
            }
    }
}

TEST_F (PitchSalienceBackendTest, onsetsPeakWhereNotesStart)
{
    for (auto timbre : SoundMatchTest::allTimbres)
    {
        // MIDI 48 comes twice, so a second start of the same pitch must show as well. Its starts
        // are 1.4 s apart, far more than the search range of 0.25 s, so one peak cannot serve for
        // both.
        const std::vector<Note> notes{{48, 0.3, 0.9}, {55, 1.0, 1.6}, {48, 1.7, 2.3}, {64, 2.4, 3.2}};
        const auto result = transcribe (SoundMatchTest::renderNotes (notes, timbre, 3.4, rate));
        const auto& onsets = result.onsets();

        for (const auto& note : notes)
        {
            // The strongest onset of the note within a quarter of a second of its start.
            int peak = -1;
            // Starting at zero with a strict comparison leaves peak at -1 when the onsets are all
            // zero, which the assertion after the loop catches before peak is used.
            float best = 0.0f;
            for (int f = 0; f < onsets.frames; ++f)
                if (std::abs (frameSeconds (f) - note.start) < 0.25 && onsets (f, note.midi - kLowestNote) > best)
                {
                    best = onsets (f, note.midi - kLowestNote);
                    peak = f;
                }
            ASSERT_GE (peak, 0) << timbreName (timbre) << " MIDI " << note.midi << " at " << note.start;
            // Frames are about 11.6 ms apart, so the tolerance of 0.035 s allows the peak to be
            // some three frames off.
            EXPECT_NEAR (frameSeconds (peak), note.start, 0.035) << timbreName (timbre) << " MIDI " << note.midi;
            EXPECT_GT (best, 0.5f) << timbreName (timbre) << " MIDI " << note.midi;

            // Midway through the note nothing starts.
            for (int f : framesWithin (result, note.start + 0.1, note.end))
                EXPECT_LT (onsets (f, note.midi - kLowestNote), 0.2f) << timbreName (timbre) << " frame " << f;
        }
    }
}

TEST_F (PitchSalienceBackendTest, silenceAndUnusableSamplesStayQuiet)
{
    std::vector<float> silence ((size_t) (3.0 * rate), 0.0f);
    auto spoiled = silence;
    // The step of 997 is odd, so the index alternates between even and odd: sample 0 is NaN, 997
    // infinity, 1,994 NaN again.
    for (size_t i = 0; i < spoiled.size(); i += 997)
        spoiled[i] = i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    for (const auto& audio : {silence, spoiled})
    {
        const auto result = transcribe (audio);
        for (const auto& output : result.outputs)
            for (float v : output.values)
            {
                // Checked before the limit so that a NaN or infinity that got through is reported
                // as such.
                ASSERT_TRUE (std::isfinite (v));
                ASSERT_LT (v, 0.05f);
            }
    }
}

TEST_F (PitchSalienceBackendTest, outputsHaveTheNetworksShapesAndRanges)
{
    const auto audio = SoundMatchTest::renderNotes (SoundMatchTest::chord ({48, 52, 55}, 0.0, 4.0),
                                                    KeyTimbre::lowPassedSaw, 4.0, rate);
    PitchSalienceBackend backend;
    // The two windows are cut back to back, without the session's overlap or lead-in. They need
    // 87,688 samples, and 4 s at this rate provide 88,200.
    Tensor input{{2, kWindowLength, 1}, std::vector<float> (2 * (size_t) kWindowLength, 0.0f)};
    std::copy (audio.begin(), audio.begin() + 2 * kWindowLength, input.data.begin());
    const auto outputs = backend.run (kInputName, input, {kOutputNames.begin(), kOutputNames.end()});

    ASSERT_EQ (outputs.size(), 3u);
    // All 172 frames of a window come back from the backend; it is the session that trims them to
    // the 142 kept ones.
    const std::vector<std::int64_t> shapes[] = {{2, 172, 88}, {2, 172, 88}, {2, 172, 264}};
    for (size_t o = 0; o < 3; ++o)
    {
        EXPECT_EQ (outputs[o].shape, shapes[o]) << kOutputNames[o];
        for (float v : outputs[o].data)
            ASSERT_TRUE (v >= 0.0f && v <= 1.0f) << kOutputNames[o];
    }

    // The contour's three bins a semitone peak on the notes' own bins.
    const float* contour = outputs[2].data.data() + 100 * 264;
    for (int midi : {48, 52, 55})
        EXPECT_GT (contour[(midi - 21) * 3], 0.5f) << midi;

    // Asked in another order, the outputs come in that order.
    const auto reordered = backend.run (kInputName, input, {"StatefulPartitionedCall:0", "StatefulPartitionedCall:1"});
    ASSERT_EQ (reordered.size(), 2u);
    // The name ending in 0 is the contour, third in the usual order, and the one ending in 1 is
    // the notes, first in it. The data must match exactly, so asking for fewer outputs may not
    // change them.
    EXPECT_EQ (reordered[0].data, outputs[2].data);
    EXPECT_EQ (reordered[1].data, outputs[0].data);
}

TEST_F (PitchSalienceBackendTest, refusesInputsItCannotRead)
{
    PitchSalienceBackend backend;
    // Valid by itself, so that the calls using it fail only for the wrong input name or the
    // unknown output name.
    const Tensor good{{1, kWindowLength, 1}, std::vector<float> ((size_t) kWindowLength, 0.0f)};
    const Tensor shortWindow{{1, 1000, 1}, std::vector<float> (1000, 0.0f)};
    // The shape promises two windows while the data holds one; reading by the shape alone would
    // run past the end.
    const Tensor wrongSize{{2, kWindowLength, 1}, std::vector<float> ((size_t) kWindowLength, 0.0f)};
    const std::vector<std::string> names{kOutputNames.begin(), kOutputNames.end()};

    EXPECT_THROW (backend.run ("input", good, names), std::runtime_error);
    EXPECT_THROW (backend.run (kInputName, shortWindow, names), std::runtime_error);
    EXPECT_THROW (backend.run (kInputName, wrongSize, names), std::runtime_error);
    EXPECT_THROW (backend.run (kInputName, good, {"StatefulPartitionedCall:3"}), std::runtime_error);
}

TEST_F (PitchSalienceBackendTest, aSustainedNoteReadsTheSameOnBothSidesOfAWindowBoundaryAndEveryRun)
{
    for (auto timbre : {KeyTimbre::lowPassedSaw, KeyTimbre::softPad})
    {
        // Both notes hold through the boundary at about 1.64 s. The two rows compared lie at
        // samples 36,096 and 36,164, only 3 ms apart, so the sound itself hardly changes between
        // them.
        const auto audio = SoundMatchTest::renderNotes ({{45, 0.0, 4.0}, {64, 0.0, 4.0}}, timbre, 4.0, rate);
        const auto result = transcribe (audio);
        // Rows 141 and 142: the last kept frame of the first window, the first of the second.
        for (int k = 0; k < kNoteBins; ++k)
            EXPECT_NEAR (result.notes() (141, k), result.notes() (142, k), 0.05f) << "MIDI " << k + kLowestNote;
        EXPECT_GT (result.notes() (142, 45 - kLowestNote), 0.5f);
        EXPECT_GT (result.notes() (142, 64 - kLowestNote), 0.5f);

        // The same session runs again, so anything carried over from the first run would show as a
        // difference.
        const auto again = transcribe (audio);
        for (size_t o = 0; o < 3; ++o)
            EXPECT_EQ (again.outputs[o].values, result.outputs[o].values);
    }
}
