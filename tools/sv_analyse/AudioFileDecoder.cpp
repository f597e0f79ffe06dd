/*
 * Reads an audio file into float samples and a WAV copy of them, and hands both to the analysers
 * as one record. Decoding checks the length, channel count and sample rate before it allocates the
 * buffer, then fills in the metadata and encodes the WAV bytes from the decoded samples. The same
 * format list serves for opening files and for recognising their names.
 */
#include "AudioFileDecoder.h"

#include "RexFormat/RexAudioFormat.h"

// The record points into this object, so it must not be used after this object is destroyed or
// decoded into again.
SvAnalysis::DeepTaggerFileInfo DecodedAudioFile::getInfo() const
{
    SvAnalysis::DeepTaggerFileInfo info;
    info.fileData = &wavBytes;
    info.buffer = &buffer;
    info.path = path;
    info.format = format;
    info.sampleRate = sampleRate;
    info.metadata = metadata;
    return info;
}

AudioFileDecoder::AudioFileDecoder()
{
    // REX loops open through the application's own format, added after the basic ones
    // (which include MP3 in this build).
    formatManager.registerBasicFormats();
    // The manager takes ownership of the format; false means that it does not become the default
    // one.
    formatManager.registerFormat (new RexAudioFormat(), false);
}

AudioFileDecoder::~AudioFileDecoder() = default;

// Looks at the name alone: "a.WAV" passes, and so does a text file renamed to .wav, which decode()
// then has to refuse.
bool AudioFileDecoder::isAudioFileName (const juce::File& file) const
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension.isEmpty())
        return false;
    for (auto* format : formatManager)
        if (format->getFileExtensions().contains (extension, true))
            return true;
    return false;
}

juce::Result AudioFileDecoder::decode (const juce::File& file, DecodedAudioFile& decoded)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("no such file");
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));
    if (reader == nullptr)
        return juce::Result::fail ("no audio format reads this file");
    const auto frames = reader->lengthInSamples;
    const auto channels = (int) reader->numChannels;
    if (frames <= 0 || channels <= 0)
        return juce::Result::fail ("the file holds no audio");
    // The limit of 2^29 = 536,870,912 frames also keeps the casts to int below exact.
    if (frames > maxFrames || channels > 64)
        return juce::Result::fail ("the file is too large to decode");
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (! (reader->sampleRate > 0.0) || ! std::isfinite (reader->sampleRate))
        return juce::Result::fail ("the file has an invalid sample rate");

    decoded.buffer.setSize (channels, (int) frames);
    if (! reader->read (&decoded.buffer, 0, (int) frames, 0, true, true))
        return juce::Result::fail ("the audio could not be decoded");
    for (int c = 0; c < channels; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (decoded.buffer.getReadPointer (c), (int) frames);
        if (! std::isfinite (range.getStart()) || ! std::isfinite (range.getEnd()))
            return juce::Result::fail ("the audio holds values that are not finite");
    }

    decoded.path = file.getFullPathName();
    decoded.format = reader->getFormatName();
    decoded.sampleRate = reader->sampleRate;
    decoded.metadata = reader->metadataValues;

    // The analysers that read bytes get the decoded audio as WAV, as the analysis pool gives it;
    // 32-bit float keeps every decoded sample exact.
    decoded.wavBytes.reset();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::MemoryOutputStream> (decoded.wavBytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels, 32, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("the audio could not be written as WAV");
    // The writer owns the stream once it has been created; before that, the unique_ptr still frees
    // it on the failure path.
    stream.release();
    if (! writer->writeFromAudioSampleBuffer (decoded.buffer, 0, (int) frames))
        return juce::Result::fail ("the audio could not be written as WAV");
    // Destroying the writer completes the WAV header and closes the stream, which trims wavBytes
    // to the bytes written. The block must not be read earlier.
    writer.reset();
    return juce::Result::ok();
}
