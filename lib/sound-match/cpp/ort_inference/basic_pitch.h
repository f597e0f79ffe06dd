#pragma once

#include "InferenceBackend.h"

#include <array>
#include <memory>
#include <vector>

namespace basic_pitch
{

/** Windowing of the network's input, in samples at 22,050 Hz. */
constexpr int kSampleRate = 22050;
constexpr int kWindowLength = 43844;
constexpr int kOverlapFrames = 30;
constexpr int kFrameHop = 256;
constexpr int kOverlapLength = kOverlapFrames * kFrameHop; // 7,680
constexpr int kHop = (int) (43844.0f - 7680.0f);           // 36,164, exact in single precision
constexpr int kLeadingPad = kOverlapLength / 2;            // 3,840
constexpr int kFramesPerWindow = 172;
constexpr int kKeptFramesPerWindow = kFramesPerWindow - kOverlapFrames; // 142
/** The fixed frame rate of the unwrapped outputs: 142 frames per 36,164 samples. */
constexpr double kFramesPerInputSample = 0.003926556796814511;
constexpr double kFramesPerSecond = kFramesPerInputSample * kSampleRate; // 86.58057736975998

constexpr int kNoteBins = 88;     ///< MIDI 21 .. 108
constexpr int kContourBins = 264; ///< MIDI 21 .. 109, three bins a semitone
constexpr int kLowestNote = 21;

/** The most windows handed to the backend at once: a long input is run in chunks of this
    many windows, so that memory does not grow with its length (only the result does). */
constexpr int kMaxWindowsPerBatch = 64;

extern const char* const kInputName;
/** The outputs in the order they are asked for and returned: note posteriors, onset
    posteriors, pitch contour. */
extern const std::array<const char*, 3> kOutputNames;

/** One unwrapped output: frames × bins floats, frame-major. */
struct FrameMatrix
{
    int frames = 0;
    int bins = 0;
    std::vector<float> values;

    float operator() (int frame, int bin) const noexcept
    {
        return values[(size_t) frame * (size_t) bins + (size_t) bin];
    }
    const float* row (int frame) const noexcept { return values.data() + (size_t) frame * (size_t) bins; }
};

/** The three unwrapped outputs, in the order of kOutputNames, all with the same frame count:
    notes (88 bins, MIDI 21 + bin), onsets (88 bins) and the contour (the output's own bins). */
struct InferenceResult
{
    std::array<FrameMatrix, 3> outputs;

    const FrameMatrix& notes() const noexcept { return outputs[0]; }
    const FrameMatrix& onsets() const noexcept { return outputs[1]; }
    const FrameMatrix& contour() const noexcept { return outputs[2]; }
};

/** Runs the pitch-transcription network over mono 22,050 Hz audio: cuts it into overlapping
    windows, runs them through the backend at most kMaxWindowsPerBatch at a time, and joins the
    middle frames of every window into one frame sequence per output.

    Creating a session prepares its backend once; a session is then run many times. One thread
    at a time per session; each owner (a TransposeAnalyser) has its own. Backend errors are
    thrown as std::runtime_error.
*/
class InferenceSession
{
public:
    /** A session over the default backend. */
    InferenceSession();
    /** A session over the given backend; windowsPerBatch (at least 1) bounds each backend call. */
    explicit InferenceSession (std::unique_ptr<InferenceBackend> backend, int windowsPerBatch = kMaxWindowsPerBatch);
    ~InferenceSession();

    InferenceSession (const InferenceSession&) = delete;
    InferenceSession& operator= (const InferenceSession&) = delete;

    InferenceResult run (const std::vector<float>& samples);
    /** A count of 0 or less still runs one silent window and gives 0 frames. */
    InferenceResult run (const float* samples, int count);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/** One-shot use: creates a session, runs it once and returns the result. */
InferenceResult ort_inference (const std::vector<float>& samples);
InferenceResult ort_inference (const float* samples, int count);

} // namespace basic_pitch
