#pragma once

#include "Reporting/AnalysisReporter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace SvAnalysis
{

/** Reads a complete audio file held in memory block by block at a chosen playback rate,
    resampling when the file's own rate differs. The owner moves the read position at will
    (moveTo); the next read then repositions the source with a short pre-roll so the
    resampler's history is valid at the new place. One thread at a time per reader; readers
    share nothing, so any number of threads may use their own.
*/
class ResamplingReader
{
public:
    /** Adds formats to the reader's manager after the framework's basic ones; the library
        does not know the application's own formats (REX loops), so its owner supplies them.
    */
    using FormatRegistration = std::function<void (juce::AudioFormatManager&)>;
    using CancelCheck = std::function<bool()>;

    explicit ResamplingReader (AnalysisReporter& reporter = AnalysisReporter::silent(),
                               const FormatRegistration& addFormats = {});
    virtual ~ResamplingReader();

    /** Takes over the stream; "couldn't open block" when no registered format reads it. */
    juce::Result openStream (std::unique_ptr<juce::InputStream> stream);

    /** Applies playbackRate, blockSize and numChannels. */
    void configurePlayback();

    /** Reads the next info.numSamples delivered samples into info's region. Nothing is touched
        when nothing is playable, at the end, or when shouldCancel stops a pre-roll.
    */
    void getNextAudioBlock (juce::AudioSourceChannelInfo info, const CancelCheck& shouldCancel);

    void setPlayback (double rate, int block, int channels) noexcept
    {
        playbackRate = rate;
        blockSize = block;
        numChannels = channels;
    }
    void moveTo (juce::int64 position) noexcept
    {
        readPosition = position;
        needsSeek = true;
    }

    juce::int64 getTotalLength() const noexcept { return totalLength; }
    juce::int64 getReadPosition() const noexcept { return readPosition; }
    double getRatio() const noexcept { return ratio; }
    bool isResampling() const noexcept { return resampler != nullptr; }
    bool isPlayable() const noexcept { return activeSource != nullptr; }
    const juce::AudioFormatReader* getReader() const noexcept { return reader.get(); }
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

protected:
    AnalysisReporter& reporter;
    juce::AudioFormatManager formatManager;
    juce::File file;
    double playbackRate = 0.0;
    int blockSize = 0;
    int numChannels = 0;
    juce::int64 totalLength = 0;
    juce::int64 readPosition = 0;
    double ratio = 0.0;
    bool needsSeek = false;
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    juce::AudioSource* activeSource = nullptr;

private:
    void reposition (const juce::AudioSourceChannelInfo& info, const CancelCheck& shouldCancel, bool& cancelled);
    void releaseSources();
};

} // namespace SvAnalysis
