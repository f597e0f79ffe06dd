/*
 * Renders the loop into a memory buffer while constructing, then serves reads by copying from that
 * buffer. The RexFile lives no longer than the constructor, so reads depend on the buffer and the
 * values taken from it there.
 */
#include "RexFormat/RexAudioFormatReader.h"

#include "RexFormat/RexFile.h"

RexAudioFormatReader::RexAudioFormatReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "REX")
{
    RexFile rex (stream);
    if (! rex.generatePreview (preview))
        failed = true;

    sampleRate = rex.getOutputSampleRate();
    // A negative count would turn into a huge unsigned number, so it is raised to 0 first.
    numChannels = (unsigned int) juce::jmax (0, rex.getNumChannels());
    bitsPerSample = 32;
    usesFloatingPointData = true;
    bpm = rex.getBpm();
    lengthInSamples = preview.getNumSamples();
}

bool RexAudioFormatReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    // With 1000 samples rendered, a read of 200 from 900 has 100 available: all 200 are zeroed,
    // then 100 are copied, which leaves silence after the end. A start beyond the end makes this
    // negative, and nothing is copied.
    const auto available = (juce::int64) preview.getNumSamples() - startSampleInFile;
    if ((juce::int64) numSamples > available)
    {
        for (int channel = 0; channel < numDestChannels; ++channel)
            if (auto* destination = destSamples[channel])
                juce::zeromem (destination + startOffsetInDestBuffer, sizeof (float) * (size_t) numSamples);
        numSamples = (int) juce::jmax ((juce::int64) 0, available);
    }

    if (failed)
        return false;
    if (numSamples <= 0)
        return true;

    const auto channels = juce::jmin ((int) numChannels, numDestChannels, preview.getNumChannels());
    for (int channel = 0; channel < channels; ++channel)
        if (auto* destination = destSamples[channel])
            juce::FloatVectorOperations::copy (reinterpret_cast<float*> (destination + startOffsetInDestBuffer),
                                               preview.getReadPointer (channel, (int) startSampleInFile), numSamples);
    return true;
}
