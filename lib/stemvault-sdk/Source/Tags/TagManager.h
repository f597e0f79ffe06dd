#pragma once

#include "../Music/MusicalMode.h"
#include "../Music/MusicalNote.h"
#include "../Startup/StartupClassInterface.h"
#include "../Threads/StopThreadOrExit.h"
#include "../Threads/WriterFirstSharedMutex.h"
#include "SvTag.h"
#include "TagManagerApiInterface.h"
#include "TagToKeyConverter.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace svsdk
{
/** The process's copy of the tag tree. Loads it from the tags cache file when created,
    downloads the current tree on its own thread ("sv download tags thread") when asked,
    keeps the cache file up to date and answers every question about tags from any thread.

    Lifecycle: created (tree from the cache, maybe empty; thread idle) → startServerSync()
    runs the thread: wait for the API, download, trigger the update → the update (message
    thread) applies the document, recomputes, notifies the listeners and saves → idle again;
    startServerSync() may run it again. isReady() holds as soon as the tree has a tag.

    Locks: the document lock, then the save lock, then the tag lock; the key converter's
    lock before the tag lock. The tag lock is a reader/writer lock: queries share it,
    changes hold it alone. Listeners and the log callback are called with no tag lock held. */
class TagManager : public juce::AsyncUpdater, public juce::Thread, public StartupClassInterface
{
public:
    /** Receives a message and the tag it concerns (the null uuid when none). */
    using LogCallback = std::function<void (const juce::String& message, const juce::Uuid& tag)>;

    /** Told after the tree changed: on the message thread after an update, on the caller's
        thread after updateTag(). */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tagManagerTagsUpdated() = 0;
    };

    struct Options
    {
        /** How the destructor stops a download blocked in a transfer. Without onStopFailure
            the manager logs the failure and ends the process. */
        ThreadStopHooks threadStop;

        /** Waits between download attempts. Empty: a wait that a stop request ends early. */
        std::function<void (int milliseconds)> retryWait;
    };

    /** Download waits after the first, second and third failed attempt. */
    static constexpr int retryDelaysMs[] = { 1500, 3000, 4500 };
    static constexpr int maxDownloadAttempts = 3;

    /** Loads the cache file at once; an empty file path disables saving. */
    TagManager (TagManagerApiInterface& api, const juce::File& cacheFile, LogCallback log, Options options = {});
    ~TagManager() override;

    /** Starts the download thread unless it is running. */
    void startServerSync();

    bool isReady() override;

    /** A listener is added at most once. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Enables recalculateSortOrder(); off after construction, so the orders stay as loaded. */
    void setCalculateSortOrders (bool shouldCalculate) noexcept { calculateSortOrders = shouldCalculate; }

    //==============================================================================
    // Queries, from any thread; each holds the tag lock (shared) for its whole run.

    /** A copy of the tag. A null id gives a placeholder named "NULL"; an unknown id one named
        "INVALID " and its first 8 digits, and is logged ("Tag not found") the first time. */
    SvTag getTagWithId (const juce::Uuid& tag) const;
    bool isTagUuidValid (const juce::Uuid& tag) const;
    /** The null uuid when the tag has no parent entry. */
    juce::Uuid getParent (const juce::Uuid& tag) const;
    /** Whether the ancestor is the tag itself or any tag above it. Stops on cycles. */
    bool hasParent (const juce::Uuid& tag, const juce::Uuid& ancestor) const;
    bool hasChildren (const juce::Uuid& tag) const;
    std::vector<juce::Uuid> getTagIdsWithParent (const juce::Uuid& parent) const;
    /** The children, then each child's descendants in the children's order, down to the depth. */
    std::vector<juce::Uuid> getTagIdsWithParentRecursively (const juce::Uuid& parent, int depth) const;
    /** The tag and its ancestors upward, never the root; at most 255 ids. */
    std::vector<juce::Uuid> getAllParentsFor (const juce::Uuid& tag) const;
    /** The union of the tags' chains without the system parent, in uuid order. */
    std::vector<juce::Uuid> getTagsWithParentsAdded (const std::vector<juce::Uuid>& tags) const;
    /** The branch just below the top-level tag; the user-tag parent for user tags; null for
        top-level tags, the root and the invalid id. */
    juce::Uuid getCategoryUuid (const juce::Uuid& tag) const;
    /** The category's name; "User Tags" for user tags. */
    juce::String getCategoryName (const juce::Uuid& tag) const;
    /** Whether the tag or one of its nearest 100 ancestors has exactly this name. */
    bool tagHasParentWithName (const juce::Uuid& tag, const juce::String& name) const;
    /** The invalid id when no tag has the name (ignoring case). */
    juce::Uuid getTagIdByName (const juce::String& name) const;
    /** Among the parent's children (the root's for a null parent) or, when recursive, its
        descendants to depth 10; the null uuid when none has the name (ignoring case). */
    juce::Uuid findTagByName (const juce::String& name, const juce::Uuid& parent, bool recursive) const;
    bool isUniqueTagName (const juce::String& name, const juce::Uuid& exceptTag) const;
    std::vector<juce::Uuid> getAllTags() const;
    /** Tags that are not read-only. */
    std::vector<juce::Uuid> getAllUserTags() const;
    /** Tags whose name starts with the text, or occurs in it as whole words (ignoring case). */
    std::vector<juce::Uuid> getTagsMatching (const juce::String& text) const;

    /** Compares the stored sortOrder; false when either tag is unknown. */
    bool tagSortPredicate (const juce::Uuid& a, const juce::Uuid& b) const;
    void sortTagUuidVector (std::vector<juce::Uuid>& tags) const;
    /** Tree order: ancestors first, siblings by upper-case name, the user-tag branch last. */
    bool tagSortPredicateSlow (const juce::Uuid& a, const juce::Uuid& b) const;
    /** Categories by rank (content type, instruments, genres, format, labels, the rest),
        then by name; within a category the tags by upper-case name. */
    bool tagSortPredicateSlowAlphaMode (const juce::Uuid& a, const juce::Uuid& b) const;
    /** Tree order in which, under the instruments tag, childless siblings come first. */
    bool tagSortPredicateSlowWithLateSortedCategories (const juce::Uuid& a, const juce::Uuid& b) const;

    MusicalNote getMusicalNoteForTags (const std::vector<juce::Uuid>& tags) const;
    MusicalMode getMusicalModeForTags (const std::vector<juce::Uuid>& tags) const;
    MusicalNote getRootNoteForTag (const juce::Uuid& tag) const;
    /** A new random id, naming no tag, when no key tag has the note. */
    juce::Uuid getTagForMusicalNote (MusicalNote note) const;

    /** Problems of the tree and the cache file, as texts; the manager never calls this. */
    juce::StringArray validate() const;

    /** The tags' names grouped by category, as "selected_tags_<category>" → "NAME,NAME". */
    static juce::StringPairArray getLogArrayForTags (const std::vector<juce::Uuid>& tags, const TagManager& tagManager);

    //==============================================================================
    // Changes

    /** Stores the tag, replacing one with the same id. */
    void addTagToMemoryCache (const SvTag& tag, bool notify);
    /** Stores the tag and tells the listeners at once on this thread; no update, no save. */
    void updateTag (const SvTag& tag);
    /** Removes the tag; its children keep their parent entries. */
    void deleteTagFromMemoryCache (const SvTag& tag);

    /** Replaces the tree with the cache file's tags; false when the file is missing,
        unparsable or holds no tag. */
    bool loadDiskCache();
    /** Writes the tree over the cache file; a failure is logged, the tree is unaffected. */
    void saveDiskCache();
    /** Replaces the tree with the valid tags of the downloaded document. A document without
        valid tags keeps a non-empty tree and fails. */
    juce::Result refreshTagsFromXml();
    void recalculateSortOrder();
    void updateHiddenFlags();

private:
    void handleAsyncUpdate() override;
    void run() override;

    // Called with tagLock held, shared or exclusive; they never lock, so they may call each other.
    void storeTag (const SvTag& tag);
    void removeTag (const juce::Uuid& tag);
    void clearTables();
    juce::String nameOf (const juce::Uuid& tag) const;
    std::vector<juce::Uuid> childrenOf (const juce::Uuid& parent) const;
    void appendDescendants (const juce::Uuid& parent, int depth, std::vector<juce::Uuid>& result) const;
    std::vector<juce::Uuid> chainOf (const juce::Uuid& tag) const;
    bool isAtOrBelow (const juce::Uuid& tag, const juce::Uuid& ancestor) const;
    juce::Uuid categoryOf (const juce::Uuid& tag) const;
    juce::String categoryNameOf (const juce::Uuid& tag) const;
    bool comesBeforeInTree (const juce::Uuid& a, const juce::Uuid& b, bool childlessFirstUnderInstruments) const;
    bool comesBeforeAlphabetically (const juce::Uuid& a, const juce::Uuid& b) const;

    void waitBeforeRetry (int milliseconds);
    void log (const juce::String& message, const juce::Uuid& tag = juce::Uuid::null()) const;

    using ReadLock = std::shared_lock<WriterFirstSharedMutex>;
    using WriteLock = std::unique_lock<WriterFirstSharedMutex>;

    // Set once at construction.
    TagManagerApiInterface& api;
    const juce::File cacheFile;
    const LogCallback logCallback;
    Options options;

    std::atomic<bool> calculateSortOrders { false };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    // Guarded by documentLock (re-entrant: the update holds it while applying the document).
    juce::CriticalSection documentLock;
    std::unique_ptr<juce::XmlElement> downloadedDocument;
    bool documentPending = false;

    /** Serialises cache writes, so a later tree is never overwritten by an earlier one.
        Taken before tagLock. */
    std::mutex saveLock;

    // Guarded by tagLock: shared for queries, which come from many threads at once,
    // exclusive for changes.
    struct Entry
    {
        SvTag tag;
        /** For matching typed text without folding case per tag and character. */
        juce::String lowerCaseName;
    };

    mutable WriterFirstSharedMutex tagLock;
    std::unordered_map<juce::Uuid, Entry> tags;
    std::unordered_map<juce::Uuid, juce::Uuid> parents;
    /** The parent table inverted, so that children and hasChildren need no scan. */
    std::unordered_map<juce::Uuid, std::vector<juce::Uuid>> children;

    // Guarded by notFoundLock.
    mutable std::mutex notFoundLock;
    mutable std::unordered_set<juce::Uuid> notFound;

    TagToKeyConverter keyConverter;

    JUCE_DECLARE_NON_COPYABLE (TagManager)
};
} // namespace svsdk
