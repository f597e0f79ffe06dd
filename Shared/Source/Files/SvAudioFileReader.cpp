/*
 * Returns the first reader that a registered format manages to open.
 */
#include "SvAudioFileReader.h"

#include "Files/SvRegularFile.h"

namespace Sv
{
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file)
{
    // Each attempt gets a fresh stream: release() hands it over, and true makes the format delete
    // it on failure.
    for (auto* format : formats)
        if (format->canHandleFile (file))
            if (auto input = openRegularFileForReading (file))
                if (auto* reader = format->createReaderFor (input.release(), true))
                    return std::unique_ptr<juce::AudioFormatReader> (reader);
    return nullptr;
}
} // namespace Sv
