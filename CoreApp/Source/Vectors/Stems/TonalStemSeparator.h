#pragma once

#include "StemSplitterLibrary.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** Separates decoded audio into the stem splitter's four stems and derives the drum-free
    tonal part of the mix. The splitter is made on the first separate() and kept until the
    separator is destroyed; a failed separation leaves the separator usable.

    One thread at a time per separator (the tonal-stems analysis owns the core's one, on the
    vector analysis thread). The library defaults to the process's. */
class TonalStemSeparator
{
public:
    struct Stems
    {
        juce::AudioBuffer<float> vocals, bass, drums, other; ///< the input's channels (at most 2) and length
        juce::AudioBuffer<float> tonal;                      ///< the input minus drums, channel by channel
        double unexplainedShare = 0.0; ///< energy of input minus all four stems / energy of input; 0 without energy
        juce::String error;            ///< empty on success
    };

    explicit TonalStemSeparator (const StemSplitterLibrary& library = StemSplitterLibrary::get());
    ~TonalStemSeparator();

    TonalStemSeparator (const TonalStemSeparator&) = delete;
    TonalStemSeparator& operator= (const TonalStemSeparator&) = delete;

    static bool isAvailable (const StemSplitterLibrary& library = StemSplitterLibrary::get());
    /** The library's version text; empty when it is not loaded. */
    static juce::String getVersion (const StemSplitterLibrary& library = StemSplitterLibrary::get());
    /** Empty when the library is loaded, else the loader's reason. */
    static juce::String getUnavailableReason (const StemSplitterLibrary& library = StemSplitterLibrary::get());

    /** The sum over every channel and sample of the sample squared, added up in double. */
    static double energyOf (const juce::AudioBuffer<float>& buffer);

    /** Separates the first two channels of the buffer; further channels are ignored. */
    Stems separate (const juce::AudioBuffer<float>& buffer, double sampleRate);

    const StemSplitterLibrary& getLibrary() const noexcept { return library; }

private:
    const StemSplitterLibrary& library;
    SvStemSplitter* splitter = nullptr;
};
