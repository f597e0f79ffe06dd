#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class SessionItem;
class SvDebugLogger;

/** One plug-in client's session, found by the token of its handshake. It keeps named
    session items that expire when unused for their lifetime; expired and replaced items
    wait in a garbage list and are destroyed only on the message thread (the server's
    session pass, or this session's asynchronous update), and only once no handler still
    holds them. Created and destroyed by LocalApi under its session lock; the item
    operations are called by handlers on worker threads.

    Lock order: the server's session lock, then this session's lock. */
class LocalApiSession : private juce::AsyncUpdater
{
public:
    /** Milliseconds since 1970; injectable so tests never wait for an expiry. */
    using Clock = std::function<juce::int64()>;

    LocalApiSession (const juce::String& clientId, const juce::String& friendlyName, SvDebugLogger* logger,
                     Clock clock = {});
    /** Reports the session's activity, then releases its items. */
    ~LocalApiSession() override;

    /** Stores the item under the name (a lifetime of seconds when above 0, else the
        item's own); an item it replaces is destroyed soon on the message thread. */
    void addOrReplaceSessionItem (const juce::String& name, std::shared_ptr<SessionItem> item, float seconds);
    /** The item with its last use set to now, or empty. */
    std::shared_ptr<SessionItem> getSessionItem (const juce::String& name) const;
    /** Takes the item out; the next session pass destroys it. */
    void removeSessionItem (const juce::String& name);

    const juce::String& getClientId() const noexcept { return clientId; }
    const juce::String& getPluginFriendlyName() const noexcept { return friendlyName; }

    void notifyUsed();
    juce::int64 getLastUsed() const;

    /** The session's part of the session pass. Message thread. */
    void cleanUp();
    /** Destroys garbage no handler holds; raises the long-activity report once. Message thread. */
    void cleanUpOldItems();

    /** Items in the map and waiting in the garbage list, for tests. */
    int getNumItems() const;
    int getNumGarbage() const;

    static constexpr juce::int64 longActivityMs = 4000;

private:
    void handleAsyncUpdate() override { cleanUpOldItems(); }
    void moveToGarbage (std::map<juce::String, std::shared_ptr<SessionItem>>::iterator entry);

    // Set at construction.
    const juce::String clientId, friendlyName;
    SvDebugLogger* const logger;
    const Clock clock;
    const juce::int64 created;

    // Guarded by lock.
    juce::CriticalSection lock;
    std::map<juce::String, std::shared_ptr<SessionItem>> items;
    std::vector<std::shared_ptr<SessionItem>> garbage;
    juce::int64 lastUsed;
    bool longActivityReported = false;

    JUCE_DECLARE_NON_COPYABLE (LocalApiSession)
};
