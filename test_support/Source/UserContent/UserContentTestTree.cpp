/*
 * Builds files, folders and links below a base folder for tests that need real content on disk.
 * Each method takes a path relative to the base, creates the missing parent folders and returns
 * the resulting file, so calls need no particular order. touch is the exception: it takes an
 * existing file and only changes its time.
 */
#include "UserContentTestTree.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace
{
std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    if (file.hasFileExtension ("flac"))
        return std::make_unique<juce::FlacAudioFormat>();
    if (file.hasFileExtension ("ogg"))
        return std::make_unique<juce::OggVorbisAudioFormat>();
    // Any other extension, or none, gets WAV data.
    return std::make_unique<juce::WavAudioFormat>();
}
} // namespace

UserContentTestTree::UserContentTestTree (const juce::File& treeBase) : base (treeBase)
{
    base.createDirectory();
}

juce::File UserContentTestTree::folder (const juce::String& relativePath) const
{
    const auto result = base.getChildFile (relativePath);
    result.createDirectory();
    return result;
}

juce::File UserContentTestTree::audio (const juce::String& relativePath)
{
    const auto file = base.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    // FileOutputStream appends to an existing file, so old content has to go first.
    file.deleteFile();

    // A tone whose pitch differs per file, so no two files share their content.
    constexpr double sampleRate = 44100.0;
    constexpr int numSamples = 2048;
    // Each call raises the counter, even for a path written before: at 3 the pitch is 110 + 21 =
    // 131 Hz.
    const double frequency = 110.0 + 7.0 * ++filesWritten;
    juce::AudioBuffer<float> tone (1, numSamples);
    for (int i = 0; i < numSamples; ++i)
        tone.setSample (0, i,
                        0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

    auto format = formatFor (file);
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    constexpr int bits = 16;
    const int quality = file.hasFileExtension ("ogg") ? 4 : 0;
    // Declared after format and stream, the writer is destroyed first on return, which completes
    // the file before the caller sees it. If no writer was made, stream still owns and frees
    // itself.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, 1, bits, {}, quality));
    jassert (writer != nullptr);
    if (writer != nullptr)
    {
        stream.release(); // the writer owns the stream now
        writer->writeFromAudioSampleBuffer (tone, 0, numSamples);
    }
    return file;
}

juce::File UserContentTestTree::text (const juce::String& relativePath, const juce::String& content) const
{
    const auto file = base.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    file.replaceWithText (content);
    return file;
}

juce::File UserContentTestTree::link (const juce::String& relativePath, const juce::File& target) const
{
    const auto file = base.getChildFile (relativePath);
    file.getParentDirectory().createDirectory();
    // The flag allows an existing link to be replaced.
    target.createSymbolicLink (file, true);
    return file;
}

void UserContentTestTree::touch (const juce::File& file)
{
    // A minute ahead of now, so the time differs even from that of a file written a moment ago on
    // a file system with coarse time stamps.
    file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1));
}
