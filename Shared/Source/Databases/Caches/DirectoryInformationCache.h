#pragma once

#include "AppOptions.h"
#include "Databases/CloudItemNotifier.h"
#include "Logging/SvDebugLogger.h"

#include <juce_events/juce_events.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

class CloudItem;
class LocalSampleDatabase;

/** Where the items of the user library lie on disk, their paths of names inside the library
    and the uuids of their ancestors, without walking the parent rows every time. Keeps one
    entry per folder, derived from its parent's entry; a file is answered from its folder's.
    Entries are forgotten after about five minutes, on every structure change the notifier
    delivers and when the library folder setting changes.

    A top-level folder lies in the library folder under its mangled name, a user-content root
    wherever its "localUserContentRoot" attribute says. A name that could lead out of its
    folder (empty, ".", "..", or holding "/", "\" or NUL) gives no local path, for the item
    and everything below it: the stored name is never changed.

    Owned by its LocalSampleDatabase; used from any thread. The cache's map has a lock of its
    own; building an entry reads the database outside it, so two threads may build the same
    entry (the later store wins). Clears and the expiry timer run on the message thread. */
class DirectoryInformationCache : private tkf::AppOptions::Listener
{
public:
    struct CacheEntry
    {
        /** The timer generation it was stored at; -1 when not found or not built. */
        int generation = -1;
        /** Empty when unknown. */
        juce::String localPath;
        /** "/ROOT/…/<folder>". */
        juce::String internalPath;
        /** The chain from the root down to the folder itself, root first. */
        std::vector<juce::Uuid> parentUuids;
        /** The local path derives from a user-content root's recorded folder. */
        bool userContent = false;

        bool isPresent() const noexcept { return ! parentUuids.empty(); }
    };

    /** The map of entries by folder uuid, with its expiry generations and statistics. */
    class Cache : public CloudItemNotifier::Listener, private juce::Timer
    {
    public:
        /** Registers with the database's notifier and starts the expiry timer. */
        explicit Cache (LocalSampleDatabase& database);
        ~Cache() override;

        /** A miss gives an empty entry with generation -1. */
        CacheEntry get (const juce::Uuid& folder);
        /** Stores a copy stamped with the current generation. */
        void set (const juce::Uuid& folder, const CacheEntry& entry);
        void remove (const juce::Uuid& folder);
        /** The folder's entry and those of everything below it (read from the database). */
        void removeItemAndChildren (const CloudItem& folder);
        void clear();

        /** One expiry step: the timer's work every 30 s. An entry lives through at most nine or
            ten ticks, however often it is read. */
        void tick();

        int size() const;
        int getFullClears() const;

        /** A structure change forgets everything. */
        void cloudItemDataChanged (CloudItemNotifier& notifier, juce::uint32 changeFlags) override;

        static constexpr int tickIntervalMs = 30000;
        static constexpr int generationsKept = 8;

    private:
        void timerCallback() override { tick(); }
        void removeItemAndChildrenLocked (const CloudItem& folder);

        LocalSampleDatabase& database;
        SvDebugLogger debugLog{"DirectoryInformationCache"};

        mutable std::mutex lock;
        // Guarded by lock.
        int generation = 0;
        int hits = 0, misses = 0, fullClears = 0;
        std::unordered_map<juce::Uuid, CacheEntry> entries;

        JUCE_DECLARE_NON_COPYABLE (Cache)
    };

    /** Reads the library folder and listens to the settings. */
    explicit DirectoryInformationCache (LocalSampleDatabase& database);
    ~DirectoryInformationCache() override;

    /** The item's full path on disk; empty (with a warning) for items of other databases and
        when the path is unknown. */
    juce::String getLocalPath (const CloudItem& item);
    /** "/ROOT/…", with the item's own name for a file when includeName is set. */
    juce::String getInternalPath (const CloudItem& item, bool includeName);
    /** The ancestors, root first, with the item itself at the end when includeItem is set;
        empty when the chain does not reach the root. */
    std::vector<juce::Uuid> getParentUuids (const CloudItem& item, bool includeItem);

    void clear();
    /** A folder's entry and its descendants'; for a file only an entry under its own uuid. */
    void clearItemAndChildren (const CloudItem& item);

    /** Re-reads the library folder (for any key); a new folder clears the cache. */
    void optionsChanged (const juce::Identifier& key) override;

    CacheEntry getOrCreateCacheEntry (const CloudItem& folder);
    CacheEntry createCacheEntryFromParent (const CloudItem& item, const CacheEntry& parentEntry);
    /** The root's entry. */
    CacheEntry createCacheEntry (const CloudItem& root);
    juce::String getMangledPathForTopLevelFolder (const CloudItem& folder);

    Cache& getCache() noexcept { return cache; }
    juce::String getLibraryFolder() const;

    /** Whether a name can be one component of a path below its folder. */
    static bool isUsableAsPathComponent (const juce::String& name);
    /** The same for the name of a user's file as its folder lists it, which on this platform
        may hold a backslash. */
    static bool isUsableAsUserFileName (const juce::String& name);

private:
    CacheEntry getOrCreateCacheEntry (const CloudItem& folder, int depth);
    /** The entry of the item's folder: cached, or built (nullopt when the folder is missing). */
    std::optional<CacheEntry> findEntryFor (const CloudItem& item, bool countMissingFolder);
    /** The item's name appended to a folder path; empty when either is unusable. */
    static juce::String appendName (const juce::String& folderPath, const CloudItem& item);
    /** False, with one warning per item and a count, for a name that could leave its folder. */
    static bool hasUsableName (const CloudItem& item);
    void readLibraryFolder();

    LocalSampleDatabase& database;
    Cache cache;

    mutable std::mutex folderLock;
    juce::String libraryFolder; // guarded by folderLock

    JUCE_DECLARE_NON_COPYABLE (DirectoryInformationCache)
};
