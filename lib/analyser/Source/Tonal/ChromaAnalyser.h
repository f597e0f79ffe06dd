#pragma once

#include "../Decimation/Downsampling.h"
#include "../Features/FrameFeatureType.h"
#include "../Spectral/FFTAnalyser.h"
#include "LogSpectrumTransformer.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>

namespace SvAnalysis
{

/** Turns a stream of audio into one tonal description per hop: the energy of the twelve pitch
    classes A .. Ab, how peaked that profile is, how harmonic the spectrum is and how much energy
    the odd and even harmonics carried.

    Input is summed to mono and decimated to at most 5,512.5 Hz; every 128 decimated samples a
    2048-point frame is analysed and one value is appended to each of the 16 series chromaA ..
    chromaAb, monophonicity, harmonicity, oddHarmonicEnergy and evenHarmonicEnergy.
    Owned by the feature extractor; prepare, feed, finishAnalysis, on one thread. Analysers of
    different threads run at once safely.
*/
class ChromaAnalyser
{
public:
    ChromaAnalyser();
    ~ChromaAnalyser();

    /** Chooses the decimation for the rate, sizes the buffers for the block size and resets. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the buffers and the decimator; the first frame comes after half a frame of input. */
    void reset();

    /** Feeds a block of at most the prepared size; appends one result per completed frame. */
    void inputSamples (const juce::dsp::AudioBlock<const float>& block, FrameFeatures& frameFeatures);

    /** Feeds count samples (at the analyser's own rate) of silence. */
    void inputSilence (int count, FrameFeatures& frameFeatures);

    /** Pads the chroma series with silence to the length of the spectralEnergy series, then resets. */
    void finishAnalysis (FrameFeatures& frameFeatures);

    /** The rate after decimation. */
    double getSampleRate() const noexcept { return sampleRate; }

    /** 1 without decimation, else the decimator's factor. */
    size_t getDecimationFactor() const noexcept;
    size_t getNumDecimationStages() const noexcept;

    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 128;

private:
    void analyseFrame (FrameFeatures& frameFeatures);
    void advanceHop();
    void appendFrames (const float* samples, int count, FrameFeatures& frameFeatures);

    double sampleRate = 0.0;
    int writePosition = frameSize / 2;
    int silentSamples = frameSize / 2;
    juce::AudioBuffer<float> frameBuffer;
    juce::AudioBuffer<float> monoBuffer;
    FFTAnalyser fft;
    LogSpectrumTransformer logTransformer;
    std::unique_ptr<Downsampling<float>> downsampler;
};

/** The tonal description of one frame: all zeros for a frame without tonal content. */
struct ChromaFrame
{
    std::array<float, 12> chroma{}; ///< A, Bb, B, C, Db, D, Eb, E, F, Gb, G, Ab
    float harmonicity = 0.0f;
    float oddHarmonicEnergy = 0.0f;
    float evenHarmonicEnergy = 0.0f;
};

/** The analysis of one frame's log spectrum (notes 0 .. 100, three bins a semitone), which it
    whitens in place. A spectrum whose whitened sum is not positive gives all zeros.
*/
ChromaFrame analyseChromaSpectrum (LogSpectrogram& spectrum);

/** Appends one frame's values to the 16 chroma series: the twelve pitch classes, their
    monophonicity (largest over sum, 0 when the sum is not positive), harmonicity and the odd
    and even harmonic energies.
*/
void appendResult (FrameFeatures& frameFeatures, const float* chroma, float harmonicity, float odd, float even);

} // namespace SvAnalysis
