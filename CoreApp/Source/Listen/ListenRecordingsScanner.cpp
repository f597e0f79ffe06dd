/*
 * Turns recording folders on disk into ListenRecording values. scan lists the candidate folders,
 * passes each to read, keeps those that give a recording and sorts them. CoreListenRecordingsIndex
 * also uses the parts singly: read for one reported folder, listCandidateFolders to find
 * incomplete ones, and sortNewestFirst after adding an entry.
 */
#include "ListenRecordingsScanner.h"
#include "Data/SvOutsideDocument.h"

#include <algorithm>

std::optional<ListenRecording> ListenRecordingsScanner::read (const juce::File& folder) const
{
    const auto metaFile = folder.getChildFile ("meta.json");
    const auto audioFile = folder.getChildFile ("audio.ogg");
    if (! metaFile.existsAsFile() || ! audioFile.existsAsFile())
        return std::nullopt;

    // var::isObject() also holds for arrays; only a JSON object describes a recording.
    juce::var meta;
    // Text that does not parse, such as a half-written file, counts as an incomplete recording and
    // not as an error.
    if (Sv::parseOutsideJson (metaFile.loadFileAsString(), meta).failed())
        return std::nullopt;
    if (meta.getDynamicObject() == nullptr)
        return std::nullopt;

    ListenRecording recording;
    recording.id = folder.getFileName();
    recording.folder = folder;
    recording.audioFile = audioFile;
    recording.bpm = meta.getProperty ("bpm", 0.0);
    recording.createdUtc = meta.getProperty ("createdUtc", {}).toString();
    recording.barCount = meta.getProperty ("barCount", 0);
    recording.syncMode = meta.getProperty ("syncMode", {}).toString();
    recording.durationSeconds = meta.getProperty ("durationSeconds", 0.0);
    recording.sampleRate = meta.getProperty ("sampleRate", 0.0);
    recording.numChannels = meta.getProperty ("numChannels", 0);
    return recording;
}

std::vector<ListenRecording> ListenRecordingsScanner::scan (const juce::File& recordingsFolder) const
{
    std::vector<ListenRecording> recordings;
    for (const auto& folder : listCandidateFolders (recordingsFolder))
        if (auto recording = read (folder))
            recordings.push_back (std::move (*recording));
    sortNewestFirst (recordings);
    return recordings;
}

juce::Array<juce::File> ListenRecordingsScanner::listCandidateFolders (const juce::File& recordingsFolder)
{
    if (! recordingsFolder.isDirectory())
        return {};
    // Not recursive: a recording deeper down enters the index only through noteCompleted, and a
    // later start does not list it again.
    return recordingsFolder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes);
}

void ListenRecordingsScanner::sortNewestFirst (std::vector<ListenRecording>& recordings)
{
    // Text order equals time order only while all recordings write the time in one format, largest
    // unit first. The comparison must stay strict: std::sort requires that equal texts give false
    // both ways.
    std::sort (recordings.begin(), recordings.end(),
               [] (const ListenRecording& a, const ListenRecording& b)
               { return a.createdUtc.compare (b.createdUtc) > 0; });
}
