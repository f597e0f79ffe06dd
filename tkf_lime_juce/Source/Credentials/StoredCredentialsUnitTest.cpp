#include "Credentials/InMemoryCredentialStore.h"
#include "Credentials/LocalKeyData.h"
#include "Credentials/StoredCredentials.h"

namespace tkf
{
/** Saves credentials and reads them back, on the in-memory credential store so that it runs
    where no Secret Service is reachable. Registered with the framework's test list; the
    process never runs it. */
class StoredCredentialsUnitTest : public juce::UnitTest
{
public:
    StoredCredentialsUnitTest() : juce::UnitTest ("StoredCredentialsUnitTest") {}

    void runTest() override
    {
        beginTest ("Stored Credentials");
        static const unsigned char constant[LocalKeyData::constantSize] = {
            0x51, 0x0e, 0x7a, 0x33, 0xc4, 0x19, 0x88, 0x02, 0x6d, 0xf1, 0x40, 0x9b,
            0x27, 0xe5, 0x16, 0xa8, 0x3c, 0x70, 0xd9, 0x4f, 0x85, 0x2a, 0xbe, 0x61};
        const juce::String testPassword ("pa55wrd");

        auto store = std::make_shared<InMemoryCredentialStore>();
        juce::TemporaryFile keyFile, credentialsFile;
        LocalKeyData key (constant, keyFile.getFile(), store);
        StoredCredentials credentials (credentialsFile.getFile(), "Temp", &key, false, store);

        credentials.setCredentials ({"user", testPassword});
        credentials.clear();
        credentials.load();
        const auto& loaded = credentials.getCredentials();
        expect (loaded.password == testPassword);
        expect (loaded.username == "user");
    }
};

StoredCredentialsUnitTest stored_credentials_unit_test;
} // namespace tkf
