#include "SvPassword.h"

#include "Credentials/CredentialStore.h"
#include "BlowfishExtended.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <mutex>

namespace Sv
{
namespace
{
std::mutex storeLock;
std::shared_ptr<tkf::CredentialStore> currentStore; // guarded by storeLock

// The Blowfish key of the earlier stored form of "key1", the default of the setting
// "legacy_password_key". It must equal the key the earlier versions used for their
// stored passwords to be readable; a build for those users supplies it here.
constexpr unsigned char defaultLegacyKey[72] = {
    0x8d, 0xce, 0x10, 0x79, 0xeb, 0x90, 0x69, 0x19, 0x69, 0x57, 0xe1, 0x11, 0x77, 0xa1, 0x77, 0xec, 0x87, 0x7f,
    0x6c, 0xfe, 0x9a, 0x25, 0x47, 0xdb, 0xbc, 0x72, 0x44, 0x47, 0x83, 0x31, 0xf0, 0x6d, 0x91, 0x9f, 0x84, 0xd4,
    0x48, 0xb7, 0x32, 0xf6, 0x9d, 0x1c, 0x7a, 0x48, 0xd3, 0xff, 0xef, 0x68, 0xde, 0xa9, 0xe8, 0x08, 0xd5, 0x81,
    0x10, 0xdb, 0xa9, 0x3d, 0xe0, 0x6f, 0xbf, 0x11, 0x48, 0xb2, 0xc6, 0x13, 0x72, 0x09, 0x49, 0xa3, 0x1c, 0xeb,
};

constexpr int maxStoredFormBytes = 4096;

void warn (const juce::String& text)
{
    SvError (text, __FILE__, __LINE__, SvStructuredLogger::warning).raise();
}

/** The setting as 1 to 72 bytes of hexadecimal text, else the default. */
juce::MemoryBlock getLegacyKey()
{
    const auto setting = getAppOptions()[optionLegacyPasswordKey].toString().removeCharacters (" ");
    if (setting.isNotEmpty())
    {
        juce::MemoryBlock key;
        key.loadFromHexString (setting);
        const bool wellFormed = setting.length() % 2 == 0 && setting.containsOnly ("0123456789abcdefABCDEF");
        if (wellFormed && key.getSize() >= 1 && key.getSize() <= sizeof (defaultLegacyKey))
            return key;
        warn ("the setting \"" + optionLegacyPasswordKey.toString() +
              "\" is not 1 to 72 bytes of hexadecimal text; using the built-in key");
    }
    return juce::MemoryBlock (defaultLegacyKey, sizeof (defaultLegacyKey));
}
} // namespace

void setCredentialStore (std::shared_ptr<tkf::CredentialStore> store)
{
    const std::lock_guard<std::mutex> guard (storeLock);
    currentStore = std::move (store);
}

std::shared_ptr<tkf::CredentialStore> getCredentialStore()
{
    const std::lock_guard<std::mutex> guard (storeLock);
    if (currentStore == nullptr)
        currentStore = tkf::CredentialStore::createPlatformStore();
    return currentStore;
}

bool storePassword (const juce::String& userName, const juce::String& password)
{
    const auto result = getCredentialStore()->storeSecret (userName, password);
    if (! result.wasOk())
        warn ("the account password was not stored: " + result.getErrorMessage());
    return result.wasOk();
}

juce::String getStoredPassword (const juce::String& userName)
{
    juce::String password;
    const auto read = getCredentialStore()->readSecret (userName, password);
    if (! read.wasOk())
        warn ("the account password could not be read: " + read.getErrorMessage());
    if (password.isNotEmpty())
        return password;

    auto& options = getAppOptions();
    const auto storedText = options[optionPassword].toString();
    if (storedText.isEmpty())
        return {};

    password = decryptPassword (storedText);
    if (password.isEmpty())
    {
        warn ("the password of an earlier version (\"" + optionPassword.toString() + "\") could not be read");
        return {};
    }

    // The old form is the only copy until the store has taken the password.
    if (storePassword (userName, password))
        options.setOption (optionPassword, juce::String());
    else
        warn ("kept the password of an earlier version in \"" + optionPassword.toString() +
              "\" until the credential store accepts it");
    return password;
}

juce::String decryptPassword (const juce::String& storedText)
{
    // The framework allocates whatever byte count the text announces, so the count is
    // checked first: a stored password is short.
    const auto count = storedText.upToFirstOccurrenceOf (".", false, false);
    if (! storedText.containsChar ('.') || count.isEmpty() || count.length() > 4 ||
        ! count.containsOnly ("0123456789") || count.getIntValue() > maxStoredFormBytes)
        return {};

    juce::MemoryBlock cipher;
    if (! cipher.fromBase64Encoding (storedText) || cipher.getSize() == 0)
        return {};

    const auto key = getLegacyKey();
    const tkf::BlowfishExtended blowfish (key.getData(), (int) key.getSize());
    juce::String password;
    if (! blowfish.decrypt (cipher, password).wasOk())
        return {};
    return password;
}
} // namespace Sv
