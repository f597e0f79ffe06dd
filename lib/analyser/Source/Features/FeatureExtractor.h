#pragma once

#include "Analysis/DeepTaggerFileInfo.h"
#include "Features/FeatureType.h"
#include "Features/SpectralFeatures.h"
#include "Reading/ResamplingReader.h"
#include "Spectral/AlignedBlock.h"
#include "Spectral/FFTAnalyser.h"
#include "Tonal/ChromaAnalyser.h"

#include <exception>
#include <memory>
#include <vector>

namespace SvAnalysis
{

/** Thrown when a frame's levels are all non-finite. */
class BadDataException : public std::exception
{
public:
    const char* what() const noexcept override { return "bad audio data"; }
};

/** Turns one decoded audio file into its file features: a first pass of overlapping frames
    (levels, detectors, spectral shape, MFCCs, chroma), the level aggregation, a second pass that
    refines start, end, attack and decay from the samples, then the remaining aggregation.
    Each analysis worker owns one and reuses it; one file at a time, on the caller's thread.
    Any number of threads may make, use and destroy their own extractors at once; one object
    serves one thread at a time.
*/
class FeatureExtractor : public ResamplingReader
{
public:
    explicit FeatureExtractor (AnalysisReporter& reporter = AnalysisReporter::silent(),
                               const FormatRegistration& addFormats = {});
    ~FeatureExtractor() override;

    /** The taggers' entry: the full analysis, plus the frame series under id 225 when asked. */
    juce::Result analyse (const DeepTaggerFileInfo& file, FeatureMap& features, bool withFrameData);

    /** The full analysis; spectra, when given, receives every analysed spectrum. Throws
        BadDataException and std::runtime_error on non-finite data.
    */
    juce::Result analyse (const DeepTaggerFileInfo& file, FeatureMap& features, FrameFeatures& frameFeatures,
                          FFTData<float>* spectra);

    /** Periodicity of a series from startFrame: its 1 .. 12 Hz share, discounted by spread. */
    double getPeriodicity (const std::vector<float>& series, int startFrame);

    /** One frame's spectral series 5 .. 55 from its power spectrum. */
    void processFftFrame (FrameFeatures& frameFeatures, const RealFrame& frame, const RealFrame* previous);

    void aggregateLevels (FrameFeatures& frameFeatures, FeatureMap& features);
    void aggregate (FrameFeatures& frameFeatures, FeatureMap& features);

    static constexpr double outputRate = 44100.0;
    static constexpr int frameSize = 2048;
    static constexpr int hopSize = 1024;
    static constexpr float analyserVersion = 0.21f;

private:
    bool analyseFirstPass (FrameFeatures& frameFeatures, FFTData<float>* spectra);
    void analyseSecondPass (FrameFeatures& frameFeatures, FeatureMap& features);
    bool analyseNonOverlappedFrame (FrameFeatures& frameFeatures, const juce::dsp::AudioBlock<const float>& centre);
    void analyseOverlappedFrameLevels (FrameFeatures& frameFeatures, const juce::dsp::AudioBlock<const float>& frame);
    void analyseOverlappedFrameSpectral (FrameFeatures& frameFeatures, juce::dsp::AudioBlock<const float> frame);
    void addSilentFrame (FrameFeatures& frameFeatures);
    double findExactTimeLevelExceeds (double time, float threshold, bool fromEnd);
    void summarise (FrameFeatures& frameFeatures, FeatureMap& features, FrameFeatureType series, int meanId,
                    int deviationId, int periodicityId, int startFrame);

    juce::AudioBuffer<float> frameBuffer, monoBuffer, periodicityBuffer;
    TransientDetector transientDetector, thumpDetector;
    AlignedBlock<float> window;
    FFTAnalyser frameAnalyser, periodicityAnalyser;
    ChromaAnalyser chroma;
    MelFilterBank melBank;
    std::vector<float> previousData;
    bool hasPrevious = false;
    std::vector<float> binFrequencies, logBinFrequencies;
};

/** Ids 0, 1, 2, 3 and 6 from the reader (empty name and format without one). */
void getFileAttributes (const juce::AudioFormatReader* reader, FeatureMap& features);

/** Id 5: how well the duration fits a whole number of bars at 100 .. 199 BPM. */
void getMetaFeatures (FeatureMap& features);

/** The frame series as an object, one array per series named by getNameOfFrameFeature. */
juce::var convertFrames (const FrameFeatures& frameFeatures);

/** Channel 0 of output := the largest absolute value across input's channels, per sample. */
void maxAbsolute (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

/** Index of the first (or, fromEnd, the last) value strictly above threshold; -1 when none. */
int findIdxValueFirstExceeds (const float* values, int count, float threshold, bool fromEnd);
int findIdxValueFirstExceeds (const std::vector<float>& values, float threshold, bool fromEnd);

/** Normalised entropy of twelve values: 1 when flat or all zero, 0 when one holds everything. */
float getNormalisedEntropy (const float* values12);

/** True when the calling thread or its pool job has been asked to stop. */
bool analysisShouldStop();

} // namespace SvAnalysis
