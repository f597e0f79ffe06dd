/*
 * Keeps one client's named items and lends them to handlers as shared pointers. Replaced, removed
 * and expired items all pass through moveToGarbage, and cleanUpOldItems erases them once the list
 * is their last owner. A replacement asks for that sweep at once, while removal and expiry leave
 * it to a later one. Every time that is compared comes from the session's clock.
 */
#include "LocalApiSession.h"

#include "SessionItem.h"

#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"

namespace
{
LocalApiSession::Clock orSystemClock (LocalApiSession::Clock clock)
{
    if (clock)
        return clock;
    return [] { return juce::Time::currentTimeMillis(); };
}
} // namespace

// Members initialise in the order the header declares them: clock must come before created, which
// calls it, and created before lastUsed, which copies it.
LocalApiSession::LocalApiSession (const juce::String& id, const juce::String& name, SvDebugLogger* debugLogger,
                                  Clock clockToUse)
    : clientId (id), friendlyName (name), logger (debugLogger), clock (orSystemClock (std::move (clockToUse))),
      created (clock()), lastUsed (created)
{
}

LocalApiSession::~LocalApiSession()
{
    // A pending update must not reach a session that is being destroyed.
    cancelPendingUpdate();
    // Created at 1000, last used at 6000 and destroyed at 60000, a session reports 5000 ms.
    SvError ("localAPI: LocalAPI client was connected, duration implies length of activity rather than time "
             "connected. ",
             __FILE__, __LINE__, SvStructuredLogger::info)
        .withDurationMs (getLastUsed() - created)
        .withAdditionalData (friendlyName)
        .raise();

    const juce::ScopedLock sl (lock);
    garbage.clear();
    items.clear();
}

void LocalApiSession::addOrReplaceSessionItem (const juce::String& name, std::shared_ptr<SessionItem> item,
                                               float seconds)
{
    if (item == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    if (seconds > 0.0f)
        item->lifetime = juce::roundToInt (seconds * 1000.0f);
    // Overwrites the system time set by the item's constructor, since expiry is judged by the
    // session's clock, which may be injected.
    item->created = item->lastUsed = clock();

    const auto existing = items.find (name);
    if (existing != items.end())
    {
        moveToGarbage (existing);
        triggerAsyncUpdate();
    }
    items[name] = std::move (item);
}

std::shared_ptr<SessionItem> LocalApiSession::getSessionItem (const juce::String& name) const
{
    const juce::ScopedLock sl (lock);
    const auto found = items.find (name);
    if (found == items.end())
        return {};
    // Expiry is not checked here: an item past its lifetime that cleanUp has not yet taken out is
    // returned and renewed.
    found->second->lastUsed = clock();
    return found->second;
}

void LocalApiSession::removeSessionItem (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    const auto found = items.find (name);
    if (found != items.end())
        moveToGarbage (found);
}

void LocalApiSession::moveToGarbage (std::map<juce::String, std::shared_ptr<SessionItem>>::iterator entry)
{
    // The caller holds the lock, and its iterator is invalid afterwards.
    garbage.push_back (std::move (entry->second));
    items.erase (entry);
}

void LocalApiSession::notifyUsed()
{
    const juce::ScopedLock sl (lock);
    lastUsed = clock();
}

juce::int64 LocalApiSession::getLastUsed() const
{
    const juce::ScopedLock sl (lock);
    return lastUsed;
}

void LocalApiSession::cleanUp()
{
    const auto now = clock();
    // Runs before the expiry loop, so an item that expires in this pass stays in the garbage until
    // a later sweep.
    cleanUpOldItems();

    const juce::ScopedLock sl (lock);
    for (auto entry = items.begin(); entry != items.end();)
    {
        const auto next = std::next (entry);
        // Last used at 1000 with a lifetime of 5000, an item expires at exactly 6000.
        if (entry->second->lastUsed + entry->second->lifetime <= now)
            moveToGarbage (entry);
        entry = next;
    }
}

void LocalApiSession::cleanUpOldItems()
{
    const juce::ScopedLock sl (lock);
    for (auto entry = garbage.begin(); entry != garbage.end();)
    {
        // Handlers get items from the map, not from this list, so a count of 1 means no handler
        // holds it.
        if (entry->use_count() > 1)
        {
            ++entry;
            continue;
        }
        if (logger != nullptr)
            logger->debug ("SessionItem GC'ing Object [" +
                           juce::String ((juce::uint64) (juce::pointer_sized_uint) entry->get()) + "]");
        entry = garbage.erase (entry);
    }

    // Measures use, not age: a session left idle after its first second is not reported.
    if (! longActivityReported && lastUsed - created > longActivityMs)
    {
        SvError ("localAPI: LocalAPI client connection active for more than 4s. ", __FILE__, __LINE__,
                 SvStructuredLogger::info)
            .withAdditionalData (friendlyName)
            .raise();
        longActivityReported = true;
    }
}

int LocalApiSession::getNumItems() const
{
    const juce::ScopedLock sl (lock);
    return (int) items.size();
}

int LocalApiSession::getNumGarbage() const
{
    const juce::ScopedLock sl (lock);
    return (int) garbage.size();
}
