#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace basic_pitch
{

/** A dense float tensor, row-major, with its shape. */
struct Tensor
{
    std::vector<std::int64_t> shape;
    std::vector<float> data;
};

/** What runs the pitch-transcription network on a batch of windows: given the input tensor
    [windows, 43,844, 1] under its input name, it returns the outputs asked for by name, in
    the order asked, each shaped [windows, frames, bins].

    The session owns its backend and calls it from one thread at a time; a backend keeps no
    state between runs that changes its answers. A failure is thrown as std::runtime_error
    with its message, and the session lets it through.
*/
class InferenceBackend
{
public:
    virtual ~InferenceBackend() = default;

    virtual std::vector<Tensor> run (const std::string& inputName, const Tensor& input,
                                     const std::vector<std::string>& outputNames) = 0;
};

/** The backend this build uses: the pitch-salience analysis of Platform/PitchSalienceBackend. */
std::unique_ptr<InferenceBackend> makeDefaultBackend();

} // namespace basic_pitch
