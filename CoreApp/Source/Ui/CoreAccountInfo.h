#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class CoreApi;
class CoreAuthenticationEvents;

/** The signed-in account's information as the service container drives it: a fetch on
    request, whose token result goes to CoreAuthenticationEvents::handleAuthenticationComplete,
    and the clearing of the values when the credentials are removed. Made after the initial
    sign-in state is known (it loads its cache only for loggedInOffline). Message thread. */
class CoreAccountInfo
{
public:
    virtual ~CoreAccountInfo() = default;

    /** Wakes the fetch; its result arrives later, from any thread. */
    virtual void triggerLoad() = 0;

    /** Empties the account values and tells its listeners asynchronously. */
    virtual void clearValues() = 0;

    /** A field of the last account document ("user_name", "points_balance", ...); void
        when absent. Any thread. */
    virtual juce::var getProperty (const juce::Identifier& name) const = 0;
};

/** The product's account information over the API client. */
std::unique_ptr<CoreAccountInfo> createCoreAccountInfo (CoreApi& api, CoreAuthenticationEvents& authEvents);
