/*
 * Runs the helper program in processes of its own and judges the credential store by the lines it
 * prints. Two tests send a list of commands through one private keyring session; the other two
 * start the helper directly with a bus address where nothing listens. The temporary folder serves
 * as home and data directory in both set-ups, so looking through it shows what was written to
 * disk.
 */
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

// The platform store against a real Secret Service: a private D-Bus session with
// gnome-keyring in a temporary home, driven through a helper process.
class LibsecretCredentialStoreTest : public testing::Test
{
protected:
    // Runs each command as a new process within one session, so a later command can only see what
    // the keyring kept. The commands go into the script as they are: arguments with spaces need
    // their own quotes. A failed start comes back as text in place of the output, and the tests
    // then fail on comparing it.
    juce::String runInKeyringSession (const juce::StringArray& peerCommands)
    {
        const auto home = temp.getFolder().getFullPathName();
        // Unlocking with a password from standard input avoids a prompt that nobody could answer.
        // The exit code 90 is not looked at; the echoed line is what reaches the test.
        juce::String script = "set -u\n"
                              "printf 'test-login' | gnome-keyring-daemon --unlock --components=secrets --daemonize "
                              ">/dev/null || { echo 'gnome-keyring-daemon failed'; exit 90; }\n";
        for (const auto& command : peerCommands)
            script << "'" << SV_CREDENTIAL_STORE_PEER << "' " << command << " 2>&1\n";
        const auto scriptFile = temp.getChildFile ("session.sh");
        // The line ending is given because JUCE writes "\r\n" by default, and sh would take the
        // carriage return as part of the command.
        scriptFile.replaceWithText (script, false, false, "\n");

        juce::ChildProcess session;
        // The caller's bus address and display are removed so that neither the desktop's own
        // keyring nor a dialog can take part.
        const juce::StringArray command{"env",
                                        "-u",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "-u",
                                        "DISPLAY",
                                        "HOME=" + home,
                                        "XDG_DATA_HOME=" + home + "/data",
                                        "XDG_CONFIG_HOME=" + home + "/config",
                                        "XDG_CACHE_HOME=" + home + "/cache",
                                        "XDG_RUNTIME_DIR=" + home,
                                        "dbus-run-session",
                                        "--",
                                        "sh",
                                        scriptFile.getFullPathName()};
        if (! session.start (command, juce::ChildProcess::wantStdOut))
            return "could not start dbus-run-session";
        // Reading comes before waiting: a child that fills the pipe would otherwise block and
        // never exit. The 20 seconds therefore cover only the time after the output has ended.
        auto output = session.readAllProcessOutput();
        session.waitForProcessToFinish (20000);
        return output;
    }

    svtest::TemporaryFolder temp;
};

TEST_F (LibsecretCredentialStoreTest, secretIsStoredReplacedReadAndRemoved)
{
    if (! juce::File ("/usr/bin/dbus-run-session").existsAsFile() ||
        ! juce::File ("/usr/bin/gnome-keyring-daemon").existsAsFile())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps)";

    // Nine commands give nine lines. The second store under alice replaces the first, bob shows
    // that accounts are separate, and the last remove shows that removing an absent secret is no
    // error.
    const auto output =
        runInKeyringSession ({"read alice", "store alice 'first secret'", "read alice", "store alice second",
                              "read alice", "read bob", "remove alice", "read alice", "remove alice"});
    juce::StringArray lines;
    lines.addLines (output.trimEnd());
    EXPECT_EQ (lines.joinIntoString (" | "),
               "none | ok | found first secret | ok | found second | none | ok | none | ok")
        << output;
}

TEST_F (LibsecretCredentialStoreTest, missingSecretServiceIsAnErrorNotAFallback)
{
    // A session bus without any Secret Service: every call must fail.
    juce::ChildProcess session;
    const auto home = temp.getFolder().getFullPathName();
    ASSERT_TRUE (session.start (juce::StringArray{"env", "-u", "DISPLAY", "HOME=" + home,
                                                  "XDG_DATA_HOME=" + home + "/data", "XDG_RUNTIME_DIR=" + home,
                                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus",
                                                  SV_CREDENTIAL_STORE_PEER, "store", "alice", "secret"}));
    const auto output = session.readAllProcessOutput();
    EXPECT_TRUE (output.startsWith ("error storeSecret: Secret Service:")) << output;
    // No session script is written on this path, so the folder must be entirely empty.
    EXPECT_EQ (temp.getFolder().findChildFiles (juce::File::findFiles, true).size(), 0) << "something was written";
}

TEST_F (LibsecretCredentialStoreTest, storedCredentialsLiveInTheSecretServiceAndNotInFiles)
{
    if (! juce::File ("/usr/bin/dbus-run-session").existsAsFile() ||
        ! juce::File ("/usr/bin/gnome-keyring-daemon").existsAsFile())
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (scripts/install-deps)";

    const auto file = temp.getChildFile ("credentials.dat").getFullPathName();
    const auto key = temp.getChildFile ("key.dat").getFullPathName();
    const auto names = "'" + file + "' '" + key + "'";
    // The fourth command removes the key part under the name LocalKeyData uses, its prefix plus
    // the key file's path. The credentials block stays in the keyring, so the fifth command finds
    // it but has no matching key.
    const auto output = runInKeyringSession ({"credentials-get " + names, "credentials-set " + names + " alice s3cret",
                                              "credentials-get " + names, "remove 'tkf.LocalKeyData:" + key + "'",
                                              "credentials-get " + names, "read 'tkf.LocalKeyData:" + key + "'"});
    juce::StringArray lines;
    lines.addLines (output.trimEnd());
    // Stops here on a wrong count, since the checks below go by position.
    ASSERT_EQ (lines.size(), 6) << output;
    EXPECT_EQ (lines[0], "/ ok");
    EXPECT_EQ (lines[1], "alice/s3cret ok");
    EXPECT_EQ (lines[2], "alice/s3cret ok");
    // Without its key part the block cannot be read; a new key part is stored.
    EXPECT_TRUE (lines[4].startsWith ("/ error load: ")) << lines[4];
    EXPECT_FALSE (lines[4].contains ("s3cret"));
    EXPECT_TRUE (lines[5].startsWith ("found ")) << lines[5];
    EXPECT_FALSE (juce::File (file).exists());
    EXPECT_FALSE (juce::File (key).exists());
}

TEST_F (LibsecretCredentialStoreTest, storedCredentialsWithoutASecretServiceKeepMemoryAndWriteNothing)
{
    juce::ChildProcess session;
    const auto home = temp.getFolder().getFullPathName();
    const auto file = temp.getChildFile ("credentials.dat").getFullPathName();
    const auto key = temp.getChildFile ("key.dat").getFullPathName();
    ASSERT_TRUE (session.start (
        juce::StringArray{"env", "-u", "DISPLAY", "HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                          "XDG_RUNTIME_DIR=" + home, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home + "/no-bus",
                          SV_CREDENTIAL_STORE_PEER, "credentials-set", file, key, "alice", "s3cret"}));
    const auto output = session.readAllProcessOutput().trimEnd();
    // The command was a set, yet the error says load: the helper calls getCredentials afterwards,
    // which loads again and replaces the result. Each layer puts its own prefix before the cause.
    EXPECT_TRUE (output.startsWith ("alice/s3cret error load: key: readSecret: Secret Service:")) << output;
    // "alice/" takes positions 0 to 5, so the first match at 6 is the printed password.
    EXPECT_EQ (output.indexOf ("s3cret"), 6) << "the password appears only as the kept value";
    EXPECT_EQ (temp.getFolder().findChildFiles (juce::File::findFiles, true).size(), 0) << "something was written";
}
