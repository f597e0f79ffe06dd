#pragma once

#include "AuthStateListener.h"
#include "Ui/CoreUiServices.h"

#include <algorithm>
#include <vector>

namespace svtest
{
/** The sign-in state and account information a window reads, set by the test; a state
    change tells the listeners at once. Message thread. */
class FakeUiServices final : public CoreUiServices
{
public:
    explicit FakeUiServices (CoreAccountInfo* info = nullptr) : accountInfo (info) {}

    AuthState getAuthState() const override { return state; }

    void addAuthStateListener (AuthStateListener* listener) override
    {
        if (std::find (listeners.begin(), listeners.end(), listener) == listeners.end())
            listeners.push_back (listener);
    }

    void removeAuthStateListener (AuthStateListener* listener) override
    {
        listeners.erase (std::remove (listeners.begin(), listeners.end(), listener), listeners.end());
    }

    CoreAccountInfo* getAccountInfo() override { return accountInfo; }

    void setAuthState (AuthState newState)
    {
        state = newState;
        for (auto* listener : std::vector<AuthStateListener*> (listeners))
            listener->authStateChanged (newState);
    }

    AuthState state = loggedOut;
    CoreAccountInfo* accountInfo = nullptr;
    std::vector<AuthStateListener*> listeners;
};
} // namespace svtest
