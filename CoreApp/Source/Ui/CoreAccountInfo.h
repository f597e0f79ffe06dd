#pragma once

#include "CloudStorage/StorageQuotaProvider.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

class CoreApi;
class CoreAuthenticationEvents;

/** The signed-in account's information as the service container drives it: a fetch on
    request, whose token result goes to CoreAuthenticationEvents::handleAuthenticationComplete,
    and the clearing of the values when the credentials are removed. Made after the initial
    sign-in state is known (it loads its cache only for loggedInOffline). The values are
    read from any thread; listeners are added, removed and told on the message thread. */
class CoreAccountInfo : public StorageQuotaProvider
{
public:
    /** Told on the message thread whenever the values change. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void accountInfoChanged() = 0;
    };

    CoreAccountInfo();
    ~CoreAccountInfo() override;

    /** Wakes the fetch; its result arrives later, from any thread. */
    virtual void triggerLoad() = 0;

    /** Empties the account values and tells its listeners asynchronously. */
    virtual void clearValues() = 0;

    /** True when at least one value is held. Any thread. */
    virtual bool isReady() const = 0;

    /** A field of the last account document ("user_name", "points_balance", ...); void
        when absent. Any thread. */
    virtual juce::var getProperty (const juce::Identifier& name) const = 0;

    /** "user_name": the account's display name ("" when absent). */
    juce::String getUserName() const;
    /** "points_balance": the leading decimal number of its text (0 when absent). */
    int getPoints() const;
    /** "storage_limit" and "storage_used" of the last document: the cloud-storage quota and
        use in bytes (0 when absent). Any thread. */
    juce::int64 getStorageLimit() const override;
    juce::int64 getStorageUsed() const override;

    /** Null and a listener already present are ignored. Message thread. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    int getNumListeners() const { return listeners.size(); }

protected:
    /** Posts one call to the message thread that tells every listener, the most recently
        added first; nothing is told once this object is gone. Any thread. */
    void tellListenersAsync();

private:
    juce::ListenerList<Listener> listeners;
    // Cleared by the destructor, on the message thread, where the posted calls run too.
    std::shared_ptr<std::atomic<bool>> alive;

    JUCE_DECLARE_NON_COPYABLE (CoreAccountInfo)
};

/** The product's account information over the API client. */
std::unique_ptr<CoreAccountInfo> createCoreAccountInfo (CoreApi& api, CoreAuthenticationEvents& authEvents);
