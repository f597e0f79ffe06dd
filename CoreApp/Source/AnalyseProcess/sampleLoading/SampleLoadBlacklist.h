#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_set>
#include <vector>

class SvLogger;

/** The files the analysis child must never be asked to decode again, kept in memory and in
    "fileBlacklist.txt": UTF-8 without a byte-order mark, lines ended by CR LF, the header line
    first, then one full path per line in the order they were added. A file in an older format
    is set aside as "fileBlacklist_old.txt". The list only grows. Paths are looked up through a
    hash index, so a check costs the same with 100,000 entries as with ten.
    One lock guards the list and the file; no other lock is taken while it is held. Any thread. */
class SampleLoadBlacklist
{
public:
    SampleLoadBlacklist (juce::File blacklistFile, SvLogger& logger);

    /** Reads the file (writing a new one when it is missing or in an older format). */
    void load();

    /** Appends the path to the list and the file. @returns false when it was already there. */
    bool add (const juce::String& path);

    /** Whether the list holds exactly this path. */
    bool contains (const juce::String& path) const;

    /** The paths in the order they were added. */
    juce::StringArray getPaths() const;

    const juce::File& getFile() const noexcept { return file; }

    static const juce::String header;
    static constexpr const char* fileName = "fileBlacklist.txt";
    static constexpr const char* legacyFileName = "fileBlacklist_old.txt";

private:
    bool writeHeaderOnlyFile() const;
    void setAsideLegacyFile (int entries) const;
    void addToList (const juce::String& path);

    const juce::File file;
    SvLogger& logger;

    // Checks only read, so they share the lock.
    mutable std::shared_mutex lock;
    std::vector<juce::String> paths;        // guarded by lock
    std::unordered_set<juce::String> index; // guarded by lock
};
