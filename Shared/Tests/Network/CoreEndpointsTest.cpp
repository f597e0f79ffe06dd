/*
 * Covers how CoreEndpoints publishes the two ports, the API token and the process id as a JSON
 * file, reads them back, and removes the file again. A second file holding the bare token is
 * written beside it for one particular API port. The tests check the exact text, the file modes,
 * the fallback to defaults on bad content, and that removal depends on the process id in the file.
 * Each test works in the environment set up by env, where the machine folder does not exist at
 * first.
 */
#include "Network/CoreEndpoints.h"

#include <SharedTestEnvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace
{
// Gives the permission bits without the file type, so a regular file with st_mode 0100600 yields
// 0600. A failed stat gives -1, which the watcher thread below uses to recognise a file that has
// gone.
int modeOf (const juce::File& file)
{
    // The struct keyword is required, because the function stat hides the type of the same name.
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
} // namespace

class CoreEndpointsTest : public ::testing::Test
{
protected:
    // Leaves processId unset: write() puts the current process's id into the file by itself.
    static CoreEndpoints make (int busPort, int apiPort, const juce::String& token)
    {
        CoreEndpoints endpoints;
        endpoints.busPort = busPort;
        endpoints.apiPort = apiPort;
        endpoints.apiToken = token;
        return endpoints;
    }

    svtest::SharedTestEnvironment env;
    const juce::String token = juce::String::repeatedString ("0123456789abcdef", 4);
};

TEST_F (CoreEndpointsTest, writesTheExactLayoutPrivatelyAndReadsItBack)
{
    // Proves that write() has to make the folder, so the 0700 checked below is the mode it chose.
    ASSERT_FALSE (CoreEndpoints::getMachineFolder().exists());
    ASSERT_TRUE (make (19284, 19285, token).write());

    const auto pid = juce::String (CoreEndpoints::getCurrentProcessId());
    // Compares the whole text, so the CR LF breaks, the two-space indent, the order of the keys
    // and the absence of a final line break are all fixed.
    EXPECT_EQ (CoreEndpoints::getFile().loadFileAsString(),
               "{\r\n  \"busPort\": 19284,\r\n  \"apiPort\": 19285,\r\n  \"apiToken\": \"" + token +
                   "\",\r\n  \"processId\": " + pid + "\r\n}");
    EXPECT_EQ (CoreEndpoints::getLegacyTokenFile().loadFileAsString(), token);
    EXPECT_EQ (modeOf (CoreEndpoints::getFile()), 0600);
    EXPECT_EQ (modeOf (CoreEndpoints::getLegacyTokenFile()), 0600);
    EXPECT_EQ (modeOf (CoreEndpoints::getMachineFolder()), 0700);
    EXPECT_EQ (CoreEndpoints::getMachineFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2)
        << "no temporary file is left behind";

    const auto read = CoreEndpoints::read();
    EXPECT_TRUE (read.valid);
    EXPECT_EQ (read.busPort, 19284);
    EXPECT_EQ (read.apiPort, 19285);
    EXPECT_EQ (read.apiToken, token);
    EXPECT_EQ (read.processId, CoreEndpoints::getCurrentProcessId());
}

TEST_F (CoreEndpointsTest, tokenFileIsWrittenOnlyForTheFixedApiPort)
{
    ASSERT_TRUE (make (19284, 19285, "old").write());
    // API port 40002 is not the fixed 19285, so the endpoints file is replaced while the token
    // file keeps "old" from the first write.
    ASSERT_TRUE (make (40001, 40002, token).write());

    EXPECT_EQ (CoreEndpoints::getLegacyTokenFile().loadFileAsString(), "old");
    EXPECT_EQ (CoreEndpoints::read().apiPort, 40002);
}

TEST_F (CoreEndpointsTest, invalidContentReadsAsTheDefaults)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool valid;
        int processId;
    };
    // Ports 1 and 65535 are the accepted limits. 4294986580 is 2^32 + 19284, so cutting it to 32
    // bits would turn it into a valid port; it must be refused instead. A missing process id does
    // not invalidate the file and reads as 0.
    const Case cases[] = {
        {"valid", R"({"busPort": 1, "apiPort": 65535, "apiToken": "t", "processId": 42})", true, 42},
        {"no process id", R"({"busPort": 5000, "apiPort": 5001, "apiToken": "t"})", true, 0},
        {"bus port 0", R"({"busPort": 0, "apiPort": 5001, "apiToken": "t"})", false, 0},
        {"api port 65536", R"({"busPort": 5000, "apiPort": 65536, "apiToken": "t"})", false, 0},
        {"port beyond 32 bits", R"({"busPort": 4294986580, "apiPort": 5001, "apiToken": "t"})", false, 0},
        {"empty token", R"({"busPort": 5000, "apiPort": 5001, "apiToken": ""})", false, 0},
        {"missing token", R"({"busPort": 5000, "apiPort": 5001})", false, 0},
        {"an array", R"([19284, 19285, "t"])", false, 0},
        {"garbage", "\x01\x02 not json at all", false, 0},
        {"empty file", "", false, 0},
    };
    // No write() has run in this test, so the folder must be made by hand.
    CoreEndpoints::getMachineFolder().createDirectory();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (CoreEndpoints::getFile().replaceWithText (c.text));
        const auto read = CoreEndpoints::read();
        EXPECT_EQ (read.valid, c.valid);
        EXPECT_EQ (read.processId, c.processId);
        // One bad value discards the good ones too: with apiPort 65536, the valid busPort 5000 is
        // also replaced by 19284.
        if (! c.valid)
        {
            EXPECT_EQ (read.busPort, 19284);
            EXPECT_EQ (read.apiPort, 19285);
            EXPECT_EQ (read.apiToken, "");
        }
    }
    // A missing file is treated like an unreadable one.
    CoreEndpoints::getFile().deleteFile();
    EXPECT_FALSE (CoreEndpoints::read().valid);
}

TEST_F (CoreEndpointsTest, removesOnlyAFileThatNamesThisProcess)
{
    ASSERT_TRUE (make (19284, 19285, token).write());
    const auto written = CoreEndpoints::getFile().loadFileAsString();

    // One text names process 1, the other names no process; neither may be taken for this
    // process's own file.
    const juce::String others[] = {
        written.replace ("\"processId\": " + juce::String (CoreEndpoints::getCurrentProcessId()), "\"processId\": 1"),
        R"({"busPort": 19284, "apiPort": 19285, "apiToken": "t"})",
    };
    for (const auto& other : others)
    {
        ASSERT_TRUE (CoreEndpoints::getFile().replaceWithText (other));
        CoreEndpoints::removeIfWrittenByThisProcess();
        EXPECT_TRUE (CoreEndpoints::getFile().existsAsFile()) << other;
    }

    // With the original text back, the id matches and the file goes. The token file stays, as it
    // carries no process id.
    ASSERT_TRUE (CoreEndpoints::getFile().replaceWithText (written));
    CoreEndpoints::removeIfWrittenByThisProcess();
    EXPECT_FALSE (CoreEndpoints::getFile().exists());
    EXPECT_TRUE (CoreEndpoints::getLegacyTokenFile().existsAsFile());
}

TEST_F (CoreEndpointsTest, filesAreNeverVisibleWithAnotherModeEvenWithAnOpenUmask)
{
    // With no umask to strip bits, a file is private only if it is created with a private mode.
    // The mask belongs to the whole process, so it is restored once the watcher has ended.
    const auto oldMask = ::umask (0);
    // Makes the folder and both files before the watcher starts listing them.
    ASSERT_TRUE (make (19284, 19285, token).write());

    // Every file that appears in the folder while the core rewrites both files, at any moment.
    std::atomic<bool> writing{true};
    std::atomic<int> observed{0}, exposed{0};
    std::thread watcher (
        [&]
        {
            const auto folder = CoreEndpoints::getMachineFolder();
            while (writing)
                for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
                {
                    const auto mode = modeOf (file);
                    if (mode < 0)
                        continue; // renamed away meanwhile
                    ++observed;
                    // Any bit for group or others counts as exposed: 0600 & 077 is 0, while 0644 &
                    // 077 is 044.
                    if ((mode & 077) != 0)
                        ++exposed;
                }
        });
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE (make (19284, 19285, token).write());
    writing = false;
    // The counters are final only after the join.
    watcher.join();
    ::umask (oldMask);

    // Without at least one file seen, the zero below would prove nothing.
    EXPECT_GT (observed.load(), 0);
    EXPECT_EQ (exposed.load(), 0);
}

TEST_F (CoreEndpointsTest, writeFailsWhenTheFolderCannotBeMade)
{
    // A file where the files folder should be.
    CoreEndpoints::getMachineFolder().getParentDirectory().createDirectory();
    // A plain file now occupies the folder's path, so the folder cannot be created and write() has
    // to report false.
    ASSERT_TRUE (CoreEndpoints::getMachineFolder().replaceWithText ("in the way"));
    EXPECT_FALSE (make (19284, 19285, token).write());
}
