/*
 * Keeps a table of preview links filled ahead of need. Registering a component creates or joins an
 * entry and schedules an async update, which wakes the background thread; its pass drops entries
 * nobody shows, collects those whose link is missing or expired, and fetches them as a batch.
 * getLink answers from the table when it can and otherwise asks the server on the caller's thread.
 * One read/write lock guards both maps, and it is released before the network is used.
 */
#include "PreviewDownloadLinkCache.h"

#include "Data/SvUuidText.h"
#include "Databases/Items/CloudItem.h"
#include "Files/SvFileExtensions.h"
#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"
#include "SvAttribs.h"
#include "Waveforms/WaveformClock.h"

namespace
{
constexpr juce::int64 linkLifetimeMs = 3 * 60 * 1000;

juce::String dashed (const juce::Uuid& uuid)
{
    return uuid.toDashedString();
}
} // namespace

bool PreviewDownloadLinkCache::Entry::hasExpired (juce::Time now) const
{
    // A link aged exactly 180000 ms is still fresh; at 180001 ms it has expired.
    return (now - fetchTime).inMilliseconds() > linkLifetimeMs;
}

PreviewDownloadLinkCache::PreviewDownloadLinkCache (PreviewApiInterface& previewApi, WaveformClock* timeSource)
    : juce::Thread ("sv preview download link cache"), api (previewApi),
      clock (timeSource != nullptr ? *timeSource : WaveformClock::getSystemClock())
{
    startThread (juce::Thread::Priority::low);
}

PreviewDownloadLinkCache::~PreviewDownloadLinkCache()
{
    // A pending update must not reach a destroyed object, and the thread must have ended before
    // the maps it walks are destroyed.
    cancelPendingUpdate();
    Sv::stopThreadAndExitOnFailure (*this);
    // Components may outlive the cache: none may keep a listener pointer to it.
    const juce::ScopedWriteLock guard (lock);
    for (const auto& [component, uuid] : componentItems)
        component->removeComponentListener (this);
}

void PreviewDownloadLinkCache::registerInterest (juce::Component* component, const CloudItem& item)
{
    // The old interest goes before the checks, so a component that moves on to a folder or an
    // unsynced item stops counting for its former one. A null component is simply not found in
    // componentItems.
    removeInterest (component);
    if (component == nullptr || ! enabled || ! item.isValid() || item.isDirectory() ||
        ! item.getFlags().test (CloudItemFlags::SYNCED) || Sv::hasMidiExtension (item.getFileName()))
        return;

    if (item.getAttribute (SvAttribs::sha256).isEmpty())
    {
        SvError ("PreviewDownloadLinkCache::registerInterest: sha is missing for " + dashed (item.getUuid()) + " " +
                     item.getFileName(),
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();
        return;
    }

    {
        const juce::ScopedWriteLock guard (lock);
        // The first interest creates the entry, and its empty link makes it due on the next pass.
        // Several components may share one entry.
        cache[item.getUuid()].interestedComponents.insert (component);
        componentItems[component] = item.getUuid();
    }
    component->addComponentListener (this);
    // Registrations made in one burst share a single pending update, so the thread can fetch their
    // links together.
    triggerAsyncUpdate();
}

void PreviewDownloadLinkCache::removeInterest (juce::Component* component)
{
    const juce::ScopedWriteLock guard (lock);
    const auto found = componentItems.find (component);
    if (found == componentItems.end())
        return;
    const auto entry = cache.find (found->second);
    // The entry itself stays, perhaps with nobody interested, until the next cleanup; an item
    // shown again before then still has its link.
    if (entry != cache.end())
        entry->second.interestedComponents.erase (component);
    componentItems.erase (found);
}

void PreviewDownloadLinkCache::componentBeingDeleted (juce::Component& component)
{
    removeInterest (&component);
    component.removeComponentListener (this);
}

void PreviewDownloadLinkCache::clearCache()
{
    {
        const juce::ScopedWriteLock guard (lock);
        for (auto& [uuid, entry] : cache)
            entry.link = SvURL();
    }
    triggerAsyncUpdate();
}

ServerOutcome PreviewDownloadLinkCache::getLink (const juce::Uuid& item, SvURL* link, bool* noised)
{
    if (enabled)
    {
        const juce::ScopedReadLock guard (lock);
        const auto found = cache.find (item);
        if (found != cache.end() && ! found->second.link.isEmpty())
        {
            if (link != nullptr)
                *link = found->second.link;
            if (noised != nullptr)
                *noised = found->second.isNoised;
            // The query is a bearer credential: never in a log.
            log.debug ("cache hit " + found->second.link.toString (false));
            return ServerOutcome::completed;
        }
        log.debug ("link not found in cache - getting via network");
    }
    // A link obtained here goes to the caller and is not stored in the cache.
    return api.requestPreviewLink (dashed (item), link, noised);
}

ServerOutcome PreviewDownloadLinkCache::retrieveLink (const juce::Uuid& item, SvURL* link, bool* noised) const
{
    return api.requestPreviewLink (dashed (item), link, noised);
}

void PreviewDownloadLinkCache::cleanupUnusedCacheEntries()
{
    int removed = 0;
    {
        const juce::ScopedWriteLock guard (lock);
        for (auto it = cache.begin(); it != cache.end();)
        {
            if (it->second.interestedComponents.empty())
            {
                it = cache.erase (it);
                ++removed;
            }
            else
            {
                ++it;
            }
        }
    }
    log.debug ("removed " + juce::String (removed) + " items which had no interested components");
}

size_t PreviewDownloadLinkCache::getNumEntries() const
{
    const juce::ScopedReadLock guard (lock);
    return cache.size();
}

bool PreviewDownloadLinkCache::getEntry (const juce::Uuid& item, Entry& entry) const
{
    const juce::ScopedReadLock guard (lock);
    const auto found = cache.find (item);
    if (found == cache.end())
        return false;
    entry = found->second;
    return true;
}

void PreviewDownloadLinkCache::handleAsyncUpdate()
{
    log.debug ("handleAsyncUpdate: cache has " + juce::String (getNumEntries()) + " entries");
    notify();
}

void PreviewDownloadLinkCache::run()
{
    while (! threadShouldExit())
    {
        // Cleaning first keeps links from being fetched for items no component shows.
        cleanupUnusedCacheEntries();

        // Read before the request is sent, so a link's age includes the time its fetch took.
        const auto now = juce::Time (clock.currentTimeMillis());
        juce::StringArray due;
        bool batchIsFull = false;
        {
            const juce::ScopedReadLock guard (lock);
            for (const auto& [uuid, entry] : cache)
            {
                if (! entry.link.isEmpty() && ! entry.hasExpired (now))
                    continue;
                due.add (dashed (uuid));
                if (due.size() == maxLinksPerRequest)
                {
                    batchIsFull = true;
                    break;
                }
            }
        }

        if (! due.isEmpty())
            fetchLinks (due, now);

        // A full batch may have left other due entries behind, so the next pass follows without
        // the idle wait. With 160 due and successful fetches, the passes take 75, 75 and 10, and
        // then the thread waits.
        if (! batchIsFull && ! threadShouldExit())
            clock.wait (*this, idleWaitMs);
    }
}

void PreviewDownloadLinkCache::fetchLinks (const juce::StringArray& uuids, juce::Time passStart)
{
    log.debug ("downloading " + juce::String (uuids.size()) + " link");
    std::vector<PreviewApiInterface::PreviewLinkResponse> responses;
    if (api.requestPreviewLinks (uuids, responses) == ServerOutcome::completed)
    {
        const juce::ScopedWriteLock guard (lock);
        for (const auto& response : responses)
        {
            const auto found = cache.find (juce::Uuid (response.uuid));
            // Answers are matched by uuid, not by position. One without an entry is skipped, since
            // an entry made here would have no interested component.
            if (found == cache.end())
                continue;
            found->second.link = response.link;
            found->second.isNoised = response.isNoised;
            found->second.fetchTime = passStart;
        }
    }
    log.debug ("finished downloading links");
}
