/*
 * Keeps a short list of saved recordings in memory and the folder on disk trimmed to match it.
 * Construction runs rescan once; after that the list changes only in noteCompleted, which reads
 * one reported folder, merges it and trims the list again. snapshot turns the list into JSON. Both
 * trimming paths hand the folders they drop to deleteRecordingFolder.
 */
#include "CoreListenRecordingsIndex.h"

#include "Files/SvContainedDelete.h"
#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "SvNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace
{
/** The path with "." and ".." resolved by text alone, as the plug-in meant it; ".." above
    the root stays at the root. Empty for a path that does not begin with "/": the core
    has no working folder the plug-in could mean, and "~" is no path to the system. */
juce::String resolveDots (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return {};
    // Builds the path from a stack of names: "/a/./b/../c" adds a and b, drops b at "..", adds c
    // and gives "/a/c".
    juce::StringArray names;
    for (const auto& name : juce::StringArray::fromTokens (path, "/", {}))
    {
        if (name.isEmpty() || name == ".")
            continue;
        // On an empty stack the index is -1, which remove() ignores, so ".." at the root changes
        // nothing.
        if (name == "..")
            names.remove (names.size() - 1);
        else
            names.add (name);
    }
    // A path with no names left gives "/", not an empty text; noteCompleted then refuses it
    // because the root is a child of no folder.
    return "/" + names.joinIntoString ("/");
}
} // namespace

CoreListenRecordingsIndex::CoreListenRecordingsIndex()
    : CoreListenRecordingsIndex (Sv::getSvFilesLocation().getChildFile (Sv::listenRecordingsFolder))
{
}

CoreListenRecordingsIndex::CoreListenRecordingsIndex (const juce::File& folder) : recordingsFolder (folder)
{
    rescan();
}

void CoreListenRecordingsIndex::rescan()
{
    auto kept = scanner.scan (recordingsFolder);
    // The scan is sorted newest first, so the back is the oldest: with five complete recordings
    // the last two go.
    while (kept.size() > maxRecordings)
    {
        deleteRecordingFolder (kept.back().folder);
        kept.pop_back();
    }

    // A second listing finds what the scan left out. A recording completed since the scan is also
    // not in kept, but its folder is young, so the age test spares it.
    const auto now = juce::Time::getCurrentTime();
    for (const auto& folder : ListenRecordingsScanner::listCandidateFolders (recordingsFolder))
    {
        const auto isKept =
            std::any_of (kept.begin(), kept.end(),
                         [&folder] (const ListenRecording& recording) { return recording.folder == folder; });
        if (! isKept && (now - folder.getLastModificationTime()).inMilliseconds() > incompleteFolderMaxAgeMs)
            deleteRecordingFolder (folder);
    }

    const std::lock_guard<std::mutex> guard (lock);
    recordings = std::move (kept);
}

void CoreListenRecordingsIndex::noteCompleted (const juce::String& savedFolder)
{
    // Resolved before the containment test, so that the test sees the final place:
    // "listen_recordings/../other" becomes a sibling folder and is refused. The recordings folder
    // itself is refused too, as it is not its own child.
    const auto resolved = resolveDots (savedFolder);
    if (resolved.isEmpty())
        return;
    const juce::File folder (resolved);
    if (! folder.isAChildOf (recordingsFolder))
        return;
    auto recording = scanner.read (folder);
    if (! recording)
        return;

    // Collected under the lock and deleted after it, so that snapshot does not wait for the disk.
    std::vector<ListenRecording> pushedOut;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // The id is the folder's name, so a repeated report replaces its entry instead of taking a
        // second of the three places. This must come before the move below, which empties the
        // recording the comparison reads.
        recordings.erase (std::remove_if (recordings.begin(), recordings.end(),
                                          [&recording] (const ListenRecording& listed)
                                          { return listed.id == recording->id; }),
                          recordings.end());
        recordings.push_back (std::move (*recording));
        ListenRecordingsScanner::sortNewestFirst (recordings);
        while (recordings.size() > maxRecordings)
        {
            pushedOut.push_back (std::move (recordings.back()));
            recordings.pop_back();
        }
    }
    for (const auto& old : pushedOut)
        deleteRecordingFolder (old.folder);
}

nlohmann::json CoreListenRecordingsIndex::snapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    auto list = nlohmann::json::array();
    for (const auto& recording : recordings)
        list.push_back ({{"id", recording.id.toStdString()},
                         {"folderPath", recording.folder.getFullPathName().toStdString()},
                         {"audioPath", recording.audioFile.getFullPathName().toStdString()},
                         {"bpm", recording.bpm},
                         {"createdUtc", recording.createdUtc.toStdString()},
                         {"barCount", recording.barCount},
                         {"syncMode", recording.syncMode.toStdString()},
                         {"durationSeconds", recording.durationSeconds},
                         {"sampleRate", recording.sampleRate},
                         {"numChannels", recording.numChannels}});
    return {{"recordings", std::move (list)}};
}

void CoreListenRecordingsIndex::deleteRecordingFolder (const juce::File& folder) const
{
    // Only places inside listen_recordings are ever listed; a failure leaves the folder for a later start.
    const auto result = Sv::deleteTreeInFolder (recordingsFolder, folder.getRelativePathFrom (recordingsFolder));
    // The callers drop the entry whether or not the folder went, so a failure is only logged.
    if (result.failed())
        SV_CORE_LOG (debug, "CoreListenRecordingsIndex: " + result.getErrorMessage());
}
