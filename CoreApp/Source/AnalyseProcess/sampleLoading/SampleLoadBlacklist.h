#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

class SvLogger;

/** The files the analysis child must not be asked to decode again, kept in memory and in
    "fileBlacklist.txt": UTF-8 without a byte-order mark, lines ended by CR LF, the header line
    first, then one entry a line in the order they were added:
        reason TAB tries TAB size TAB modification time (ms) TAB path
    The path has "%", CR, LF and TAB written as "%25", "%0D", "%0A" and "%09", so that any name
    fits on its line; size and time are -1 where they are not known.

    Each entry says why the file is set aside and what the file was then. A file that is no
    longer that file (another size or modification time) is no longer set aside: it is tried
    again. A file that was being decoded when the child crashed (a crash suspect) may only have
    been beside the one that crashed it: it is tried once more, alone, before it is set aside for
    good; the entry counts that try. A file that hung the decoder or gave invalid audio stays set
    aside until it changes.

    The version 2 file (the header, then one path a line) is read as crash suspects of unknown
    size and time; a file in an older format is set aside as "fileBlacklist_old.txt". At most
    maxEntries are kept: beyond that the oldest go. Paths are looked up through a hash index.
    One lock guards the list and the file; no other lock is taken while it is held. Any thread. */
class SampleLoadBlacklist
{
public:
    enum class Reason
    {
        crashed, ///< in flight when the child crashed
        hung,    ///< its decode hung
        invalid  ///< its decode gave NaN or infinite samples
    };

    /** What a look-up finds. */
    enum class Verdict
    {
        allowed,      ///< not set aside (any entry of an older file is gone)
        tryOnceAlone, ///< a crash suspect not yet tried again: decode it alone
        setAside
    };

    SampleLoadBlacklist (juce::File blacklistFile, SvLogger& logger);

    /** Reads the file (writing a new one when it is missing or in an older format). */
    void load();

    /** Sets the file aside as it is now, or counts another crash of a suspect tried again.
        @returns false when it was already set aside for that reason and not tried since. */
    bool add (const juce::String& path, Reason reason = Reason::hung);

    /** Looks the path up against the file as it is now (size and time as the caller read them). */
    Verdict check (const juce::String& path, juce::int64 size, juce::int64 modifiedMs);

    /** The suspect's try alone is being made: a crash while it runs sets the file aside for good. */
    void markTriedAlone (const juce::String& path);

    /** The suspect's try alone was cut short from outside: it may be tried alone again. */
    void allowAnotherTry (const juce::String& path);

    /** The file decoded without harm: any entry goes. */
    void remove (const juce::String& path);

    /** Whether the list holds exactly this path, whatever the entry says. */
    bool contains (const juce::String& path) const;

    /** The paths in the order they were added. */
    juce::StringArray getPaths() const;

    const juce::File& getFile() const noexcept { return file; }

    static const juce::String header;
    static const juce::String version2Header;
    static constexpr const char* fileName = "fileBlacklist.txt";
    static constexpr const char* legacyFileName = "fileBlacklist_old.txt";
    static constexpr int maxEntries = 10000;

private:
    struct Entry
    {
        juce::String path;
        Reason reason = Reason::crashed;
        int tries = 0; ///< tries alone after it was set aside as a crash suspect
        juce::int64 size = -1;
        juce::int64 modifiedMs = -1;
    };

    bool writeHeaderOnlyFile() const;
    void setAsideLegacyFile (int entries) const;
    /** Under the lock. */
    void save() const;
    void addToList (Entry entry);
    void removeFromList (const juce::String& path);
    static juce::String toLine (const Entry& entry);
    static bool fromLine (const juce::String& line, Entry& entry);

    const juce::File file;
    SvLogger& logger;

    // Checks mostly only read, so they share the lock.
    mutable std::shared_mutex lock;
    std::vector<Entry> entries;                       // guarded by lock, oldest first
    std::unordered_map<juce::String, size_t> index;   // guarded by lock: path to its place in entries
};
