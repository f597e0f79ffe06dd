// Drives the platform credential store for the keyring test, which runs it inside its own
// D-Bus session: store <account> <secret> | read <account> | remove <account>.
#include "Account/CredentialStore.h"

#include <cstdio>

int main (int argc, char** argv)
{
    const juce::StringArray args (argv, argc);
    auto store = CredentialStore::createPlatformStore();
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
    else
        result = juce::Result::fail ("bad arguments");

    std::printf ("%s\n", (result.wasOk() ? output : "error " + result.getErrorMessage()).toRawUTF8());
    return result.wasOk() ? 0 : 1;
}
