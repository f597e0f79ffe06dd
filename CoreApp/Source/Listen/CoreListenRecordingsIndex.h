#pragma once

#include "ListenRecordingsScanner.h"

#include <nlohmann/json_fwd.hpp>

#include <mutex>
#include <vector>

/** The newest three complete recordings of the recorder plug-in in listen_recordings, for
    the user-interface application. The plug-in writes the recording folders; the core only
    reads them, and deletes recordings beyond the newest three and, at start-up,
    incomplete folders left for more than an hour. Deletion never leaves listen_recordings
    and never follows a link: a linked recording loses only its link.

    One instance, owned by the service container and built on the message thread during
    start-up (it scans then); noteCompleted and snapshot run on the local API's request
    threads. One mutex guards the list; files are read and deleted outside it. */
class CoreListenRecordingsIndex
{
public:
    static constexpr size_t maxRecordings = 3;
    /** Younger incomplete folders may still be being recorded into. */
    static constexpr juce::int64 incompleteFolderMaxAgeMs = 60 * 60 * 1000;

    /** Over listen_recordings in the files folder. */
    CoreListenRecordingsIndex();
    explicit CoreListenRecordingsIndex (const juce::File& recordingsFolder);

    /** Adds a recording the plug-in reports saved: an absolute path, at any depth inside
        listen_recordings once "." and ".." are resolved, holding a complete recording;
        anything else changes nothing. A listed recording with the same id is replaced;
        a recording pushed beyond the newest three is deleted, even the new one. */
    void noteCompleted (const juce::String& savedFolder);

    /** {"recordings": [{id, folderPath, audioPath, bpm, createdUtc, barCount, syncMode,
        durationSeconds, sampleRate, numChannels}, …]}, newest first. */
    nlohmann::json snapshot() const;

    const juce::File& getRecordingsFolder() const noexcept { return recordingsFolder; }

private:
    /** Lists what is on disk, keeps the newest three and deletes older recordings and
        incomplete folders older than an hour. */
    void rescan();
    void deleteRecordingFolder (const juce::File& folder) const;

    // Set at construction.
    const juce::File recordingsFolder;
    const ListenRecordingsScanner scanner{};

    // Guarded by lock.
    mutable std::mutex lock;
    std::vector<ListenRecording> recordings;
};
