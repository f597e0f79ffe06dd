#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tkf
{
class CredentialStore;
}

/** The account password, kept in the credential store under the user name. Earlier
    versions kept it Blowfish-encrypted in the setting "key1"; it is moved to the store on
    first read and "key1" is emptied once the store has accepted it. Neither the password
    nor the key of the old form is ever logged. Any thread. */
namespace Sv
{
/** The password, or the empty text. */
juce::String getStoredPassword (const juce::String& userName);

/** Adds or replaces the password; false (and a warning in the log) when the store refuses. */
bool storePassword (const juce::String& userName, const juce::String& password);

/** Reads the earlier stored form (the framework's memory-block base-64 text of Blowfish
    ECB with PKCS#5 padding); the empty text when it cannot be read. */
juce::String decryptPassword (const juce::String& storedText);

/** The store used by the functions above; the platform's until one is set. */
void setCredentialStore (std::shared_ptr<tkf::CredentialStore> store);
std::shared_ptr<tkf::CredentialStore> getCredentialStore();
} // namespace Sv
