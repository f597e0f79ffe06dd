#pragma once

#include "Credentials/CredentialStore.h"
#include "Credentials/KeyData.h"

#include <memory>

namespace tkf
{
/** One user name and password, kept as a secret of the desktop's credential store.

    The secret is the credentials tree enciphered with Blowfish under the key a KeyData
    supplies, as Base64 text under "tkf.StoredCredentials:" + the credentials file's full path;
    nothing is written to the file itself. The Secret Service is what protects the secret: the
    cipher only hides it (its key is partly a constant built into the application).

    The operations report nothing and keep the credentials in memory when they fail;
    getLastResult() says why the last load or save failed, without the key, the constant or
    the password. Nothing is logged. One thread at a time; the caller serialises access.
*/
class StoredCredentials
{
public:
    struct Credentials
    {
        juce::String username;
        juce::String password;
    };

    StoredCredentials (const juce::File& file, const juce::String& label, KeyData* keyData, bool takeOwnership,
                       std::shared_ptr<CredentialStore> store = CredentialStore::createPlatformStore());
    ~StoredCredentials();

    /** Reads the stored credentials; memory stays as it was when nothing valid is stored. */
    void load();
    /** Stores the credentials in memory (only under a key part that the store keeps). */
    void save() const;
    void setCredentials (const Credentials&);
    /** Loads first, so every call reads the store again. */
    Credentials& getCredentials();
    /** Empties user name and password in memory only. */
    void clear();

    const juce::String& getLabel() const noexcept { return label; }
    /** The store's account name of the credentials. */
    juce::String getSecretName() const;
    /** Ok, or why the last load or save failed. */
    juce::Result getLastResult() const { return lastResult; }

private:
    const juce::String label;
    const juce::File file;
    Credentials credentials;
    KeyData* const keyData;
    const bool ownsKeyData;
    const std::shared_ptr<CredentialStore> store;
    mutable juce::Result lastResult = juce::Result::ok();

    JUCE_DECLARE_NON_COPYABLE (StoredCredentials)
};
} // namespace tkf
