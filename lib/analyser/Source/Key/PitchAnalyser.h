#pragma once

#include "Analysis/DeepTaggerFileInfo.h"
#include "Key/KeyDetector.h"
#include "Key/KeyInfo.h"
#include "Reporting/AnalysisReporter.h"
#include "Spectral/FFTAnalyser.h"
#include "Spectral/FFTData.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace SvAnalysis
{
/** Finds the key (root and, when clear, major or minor) and the tuning of a decoded file.
    A tonal pre-check on the first four seconds declines percussive or silent sounds and single
    drum hits; then a KeyDetector analyses the whole file and the spread of its candidate
    probabilities decides whether its best key is conclusive. The key tagger owns one analyser per analysis thread and
    reuses it file after file; everything runs on the caller's thread. Any number of threads may
    make, use and destroy their own analysers (pre-check and detector included) at once; one
    object serves one thread at a time.
*/
class PitchAnalyser
{
public:
    static constexpr const char* version = "1.10";
    using KeyInfo = SvAnalysis::KeyInfo;

    /** @param disabledSetting  the owner's setting that turns the key analysis off
        @param commandLine      the process arguments; "--disable-tonart" in any letter case also turns it off
        @param detectorFactory  makes one detector per analysis
    */
    PitchAnalyser (bool disabledSetting, const juce::StringArray& commandLine,
                   KeyDetectorFactory detectorFactory = getDefaultKeyDetectorFactory());

    /** The reporter is not owned and must outlive the analyser; nullptr stops all lines. */
    void setLogging (AnalysisReporter* reporter, bool verbose);

    /** Fills the key information. Fails only when no detector can be made; a non-tonal or
        disabled analysis succeeds without a conclusive key.
        Throws SpecException when the pre-check meets a NaN power.
    */
    juce::Result analyseFile (const DeepTaggerFileInfo& info, bool skipTonalCheck);

    const KeyInfo& getKeyInfo() const noexcept { return keyInfo; }
    bool isDisabled() const noexcept { return disabled; }

    /** The mean of all channels, as many samples as the file; silence for a buffer flagged clear. */
    static juce::AudioBuffer<float> downmixToMono (const DeepTaggerFileInfo& info);

    /** The pre-check on the first four seconds: does enough of the power lie in steady spectral
        peaks (partials) for the sound not to be noise, swept or filtered, and is either the
        harmonic part louder than 0.75 times the percussive part or the partials' share clearly
        high (loud drums over chords, a chord shorter than the harmonic median)?
    */
    bool isSoundTonal (const juce::AudioBuffer<float>& mono, float sampleRate);

    /** Part of the pre-check: is the sound a single drum hit (a tom, a kick, a cymbal) rather
        than a note? One strike that rings out without another, as either a drum rings (its
        partials - in the pre-check's power spectrogram at spectrumRate, against its floor -
        below 400 Hz, forming no harmonic series, more than one of them, a falling pitch, or
        faint modes beside it and a strike whose noise outweighs the partials (partialShare, the
        pre-check's share of the power in steady partials, below 0.4), and gone within two seconds unless its pitch
       falls) or a cymbal does (a dozen partials or more, mostly outside any harmonic series; two dozen may strike
       twice, as a hat opened and closed). A chord struck once (a stab) rings out in as many partials, but in most of
       its frames the harmonic series of a few notes in tune with each other hold them: that is no drum hit. */
    bool isSingleDrumHit (const juce::AudioBuffer<float>& mono, float sampleRate, const RealSpectrogram& power,
                          const RealSpectrogram& floor, float spectrumRate, float partialShare);

    /** About one second of 1024-sample hops, always odd. */
    static int getFrameFilterLength (float sampleRate);
    /** About 120 Hz of bins of a 2048-point transform, always odd. */
    static int getBinFilterLength (float sampleRate);
    /** The resampling factor of the pre-check: the least n >= 1 with rate / n <= 18 kHz. */
    static int getPreCheckDecimation (float sampleRate);

    /** A debug export: the buffer as 16-bit WAV into the user's documents folder, named
        name.wav or, when that exists, name_n.wav for the first free n.
    */
    static juce::Result saveBufferToFile (const juce::AudioBuffer<float>& buffer, const juce::String& name,
                                          double sampleRate);

private:
    void log (const juce::String& text, bool onlyVerbose = false);
    void evaluateCandidates (const KeyDetector& detector, double durationSeconds);

    bool disabled;
    KeyDetectorFactory detectorFactory;
    FFTAnalyser spectrumAnalyser;
    KeyInfo keyInfo;
    AnalysisReporter* reporter = nullptr;
    bool verbose = false;
};
} // namespace SvAnalysis
