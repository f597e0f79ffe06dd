#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Reading files found in the user's folders. A FIFO, a socket or a device can carry any name,
    "x.wav" too; opening one for reading blocks until a writer comes (a FIFO) or never ends
    (a device), so only regular files are ever opened. Paths are read as the bytes they stand
    for (Sv::nativePathOf), so a file whose name is not UTF-8 opens too. Any thread. */
namespace Sv
{
/** Whether the path names a regular file, following symbolic links; one stat call. */
bool isRegularFile (const juce::File& file);

/** The file open for reading, or null with the reason when it is not a regular file or
    cannot be opened. The open itself never waits: the descriptor is opened non-blocking and
    checked to be a regular file before anything is read, so a FIFO swapped in after a check
    by name is refused too. */
std::unique_ptr<juce::InputStream> openRegularFileForReading (const juce::File& file, juce::String* whyNot = nullptr);
} // namespace Sv
