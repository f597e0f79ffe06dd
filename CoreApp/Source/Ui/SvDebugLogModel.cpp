/*
 * Collects the lines of all .log files below one folder into a single list ordered by time, with
 * row highlighting and text search on top. A scan fills the file list; stored selections and
 * colours are applied to it, and a refresh then reads the new bytes of each selected file, turns
 * them into entries and merges these by timestamp. Rows move as entries are merged in, so
 * highlights, click anchor and search match are kept as entry ids and turned back into rows when
 * needed. The entries and these ids are read and changed under one lock, which methods take again
 * while calling each other.
 */
#include "SvDebugLogModel.h"

#include <algorithm>
#include <cstring>

const juce::uint32 SvDebugLogModel::palette[12] = {0xFF00BFFF, 0xFF00FF7F, 0xFFFFA500, 0xFFFF69B4,
                                                   0xFF87CEEB, 0xFFDDA0DD, 0xFF98FB98, 0xFFFFD700,
                                                   0xFFFF6347, 0xFF40E0D0, 0xFFEE82EE, 0xFFF0E68C};

namespace
{
constexpr const char* prefsFileName = "developer_prefs.xml";
constexpr const char* viewerElement = "DebugLogViewer";
constexpr const char* selectedElement = "SelectedLog";

/** The digits at the start of the text as a number; 0 when it starts with none. */
int leadingNumber (const juce::String& text)
{
    // Stops at the first character that is not a digit: "07" gives 7, "7x" gives 7, "x7" gives 0.
    // parseTimestamp passes at most four characters, so the int cannot overflow.
    int value = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && juce::CharacterFunctions::isDigit (*p); ++p)
        value = value * 10 + (int) (*p - '0');
    return value;
}

/** Valid UTF-8 as it is; anything else (NUL bytes included) byte by byte as Latin-1, NUL
    as U+FFFD, so that no line is cut short or lost. */
juce::String decodeLine (const char* data, size_t size)
{
    if (size == 0)
        return {};
    if (std::memchr (data, 0, size) == nullptr && juce::CharPointer_UTF8::isValidString (data, (int) size))
        return juce::String::fromUTF8 (data, (int) size);

    // Twice the size is room for bytes from 0x80 up, which take two bytes in UTF-8: 0xE9 becomes
    // U+00E9, written as C3 A9. The stream grows if NUL bytes, three bytes each as U+FFFD, need
    // more.
    juce::MemoryOutputStream decoded (size * 2);
    for (size_t i = 0; i < size; ++i)
    {
        const auto byte = (juce::uint8) data[i];
        decoded.writeText (juce::String::charToString (byte == 0 ? (juce::juce_wchar) 0xFFFD : (juce::juce_wchar) byte),
                           false, false, nullptr);
    }
    return decoded.toUTF8();
}

juce::String formatRow (const SvDebugLogModel::LogEntry& entry)
{
    return "[" + entry.logName + "] " + entry.line;
}
} // namespace

// prefsFile is built from the member folder, as the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so folder must stay declared before
// prefsFile.
SvDebugLogModel::SvDebugLogModel (juce::File filesFolder)
    : folder (std::move (filesFolder)), prefsFile (folder.getChildFile (prefsFileName))
{
}

// The parent folder and the name without its extension: "/data/logs/core.log" becomes "logs/core".
// This name is also the key for stored selections, colours and entry ids, so a change to its form
// breaks the match with saved preferences.
juce::String SvDebugLogModel::displayNameOf (const juce::File& file)
{
    return file.getParentDirectory().getFileName() + "/" + file.getFileNameWithoutExtension();
}

//==============================================================================
void SvDebugLogModel::scanForLogFiles()
{
    // The old records go, with their selections, read positions and colours, so
    // loadSelectedLogsFromPrefs and assignColours have to run again after a scan.
    files.clear();
    // A link to one of its own ancestors would make a plain recursive search endless.
    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, true, "*.log", juce::File::FollowSymlinks::noCycles))
    {
        LogFileInfo info;
        info.file = file;
        info.name = displayNameOf (file);
        info.size = file.getSize();
        files.push_back (std::move (info));
    }
    std::stable_sort (files.begin(), files.end(), [] (const LogFileInfo& a, const LogFileInfo& b)
                      { return a.name.compareIgnoreCase (b.name) < 0; });
}

// Only adds selections and never removes one. Needs the scanned file list; stored names without a
// file in it are passed over, and a missing or unparsable preferences file changes nothing.
void SvDebugLogModel::loadSelectedLogsFromPrefs()
{
    if (! prefsFile.existsAsFile())
        return;
    const auto root = juce::parseXML (prefsFile);
    if (root == nullptr)
        return;
    if (auto* viewer = root->getChildByName (viewerElement))
        for (auto* selected : viewer->getChildWithTagNameIterator (selectedElement))
        {
            const auto name = selected->getStringAttribute ("name");
            for (auto& file : files)
                if (file.name == name)
                {
                    file.selected = true;
                    break;
                }
        }
}

// Reads the file back first and replaces only the viewer's own element, so that other settings in
// it survive. When it is missing or cannot be parsed, a new root is written.
void SvDebugLogModel::saveSelectedLogsToPrefs() const
{
    auto root = prefsFile.existsAsFile() ? juce::parseXML (prefsFile) : nullptr;
    if (root == nullptr)
        root = std::make_unique<juce::XmlElement> ("DeveloperPrefs");

    // Loops so that duplicate viewer elements go as well; loading looks only at the first one.
    while (auto* old = root->getChildByName (viewerElement))
        root->removeChildElement (old, true);
    auto* viewer = root->createNewChildElement (viewerElement);
    for (const auto& file : files)
        if (file.selected)
            viewer->createNewChildElement (selectedElement)->setAttribute ("name", file.name);
    [[maybe_unused]] const auto written = root->writeTo (prefsFile);
}

void SvDebugLogModel::assignColours()
{
    coloursByName.clear();
    for (size_t i = 0; i < files.size(); ++i)
    {
        // Colours follow the position in the sorted list and repeat after twelve: index 13 gets
        // palette[1].
        files[i].colour = juce::Colour (palette[i % std::size (palette)]);
        coloursByName[files[i].name] = files[i].colour;
    }
}

juce::Colour SvDebugLogModel::getColourForLog (const juce::String& name) const
{
    const auto found = coloursByName.find (name);
    return found != coloursByName.end() ? found->second : juce::Colour (unknownLogColour);
}

bool SvDebugLogModel::toggleLogFile (int index)
{
    if (index < 0 || index >= (int) files.size())
        return false;
    auto& file = files[(size_t) index];
    file.selected = ! file.selected;
    // Starts with the last tailBytes of the file, going by the size from the latest scan or
    // updateFileSizes. A file no longer than that starts at 0, which makes the refresh below
    // rebuild the list.
    if (file.selected)
        file.readPosition = std::max ((juce::int64) 0, file.size - tailBytes);
    refreshLogContent();
    saveSelectedLogsToPrefs();
    return true;
}

void SvDebugLogModel::updateFileSizes()
{
    for (auto& file : files)
        file.size = file.file.getSize();
}

//==============================================================================
bool SvDebugLogModel::needsFullRebuildLocked() const
{
    // The caller holds the lock. Appending is enough unless a selected file is to be read from its
    // start or the list still has rows of a log that is no longer selected.
    std::set<juce::String> selectedNames;
    for (const auto& file : files)
        if (file.selected)
        {
            // Reading from the first byte into a filled list could add rows a second time, so the
            // list starts over.
            if (file.readPosition == 0)
                return true;
            selectedNames.insert (file.name);
        }
    return std::any_of (logsInList.begin(), logsInList.end(),
                        [&] (const juce::String& name) { return selectedNames.count (name) == 0; });
}

// Returns true when the rows may have changed. A rebuild counts even if it brings no rows, because
// the old ones were dropped. It reads every selected file from byte 0, including those that had
// started at their tail.
bool SvDebugLogModel::refreshLogContent()
{
    const juce::ScopedLock scope (lock);
    const auto rebuild = needsFullRebuildLocked();
    if (rebuild)
    {
        entries.clear();
        logsInList.clear();
        for (auto& file : files)
            if (file.selected)
                file.readPosition = 0;
    }

    bool added = false;
    // The call stands before the "||" so that it runs for every selected file; the other way
    // round, the first file with new lines would keep the rest from being read.
    for (auto& file : files)
        if (file.selected)
            added = parseLogFile (file) || added;

    if (! rebuild && ! added)
        return false;
    sortMergedEntries();
    return true;
}

bool SvDebugLogModel::parseLogFile (LogFileInfo& info)
{
    if (! info.file.existsAsFile())
        return false;
    const auto size = info.file.getSize();
    if (size <= info.readPosition)
        return false;

    juce::FileInputStream in (info.file);
    if (! in.openedOk() || ! in.setPosition (info.readPosition))
        return false;
    juce::MemoryBlock bytes;
    const auto wanted = (size_t) (size - info.readPosition);
    bytes.setSize (wanted);
    const auto got = in.read (bytes.getData(), (int) wanted);
    if (got <= 0)
        return false;

    // Kept before the position moves on, because entry ids count from it. The position advances by
    // the bytes really read, so a short read is continued by the next refresh.
    const auto start = info.readPosition;
    info.readPosition += got;

    const juce::ScopedLock scope (lock);
    const auto* data = static_cast<const char*> (bytes.getData());
    // One time for the whole read: lines without a date get equal timestamps, and the stable sort
    // leaves them in file order.
    const auto now = juce::Time::currentTimeMillis();
    bool added = false;
    size_t lineStart = 0;
    const auto end = (size_t) got;
    while (lineStart < end)
    {
        const auto* newline = static_cast<const char*> (std::memchr (data + lineStart, '\n', end - lineStart));
        const auto lineEnd = newline != nullptr ? (size_t) (newline - data) : end;
        // Drops the '\r' of a CRLF ending. A line left empty gets no entry.
        auto contentEnd = lineEnd;
        if (contentEnd > lineStart && data[contentEnd - 1] == '\r')
            --contentEnd;
        if (contentEnd > lineStart)
        {
            LogEntry entry;
            entry.logName = info.name;
            entry.line = decodeLine (data + lineStart, contentEnd - lineStart);
            // Name and byte offset of the line, such as "logs/core|120". A rebuild gives the same
            // line the same id, which lets highlights and the search match outlive it.
            entry.entryId = info.name + "|" + juce::String (start + (juce::int64) lineStart);
            entry.timestamp = parseTimestamp (entry.line, now);
            entry.level = determineLogLevel (entry.line);
            // Copied into the entry, so assignColours must run before the lines are read; rows
            // already in the list keep their colour.
            entry.colour = info.colour;
            entries.push_back (std::move (entry));
            added = true;
        }
        lineStart = lineEnd + 1;
    }
    if (added)
        logsInList.insert (info.name);
    return added;
}

void SvDebugLogModel::sortMergedEntries()
{
    const juce::ScopedLock scope (lock);
    const auto earlier = [] (const LogEntry& a, const LogEntry& b) { return a.timestamp < b.timestamp; };
    // A refresh appends to a list that is already in order: sorting only the part after the
    // ordered start and merging it in (both stable) gives what sorting everything would.
    const auto unsorted = std::is_sorted_until (entries.begin(), entries.end(), earlier);
    // For timestamps 1, 4, 6, 3, 5 the ordered start ends before 3; sorting the rest and merging
    // gives 1, 3, 4, 5, 6. With equal timestamps the entry already in the list stays first.
    std::stable_sort (unsorted, entries.end(), earlier);
    std::inplace_merge (entries.begin(), unsorted, entries.end(), earlier);
}

void SvDebugLogModel::clearLogs()
{
    const juce::ScopedLock scope (lock);
    entries.clear();
    logsInList.clear();
    // Selected files continue from their present end, so the next refresh shows only lines written
    // from now on. The others go back to 0 and the files themselves are not touched.
    for (auto& file : files)
        file.readPosition = file.selected ? file.file.getSize() : 0;
    highlighted.clear();
    anchorId.clear();
    lastClickedId.clear();
    searchMatchId.clear();
}

// Unlike clearLogs, leaves the read positions, the anchor and the search match as they are.
void SvDebugLogModel::resetMergedList()
{
    const juce::ScopedLock scope (lock);
    entries.clear();
    logsInList.clear();
    highlighted.clear();
    lastClickedId.clear();
}

//==============================================================================
juce::int64 SvDebugLogModel::parseTimestamp (const juce::String& line)
{
    return parseTimestamp (line, juce::Time::currentTimeMillis());
}

// Expects "2024-05-06 07:08:09", with optional ".250" after it. A line that is too short, lacks
// the '-' or ':' or has a date out of range gets the given time instead, which places it after
// older dated lines.
juce::int64 SvDebugLogModel::parseTimestamp (const juce::String& line, juce::int64 now)
{
    if (line.length() <= 18)
        return now;
    // Character 10, the separator ("T" or a space), is not looked at.
    const auto datePart = line.substring (0, 10);
    const auto timePart = line.substring (11, 19);
    if (! datePart.containsChar ('-') || ! timePart.containsChar (':'))
        return now;

    const auto year = leadingNumber (datePart.substring (0, 4));
    const auto month = leadingNumber (datePart.substring (5, 7));
    const auto day = leadingNumber (datePart.substring (8, 10));
    const auto hour = leadingNumber (timePart.substring (0, 2));
    const auto minute = leadingNumber (timePart.substring (3, 5));
    const auto second = leadingNumber (timePart.substring (6, 8));
    // Milliseconds count only when all three places are there, that is from 23 characters on.
    const auto millis = line.length() > 22 && line[19] == '.' ? leadingNumber (line.substring (20, 23)) : 0;

    if (day < 1 || day > 31 || month < 1 || month > 12 || year <= 2000)
        return now;
    // The local-time conversion is the costly part of a rebuild; lines of one log mostly
    // share their hour, and zone changes fall on hour boundaries.
    struct HourStart
    {
        int year = -1, month = 0, day = 0, hour = 0;
        juce::int64 ms = 0;
    };
    // One per thread, so no lock is needed. The initial year -1 never matches, since only years
    // above 2000 get here.
    thread_local HourStart cached;
    // juce::Time counts months from 0, hence month - 1.
    if (cached.year != year || cached.month != month || cached.day != day || cached.hour != hour)
        cached = {year, month, day, hour, juce::Time (year, month - 1, day, hour, 0, 0, 0, true).toMilliseconds()};
    // For 07:08:09.250 this adds (8 * 60 + 9) * 1000 + 250 = 489250 ms to the start of hour 7.
    return cached.ms + ((juce::int64) minute * 60 + second) * 1000 + millis;
}

// Gives 2 for errors, 1 for warnings and 0 for the rest. The words count anywhere in the line and
// in any case, and errors are tested first: "Warning: error 5" gives 2.
int SvDebugLogModel::determineLogLevel (const juce::String& line)
{
    const auto upper = line.toUpperCase();
    if (upper.contains ("ERROR") || upper.contains ("CRITICAL") || upper.contains ("FATAL"))
        return 2;
    return upper.contains ("WARN") ? 1 : 0;
}

//==============================================================================
int SvDebugLogModel::getNumEntries() const
{
    const juce::ScopedLock scope (lock);
    return (int) entries.size();
}

// Returns a copy, which stays valid after the lock is released and the list changes. A row out of
// range gives a default entry.
SvDebugLogModel::LogEntry SvDebugLogModel::getEntry (int row) const
{
    const juce::ScopedLock scope (lock);
    return juce::isPositiveAndBelow (row, (int) entries.size()) ? entries[(size_t) row] : LogEntry{};
}

// Searches from the top, so the cost grows with the list. Gives -1 for an empty id or one whose
// entry is gone.
int SvDebugLogModel::rowForEntryId (const juce::String& id) const
{
    if (id.isEmpty())
        return -1;
    const juce::ScopedLock scope (lock);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].entryId == id)
            return (int) i;
    return -1;
}

juce::String SvDebugLogModel::rowText (int row) const
{
    const juce::ScopedLock scope (lock);
    return juce::isPositiveAndBelow (row, (int) entries.size()) ? formatRow (entries[(size_t) row]) : juce::String();
}

juce::String SvDebugLogModel::buildAllText() const
{
    const juce::ScopedLock scope (lock);
    juce::MemoryOutputStream text;
    for (const auto& entry : entries)
        text << formatRow (entry) << "\n";
    return text.toUTF8();
}

// Follows the order of the list, not of the clicks; highlighted ids without a row are left out.
juce::String SvDebugLogModel::buildHighlightedText() const
{
    const juce::ScopedLock scope (lock);
    juce::MemoryOutputStream text;
    for (const auto& entry : entries)
        if (highlighted.count (entry.entryId) != 0)
            text << formatRow (entry) << "\n";
    return text.toUTF8();
}

bool SvDebugLogModel::handleRowClick (int row, juce::ModifierKeys modifiers)
{
    const juce::ScopedLock scope (lock);
    if (! juce::isPositiveAndBelow (row, (int) entries.size()))
        return false;
    const auto& clicked = entries[(size_t) row].entryId;

    if (modifiers.isShiftDown())
    {
        // Shift leaves the anchor where it is, so ranges pivot on it: with the anchor at row 3, a
        // click on 6 highlights 3 to 6, and one on 1 then highlights 1 to 3. Without an anchor row
        // only the clicked row is highlighted.
        auto anchorRow = rowForEntryId (anchorId);
        if (anchorRow < 0)
            anchorRow = row;
        highlighted.clear();
        for (auto r = std::min (anchorRow, row); r <= std::max (anchorRow, row); ++r)
            highlighted.insert (entries[(size_t) r].entryId);
    }
    else if (modifiers.isCommandDown())
    {
        // Toggles the one row: erase returns 0 when it was not highlighted, and then it is added.
        if (highlighted.erase (clicked) == 0)
            highlighted.insert (clicked);
        anchorId = clicked;
    }
    else
    {
        highlighted = {clicked};
        anchorId = clicked;
    }
    lastClickedId = clicked;
    return true;
}

void SvDebugLogModel::clearHighlights()
{
    const juce::ScopedLock scope (lock);
    highlighted.clear();
    anchorId.clear();
    lastClickedId.clear();
}

bool SvDebugLogModel::isHighlighted (const juce::String& id) const
{
    const juce::ScopedLock scope (lock);
    return highlighted.count (id) != 0;
}

// Counts ids, which can include some whose rows a rebuild has removed.
int SvDebugLogModel::getNumHighlighted() const
{
    const juce::ScopedLock scope (lock);
    return (int) highlighted.size();
}

std::set<juce::String> SvDebugLogModel::getHighlightedIds() const
{
    const juce::ScopedLock scope (lock);
    return highlighted;
}

// Searches the line text, not the log name shown before it. Continues from the last match, or from
// the first or last row when there is none. Without a hit it returns -1 and keeps the previous
// match; an empty query forgets it.
int SvDebugLogModel::findMatch (const juce::String& rawQuery, bool forward)
{
    const auto query = rawQuery.trim();
    const juce::ScopedLock scope (lock);
    if (query.isEmpty())
    {
        searchMatchId.clear();
        return -1;
    }
    const auto count = (int) entries.size();
    if (count == 0)
        return -1;

    const auto current = rowForEntryId (searchMatchId);
    auto row = current >= 0 ? current + (forward ? 1 : -1) : (forward ? 0 : count - 1);
    // Tests each row once. The current match comes last, so it is found again when it is the only
    // one.
    for (int tested = 0; tested < count; ++tested)
    {
        // Wraps at both ends. With 5 rows, 5 becomes 0 and -1 becomes 4; the added count is needed
        // because % keeps the minus sign.
        row = (row % count + count) % count;
        if (entries[(size_t) row].line.containsIgnoreCase (query))
        {
            searchMatchId = entries[(size_t) row].entryId;
            return row;
        }
        row += forward ? 1 : -1;
    }
    return -1;
}

void SvDebugLogModel::clearSearchMatch()
{
    const juce::ScopedLock scope (lock);
    searchMatchId.clear();
}

juce::String SvDebugLogModel::getSearchMatchId() const
{
    const juce::ScopedLock scope (lock);
    return searchMatchId;
}

juce::String SvDebugLogModel::getLastClickedId() const
{
    const juce::ScopedLock scope (lock);
    return lastClickedId;
}

juce::String SvDebugLogModel::getAnchorId() const
{
    const juce::ScopedLock scope (lock);
    return anchorId;
}
