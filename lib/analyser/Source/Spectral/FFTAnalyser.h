#pragma once

#include "FFTData.h"
#include "WindowFunctions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <complex>

namespace SvAnalysis
{

/** Cuts audio into overlapping windowed frames and transforms them with the framework's
    real-input FFT, one frame at a time or as a whole spectrogram, and renders complex
    spectrograms back to audio by overlap-add.

    Each analyser owns its window, FFT and work buffer; frames it hands out point into the
    work buffer and stay valid until its next analysis call. One thread at a time per analyser;
    any number of threads may make, use and destroy their own analysers at once, since the
    framework's FFT plans in FFTW, whose planner is thread-safe in every program of this library.
*/
class FFTAnalyser
{
public:
    /** How spectra and renderings are scaled. Stored values; they never change. */
    enum class GainNormalisation
    {
        none = 0,   ///< as the FFT gives them
        perBin = 1, ///< every analysed frame multiplied by 1 / (bins of its format)
        inverse = 2 ///< rendered frames multiplied by 1 / N before they are added
    };

    /** @param size  the FFT size N, a power of two
        @param hop   the distance between frame starts, in samples (at least 1)
    */
    FFTAnalyser (int size, int hop, WindowType windowType, WindowNormalisation windowNormalisation,
                 GainNormalisation gainNormalisation);

    int getSize() const noexcept { return size; }
    int getHop() const noexcept { return hop; }
    WindowType getWindowType() const noexcept { return windowType; }

    /** The analysis window: N samples, or none (zero samples) for a rectangular analyser. */
    const juce::AudioBuffer<float>& getWindow() const noexcept { return window; }

    /** The complex spectrogram (format withoutDc) of the whole buffer, channels mixed to their mean.
        The first frame ends one hop after the start; samples outside the buffer count as zero.
        A buffer without samples or channels gives a spectrogram without frames.
        Throws std::bad_alloc when memory runs out; nothing is kept then.
    */
    ComplexSpectrogram getSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate);
    ComplexSpectrogram getSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate, int start, int length);

    /** As getSpectrum, with magnitudes (or, when power is set, squared magnitudes). */
    RealSpectrogram getRealSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate, bool power);
    RealSpectrogram getRealSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate, int start, int length,
                                     bool power);

    /** Analyses one frame whose data starts at position offset within the frame (the earlier
        positions are zero). The block must have at least one channel; at most N - offset of its
        samples are used.
    */
    ComplexFrame analyseFrame (const juce::dsp::AudioBlock<const float>& block, int offset, FrameFormat format,
                               double sampleRate);

    /** As analyseFrame, with magnitudes or squared magnitudes; NaN bins become 0. */
    RealFrame analyseFrameReal (const juce::dsp::AudioBlock<const float>& block, int offset, FrameFormat format,
                                double sampleRate, bool power);

    /** Renders a complex spectrogram to a new one-channel buffer of hop + hop * frames - N samples
        (none when that is not positive).
    */
    juce::AudioBuffer<float> renderSpectrum (const ComplexSpectrogram& data);

    /** Overlap-adds the inverse transforms of the frames into channel 0 of the buffer; frames
        beyond its end are left out.
    */
    void renderSpectrum (const ComplexSpectrogram& data, juce::AudioBuffer<float>& buffer);

private:
    /** Zeroes the work buffer and returns its samples. */
    float* clearWork() noexcept;
    void analyseFrameInternal (const juce::dsp::AudioBlock<const float>& block, int offset, bool onlyNonNegative);
    int formatFrame (FrameFormat format);

    template <typename Spectrogram, typename AnalyseOne>
    Spectrogram frameBuffer (const juce::AudioBuffer<float>& buffer, double sampleRate, int start, int length,
                             AnalyseOne&& analyseOne);

    const int size;
    const int order;
    const int hop;
    const WindowType windowType;
    const WindowNormalisation windowNormalisation;
    const GainNormalisation gainNormalisation;

    juce::dsp::FFT fft;
    juce::AudioBuffer<float> window;
    juce::AudioBuffer<float> work;
};

} // namespace SvAnalysis
