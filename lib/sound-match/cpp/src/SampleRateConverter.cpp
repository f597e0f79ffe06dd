#include "SampleRateConverter.h"

#include <samplerate.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace soundmatch
{

struct SampleRateConverter::Impl
{
    SRC_STATE* state = nullptr;
    int channels = 1;
    double ratio = 1.0;
    std::vector<float> produced; // output frames made but not read yet
    size_t readPosition = 0;
    std::vector<float> scratch;

    ~Impl()
    {
        if (state != nullptr)
            src_delete (state);
    }
};

SampleRateConverter::SampleRateConverter (int channels, double inputRate, double outputRate, Quality quality)
    : impl (std::make_unique<Impl>())
{
    impl->channels = std::max (1, channels);
    impl->ratio = outputRate / inputRate;
    if (! (inputRate > 0.0) || ! (outputRate > 0.0) || src_is_valid_ratio (impl->ratio) == 0)
        throw std::runtime_error ("sample-rate converter: cannot convert " + std::to_string (inputRate) + " Hz to " +
                                  std::to_string (outputRate) + " Hz");

    int error = 0;
    impl->state = src_new (quality == Quality::best ? SRC_SINC_BEST_QUALITY : SRC_SINC_FASTEST, impl->channels, &error);
    if (impl->state == nullptr)
        throw std::runtime_error (std::string ("sample-rate converter: ") + src_strerror (error));

    // Enough room for every output one input frame can release at the largest ratio.
    impl->scratch.resize ((size_t) impl->channels * (size_t) (impl->ratio * 4.0 + 64.0));
}

SampleRateConverter::~SampleRateConverter() = default;

bool SampleRateConverter::needsInput() const noexcept
{
    return impl->readPosition >= impl->produced.size();
}

void SampleRateConverter::write (const float* frame)
{
    auto& s = *impl;
    if (s.readPosition >= s.produced.size())
    {
        s.produced.clear();
        s.readPosition = 0;
    }

    SRC_DATA data{};
    data.data_in = frame;
    data.input_frames = 1;
    data.src_ratio = s.ratio;
    data.end_of_input = 0;

    // The sinc converter takes the frame into its own buffer and releases what it can; it
    // only holds a frame back when its output space ran out, so this loop ends at once.
    for (int attempt = 0; attempt < 64 && data.input_frames > 0; ++attempt)
    {
        data.data_out = s.scratch.data();
        data.output_frames = (long) (s.scratch.size() / (size_t) s.channels);
        const int error = src_process (s.state, &data);
        if (error != 0)
            throw std::runtime_error (std::string ("sample-rate converter: ") + src_strerror (error));
        s.produced.insert (s.produced.end(), s.scratch.begin(),
                           s.scratch.begin() + data.output_frames_gen * s.channels);
        data.data_in += data.input_frames_used * s.channels;
        data.input_frames -= data.input_frames_used;
        if (data.input_frames_used == 0 && data.output_frames_gen == 0)
            break;
    }
}

void SampleRateConverter::read (float* frame)
{
    auto& s = *impl;
    for (int c = 0; c < s.channels; ++c)
        frame[c] = s.readPosition < s.produced.size() ? s.produced[s.readPosition++] : 0.0f;
}

} // namespace soundmatch
