/*
 * Builds a pull chain on top of an audio stream: a format reader, a source that reads from it, and
 * a resampler on top only when the file's rate differs from the playback rate. activeSource points
 * at whichever end of the chain is to be read. Playback settings must be in place before the chain
 * is built, which opening a stream does as its last step. Positions and lengths count delivered
 * samples at the playback rate, and a requested move is only carried out by the next read.
 */
#include "ResamplingReader.h"

namespace SvAnalysis
{

ResamplingReader::ResamplingReader (AnalysisReporter& reporterToUse, const FormatRegistration& addFormats)
    : reporter (reporterToUse)
{
    formatManager.registerBasicFormats();
    if (addFormats)
        addFormats (formatManager);
}

ResamplingReader::~ResamplingReader()
{
    releaseSources();
}

void ResamplingReader::releaseSources()
{
    // The resampler and readerSource hold plain pointers to the stage below them, so the chain is
    // taken down from the top, and before reader is replaced.
    activeSource = nullptr;
    resampler.reset();
    readerSource.reset();
}

juce::Result ResamplingReader::openStream (std::unique_ptr<juce::InputStream> stream)
{
    file = juce::File();
    releaseSources();
    reader.reset();
    ratio = 0.0;
    totalLength = 0;

    if (stream != nullptr)
        reader.reset (formatManager.createReaderFor (std::move (stream)));
    if (reader == nullptr)
        return juce::Result::fail ("couldn't open block");
    // A stream that was read counts as opened even if the playback settings are still unset;
    // isPlayable then stays false until they are set and this is called again.
    configurePlayback();
    return juce::Result::ok();
}

void ResamplingReader::configurePlayback()
{
    totalLength = 0;
    releaseSources();
    if (reader == nullptr || playbackRate <= 0.0 || numChannels == 0 || blockSize == 0)
        return;

    readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.get(), false);
    if (reader->sampleRate != playbackRate)
    {
        resampler = std::make_unique<juce::ResamplingAudioSource> (readerSource.get(), false, 2);
        ratio = reader->sampleRate / playbackRate;
        resampler->setResamplingRatio (ratio);
        // Length in delivered samples, rounded down: 1001 file samples at 44100 Hz played at 22050
        // Hz give ratio 2 and length 500.
        totalLength = (juce::int64) std::floor ((double) reader->lengthInSamples / ratio);
        activeSource = resampler.get();
    }
    else
    {
        totalLength = reader->lengthInSamples;
        ratio = 1.0;
        activeSource = readerSource.get();
    }
    activeSource->prepareToPlay (blockSize, playbackRate);
}

void ResamplingReader::reposition (const juce::AudioSourceChannelInfo& info, const CancelCheck& shouldCancel,
                                   bool& cancelled)
{
    if (resampler == nullptr || readPosition <= 0)
    {
        readerSource->setNextReadPosition (readPosition);
        return;
    }

    // Drops what the resampler had read ahead at the old place, which would otherwise sound at the
    // new one.
    resampler->flushBuffers();
    const juce::int64 preRoll = std::min<juce::int64> (readPosition, 64);
    // With readPosition 1000 and ratio 2 the source starts at (1000 - 64) * 2 = 1872, and
    // discarding 64 outputs arrives at 1000. At readPosition 10 the pre-roll shrinks to 10 and the
    // source starts at 0.
    auto sourcePosition = (juce::int64) std::llround ((double) (readPosition - preRoll) * ratio);
    const auto sourceLength = readerSource->getTotalLength();
    if (sourcePosition < 0 || sourcePosition >= sourceLength)
    {
        SV_ANALYSIS_WARNING (reporter, "ResamplingReader::getNextAudioBlock newReadPosition is outside bounds");
        sourcePosition = juce::jlimit<juce::int64> (0, sourceLength, sourcePosition);
    }
    readerSource->setNextReadPosition (sourcePosition);

    // The pre-roll only fills the resampler's history; its samples are thrown away.
    for (juce::int64 remaining = preRoll; remaining > 0;)
    {
        if (shouldCancel && shouldCancel())
        {
            if (remaining < preRoll)
                info.clearActiveBufferRegion(); // deliver nothing of a pre-roll cut short
            cancelled = true;
            return;
        }
        // The caller's region doubles as scratch space, so a piece cannot exceed it: a 48-sample
        // block takes the 64 in pieces of 48 and 16.
        const int piece = (int) std::min<juce::int64> (remaining, info.numSamples);
        resampler->getNextAudioBlock (juce::AudioSourceChannelInfo (info.buffer, info.startSample, piece));
        remaining -= piece;
    }
    info.clearActiveBufferRegion();
}

void ResamplingReader::getNextAudioBlock (juce::AudioSourceChannelInfo info, const CancelCheck& shouldCancel)
{
    if (activeSource == nullptr || readPosition >= totalLength || info.numSamples <= 0)
        return;

    if (needsSeek)
    {
        // Cleared before the attempt, so a cancelled reposition is not retried; call moveTo again
        // before reading on.
        needsSeek = false;
        bool cancelled = false;
        reposition (info, shouldCancel, cancelled);
        if (cancelled)
            return;
    }
    activeSource->getNextAudioBlock (info);
    // The last block may be only partly filled by the file: at 900 of 1000, a read of 256 stops at
    // 1000 and later calls return at once.
    readPosition = std::min (readPosition + info.numSamples, totalLength);
}

} // namespace SvAnalysis
