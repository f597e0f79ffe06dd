#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <utility>

namespace user_content
{
/** The worker's status, as the interface shows it. */
enum Status : int
{
    idle = 0,
    starting = 1,
    indexing = 2,
    moving = 3,
    archiving = 4,
    analysing = 5,
    paused = 6 ///< analysis waits because the analysis speed setting pauses it
};

/** A value with its own lock, for a field that one thread writes while others copy it.
    Assigning one to another copies the source under the source's lock, then stores the copy
    under the target's lock, so the two locks are never held together. */
template <typename ValueType> class LockedVariable
{
public:
    LockedVariable() = default;
    LockedVariable (const LockedVariable& other) : value (other.get()) {}
    LockedVariable& operator= (const LockedVariable& other)
    {
        if (this != &other)
            set (other.get());
        return *this;
    }

    ValueType get() const
    {
        const juce::ScopedLock guard (lock);
        return value;
    }

    void set (const ValueType& newValue)
    {
        const juce::ScopedLock guard (lock);
        value = newValue;
    }

private:
    juce::CriticalSection lock;
    ValueType value{}; // guarded by lock
};

/** The worker's statistics for the interface, read and written under the worker's statistics
    lock; currentFolder has a lock of its own because the indexer sets it for every file. */
struct UiStats
{
    juce::int64 totalFilesKnown = 0;            ///< user-content files in the library
    juce::int64 totalFilesAwaitingAnalysis = 0; ///< items with a pending analysis request
    juce::int64 filesDeferred = 0;              ///< analyses the pool deferred since the last refresh
    LockedVariable<juce::File> currentFolder;   ///< the file the indexer works on
    double analysisRate = 0.0;                  ///< analyses per second
    /** The library could not be written for lack of disk space: the indexing or analysis
        results that did not go in wait to be tried again. */
    bool libraryUnwritable = false;
};

/** Work counters of the indexer, the worker and the analysis pool since periodStart, rolled up
    into the log by the worker. Counters are atomic so that a reader on another thread never
    sees a torn value; the order of the members is the order of the log line. */
struct PerfStats
{
    juce::Time periodStart = juce::Time::getCurrentTime();
    std::atomic<juce::int64> millisSpentIndexing{0};
    std::atomic<juce::int64> directoriesIndexed{0};
    std::atomic<juce::int64> directoriesAdded{0};
    std::atomic<juce::int64> filesIndexed{0};
    std::atomic<juce::int64> filesAdded{0};
    std::atomic<juce::int64> millisSpentArchiving{0};
    std::atomic<juce::int64> directoriesArchived{0};
    std::atomic<juce::int64> filesArchived{0};
    std::atomic<juce::int64> millisSpentAnalysing{0};
    std::atomic<juce::int64> bytesHashed{0};
    std::atomic<juce::int64> bytesDeepTagged{0};
    std::atomic<juce::int64> filesAnalysed{0};
    std::atomic<juce::int64> filesHashed{0};
    std::atomic<juce::int64> filesDeepTagged{0};
    std::atomic<juce::int64> itemsDeferred{0};
    std::atomic<juce::int64> filesTaggedFromArchive{0};

    /** "millis_spent_indexing=…" and the other keys, blank-separated, in member order. */
    juce::String toLogText() const
    {
        const std::pair<const char*, const std::atomic<juce::int64>*> counters[] = {
            {"millis_spent_indexing=", &millisSpentIndexing},
            {"directories_indexed=", &directoriesIndexed},
            {"directories_added=", &directoriesAdded},
            {"files_indexed=", &filesIndexed},
            {"files_added=", &filesAdded},
            {"millis_spent_archiving=", &millisSpentArchiving},
            {"directories_archived=", &directoriesArchived},
            {"files_archived=", &filesArchived},
            {"millis_spent_analysing=", &millisSpentAnalysing},
            {"bytes_hashed=", &bytesHashed},
            {"bytes_deep_tagged=", &bytesDeepTagged},
            {"files_analysed=", &filesAnalysed},
            {"files_hashed=", &filesHashed},
            {"files_deep_tagged=", &filesDeepTagged},
            {"items_deferred=", &itemsDeferred},
            {"files_tagged_from_archive=", &filesTaggedFromArchive}};
        juce::StringArray parts;
        for (const auto& [key, counter] : counters)
            parts.add (juce::String (key) + juce::String (counter->load()));
        return parts.joinIntoString (" ");
    }
};
} // namespace user_content

/** How the user-content engine and the cloud-storage jobs report what the user should see.
    The core's implementation is CoreEngineUiEvents. Called from the message thread, the
    user-content worker and the cloud-storage thread: implementations accept any thread. */
class UserContentUiEvents
{
public:
    virtual ~UserContentUiEvents() = default;

    /** Roots whose folders cannot be found. */
    virtual void publishMissingUserContentWarning (const juce::String& title, const juce::String& body) = 0;
    /** The account's storage quota is used up; the text is the formatted quota limit. */
    virtual void onStorageOverQuota (const juce::String& message) = 0;
    /** @param folder the folder being indexed, only while indexing. */
    virtual void onScannerStatusChanged (user_content::Status status, const user_content::UiStats& stats,
                                         const juce::File& folder) = 0;
    virtual void onAnalysisStalled (const juce::String& title, const juce::String& body) = 0;
};
