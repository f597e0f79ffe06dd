/*
 * Keeps secrets in a map behind one mutex. Two switches, set and read under that same mutex, can
 * make a call fail before it touches the map.
 */
#include "InMemoryCredentialStore.h"

namespace tkf
{
juce::Result InMemoryCredentialStore::storeSecret (const juce::String& account, const juce::String& secret)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Refusing writes fails this call alone, so reads and removals still work; a refused write
    // leaves an earlier secret of the account in place.
    if (unavailable || refusesWrites)
        return juce::Result::fail ("storeSecret: the credential store refused the write for '" + account + "'");
    secrets[account] = secret;
    return juce::Result::ok();
}

juce::Result InMemoryCredentialStore::readSecret (const juce::String& account, juce::String& secret)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (unavailable)
        return juce::Result::fail ("readSecret: the credential store is not available");
    const auto found = secrets.find (account);
    // An account without a secret is a success with an empty text, which LocalKeyData and
    // StoredCredentials take as nothing stored yet.
    secret = found != secrets.end() ? found->second : juce::String();
    return juce::Result::ok();
}

juce::Result InMemoryCredentialStore::removeSecret (const juce::String& account)
{
    const std::lock_guard<std::mutex> guard (lock);
    if (unavailable)
        return juce::Result::fail ("removeSecret: the credential store is not available");
    // Erasing an account that has no secret does nothing and still reports ok.
    secrets.erase (account);
    return juce::Result::ok();
}

void InMemoryCredentialStore::setRefusesWrites (bool refuse)
{
    const std::lock_guard<std::mutex> guard (lock);
    refusesWrites = refuse;
}

void InMemoryCredentialStore::setUnavailable (bool isUnavailable)
{
    const std::lock_guard<std::mutex> guard (lock);
    unavailable = isUnavailable;
}

int InMemoryCredentialStore::getNumSecrets() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) secrets.size();
}
} // namespace tkf
