#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace Sv
{
/** As juce::AudioFormatManager::createReaderFor (const juce::File&): each format that takes
    the file's extension is tried on the file, but the file is read as the bytes its path stands
    for and only when it is a regular file (Sv::openRegularFileForReading), so a name that is not
    UTF-8 decodes too and a FIFO named "x.wav" never blocks. Null when no format reads it. */
std::unique_ptr<juce::AudioFormatReader> openAudioFileReader (juce::AudioFormatManager& formats, const juce::File& file);
} // namespace Sv
