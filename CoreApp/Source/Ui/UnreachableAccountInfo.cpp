#include "CoreAccountInfo.h"

#include "CoreAuthenticationEvents.h"

namespace
{
/** Stands for the account information until server communication exists: every fetch ends
    as "server or network error", which keeps a signed-in user with a cached account
    (loggedInOffline) working offline and never claims a successful sign-in. It never holds
    values, so it is never ready. */
class UnreachableAccountInfo final : public CoreAccountInfo
{
public:
    explicit UnreachableAccountInfo (CoreAuthenticationEvents& events) : authEvents (events) {}

    void triggerLoad() override { authEvents.handleAuthenticationComplete (CoreOAuthToken::serverOrNetworkError); }

    void clearValues() override { tellListenersAsync(); }

    bool isReady() const override { return false; }
    juce::var getProperty (const juce::Identifier&) const override { return {}; }

private:
    CoreAuthenticationEvents& authEvents;
};
} // namespace

std::unique_ptr<CoreAccountInfo> createCoreAccountInfo (CoreApi&, CoreAuthenticationEvents& authEvents)
{
    return std::make_unique<UnreachableAccountInfo> (authEvents);
}
