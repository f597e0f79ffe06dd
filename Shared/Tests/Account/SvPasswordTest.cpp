/*
 * Checks how passwords are kept in a credential store, and how one held encrypted in the options,
 * the earlier form, is read and moved there. Each test gets an in-memory store and a known key for
 * the earlier form, and storedFormOf produces such a form to plant in the options. The tests then
 * look at the returned password, the option, the store and the logs, because a failed move must
 * lose nothing and reveal nothing.
 */
#include "Account/SvPassword.h"

#include "Credentials/InMemoryCredentialStore.h"
#include "BlowfishExtended.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

namespace
{
// 32 hex digits, so a key of 16 bytes. The log test also searches for this text, as the key is a
// secret too.
const char* testKeyHex = "000102030405060708090a0b0c0d0e0f";

// Encrypts the password and writes it as the byte count, a dot and the encoded bytes. Passing
// another key gives a form that the key set in the options cannot open.
juce::String storedFormOf (const juce::String& password, const char* keyHex = testKeyHex)
{
    juce::MemoryBlock key;
    key.loadFromHexString (keyHex);
    const tkf::BlowfishExtended blowfish (key.getData(), (int) key.getSize());
    return blowfish.encrypt (password).toBase64Encoding();
}
} // namespace

class SvPasswordTest : public testing::Test
{
protected:
    void SetUp() override
    {
        env.startLogging();
        // The fixture keeps its own pointer to the store, so a test can make it fail or look into
        // it while the program is using it.
        Sv::setCredentialStore (store);
        Sv::getAppOptions().setOption (Sv::optionLegacyPasswordKey, testKeyHex);
    }

    // The store is set globally, so it is taken out again before the next test.
    void TearDown() override { Sv::setCredentialStore (nullptr); }

    /** Every log the program wrote, for checking that no secret is in it. */
    juce::String allLogs()
    {
        // Logging is stopped before the files are read, so call this after the last step whose log
        // matters.
        env.stopLogging();
        juce::String text;
        for (const auto& file : Sv::getLogsLocation().findChildFiles (juce::File::findFiles, true))
            text << file.loadFileAsString();
        return text;
    }

    svtest::SharedTestEnvironment env;
    std::shared_ptr<tkf::InMemoryCredentialStore> store = std::make_shared<tkf::InMemoryCredentialStore>();
};

TEST_F (SvPasswordTest, storedPasswordComesFromTheStore)
{
    EXPECT_TRUE (Sv::storePassword ("alice", "pa55-word"));
    EXPECT_EQ (Sv::getStoredPassword ("alice"), "pa55-word");
    EXPECT_EQ (Sv::getStoredPassword ("bob"), "");
}

TEST_F (SvPasswordTest, earlierStoredFormMovesToTheStoreAndIsEmptied)
{
    auto& options = Sv::getAppOptions();
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the c of "cret" would become part of \xa9. The accented letter checks that the text
    // survives as UTF-8.
    options.setOption (Sv::optionPassword, storedFormOf (juce::String::fromUTF8 ("s\xc3\xa9"
                                                                                 "cret-1")));

    EXPECT_EQ (Sv::getStoredPassword ("alice"), juce::String::fromUTF8 ("s\xc3\xa9"
                                                                        "cret-1"));
    EXPECT_EQ (options[Sv::optionPassword].toString(), "");
    juce::String inStore;
    ASSERT_TRUE (store->readSecret ("alice", inStore).wasOk());
    EXPECT_EQ (inStore, juce::String::fromUTF8 ("s\xc3\xa9"
                                                "cret-1"));
    // The option is empty by now, so this second read can only be answered from the store.
    EXPECT_EQ (Sv::getStoredPassword ("alice"), juce::String::fromUTF8 ("s\xc3\xa9"
                                                                        "cret-1"));
}

TEST_F (SvPasswordTest, refusedStoreKeepsTheEarlierFormAndNoSecretIsLogged)
{
    auto& options = Sv::getAppOptions();
    const auto stored = storedFormOf ("hunter2-secret");
    options.setOption (Sv::optionPassword, stored);
    store->setRefusesWrites (true);

    EXPECT_EQ (Sv::getStoredPassword ("alice"), "hunter2-secret");
    // The option still holds the only copy, so it must stay exactly as it was when the store
    // refuses the write.
    EXPECT_EQ (options[Sv::optionPassword].toString(), stored);

    store->setUnavailable (true);
    EXPECT_EQ (Sv::getStoredPassword ("alice"), "hunter2-secret");
    // A new password has nowhere to go, and the caller has to be told so.
    EXPECT_FALSE (Sv::storePassword ("alice", "another-secret"));

    const auto logs = allLogs();
    EXPECT_TRUE (logs.contains ("criticality=WARNING")) << logs;
    EXPECT_TRUE (logs.contains ("kept the password of an earlier version")) << logs;
    for (const auto* secret : {"hunter2-secret", "another-secret", testKeyHex})
        EXPECT_FALSE (logs.contains (secret)) << secret;
    // The text starts with the byte count and a dot; leaving out the start makes this a search for
    // the encrypted part itself.
    EXPECT_FALSE (logs.contains (stored.substring (4)));
}

TEST_F (SvPasswordTest, unreadableEarlierFormsGiveAnEmptyPassword)
{
    const auto wrongKey = storedFormOf ("secret", "ffeeddccbbaa99887766554433221100");
    // In turn: no dot, a zero count, a negative count, the largest unsigned 32-bit count, a count
    // far beyond the three characters given, 7 bytes where Blowfish works in blocks of 8, and a
    // count with no data after it.
    const char* cases[] = {
        "garbage", "0.", "-1.abcd", "4294967295.abcdef", "99999.abc", "7.ABCDEFGHIJ", "12.",
    };
    for (const auto* text : cases)
        EXPECT_EQ (Sv::decryptPassword (text), "") << text;
    EXPECT_EQ (Sv::decryptPassword (wrongKey), "") << "a wrong key passed the padding check";

    Sv::getAppOptions().setOption (Sv::optionPassword, "garbage");
    EXPECT_EQ (Sv::getStoredPassword ("alice"), "");
    // Text that cannot be read is left alone, and the store gets no empty password in its place.
    EXPECT_EQ (Sv::getAppOptions()[Sv::optionPassword].toString(), "garbage") << "an unreadable form was erased";
    EXPECT_EQ (store->getNumSecrets(), 0);
}

TEST_F (SvPasswordTest, badKeySettingFallsBackToTheBuiltInKey)
{
    Sv::getAppOptions().setOption (Sv::optionLegacyPasswordKey, "not hex");
    // The form was made with testKeyHex, which the option no longer supplies, so it cannot be
    // opened; the log must say that the setting was unusable.
    EXPECT_EQ (Sv::decryptPassword (storedFormOf ("secret")), "");
    const auto logs = allLogs();
    EXPECT_TRUE (logs.contains ("is not 1 to 72 bytes of hexadecimal text")) << logs;
}
