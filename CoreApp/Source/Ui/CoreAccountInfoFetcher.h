#pragma once

#include "CoreAccountInfo.h"

#include <juce_core/juce_core.h>

class CoreApi;
class CoreAuthenticationEvents;

/** The account information: a thread ("core account info") fetches the
    account document whenever triggerLoad wakes it (wake-ups during a fetch count as one),
    hands every sign-in result to CoreAuthenticationEvents first, keeps the last good
    document's fields and writes it to "account_information.xml" in the account's folder,
    which a start without a connection reads. Owned by the service container; triggerLoad,
    clearValues and getProperty from any thread. */
class CoreAccountInfoFetcher final : public CoreAccountInfo, private juce::Thread, private juce::Timer
{
public:
    /** Every five minutes while a user is signed in, the account is fetched again. */
    static constexpr int defaultRefreshPeriodMs = 5 * 60 * 1000;

    /** Loads the cache when the state is loggedInOffline, starts the thread and the refresh
        timer (every refreshPeriodMs it wakes a fetch in the states loggedIn, loggedInOffline
        and notAuthenticated only); no fetch yet. Message thread. */
    CoreAccountInfoFetcher (CoreApi& api, CoreAuthenticationEvents& authEvents,
                            int refreshPeriodMs = defaultRefreshPeriodMs);
    /** Stops the refresh timer, ends a fetch in progress by cancelling its transfer, then
        stops the thread. Message thread. */
    ~CoreAccountInfoFetcher() override;

    void triggerLoad() override;
    void clearValues() override;
    bool isReady() const override;
    juce::var getProperty (const juce::Identifier& name) const override;

    /** "account_information.xml" in the signed-in account's folder. */
    static juce::File getCachedDataFile();

private:
    void run() override;
    void timerCallback() override;
    void refresh();
    void loadValuesFromXml (const juce::XmlElement& document);

    // Set once at construction.
    CoreApi& api;
    CoreAuthenticationEvents& authEvents;

    // Guarded by valuesLock.
    juce::CriticalSection valuesLock;
    juce::NamedValueSet values;
};
