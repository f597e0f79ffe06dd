#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tkf
{
/** Keeps one secret text per account name. The platform's store is made by
    createPlatformStore(); tests use InMemoryCredentialStore. Implementations may be called
    from any thread and never write a secret to a log. */
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;

    /** Adds or replaces the account's secret. */
    [[nodiscard]] virtual juce::Result storeSecret (const juce::String& account, const juce::String& secret) = 0;

    /** Ok with the secret, or ok with empty text when the store holds none for the account;
        a failure when the store could not be asked. */
    [[nodiscard]] virtual juce::Result readSecret (const juce::String& account, juce::String& secret) = 0;

    /** Ok also when there was nothing to remove. */
    [[nodiscard]] virtual juce::Result removeSecret (const juce::String& account) = 0;

    /** The desktop's Secret Service (through libsecret) on Linux; there is no plain-file
        fallback: without a running Secret Service every call fails. */
    static std::unique_ptr<CredentialStore> createPlatformStore();
};
} // namespace tkf
