/*
 * Splits a complex spectrogram into two parts by soft masking. The steps chain through their
 * arguments: the power of each element is smoothed by a running median along time or along
 * frequency, two such smoothed spectrograms give a ratio mask, and the mask or its complement
 * scales the complex values. Each step builds a zero-filled result in its input's shape first,
 * then overwrites the elements it computes, so whatever a loop leaves out stays zero. NaN stops
 * the power step with an exception, while the median step counts it as silence.
 */
#include "SpectralMasking.h"

#include "Tonal/MedianFilter.h"

#include <cmath>
#include <vector>

namespace SvAnalysis
{
namespace
{
// Takes only the shape from the input, not its values. The frames are appended as zeros here so
// that callers can write through getFrameData at once, in place.
template <typename Out, typename In> FFTData<Out> makeShapedLike (const FFTData<In>& input)
{
    FFTData<Out> result (input.getFrameSize(), input.getFormat(), input.getSampleRate());
    const size_t elements = (size_t) input.getNumFrames() * (size_t) input.getNumBins();
    if (elements > 0)
        result.allocate (elements);
    std::vector<Out> zeros ((size_t) input.getNumBins(), Out{});
    // Only points into zeros, which therefore has to live until the last frame is appended.
    const FrameType<Out> empty{zeros.data(), input.getFrameSize(), input.getNumBins(), input.getFormat(),
                               input.getSampleRate()};
    for (int f = 0; f < input.getNumFrames(); ++f)
        result.appendFrame (empty);
    return result;
}

float withoutNaN (float value) noexcept
{
    return std::isnan (value) ? 0.0f : value;
}
} // namespace

RealSpectrogram getPowerSpectrum (const ComplexSpectrogram& spectrum)
{
    auto power = makeShapedLike<float> (spectrum);
    const int bins = spectrum.getNumBins();
    for (int f = 0; f < spectrum.getNumFrames(); ++f)
    {
        const auto* in = spectrum.getFrameData (f);
        auto* out = power.getFrameData (f);
        for (int b = 0; b < bins; ++b)
        {
            // The squared magnitude without a root: 3 + 4i gives 25.
            out[b] = std::norm (in[b]);
            if (std::isnan (out[b]))
                throw SpecException();
        }
    }
    return power;
}

RealSpectrogram getMedianFilteredSpectrum (const RealSpectrogram& spectrum, int length, bool acrossFrames)
{
    auto result = makeShapedLike<float> (spectrum);
    const int frames = spectrum.getNumFrames();
    const int bins = spectrum.getNumBins();
    const int half = length / 2;
    if (frames == 0 || bins == 0)
        return result;

    // A window of one value is its own median, so the result is a copy with NaN replaced by 0.
    if (length < 2)
    {
        for (int f = 0; f < frames; ++f)
            for (int b = 0; b < bins; ++b)
                result.getFrameData (f)[b] = withoutNaN (spectrum.getFrameData (f)[b]);
        return result;
    }

    if (acrossFrames)
    {
        // One filter per bin, fed frame by frame; output lags the input by half a window.
        std::vector<MedianFilter> filters ((size_t) bins, MedianFilter (length));
        // The extra half rounds feed zeros to push out the last frames. With length 5, half is 2:
        // frame 0 is written once frame 2 has gone in, and 10 frames take 12 rounds.
        for (int f = 0; f < frames + half; ++f)
        {
            const float* in = f < frames ? spectrum.getFrameData (f) : nullptr;
            float* out = f >= half ? result.getFrameData (f - half) : nullptr;
            for (int b = 0; b < bins; ++b)
            {
                auto& filter = filters[(size_t) b];
                filter.addValue (in != nullptr ? withoutNaN (in[b]) : 0.0f);
                if (out != nullptr)
                    out[b] = filter.getMedian();
            }
        }
        return result;
    }

    // One filter across the bins, kept from frame to frame: the zeros added after one frame's
    // last bin are the leading zeros of the next.
    MedianFilter filter (length);
    for (int f = 0; f < frames; ++f)
    {
        const float* in = spectrum.getFrameData (f);
        float* out = result.getFrameData (f);
        for (int b = 0; b < bins + half; ++b)
        {
            filter.addValue (b < bins ? withoutNaN (in[b]) : 0.0f);
            if (b >= half)
                out[b - half] = filter.getMedian();
        }
    }
    return result;
}

RealSpectrogram createSpectralMask (const RealSpectrogram& harmonic, const RealSpectrogram& percussive)
{
    auto mask = makeShapedLike<float> (harmonic);
    const int frames = std::min (harmonic.getNumFrames(), percussive.getNumFrames());
    const int bins = std::min (harmonic.getNumBins(), percussive.getNumBins());
    for (int f = 0; f < frames; ++f)
    {
        const float* h = harmonic.getFrameData (f);
        const float* v = percussive.getFrameData (f);
        float* m = mask.getFrameData (f);
        for (int b = 0; b < bins; ++b)
        {
            const float sum = h[b] + v[b];
            // With h = 3 and v = 1 the mask is 0.25, so the complement keeps 0.75. The test avoids
            // 0 / 0 in silent elements and also turns a NaN sum into 0.
            m[b] = sum > 0.0f ? v[b] / sum : 0.0f;
        }
    }
    return mask;
}

ComplexSpectrogram getMaskedSpectrum (const ComplexSpectrogram& spectrum, const RealSpectrogram& mask, bool complement)
{
    auto masked = makeShapedLike<std::complex<float>> (spectrum);
    const int frames = std::min (spectrum.getNumFrames(), mask.getNumFrames());
    const int bins = std::min (spectrum.getNumBins(), mask.getNumBins());
    for (int f = 0; f < frames; ++f)
    {
        const auto* s = spectrum.getFrameData (f);
        const float* m = mask.getFrameData (f);
        auto* out = masked.getFrameData (f);
        // A mask value of 0 passes the element whole under complement, and removes it otherwise.
        // The factor is real, so between 0 and 1 it changes the magnitude and leaves the phase.
        for (int b = 0; b < bins; ++b)
            out[b] = s[b] * (complement ? 1.0f - m[b] : m[b]);
    }
    return masked;
}
} // namespace SvAnalysis
