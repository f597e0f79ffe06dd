#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class LocalSampleDatabase;

/** Items of one database that share a content fingerprint, and their uuids. */
struct DuplicateSample
{
    DuplicateSample (const juce::String& fingerprintText, std::vector<juce::Uuid> itemUuids)
        : fingerprint (fingerprintText), uuids (std::move (itemUuids))
    {
    }

    juce::String fingerprint;
    std::vector<juce::Uuid> uuids;
};

/** Finds the items of one item database that share a content fingerprint ("fingerprint", the
    SHA-256 of the file) on its own thread ("sv duplicate finder"): each run lists every
    fingerprint carried by more than one item, with those items, and replaces the answers of
    the previous run whole. Completion callbacks are called once, on the finder's thread.

    Owned by its LocalSampleDatabase, constructed with the thread stopped; destroying it stops
    a running search. The answers may be read from any thread. */
class SvDuplicateItemCache : public juce::Thread
{
public:
    explicit SvDuplicateItemCache (LocalSampleDatabase& database);
    ~SvDuplicateItemCache() override;

    /** One search, on the thread's own connection; then the thread ends. */
    void run() override;

    /** Called once when the next run completes. */
    void addCompletionCallback (std::function<void()> callback);

    /** The fingerprints carried by more than one item, most duplicated first; queried now on
        the calling thread's connection. */
    juce::StringArray getAllDuplicateHashes() const;
    /** The items carrying the fingerprint; queried now on the calling thread's connection. */
    std::vector<juce::Uuid> getUuidsWithFingerprint (const juce::String& fingerprint) const;

    /** From the last completed run: false before the first. */
    bool isDuplicate (const juce::String& fingerprint) const;
    /** From the last completed run: the items taking part in duplicates. */
    int getNumberOfDuplicatedItems() const;

private:
    using DuplicateMap = std::map<juce::String, DuplicateSample>;

    std::shared_ptr<const DuplicateMap> getDuplicates() const;
    juce::int64 getFingerprintAttributeId() const;

    LocalSampleDatabase& database;

    /** Readers take the pointer under the lock and read the map it names, which never changes. */
    mutable std::mutex duplicatesLock;
    std::shared_ptr<const DuplicateMap> duplicates; // guarded by duplicatesLock

    std::mutex callbackLock;
    std::vector<std::function<void()>> callbacks; // guarded by callbackLock

    JUCE_DECLARE_NON_COPYABLE (SvDuplicateItemCache)
};
