/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. Each operation
 * takes the mutex, lets connect() fetch the service and build the attribute table that identifies
 * the account, and then makes one store, lookup or clear call. A CallState on the stack holds the
 * service, the table and any error until the operation returns, and turns the error into a Result.
 */
#include "../CredentialStore.h"

#include <libsecret/secret.h>

#include <mutex>

namespace tkf
{
namespace
{
const SecretSchema* accountSchema()
{
    // The schema name and the "username" attribute are what items are found by, so changing either
    // would hide the items already stored. The nullptr entry ends the attribute list.
    static const SecretSchema schema = {
        "com.harrowlight.Stemvault.Account",
        SECRET_SCHEMA_NONE,
        {{"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

/** Owns what a libsecret call hands back and releases it on every path. */
struct CallState
{
    ~CallState()
    {
        // A pointer stays null until its call has delivered something, so an early return releases
        // just what was obtained.
        if (error != nullptr)
            g_error_free (error);
        if (attributes != nullptr)
            g_hash_table_unref (attributes);
        if (service != nullptr)
            g_object_unref (service);
    }

    juce::Result fail (const juce::String& operation) const
    {
        return juce::Result::fail (
            operation + ": Secret Service: " +
            (error != nullptr ? juce::String::fromUTF8 (error->message) : juce::String ("no answer")));
    }

    GError* error = nullptr;
    GHashTable* attributes = nullptr;
    SecretService* service = nullptr;
};

/** The account password in the user's Secret Service (GNOME Keyring, KWallet and others),
    one item per user name in the default collection. Calls are serialised; each blocks
    until the service answers (D-Bus time-out 25 s). */
class LibsecretCredentialStore final : public CredentialStore
{
public:
    juce::Result storeSecret (const juce::String& account, const juce::String& secret) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        CallState call;
        if (! connect (call, account))
            return call.fail ("storeSecret");

        // The length -1 means the text ends at its null character. The value is a separate
        // reference and is released below whether or not the store call succeeds.
        auto* value = secret_value_new (secret.toRawUTF8(), -1, "text/plain");
        const auto label = ("Stemvault account " + account).toStdString();
        // An item with the same attributes in the default collection is updated, not doubled. The
        // label is only for display and plays no part in lookups.
        const bool stored =
            secret_service_store_sync (call.service, accountSchema(), call.attributes, SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value, nullptr, &call.error);
        secret_value_unref (value);
        return stored ? juce::Result::ok() : call.fail ("storeSecret");
    }

    juce::Result readSecret (const juce::String& account, juce::String& secret) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Emptied before anything can fail, so the caller never sees an old text after an error.
        secret = {};
        CallState call;
        if (! connect (call, account))
            return call.fail ("readSecret");

        auto* value = secret_service_lookup_sync (call.service, accountSchema(), call.attributes, nullptr, &call.error);
        // A null value alone may just mean that no item matches; only the error tells a failure
        // from an absent secret, which is reported as ok with an empty text.
        if (call.error != nullptr)
            return call.fail ("readSecret");
        if (value != nullptr)
        {
            if (const auto* text = secret_value_get_text (value))
                secret = juce::String::fromUTF8 (text);
            secret_value_unref (value);
        }
        return juce::Result::ok();
    }

    juce::Result removeSecret (const juce::String& account) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        CallState call;
        if (! connect (call, account))
            return call.fail ("removeSecret");
        // The return value is also false when nothing matched, so success is judged by the error
        // and removing an absent secret is ok.
        secret_service_clear_sync (call.service, accountSchema(), call.attributes, nullptr, &call.error);
        return call.error == nullptr ? juce::Result::ok() : call.fail ("removeSecret");
    }

private:
    static bool connect (CallState& call, const juce::String& account)
    {
        call.service = secret_service_get_sync (SECRET_SERVICE_NONE, nullptr, &call.error);
        if (call.service == nullptr)
            return false;
        // The table frees its values but not its keys: the key is a string literal, while the
        // value is a g_strdup copy.
        call.attributes = g_hash_table_new_full (g_str_hash, g_str_equal, nullptr, g_free);
        g_hash_table_insert (call.attributes, (gpointer) "username", g_strdup (account.toRawUTF8()));
        return true;
    }

    std::mutex lock;
};
} // namespace

std::unique_ptr<CredentialStore> CredentialStore::createPlatformStore()
{
    return std::make_unique<LibsecretCredentialStore>();
}
} // namespace tkf
