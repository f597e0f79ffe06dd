/*
 * Splits a mix into four stems through the loaded library and derives two signals by subtraction:
 * the tonal part, which is the input without drums, and the residual that no stem accounts for.
 * Failures come back as text in Stems::error, set before tonal is filled. The native splitter is
 * made late, reused by later calls and released by the destructor through the same library.
 */
#include "TonalStemSeparator.h"

TonalStemSeparator::TonalStemSeparator (const StemSplitterLibrary& libraryToUse) : library (libraryToUse) {}

TonalStemSeparator::~TonalStemSeparator()
{
    // A splitter exists only if the library was loaded, so destroy is set whenever this branch is
    // taken.
    if (splitter != nullptr)
        library.destroy (splitter);
}

bool TonalStemSeparator::isAvailable (const StemSplitterLibrary& library)
{
    return library.isLoaded();
}

juce::String TonalStemSeparator::getVersion (const StemSplitterLibrary& library)
{
    // version is a null pointer while the library is not loaded, so the check has to come before
    // the call.
    return library.isLoaded() ? juce::String::fromUTF8 (library.version()) : juce::String();
}

juce::String TonalStemSeparator::getUnavailableReason (const StemSplitterLibrary& library)
{
    return library.isLoaded() ? juce::String() : library.getError();
}

double TonalStemSeparator::energyOf (const juce::AudioBuffer<float>& buffer)
{
    double sum = 0.0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const float* samples = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            sum += (double) samples[i] * (double) samples[i];
    }
    return sum;
}

TonalStemSeparator::Stems TonalStemSeparator::separate (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    Stems stems;
    if (! library.isLoaded())
    {
        stems.error = "Tonal stems are not available: " + getUnavailableReason (library);
        return stems;
    }
    if (sampleRate <= 0.0 || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
    {
        stems.error = "No audio to separate";
        return stems;
    }

    // Mono stays mono and is not doubled; a six-channel buffer is cut to its first two channels.
    const int channels = std::min (buffer.getNumChannels(), 2);
    const int samples = buffer.getNumSamples();
    juce::AudioBuffer<float> input (channels, samples);
    // A newly sized buffer holds undefined samples, so each channel must be filled, with zeros
    // when the source is flagged as cleared.
    for (int c = 0; c < channels; ++c)
        if (buffer.hasBeenCleared())
            input.clear (c, 0, samples);
        else
            input.copyFrom (c, 0, buffer, c, 0, samples);

    // A failed creation leaves the pointer null, so the next call tries again.
    if (splitter == nullptr)
        splitter = library.create();
    if (splitter == nullptr)
    {
        stems.error = "The stem splitter could not be created";
        return stems;
    }

    // The library writes through bare pointers, so the stems need their full size before the call.
    for (auto* stem : {&stems.vocals, &stems.bass, &stems.drums, &stems.other})
        stem->setSize (channels, samples);
    // A null return means success; otherwise the returned text becomes the error.
    if (const char* error = library.separate (splitter, input.getArrayOfReadPointers(), channels, samples, sampleRate,
                                              stems.vocals.getArrayOfWritePointers(),
                                              stems.bass.getArrayOfWritePointers(),
                                              stems.drums.getArrayOfWritePointers(),
                                              stems.other.getArrayOfWritePointers()))
    {
        stems.error = juce::String::fromUTF8 (error);
        return stems;
    }

    // With an input sample of 0.5 and stems of 0.1 vocals, 0.1 bass, 0.2 drums and 0.05 other,
    // tonal becomes 0.3 and the residual 0.05.
    stems.tonal = input;
    auto residual = input;
    for (int c = 0; c < channels; ++c)
    {
        stems.tonal.addFrom (c, 0, stems.drums, c, 0, samples, -1.0f);
        for (auto* stem : {&stems.vocals, &stems.bass, &stems.drums, &stems.other})
            residual.addFrom (c, 0, *stem, c, 0, samples, -1.0f);
    }

    // Measured on the copied input, so ignored channels do not count: residual energy 1 against
    // input energy 100 gives 0.01.
    const double inputEnergy = energyOf (input);
    stems.unexplainedShare = inputEnergy > 0.0 ? energyOf (residual) / inputEnergy : 0.0;
    return stems;
}
