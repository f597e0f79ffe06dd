#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** One complete recording of the recorder plug-in: a folder holding meta.json (a JSON
    object) and audio.ogg. The text and number fields come from meta.json. A value type. */
struct ListenRecording
{
    juce::String id; ///< the folder's name
    juce::File folder;
    juce::File audioFile;
    double bpm = 0.0;
    juce::String createdUtc; ///< UTC time as text; recordings are ordered by it
    int barCount = 0;
    juce::String syncMode;
    double durationSeconds = 0.0;
    double sampleRate = 0.0;
    int numChannels = 0;
};

/** Reads recording folders. No state; any thread. */
class ListenRecordingsScanner
{
public:
    /** The recording in the folder, or nothing when meta.json or audio.ogg is not a file or
        meta.json is not a JSON object. A missing field reads as empty or 0, another JSON
        type as the framework's variant converts it. */
    std::optional<ListenRecording> read (const juce::File& folder) const;

    /** The complete recordings among the candidate folders, newest first. */
    std::vector<ListenRecording> scan (const juce::File& recordingsFolder) const;

    /** The direct subfolders of the folder, hidden ones and links to folders included;
        empty when it is not a folder. */
    static juce::Array<juce::File> listCandidateFolders (const juce::File& recordingsFolder);

    /** Newest first: createdUtc compared by character code, greatest first, so a recording
        without it comes last. Equal texts keep no particular order. */
    static void sortNewestFirst (std::vector<ListenRecording>& recordings);
};
