/*
 * Keeps the set-aside files in memory and mirrors them to disk. The entries vector holds the order
 * of adding and index maps a path to its position there, so additions and removals go through
 * addToList and removeFromList, which change both together. Public methods that touch the list
 * take the lock; the private helpers rely on it being held, since one thread must not lock a
 * shared_mutex twice. The constructor reads nothing and load discards what is in memory, so load
 * comes first. A crash suspect passes from add through check to markTriedAlone, then to remove,
 * allowAnotherTry or add again.
 */
#include "SampleLoadBlacklist.h"

#include "Files/SvFileStatus.h"
#include "Files/SvPrivateFile.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"

namespace
{
const char* const lineEnd = "\r\n";

// These names are stored in the file and read back by reasonFromName; after a renaming, lines
// already written would be ignored as unreadable.
const char* reasonName (SampleLoadBlacklist::Reason reason)
{
    switch (reason)
    {
    case SampleLoadBlacklist::Reason::crashed: return "crashed";
    case SampleLoadBlacklist::Reason::hung: return "hung";
    case SampleLoadBlacklist::Reason::invalid: return "invalid";
    }
    return "crashed";
}

bool reasonFromName (const juce::String& name, SampleLoadBlacklist::Reason& reason)
{
    for (const auto candidate : {SampleLoadBlacklist::Reason::crashed, SampleLoadBlacklist::Reason::hung,
                                 SampleLoadBlacklist::Reason::invalid})
        if (name == reasonName (candidate))
        {
            reason = candidate;
            return true;
        }
    return false;
}

juce::String encodePath (const juce::String& path)
{
    // "%" is encoded first, so that the "%" of the escapes added after it is not encoded again.
    return path.replace ("%", "%25").replace ("\r", "%0D").replace ("\n", "%0A").replace ("\t", "%09");
}

juce::String decodePath (const juce::String& text)
{
    // "%25" is decoded last: a file really named "a%0D" is stored as "a%250D", and decoding "%25"
    // first would turn it into a carriage return.
    return text.replace ("%0D", "\r").replace ("%0A", "\n").replace ("%09", "\t").replace ("%25", "%");
}

/** The lines of the file; line breaks inside a path are encoded, so CR and LF end lines. */
juce::StringArray linesOf (const juce::String& text)
{
    auto lines = juce::StringArray::fromLines (text);
    // Blank lines go too, so index 0 is the first line with text, which load compares with the
    // headers.
    lines.removeEmptyStrings (true);
    return lines;
}
} // namespace

const juce::String SampleLoadBlacklist::header{"# Stemvault fileBlacklist v3"};
const juce::String SampleLoadBlacklist::version2Header{"# Stemvault fileBlacklist v2"};

SampleLoadBlacklist::SampleLoadBlacklist (juce::File blacklistFile, SvLogger& loggerToUse)
    : file (std::move (blacklistFile)), logger (loggerToUse)
{
}

bool SampleLoadBlacklist::writeHeaderOnlyFile() const
{
    return Sv::replaceFilePrivately (file, header + lineEnd).wasOk();
}

void SampleLoadBlacklist::setAsideLegacyFile (int count) const
{
    logger.warn ("Legacy blacklist found with " + juce::String (count) + " entries - setting aside as " +
                 legacyFileName);
    // Only one legacy file is kept, so an earlier one gives way. If the move fails the old list is
    // deleted, as load writes a fresh file in its place either way.
    const auto legacy = file.getSiblingFile (legacyFileName);
    legacy.deleteFile();
    if (! file.moveFileTo (legacy))
        file.deleteFile();
}

juce::String SampleLoadBlacklist::toLine (const Entry& entry)
{
    return juce::String (reasonName (entry.reason)) + "\t" + juce::String (entry.tries) + "\t" +
           juce::String (entry.size) + "\t" + juce::String (entry.modifiedMs) + "\t" + encodePath (entry.path);
}

bool SampleLoadBlacklist::fromLine (const juce::String& line, Entry& entry)
{
    // A TAB inside a path is stored as "%09", so a well-formed line splits into exactly five
    // fields. Size and time are not held to digits because they may be -1. On false the entry may
    // be partly filled and must be dropped.
    const auto fields = juce::StringArray::fromTokens (line, "\t", {});
    if (fields.size() != 5 || ! reasonFromName (fields[0], entry.reason) || ! fields[1].containsOnly ("0123456789"))
        return false;
    entry.tries = fields[1].getIntValue();
    entry.size = fields[2].getLargeIntValue();
    entry.modifiedMs = fields[3].getLargeIntValue();
    entry.path = decodePath (fields[4]);
    return entry.path.isNotEmpty();
}

void SampleLoadBlacklist::addToList (Entry entry)
{
    // A path already listed is replaced where it stands: it keeps its age and does not become the
    // newest.
    if (const auto found = index.find (entry.path); found != index.end())
    {
        entries[found->second] = std::move (entry);
        return;
    }
    // The position is noted before the push, while size() is still the new entry's index and the
    // path has not been moved away. With 10000 entries held, one more makes 10001 and the front
    // one goes.
    index[entry.path] = entries.size();
    entries.push_back (std::move (entry));
    if ((int) entries.size() > maxEntries)
        removeFromList (entries.front().path);
}

// The path may be a reference into the very entry that is erased here, as when addToList drops the
// oldest, so it must not be read after the erase.
void SampleLoadBlacklist::removeFromList (const juce::String& path)
{
    const auto found = index.find (path);
    if (found == index.end())
        return;
    // Later entries move down one place, and their index values must follow: with a, b, c at 0, 1,
    // 2, removing b leaves c at 1. The cost grows with the length of the list.
    const auto position = found->second;
    index.erase (found);
    entries.erase (entries.begin() + (std::ptrdiff_t) position);
    for (auto& [key, place] : index)
        if (place > position)
            --place;
}

void SampleLoadBlacklist::save() const
{
    // The whole file is rewritten on each change. A failed write leaves the list in memory in
    // force, and the next save tries again with all of it.
    auto text = header + lineEnd;
    for (const auto& entry : entries)
        text << toLine (entry) << lineEnd;
    if (const auto written = Sv::replaceFilePrivately (file, text); written.failed())
        logger.warn ("Could not write " + file.getFullPathName() + " (" + written.getErrorMessage() +
                     "); the blacklist holds until the core ends");
}

void SampleLoadBlacklist::load()
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    logger.debug ("loadBlackListedFiles");
    entries.clear();
    index.clear();

    bool headerWritten = true;
    if (! file.existsAsFile())
    {
        headerWritten = writeHeaderOnlyFile();
    }
    else
    {
        // An existing file without any text takes the last branch: it gives an empty list and gets
        // its header at the next save.
        const auto lines = linesOf (file.loadFileAsString());
        if (! lines.isEmpty() && lines[0] == version2Header)
        {
            // One path a line, of no known size or time: crash suspects, each tried once more.
            for (int i = 1; i < lines.size(); ++i)
                addToList ({lines[i], Reason::crashed, 0, -1, -1});
            save();
        }
        else if (! lines.isEmpty() && lines[0] != header)
        {
            setAsideLegacyFile (lines.size());
            headerWritten = writeHeaderOnlyFile();
        }
        else
        {
            for (int i = 1; i < lines.size(); ++i)
            {
                // A fresh entry for each line, so that nothing of a rejected line carries over.
                // Rejected lines stay in the file until the next save rewrites it from memory.
                Entry entry;
                if (fromLine (lines[i], entry))
                    addToList (std::move (entry));
                else
                    logger.warn ("Ignored an unreadable line of " + file.getFileName());
            }
        }
    }

    if (! headerWritten)
        SvError ("failed to create blacklist file", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withFilename (file.getFullPathName())
            .raise();
}

bool SampleLoadBlacklist::add (const juce::String& path, Reason reason)
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    Entry entry{path, reason, 0, -1, -1};
    if (const auto found = index.find (path); found != index.end())
    {
        const auto& existing = entries[found->second];
        // A suspect that crashed the child again while it was tried alone crashed it itself.
        if (existing.reason == reason && existing.tries == 0)
        {
            logger.debug ("File already blacklisted: " + path);
            return false;
        }
        // The count survives a change of reason, and only a crash following a crash raises it: a
        // suspect marked as tried has 1 and goes to 2, which allowAnotherTry no longer resets.
        entry.tries = existing.tries;
        if (reason == Reason::crashed && existing.reason == Reason::crashed)
            ++entry.tries;
    }

    // If the file is not there, size and time stay -1, and check then applies the entry to
    // whatever file has this path.
    const auto status = Sv::FileStatus::of (juce::File (path));
    if (status.existsAsFile())
    {
        entry.size = status.size;
        entry.modifiedMs = status.modifiedMs;
    }

    SvError report ("Blacklisting file: " + path, __FILE__, __LINE__, SvStructuredLogger::warning);
    logger.log (report);
    report.raise();
    logger.warn ("Blacklisting file (" + juce::String (reasonName (reason)) +
                 (entry.tries > 0 ? ", again after its try alone" : "") + "): " + path);
    addToList (std::move (entry));
    save();
    return true;
}

SampleLoadBlacklist::Verdict SampleLoadBlacklist::check (const juce::String& path, juce::int64 size,
                                                         juce::int64 modifiedMs)
{
    {
        // The common look-ups end under the shared lock. The block releases it before the
        // exclusive lock is taken, since a shared_mutex cannot be upgraded and waiting for it here
        // would deadlock.
        const std::shared_lock<std::shared_mutex> guard (lock);
        const auto found = index.find (path);
        if (found == index.end())
            return Verdict::allowed;
        const auto& entry = entries[found->second];
        // An entry without size or time can never be seen to have changed, so it holds until it is
        // removed. With both known, an entry of 1000 bytes checked against 1200 falls through to
        // the removal below.
        const bool known = entry.size >= 0 && entry.modifiedMs >= 0;
        if (! known || (entry.size == size && entry.modifiedMs == modifiedMs))
            return entry.reason == Reason::crashed && entry.tries == 0 ? Verdict::tryOnceAlone : Verdict::setAside;
    }

    const std::lock_guard<std::shared_mutex> guard (lock);
    // Looked up again, because another thread may have removed the entry between the two locks.
    if (index.count (path) == 0)
        return Verdict::allowed;
    logger.warn ("The file changed since it was blacklisted; it is decoded again: " + path);
    removeFromList (path);
    save();
    return Verdict::allowed;
}

void SampleLoadBlacklist::markTriedAlone (const juce::String& path)
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    const auto found = index.find (path);
    if (found == index.end())
        return;
    auto& entry = entries[found->second];
    if (entry.reason != Reason::crashed || entry.tries > 0)
        return;
    // From here check answers setAside, even while the try runs. Saving at once makes the try
    // count after a restart of the core as well.
    entry.tries = 1;
    save();
}

void SampleLoadBlacklist::allowAnotherTry (const juce::String& path)
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    const auto found = index.find (path);
    // Only a count of exactly 1 is taken back: 0 means no try was marked, and 2 means the file
    // crashed the child again.
    if (found == index.end() || entries[found->second].reason != Reason::crashed || entries[found->second].tries != 1)
        return;
    entries[found->second].tries = 0;
    save();
}

void SampleLoadBlacklist::remove (const juce::String& path)
{
    const std::lock_guard<std::shared_mutex> guard (lock);
    // An unlisted path returns here, without a log line or a rewrite of the file.
    if (index.count (path) == 0)
        return;
    logger.warn ("Decoded without harm on its try alone, no longer blacklisted: " + path);
    removeFromList (path);
    save();
}

bool SampleLoadBlacklist::contains (const juce::String& path) const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    return index.count (path) > 0;
}

juce::StringArray SampleLoadBlacklist::getPaths() const
{
    const std::shared_lock<std::shared_mutex> guard (lock);
    juce::StringArray all;
    all.ensureStorageAllocated ((int) entries.size());
    for (const auto& entry : entries)
        all.add (entry.path);
    return all;
}
