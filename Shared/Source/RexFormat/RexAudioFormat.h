#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Audio format "REX" for ".rx2" and ".rex" files, so a format manager reads REX loops like
    any other audio (RexAudioFormatReader). REX files are never written. The REX library must
    be started by a RexFormat held elsewhere for readers to open. */
class RexAudioFormat : public juce::AudioFormat
{
public:
    RexAudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    using juce::AudioFormat::createWriterFor;
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream* streamToWriteTo, double sampleRateToUse,
                                              unsigned int numberOfChannels, int bitsPerSample,
                                              const juce::StringPairArray& metadataValues,
                                              int qualityOptionIndex) override;
};
