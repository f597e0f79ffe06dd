#pragma once

#include "Data/SvUuidHash.h"
#include "Logging/SvDebugLogger.h"
#include "Network/CloudApiInterfaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <set>
#include <unordered_map>

class CloudItem;
class WaveformClock;

/** Keeps the short-lived preview links of the items that components show, so that starting
    a preview need not wait for the server. Components register interest on the message
    thread; the thread "sv preview download link cache" fetches missing or expired links in
    batches of 75. The preview agent reads links with getLink on its own thread. Owned by the
    core's preview start-up step, which makes it before the agent and destroys it after. */
class PreviewDownloadLinkCache : private juce::Thread, private juce::ComponentListener, private juce::AsyncUpdater
{
public:
    struct Entry
    {
        std::set<juce::Component*> interestedComponents;
        SvURL link;
        bool isNoised = false;
        /** When the pass that fetched the link started. */
        juce::Time fetchTime{0};

        /** More than 3 minutes between the fetch and the given time. */
        bool hasExpired (juce::Time now) const;
    };

    static constexpr int maxLinksPerRequest = 75;
    static constexpr int idleWaitMs = 20000;

    /** @param clock where the passes read the time and wait; the system clock by default. */
    explicit PreviewDownloadLinkCache (PreviewApiInterface& api, WaveformClock* clock = nullptr);
    ~PreviewDownloadLinkCache() override;

    /** The component shows the item: its link is kept fresh until the component goes or
        registers for another item. Folders, unsynced and MIDI items get no entry; an item
        without "fingerprint" gets a WARNING. Message thread. */
    void registerInterest (juce::Component* component, const CloudItem& item);
    void removeInterest (juce::Component* component);
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }
    /** Forgets every link; interests stay and the links are fetched again at once. */
    void clearCache();

    /** The cached link of the item (whatever its age), else one from the server. Any thread. */
    ServerOutcome getLink (const juce::Uuid& item, SvURL* link, bool* noised);
    /** A link from the server, bypassing the cache. */
    ServerOutcome retrieveLink (const juce::Uuid& item, SvURL* link, bool* noised) const;
    /** Drops every entry no component is interested in. */
    void cleanupUnusedCacheEntries();

    /** For tests and diagnostics: how many entries, and a copy of one (false when absent). */
    size_t getNumEntries() const;
    bool getEntry (const juce::Uuid& item, Entry& entry) const;

private:
    void run() override;
    void handleAsyncUpdate() override;
    void componentBeingDeleted (juce::Component& component) override;
    void fetchLinks (const juce::StringArray& uuids, juce::Time passStart);

    PreviewApiInterface& api;
    WaveformClock& clock;
    SvDebugLogger log{"PreviewDownloadLinkCache"};
    std::atomic<bool> enabled{true};

    mutable juce::ReadWriteLock lock;
    std::unordered_map<juce::Uuid, Entry, Sv::UuidHashFunctionClass> cache; // guarded by lock
    std::unordered_map<juce::Component*, juce::Uuid> componentItems;        // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (PreviewDownloadLinkCache)
};
