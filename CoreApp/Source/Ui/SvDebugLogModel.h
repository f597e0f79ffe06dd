#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

/** The developer log viewer's model: the ".log" files under a folder, read incrementally
    from their ends and merged into one list ordered by time, with the highlight, search and
    clear operations on that list. Entries are known by ids made of their log's name and the
    byte offset of their line, so highlights, the selection anchor, the last click and the
    search match survive every rebuild and re-sort of the list.

    Owned by SvDebugLogViewer, which draws it. Message thread; the lock guards the merged
    list, the highlights and the ids, so that painting and the self-check hooks see a
    consistent list. The merged list has no size limit. */
class SvDebugLogModel
{
public:
    struct LogFileInfo
    {
        juce::File file;
        juce::String name;           ///< "<folder name>/<file name without extension>"
        bool selected = false;       ///< takes part in the merged list
        juce::int64 readPosition = 0; ///< read up to here; 0: not read yet
        juce::int64 size = 0;         ///< as last seen
        juce::Colour colour;
    };

    struct LogEntry
    {
        juce::int64 timestamp = 0; ///< milliseconds since 1970
        juce::String logName;
        juce::String line;
        juce::String entryId; ///< logName + "|" + the byte offset of the line in its file
        int level = 0;        ///< 0 plain, 1 warning, 2 error
        juce::Colour colour;
    };

    /** A newly selected file is read from this many bytes before its end. */
    static constexpr juce::int64 tailBytes = 102400;
    static constexpr juce::uint32 unknownLogColour = 0xFFC0C0C7;
    static const juce::uint32 palette[12];

    /** @param filesFolder searched for "*.log"; holds "developer_prefs.xml" */
    explicit SvDebugLogModel (juce::File filesFolder);
    virtual ~SvDebugLogModel() = default;

    const juce::File& getPreferencesFile() const noexcept { return prefsFile; }

    //==== the file list
    /** Finds the files once: "*.log" anywhere under the folder, following symbolic links
        but entering no folder twice; sorted by display name, case-blind. */
    void scanForLogFiles();
    /** Selects the files named in the preferences file; a missing or broken file selects nothing. */
    void loadSelectedLogsFromPrefs();
    /** Rewrites the selection into the preferences file, keeping its other content. A failed
        write is not reported. */
    void saveSelectedLogsToPrefs() const;
    void assignColours();
    juce::Colour getColourForLog (const juce::String& name) const;
    /** Flips one file's selection (a newly selected one is read from its last tailBytes),
        refreshes the merged list and saves the selection. Does nothing outside the list.
        @returns whether the index was in the list. */
    bool toggleLogFile (int index);
    /** Sets every file's size as the file system reports it now. */
    void updateFileSizes();

    const std::vector<LogFileInfo>& getFiles() const noexcept { return files; }
    std::vector<LogFileInfo>& getFiles() noexcept { return files; }

    //==== the merged list
    /** Reads what is new in the selected files: a full rebuild when a selected file was never
        read or an entry belongs to no selected file, else only what the files gained.
        @returns whether the merged list changed. */
    virtual bool refreshLogContent();
    /** Appends the lines from the file's read position to its end and advances the position.
        @returns whether lines were added. */
    bool parseLogFile (LogFileInfo& fileInfo);
    /** Stable sort by time. */
    virtual void sortMergedEntries();
    /** Empties the list as of now: only lines written later appear. */
    virtual void clearLogs();

    static juce::int64 parseTimestamp (const juce::String& line);
    /** @param now what a line without a readable time stamp gets */
    static juce::int64 parseTimestamp (const juce::String& line, juce::int64 now);
    static int determineLogLevel (const juce::String& line);

    int getNumEntries() const;
    /** A copy; a default entry when out of range. */
    LogEntry getEntry (int row) const;
    /** -1 when the id is empty or absent. */
    int rowForEntryId (const juce::String& id) const;
    /** "[" + logName + "] " + line; empty when out of range. */
    juce::String rowText (int row) const;
    /** Every entry as "[name] line\n", in list order. */
    juce::String buildAllText() const;

    //==== highlights and search
    /** The highlighted entries in list order, each as "[name] line\n". */
    juce::String buildHighlightedText() const;
    /** Plain, shift (range from the anchor) or command (toggle) click; outside the list does nothing.
        @returns whether the row was in the list. */
    bool handleRowClick (int row, juce::ModifierKeys modifiers);
    void clearHighlights();
    bool isHighlighted (const juce::String& id) const;
    int getNumHighlighted() const;
    std::set<juce::String> getHighlightedIds() const;
    /** Moves the search match to the next (or previous) line containing the query, case-blind,
        wrapping around; an empty query clears the match.
        @returns the row found, or -1 (the previous match then stays). */
    int findMatch (const juce::String& query, bool forward);
    void clearSearchMatch();

    juce::String getSearchMatchId() const;
    juce::String getLastClickedId() const;
    juce::String getAnchorId() const;

    /** Guards the merged list, the highlights and the ids. */
    juce::CriticalSection& getLock() const noexcept { return lock; }

    /** Empties the merged list, the highlights and the last click, for a fresh merge. */
    void resetMergedList();

protected:
    std::vector<LogEntry>& getEntriesLocked() noexcept { return entries; }

private:
    static juce::String displayNameOf (const juce::File& file);
    bool needsFullRebuildLocked() const;

    const juce::File folder;
    const juce::File prefsFile;
    std::vector<LogFileInfo> files;
    std::map<juce::String, juce::Colour> coloursByName;

    // Guarded by lock.
    mutable juce::CriticalSection lock;
    std::vector<LogEntry> entries;
    std::set<juce::String> logsInList; // the names of the logs that have entries in the list
    std::set<juce::String> highlighted;
    juce::String anchorId, lastClickedId, searchMatchId;
};
