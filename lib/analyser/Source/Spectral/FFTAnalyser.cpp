/*
 * Turns audio into spectra frame by frame with a JUCE FFT and overlaps spectra back into audio.
 * For analysis, frameBuffer steps through the buffer in hops, and each block is mixed to mono,
 * windowed and transformed before its frame is appended. Rendering uses the same frame positions,
 * so frames analysed from start 0 return to their place. Both directions share the work buffer, so
 * calls on one object must not overlap, and a pointer into it keeps its values only until the next
 * call.
 */
#include "FFTAnalyser.h"

#include <cmath>

namespace SvAnalysis
{

namespace
{
int orderOfSize (int size)
{
    // The small addend keeps a quotient just under a whole number from being truncated:
    // 9.9999999999 for size 1024 gives 10, not 9.
    return size > 1 ? (int) (std::log ((double) size) / std::log (2.0) + 1e-9) : 0;
}
} // namespace

// The fft member is built from order, so order must be declared before it in the class. The work
// buffer has two floats per frame sample, the room JUCE's real-only transforms need even when half
// the bins are used.
FFTAnalyser::FFTAnalyser (int sizeToUse, int hopToUse, WindowType windowTypeToUse,
                          WindowNormalisation windowNormalisationToUse, GainNormalisation gainNormalisationToUse)
    : size (sizeToUse), order (orderOfSize (sizeToUse)),
      // A hop below one would never move the framing forward.
      hop (std::max (hopToUse, 1)), windowType (windowTypeToUse), windowNormalisation (windowNormalisationToUse),
      gainNormalisation (gainNormalisationToUse), fft (order), work (1, 2 * std::max (sizeToUse, 1))
{
    jassert (juce::isPowerOfTwo (sizeToUse) && sizeToUse >= 2);

    // For the rectangular type the window stays empty, which analyseFrameInternal takes as the
    // sign to skip windowing.
    if (windowType != WindowType::rectangular)
    {
        window.setSize (1, size);
        window.clear();
        makeWindow<float> (window.getWritePointer (0), size, windowType, windowNormalisation, 40.0f);
    }
}

float* FFTAnalyser::clearWork() noexcept
{
    // Not AudioBuffer::clear(): the buffer is written through raw pointers, which leave it marked
    // as clear, and a clear() would then skip the zeroing, letting one frame's samples (the DC
    // slot of a rendering among them) reach the next transform.
    float* samples = work.getWritePointer (0);
    juce::FloatVectorOperations::clear (samples, work.getNumSamples());
    return samples;
}

void FFTAnalyser::analyseFrameInternal (const juce::dsp::AudioBlock<const float>& block, int offset,
                                        bool onlyNonNegative)
{
    const int numChannels = (int) block.getNumChannels();
    // Clips the block to the frame: with size 8 and offset 6, at most 2 samples are used, in slots
    // 6 and 7. The slots around them stay zero.
    const int first = juce::jlimit (0, size, offset);
    const int length = numChannels > 0 ? juce::jlimit (0, size - first, (int) block.getNumSamples()) : 0;

    float* samples = clearWork();

    if (length > 0)
    {
        juce::FloatVectorOperations::copy (samples + first, block.getChannelPointer (0), length);
        for (int channel = 1; channel < numChannels; ++channel)
            juce::FloatVectorOperations::add (samples + first, block.getChannelPointer ((size_t) channel), length);

        const float channelGain = 1.0f / (float) numChannels;

        if (window.getNumSamples() > 0)
        {
            // Indexed by position in the frame, not in the block, so a partly filled frame gets
            // the matching part of the window.
            const float* w = window.getReadPointer (0);
            for (int i = first; i < first + length; ++i)
                samples[i] = w[i] * channelGain * samples[i];
        }
        else if (numChannels > 1)
        {
            for (int i = first; i < first + length; ++i)
                samples[i] = samples[i] / (float) numChannels;
        }
    }

    fft.performRealOnlyForwardTransform (samples, onlyNonNegative);
}

int FFTAnalyser::formatFrame (FrameFormat format)
{
    float* samples = work.getWritePointer (0);
    const int numBins = getNumBinsForFormat (format, size);

    if (format == FrameFormat::withoutDc)
    {
        // Complex bins 1 .. N/2 move down by one; the slot after them is cleared.
        std::memmove (samples, samples + 2, (size_t) size * sizeof (float));
        // With size 8, floats 2 to 9 have moved to 0 to 7, while 8 and 9 still hold the old last
        // bin.
        samples[size] = 0.0f;
        samples[size + 1] = 0.0f;
    }

    return numBins;
}

ComplexFrame FFTAnalyser::analyseFrame (const juce::dsp::AudioBlock<const float>& block, int offset, FrameFormat format,
                                        double sampleRate)
{
    analyseFrameInternal (block, offset, format != FrameFormat::fullSpectrum);
    const int numBins = formatFrame (format);
    float* samples = work.getWritePointer (0);

    if (gainNormalisation == GainNormalisation::perBin && numBins > 0)
        juce::FloatVectorOperations::multiply (samples, 1.0f / (float) numBins, 2 * numBins);

    return {reinterpret_cast<const std::complex<float>*> (samples), size, numBins, format, sampleRate};
}

RealFrame FFTAnalyser::analyseFrameReal (const juce::dsp::AudioBlock<const float>& block, int offset,
                                         FrameFormat format, double sampleRate, bool power)
{
    analyseFrameInternal (block, offset, format != FrameFormat::fullSpectrum);
    const int numBins = getNumBinsForFormat (format, size);
    // Without DC, bin b is transform bin b + 1: read from there rather than moving the bins first.
    const int firstBin = format == FrameFormat::withoutDc ? 1 : 0;
    float* samples = work.getWritePointer (0);

    // Written in place: bin b reads slots 2 (b + firstBin) and the one after, never below b.
    for (int bin = 0; bin < numBins; ++bin)
    {
        const float re = samples[2 * (bin + firstBin)];
        const float im = samples[2 * (bin + firstBin) + 1];
        const float value = power ? re * re + im * im : std::hypot (re, im);
        samples[bin] = std::isnan (value) ? 0.0f : value;
    }

    if (gainNormalisation == GainNormalisation::perBin && numBins > 0)
        juce::FloatVectorOperations::multiply (samples, 1.0f / (float) numBins, numBins);

    return {samples, size, numBins, format, sampleRate};
}

// The range decides where frames lie, not which samples they may read: a frame can reach back
// before start and on past the end of the range, as far as the buffer goes. A length of 0 still
// yields frames when hop is smaller than size.
template <typename Spectrogram, typename AnalyseOne>
Spectrogram FFTAnalyser::frameBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, int start, int length,
                                      AnalyseOne&& analyseOne)
{
    Spectrogram result (size, FrameFormat::withoutDc, sampleRate);
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples <= 0 || numChannels <= 0)
        return result;

    start = juce::jlimit (0, numSamples, start);
    length = std::max (length, 0);

    // Counted from the whole buffer, so it covers a shorter range too. With size 8, hop 2 and 6
    // samples it gives 7 frames, while the loop makes 6, at -6, -4, -2, 0, 2 and 4.
    const size_t estimatedFrames = (size_t) ((size + numSamples + hop - 1) / hop);
    result.allocate (Spectrogram::nextPowerOfTwo (estimatedFrames * (size_t) (size / 2)));

    const int end = (int) std::min ((juce::int64) numSamples, (juce::int64) start + length);
    const float* const* channels = buffer.getArrayOfReadPointers();

    for (juce::int64 h = (juce::int64) start + hop - size; h < end; h += hop)
    {
        const int offset = h < 1 ? (int) std::min ((juce::int64) size, -h) : 0;
        const int blockStart = (int) std::max (h, (juce::int64) 0);
        // The middle limit matters when h is negative: with 3 samples, size 8 and h = -2 the
        // others allow 6 and 5, but reading begins at sample 0 and just 3 exist.
        const int count = (int) std::max (
            (juce::int64) 0,
            std::min ({(juce::int64) (size - offset), (juce::int64) numSamples, (juce::int64) numSamples - h}));

        juce::dsp::AudioBlock<const float> block (channels, (size_t) numChannels, (size_t) blockStart, (size_t) count);
        result.appendFrame (analyseOne (block, offset));
    }

    return result;
}

ComplexSpectrogram FFTAnalyser::getSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    return getSpectrum (buffer, sampleRate, 0, buffer.getNumSamples());
}

ComplexSpectrogram FFTAnalyser::getSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate, int start,
                                             int length)
{
    return frameBuffer<ComplexSpectrogram> (buffer, sampleRate, start, length,
                                            [&] (const juce::dsp::AudioBlock<const float>& block, int offset) {
                                                return analyseFrame (block, offset, FrameFormat::withoutDc, sampleRate);
                                            });
}

RealSpectrogram FFTAnalyser::getRealSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate, bool power)
{
    return getRealSpectrum (buffer, sampleRate, 0, buffer.getNumSamples(), power);
}

RealSpectrogram FFTAnalyser::getRealSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate, int start,
                                              int length, bool power)
{
    return frameBuffer<RealSpectrogram> (
        buffer, sampleRate, start, length,
        [&] (const juce::dsp::AudioBlock<const float>& block, int offset)
        { return analyseFrameReal (block, offset, FrameFormat::withoutDc, sampleRate, power); });
}

juce::AudioBuffer<float> FFTAnalyser::renderSpectrum (const ComplexSpectrogram& data)
{
    // This is where the next frame would begin: size 8, hop 2 and 6 frames give 2 + 12 - 8 = 6
    // samples, the length analysed in frameBuffer's example. With too few frames the value is
    // negative and the result is empty.
    const juce::int64 length = (juce::int64) hop + (juce::int64) hop * data.getNumFrames() - size;
    juce::AudioBuffer<float> rendered (1, (int) std::max ((juce::int64) 0, length));
    rendered.clear();
    renderSpectrum (data, rendered);
    return rendered;
}

// Adds the overlapping frames to what channel 0 already holds, so a caller who wants the rendering
// alone must clear the buffer first. Other channels stay untouched.
void FFTAnalyser::renderSpectrum (const ComplexSpectrogram& data, juce::AudioBuffer<float>& buffer)
{
    // A spectrogram of another frame size cannot be inverted by this transform.
    if (buffer.getNumChannels() < 1 || data.getFrameSize() != size)
        return;

    const juce::int64 outputLength = buffer.getNumSamples();
    juce::int64 frames = data.getNumFrames();

    // Keeps the frames whose first hop positions all lie inside the output: 5 samples with size 8
    // and hop 2 leave 5 frames, as a sixth, starting at 4, would also need sample 5.
    if (outputLength < (juce::int64) (hop - size) + frames * hop)
        frames = std::max ((juce::int64) 0, (outputLength + size - hop) / hop);

    float* samples = work.getWritePointer (0);
    auto* complexSamples = reinterpret_cast<std::complex<float>*> (samples);
    float* output = buffer.getWritePointer (0);
    const int numBins = data.getNumBins();
    const float gain = gainNormalisation == GainNormalisation::inverse ? 1.0f / (float) size : 1.0f;

    for (int j = 0; j < (int) frames; ++j)
    {
        clearWork();
        const auto* bins = data.getFrameData (j);

        if (data.getFormat() == FrameFormat::withoutDc)
            std::copy (bins, bins + numBins, complexSamples + 1);
        else
            std::copy (bins, bins + numBins, complexSamples);

        fft.performRealOnlyInverseTransform (samples);

        // With size 8 and hop 2, frame 0 starts at -6: offset 6 skips the part before the output,
        // and slots 6 and 7 are added to samples 0 and 1.
        const juce::int64 d = (juce::int64) hop - size + (juce::int64) j * hop;
        const int offset = d < 1 ? (int) std::min ((juce::int64) size, -d) : 0;
        const int count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) size, outputLength - d) - offset;

        for (int i = 0; i < count; ++i)
            output[d + offset + i] += samples[offset + i] * gain;
    }
}

} // namespace SvAnalysis
