/*
 * Describes the REX format to the framework and opens readers for it. Opening renders the whole
 * loop in the reader's constructor, so failure is known before a reader is handed out.
 */
#include "RexFormat/RexAudioFormat.h"

#include "RexFormat/RexAudioFormatReader.h"

RexAudioFormat::RexAudioFormat() : juce::AudioFormat ("REX", juce::StringArray{".rx2", ".rex"}) {}

juce::Array<int> RexAudioFormat::getPossibleSampleRates()
{
    return {8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
}

juce::Array<int> RexAudioFormat::getPossibleBitDepths()
{
    return {32};
}

bool RexAudioFormat::canDoStereo()
{
    return true;
}

bool RexAudioFormat::canDoMono()
{
    return true;
}

juce::AudioFormatReader* RexAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    auto reader = std::make_unique<RexAudioFormatReader> (sourceStream);
    if (! reader->hasFailed() && reader->lengthInSamples >= 1)
        return reader.release();

    // The reader's base class deletes its input when destroyed. Clearing the pointer first leaves
    // the stream with the caller, who still owns it in this case.
    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

juce::AudioFormatWriter* RexAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                          const juce::StringPairArray&, int)
{
    return nullptr;
}
