/*
 * Decodes an audio file into a float buffer in one read and reports failures in the result instead
 * of throwing them. canLoad is the cheap check by file kind and extension, and load does the
 * opening and decoding.
 */
#include "AudioFileLoader.h"

#include "Files/SvAudioFileReader.h"
#include "Files/SvRegularFile.h"

#include <memory>

AudioFileLoader::AudioFileLoader()
{
    formats.registerBasicFormats();
}

bool AudioFileLoader::canLoad (const juce::File& file) const
{
    // Only a regular file, after symbolic links: opening a FIFO or a device would block the
    // one job thread for ever.
    if (! Sv::isRegularFile (file))
        return false;
    for (auto* format : formats)
        if (format->canHandleFile (file))
            return true;
    return false;
}

AudioFileLoader::Loaded AudioFileLoader::load (const juce::File& file)
{
    Loaded result;
    const std::unique_ptr<juce::AudioFormatReader> reader (Sv::openAudioFileReader (formats, file));
    if (reader == nullptr)
    {
        result.error = "no reader for " + file.getFullPathName();
        return result;
    }

    const juce::int64 length = reader->lengthInSamples;
    // The buffer and the read take int sample counts, so the length is checked before the casts
    // below; 2147483648 samples would not fit.
    if (length < 1 || length > (juce::int64) std::numeric_limits<int>::max())
    {
        result.error = "unsupported length " + juce::String (length);
        return result;
    }

    result.buffer.setSize ((int) reader->numChannels, (int) length);
    if (! reader->read (&result.buffer, 0, (int) length, 0, true, true))
    {
        // Drops whatever was decoded before the failure, so a failed result carries no samples.
        result.buffer.setSize (0, 0);
        result.error = "read failed for " + file.getFullPathName();
        return result;
    }

    result.sampleRate = reader->sampleRate;
    result.ok = true;
    return result;
}
