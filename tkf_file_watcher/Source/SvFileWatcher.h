#pragma once

#include "SvFileWatcherBase.h"

#include <juce_core/juce_core.h>

namespace tkf
{
/** Watches folders and reports changes below them to one receiver, one Unspecified event
    per changed folder after a 3-second coalescing window. Used on the message thread:
    it is built, fed and destroyed there, and its events arrive there.
    The receiver is set on the implementation (getImplementation().setCallback). */
class SvFileWatcher
{
public:
    SvFileWatcher();

    /** For tests and other platforms: wraps the given implementation. */
    explicit SvFileWatcher (std::unique_ptr<SvFileWatcherBase> implementation);
    ~SvFileWatcher();

    /** @returns 0 when watching (also when already watched), otherwise the implementation's code. */
    int addWatchFolder (const juce::File& folder);
    void removeWatchFolder (const juce::File& folder);

    /** How a folder's path becomes the bytes the platform watches; by default its UTF-8. A
        program whose paths stand for other bytes (file names that are not UTF-8) sets its
        own before the first folder is added. */
    void setPathBytesFunction (std::function<std::string (const juce::String&)> toBytes);

    SvFileWatcherBase& getImplementation() noexcept { return *implementation; }
    const juce::StringArray& getWatchedFolders() const noexcept { return watchedFolders; }

private:
    static juce::String normalisedPath (const juce::File& folder);

    std::unique_ptr<SvFileWatcherBase> implementation;
    std::function<std::string (const juce::String&)> pathBytes;
    juce::StringArray watchedFolders;

    JUCE_DECLARE_NON_COPYABLE (SvFileWatcher)
};
} // namespace tkf
