/*
 * Tests how InferenceSession cuts samples into windows, batches them for a backend and joins the
 * kept frames into rows. A fake backend numbers its output cells, so that a value read from the
 * result tells which window and frame it came from. Other fakes throw or return malformed tensors,
 * and the last test runs the default session on a real tone.
 */
#include "basic_pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace basic_pitch;

namespace
{
/** Writes every (window, frame, bin) as a distinct value. The window is told by its content,
    not its place in the batch: the input is the ramp 0, 1, 2 .., so a window's sample 3,840
    holds w × 36,164. Records the largest batch it was given. */
class NumberingBackend : public InferenceBackend
{
public:
    // The pointer may be null, which turns the recording off. Otherwise the caller's integer must
    // outlive the backend and start at zero, since it only ever grows.
    explicit NumberingBackend (int* largestBatchToUse = nullptr, int framesToUse = kFramesPerWindow)
        : largestBatch (largestBatchToUse), frames (framesToUse)
    {
    }

    std::vector<Tensor> run (const std::string& inputName, const Tensor& input,
                             const std::vector<std::string>& outputNames) override
    {
        EXPECT_EQ (inputName, "serving_default_input_2:0");
        // The session asks for notes, onsets and contour in this order, which differs from the
        // numbers in the names; the bin counts 88, 88, 264 below follow it.
        EXPECT_EQ (outputNames, (std::vector<std::string>{"StatefulPartitionedCall:1", "StatefulPartitionedCall:2",
                                                          "StatefulPartitionedCall:0"}));
        const int windows = (int) input.shape[0];
        EXPECT_EQ (input.shape, (std::vector<std::int64_t>{windows, 43844, 1}));
        if (largestBatch != nullptr)
            *largestBatch = std::max (*largestBatch, windows);

        std::vector<Tensor> outputs;
        const int bins[] = {88, 88, 264};
        for (int o = 0; o < 3; ++o)
        {
            Tensor t{{windows, frames, bins[o]}, {}};
            for (int w = 0; w < windows; ++w)
            {
                const float first = input.data[(size_t) w * 43844 + 3840];
                // Rounding to the nearest window gives an index over the whole input, even when
                // the window comes in a later batch.
                const int window = (int) std::lround (first / 36164.0f);
                for (int f = 0; f < frames; ++f)
                    for (int b = 0; b < bins[o]; ++b)
                        t.data.push_back ((float) ((window * frames + f) * 264 + b) + 0.25f * (float) o);
            }
            outputs.push_back (std::move (t));
        }
        return outputs;
    }

    // Undoes the numbering: the cast drops the 0.25 per output, and 264 is the stride even for
    // outputs with 88 bins. Holds only for a backend built with the default frame count.
    static int windowOf (float value) { return (int) value / 264 / kFramesPerWindow; }
    static int frameOf (float value) { return (int) value / 264 % kFramesPerWindow; }

private:
    int* largestBatch;
    int frames;
};

std::vector<float> ramp (int count)
{
    std::vector<float> samples ((size_t) count);
    for (int i = 0; i < count; ++i)
        samples[(size_t) i] = (float) i;
    return samples;
}

InferenceResult runNumbered (int count, int windowsPerBatch, int* largestBatch = nullptr)
{
    InferenceSession session (std::make_unique<NumberingBackend> (largestBatch), windowsPerBatch);
    return session.run (ramp (count));
}
} // namespace

TEST (InferenceSessionTest, windowsRowsAndKeptFramesFollowTheWindowing)
{
    struct Case
    {
        int count;
        int windows;
    };
    // Windows start 36,164 samples apart and the first has 3,840 samples of lead-in, so the count
    // is (count + 3,840) / 36,164 rounded up. 32,324 gives exactly 1 and one more sample gives 2;
    // 68,488 gives exactly 2. Empty input still makes one window.
    const Case cases[] = {{0, 1}, {1, 1}, {32324, 1}, {32325, 2}, {44100, 2}, {68488, 2}, {68489, 3}, {400000, 12}};

    for (const auto& c : cases)
    {
        int largest = 0;
        // A limit of 1,000 windows puts them all in one batch, so the largest batch equals the
        // window count.
        const auto result = runNumbered (c.count, 1000, &largest);
        EXPECT_EQ (largest, c.windows) << c.count;

        // Rows follow the length of the audio, not the number of windows: 44,100 samples give
        // 173.16, so 173 rows, though two windows could supply 284.
        const int rows = (int) std::floor (c.count * 0.003926556796814511);
        for (const auto& output : result.outputs)
            EXPECT_EQ (output.frames, std::min (rows, c.windows * 142)) << c.count;

        // Row r is frame 15 + r % 142 of window r / 142: the 15 frames at either end never show.
        const auto& notes = result.notes();
        for (int r = 0; r < notes.frames; ++r)
        {
            ASSERT_EQ (NumberingBackend::windowOf (notes (r, 0)), r / 142) << c.count << " row " << r;
            ASSERT_EQ (NumberingBackend::frameOf (notes (r, 0)), 15 + r % 142) << c.count << " row " << r;
            ASSERT_EQ (result.contour() (r, 263) - result.contour() (r, 0), 263.0f);
        }
    }
    EXPECT_EQ (runNumbered (44100, 64).notes().frames, 173);
}

TEST (InferenceSessionTest, chunksOfWindowsGiveByteIdenticalResultsToOneBatch)
{
    // 12,345 + 3,840 is less than one hop, so the remainder adds a single window to the 70. At 64
    // a batch the session runs 64 and then 7. The numbering stays below 2^22, where a float still
    // holds quarters exactly, so distinct cells remain distinct.
    const int count = 36164 * 70 + 12345; // 71 windows
    const auto whole = runNumbered (count, 1000);
    for (int perBatch : {1, 3, 64})
    {
        int largest = 0;
        const auto chunked = runNumbered (count, perBatch, &largest);
        EXPECT_EQ (largest, std::min (perBatch, 71));
        for (size_t o = 0; o < 3; ++o)
        {
            ASSERT_EQ (chunked.outputs[o].values.size(), whole.outputs[o].values.size());
            EXPECT_EQ (std::memcmp (chunked.outputs[o].values.data(), whole.outputs[o].values.data(),
                                    whole.outputs[o].values.size() * sizeof (float)),
                       0)
                << perBatch << " windows a batch, output " << o;
        }
    }
}

TEST (InferenceSessionTest, backendFailuresAndMalformedOutputsAreThrown)
{
    struct Failing : InferenceBackend
    {
        std::vector<Tensor> run (const std::string&, const Tensor&, const std::vector<std::string>&) override
        {
            throw std::runtime_error ("backend broke");
        }
    };
    // The shapes are right but the data is not: the second tensor holds 10 values and the third
    // none. The session has to compare the data size with the shape before copying rows.
    struct Short : InferenceBackend
    {
        std::vector<Tensor> run (const std::string&, const Tensor& input, const std::vector<std::string>&) override
        {
            const auto w = input.shape[0];
            return {Tensor{{w, 172, 88}, std::vector<float> ((size_t) w * 172 * 88)},
                    Tensor{{w, 172, 88}, std::vector<float> (10)}, Tensor{{w, 172, 264}, {}}};
        }
    };

    InferenceSession failing (std::make_unique<Failing>());
    try
    {
        failing.run (ramp (1000));
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        // The backend's own message must reach the caller unchanged.
        EXPECT_STREQ (e.what(), "backend broke");
    }

    InferenceSession shortData (std::make_unique<Short>());
    EXPECT_THROW (shortData.run (ramp (1000)), std::runtime_error);
    EXPECT_THROW (InferenceSession (nullptr), std::runtime_error);
}

TEST (InferenceSessionTest, theDefaultSessionAndTheOneShotFormAgree)
{
    std::vector<float> tone (30000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) i / 22050.0);

    InferenceSession session;
    const auto a = session.run (tone);
    const auto b = ort_inference (tone.data(), (int) tone.size());
    // 30,000 samples give 117 rows, so row 100, read below, exists and lies about 1.16 s into the
    // 1.36 s tone.
    ASSERT_EQ (a.notes().frames, (int) std::floor (30000 * kFramesPerInputSample));
    EXPECT_EQ (a.notes().bins, 88);
    EXPECT_EQ (a.onsets().bins, 88);
    EXPECT_EQ (a.contour().bins, 264);
    for (size_t o = 0; o < 3; ++o)
        EXPECT_EQ (a.outputs[o].values, b.outputs[o].values);
    EXPECT_GT (a.notes() (100, 57 - 21), 0.5f); // 220 Hz is A3, MIDI 57
}
