/*
 * Passes folder watching on to a platform implementation and keeps the list of folders that are
 * really watched. Paths take their slash form first, and that form is both the list entry and the
 * input to the optional byte conversion.
 */
#include "SvFileWatcher.h"

namespace tkf
{
SvFileWatcher::SvFileWatcher() : SvFileWatcher (createPlatformFileWatcher())
{
}

SvFileWatcher::SvFileWatcher (std::unique_ptr<SvFileWatcherBase> impl) : implementation (std::move (impl))
{
}

SvFileWatcher::~SvFileWatcher()
{
    // Ends the implementation while the other members still exist; declared first, it would
    // otherwise go last.
    implementation.reset();
}

void SvFileWatcher::setPathBytesFunction (std::function<std::string (const juce::String&)> toBytes)
{
    pathBytes = std::move (toBytes);
}

juce::String SvFileWatcher::normalisedPath (const juce::File& folder)
{
    return folder.getFullPathName().replaceCharacter ('\\', '/');
}

int SvFileWatcher::addWatchFolder (const juce::File& folder)
{
    const auto path = normalisedPath (folder);
    if (watchedFolders.contains (path))
        return SvFileWatcherBase::watching;

    const auto result = implementation->addWatchFolder (pathBytes ? pathBytes (path) : path.toStdString());
    // A failed folder stays unlisted, so a later call tries again.
    if (result == SvFileWatcherBase::watching)
        watchedFolders.add (path);
    return result;
}

void SvFileWatcher::removeWatchFolder (const juce::File& folder)
{
    const auto path = normalisedPath (folder);
    if (! watchedFolders.contains (path))
        return;

    implementation->removeWatchFolder (pathBytes ? pathBytes (path) : path.toStdString());
    watchedFolders.removeString (path);
}
} // namespace tkf
