/*
 * Feeds audio to a pitch backend in overlapping windows and stitches the replies into continuous
 * frame matrices. A run works out the window count and the row limit from the sample count, then
 * for each chunk fills a zeroed tensor, calls the backend and passes every output to
 * unwrap_output. The result and the frames per window carry over between chunks: the first chunk
 * sizes the matrices and later ones write further down the same rows.
 */
#include "basic_pitch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace basic_pitch
{

const char* const kInputName = "serving_default_input_2:0";
// Results are stored by position in this list, so its order decides what notes(), onsets() and
// contour() return.
const std::array<const char*, 3> kOutputNames{"StatefulPartitionedCall:1", "StatefulPartitionedCall:2",
                                              "StatefulPartitionedCall:0"};

namespace
{
std::string shapeText (const std::vector<std::int64_t>& shape)
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        text += (i > 0 ? ", " : "") + std::to_string (shape[i]);
    return text + "]";
}

/** Copies the kept frames of one chunk's output [windows, F, B] into the result, whose rows
    stand for the windows from firstWindow on. Frames h .. F - h - 1 of each window are kept
    (h = half the overlap); rows at or past the result's length are left out. The first chunk
    fixes the result's bins and the frames per window; a later chunk must agree with it. */
void unwrap_output (const Tensor& output, int windows, int firstWindow, int rowsKept, FrameMatrix& result,
                    int& framesPerWindow, const char* name)
{
    // More than 30 frames leaves at least one row to keep, and the 2^20 limits let both sizes fit
    // an int before they are narrowed below.
    if (output.shape.size() != 3 || output.shape[0] != windows || output.shape[1] <= kOverlapFrames ||
        output.shape[2] <= 0 || output.shape[1] > 1 << 20 || output.shape[2] > 1 << 20)
        throw std::runtime_error (std::string ("pitch model output '") + name + "' has shape " +
                                  shapeText (output.shape) + ", not [" + std::to_string (windows) +
                                  ", frames > 30, bins]");

    const int frames = (int) output.shape[1];
    const int bins = (int) output.shape[2];
    // The copy below reads through a raw pointer, so the data must really hold what the shape
    // promises.
    if (output.data.size() != (size_t) windows * (size_t) frames * (size_t) bins)
        throw std::runtime_error (std::string ("pitch model output '") + name + "' holds " +
                                  std::to_string (output.data.size()) + " values for its shape " +
                                  shapeText (output.shape));

    // 0 can stand for "not seen yet" because an accepted output has more than 30 frames.
    if (framesPerWindow == 0)
    {
        framesPerWindow = frames;
        result.bins = bins;
        result.frames = rowsKept;
        result.values.assign ((size_t) rowsKept * (size_t) bins, 0.0f);
    }
    else if (frames != framesPerWindow || bins != result.bins)
        throw std::runtime_error (std::string ("pitch model output '") + name + "' changed its shape to " +
                                  shapeText (output.shape) + " within one run");

    const int half = kOverlapFrames / 2;
    // With 172 frames, half is 15 and 142 rows are kept, frames 15 to 156.
    const int kept = frames - 2 * half;
    for (int w = 0; w < windows; ++w)
    {
        // Rows count from the start of the whole run, so window 2 begins at row 284. Once one
        // window starts past the end, so do the ones after it.
        const long long firstRow = (long long) (firstWindow + w) * kept;
        if (firstRow >= rowsKept)
            return;
        const int rows = (int) std::min<long long> (kept, rowsKept - firstRow);
        const float* source = output.data.data() + ((size_t) w * (size_t) frames + (size_t) half) * (size_t) bins;
        std::copy (source, source + (size_t) rows * (size_t) bins,
                   result.values.begin() + (std::ptrdiff_t) ((size_t) firstRow * (size_t) bins));
    }
}
} // namespace

struct InferenceSession::Impl
{
    std::unique_ptr<InferenceBackend> backend;
    // At least 1, or the chunk loop in run would never advance.
    int windowsPerBatch;
};

InferenceSession::InferenceSession() : InferenceSession (makeDefaultBackend()) {}

InferenceSession::InferenceSession (std::unique_ptr<InferenceBackend> backend, int windowsPerBatch)
    : impl (new Impl{std::move (backend), std::max (1, windowsPerBatch)})
{
    if (impl->backend == nullptr)
        throw std::runtime_error ("pitch model session: no backend given");
}

InferenceSession::~InferenceSession() = default;

InferenceResult InferenceSession::run (const std::vector<float>& samples)
{
    // More than 2^31 - 1 samples (27 hours) are not transcribed past that point.
    return run (samples.data(), (int) std::min<size_t> (samples.size(), 2147483647u));
}

InferenceResult InferenceSession::run (const float* samples, int count)
{
    // A null pointer counts as empty input, whatever count says.
    if (samples == nullptr)
        count = 0;
    count = std::max (count, 0);

    // The padded signal (3,840 zeros, then the samples) is never built: windows are cut
    // straight from the input.
    const long long size = (long long) count + kLeadingPad;
    // Rounds up, so the padding alone still makes one window: 32,324 samples fill exactly one hop,
    // and one more sample adds a second window.
    const int windows = (int) ((size + kHop - 1) / kHop);
    // Frames that the real audio covers, rounded down: 22,050 samples give 86, although their
    // single window keeps 142.
    const long long available = (long long) std::floor ((double) count * kFramesPerInputSample);

    std::vector<std::string> outputNames (kOutputNames.begin(), kOutputNames.end());
    InferenceResult result;
    std::array<int, 3> framesPerWindow{};
    int rowsKept = 0;

    Tensor input;
    for (int first = 0; first < windows; first += impl->windowsPerBatch)
    {
        const int batch = std::min (impl->windowsPerBatch, windows - first);
        input.shape = {batch, kWindowLength, 1};
        // Clears the whole tensor for every chunk, so the leading pad and the tail past the last
        // sample are silent and nothing remains from the chunk before.
        input.data.assign ((size_t) batch * kWindowLength, 0.0f);

        for (int w = 0; w < batch; ++w)
        {
            const long long start = (long long) (first + w) * kHop; // in the padded signal
            float* window = input.data.data() + (size_t) w * kWindowLength;
            // Clips the window to the part that holds real samples. Window 0 gets samples[0] at
            // index 3,840, which is frame 15 and so its first kept frame; window 1 starts at
            // samples[32,324].
            const long long from = std::max<long long> (start, kLeadingPad);
            const long long to = std::min<long long> (start + kWindowLength, size);
            for (long long p = from; p < to; ++p)
                window[p - start] = samples[p - kLeadingPad];
        }

        auto outputs = impl->backend->run (kInputName, input, outputNames);
        if (outputs.size() != outputNames.size())
            throw std::runtime_error ("pitch model returned " + std::to_string (outputs.size()) + " outputs, not " +
                                      std::to_string (outputNames.size()));

        for (size_t o = 0; o < outputs.size(); ++o)
        {
            // Uses the total window count, not this chunk's, because the matrix is allocated once
            // for the whole run. A malformed shape skips this and is rejected by unwrap_output.
            if (framesPerWindow[o] == 0 && outputs[o].shape.size() == 3 && outputs[o].shape[1] > kOverlapFrames)
                rowsKept =
                    (int) std::min<long long> (available, (long long) windows * (outputs[o].shape[1] - kOverlapFrames));
            unwrap_output (outputs[o], batch, first, rowsKept, result.outputs[o], framesPerWindow[o], kOutputNames[o]);
        }

        // The three outputs must describe the same frames.
        for (size_t o = 1; o < outputs.size(); ++o)
            if (result.outputs[o].frames != result.outputs[0].frames)
                throw std::runtime_error ("pitch model outputs differ in their frames per window");
    }

    return result;
}

InferenceResult ort_inference (const std::vector<float>& samples)
{
    // The backend is built anew on each call, so repeated runs are better served by one kept
    // session.
    InferenceSession session;
    return session.run (samples);
}

InferenceResult ort_inference (const float* samples, int count)
{
    InferenceSession session;
    return session.run (samples, count);
}

} // namespace basic_pitch
