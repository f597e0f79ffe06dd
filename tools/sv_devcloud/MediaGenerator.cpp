// sv_devcloud_media: encodes the development cloud's plain and noised previews of the fixture's
// items as Ogg Vorbis at build time, so the sources keep no audio. The synthetic series is left
// out: its previews are served unencoded.
#include "DevCloudCatalogue.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>

namespace
{
/** Empty when the preview was written, else what went wrong. */
juce::String encodePreview (const devcloud::DevCloudCatalogue::Item& item, bool noised, const juce::File& folder)
{
    const auto wav = devcloud::DevCloudCatalogue::previewAudio (item, noised);
    juce::WavAudioFormat wavFormat;
    // The stream refers to the bytes of wav without copying them (false), so wav has to outlive
    // the reader; the last argument deletes the stream if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (
        wavFormat.createReaderFor (new juce::MemoryInputStream (wav.data(), wav.size(), false), true));
    if (reader == nullptr)
        return "cannot read the audio of " + juce::String (item.uuid);

    const auto target = folder.getChildFile (devcloud::DevCloudCatalogue::previewFileName (item, noised));
    // Encoding goes to a .part file that is moved at the end, so a failed run leaves no
    // half-written preview under the final name.
    const auto temporary = target.getSiblingFile (target.getFileName() + ".part");
    // FileOutputStream appends to an existing file, so a leftover part would otherwise stay in
    // front of the new data.
    temporary.deleteFile();
    {
        // This scope ends before the move, because destroying the writer finishes the Ogg stream
        // and closes the file.
        juce::OggVorbisAudioFormat ogg;
        auto out = std::make_unique<juce::FileOutputStream> (temporary);
        if (! out->openedOk())
            return "cannot write " + temporary.getFullPathName();
        // Until the release below, out still owns the stream, so a null writer leaks nothing.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            ogg.createWriterFor (out.get(), reader->sampleRate, reader->numChannels, 16, {}, 4));
        if (writer == nullptr)
            return "cannot encode " + target.getFileName();
        out.release(); // the writer owns the stream now
        if (! writer->writeFromAudioReader (*reader, 0, reader->lengthInSamples))
            return "cannot encode " + target.getFileName();
    }
    return temporary.moveFileTo (target) ? juce::String() : "cannot write " + target.getFullPathName();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: sv_devcloud_media FIXTURE_FOLDER OUTPUT_FOLDER\n";
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    devcloud::DevCloudFixture fixture;
    devcloud::DevCloudCatalogue catalogue;
    auto problem = fixture.load (argv[1]);
    if (problem.empty())
        problem = catalogue.load (fixture, argv[1]);
    // The output folder is made only after both loads succeed; an empty problem in the message
    // therefore means that the folder failed.
    if (! problem.empty() || folder.createDirectory().failed())
    {
        std::cerr << "sv_devcloud_media: " << (problem.empty() ? "cannot create " + std::string (argv[2]) : problem)
                  << "\n";
        return 1;
    }

    // Two files per item outside the series; the first failure ends the run with 1, which a build
    // step sees as an error.
    for (const auto& item : catalogue.items)
        if (item.productId != catalogue.seriesProductId)
            for (const bool noised : {false, true})
                if (const auto failure = encodePreview (item, noised, folder); failure.isNotEmpty())
                {
                    std::cerr << "sv_devcloud_media: " << failure << "\n";
                    return 1;
                }
    return 0;
}
