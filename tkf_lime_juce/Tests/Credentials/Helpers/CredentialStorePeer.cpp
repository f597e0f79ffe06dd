// Drives the platform credential store for the keyring tests, which run it inside their own
// D-Bus session: store <account> <secret> | read <account> | remove <account>, and the stored
// credentials over it: credentials-set <file> <key file> <user> <password> |
// credentials-get <file> <key file>, which print "<user>/<password> ok" or "... error <why>".
#include "Credentials/CredentialStore.h"
#include "Credentials/LocalKeyData.h"
#include "Credentials/StoredCredentials.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const juce::StringArray args (argv, argc);
    auto store = tkf::CredentialStore::createPlatformStore();
    juce::Result result = juce::Result::ok();
    juce::String output = "ok";

    if (args[1] == "store" && args.size() == 4)
        result = store->storeSecret (args[2], args[3]);
    else if (args[1] == "read" && args.size() == 3)
    {
        juce::String secret;
        result = store->readSecret (args[2], secret);
        output = secret.isEmpty() ? "none" : "found " + secret;
    }
    else if (args[1] == "remove" && args.size() == 3)
        result = store->removeSecret (args[2]);
    else if ((args[1] == "credentials-set" && args.size() == 6) || (args[1] == "credentials-get" && args.size() == 4))
    {
        static const unsigned char constant[tkf::LocalKeyData::constantSize] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8,
                                                                                9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4};
        std::shared_ptr<tkf::CredentialStore> shared (std::move (store));
        tkf::StoredCredentials credentials (
            juce::File (args[2]), "peer", new tkf::LocalKeyData (constant, juce::File (args[3]), shared), true, shared);
        if (args[1] == "credentials-set")
            credentials.setCredentials ({args[4], args[5]});
        const auto& c = credentials.getCredentials();
        const auto last = credentials.getLastResult();
        std::printf ("%s/%s %s\n", c.username.toRawUTF8(), c.password.toRawUTF8(),
                     (last.wasOk() ? juce::String ("ok") : "error " + last.getErrorMessage()).toRawUTF8());
        return last.wasOk() ? 0 : 1;
    }
    else
        result = juce::Result::fail ("bad arguments");

    std::printf ("%s\n", (result.wasOk() ? output : "error " + result.getErrorMessage()).toRawUTF8());
    return result.wasOk() ? 0 : 1;
}
