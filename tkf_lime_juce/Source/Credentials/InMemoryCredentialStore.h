#pragma once

#include "CredentialStore.h"

#include <map>
#include <mutex>

namespace tkf
{
/** A credential store in memory, for tests: it can be told to refuse writes or to fail
    altogether, as a Secret Service that is missing or locked would. */
class InMemoryCredentialStore : public CredentialStore
{
public:
    juce::Result storeSecret (const juce::String& account, const juce::String& secret) override;
    juce::Result readSecret (const juce::String& account, juce::String& secret) override;
    juce::Result removeSecret (const juce::String& account) override;

    void setRefusesWrites (bool refuse);
    void setUnavailable (bool unavailable);
    int getNumSecrets() const;

private:
    mutable std::mutex lock;
    std::map<juce::String, juce::String> secrets;
    bool refusesWrites = false;
    bool unavailable = false;
};
} // namespace tkf
