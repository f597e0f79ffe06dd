/*
 * Pins down where the files, logs, per-user and generated-files folders lie, all under a temporary
 * home. The locations follow the environment and the options as they stand at the time of the
 * call, so the tests change a setting and then ask again. Two ways of failing are covered as well:
 * the per-user lookup still returns its path, while the generated-files lookup returns an empty
 * file.
 */
#include "Files/SvFileLocations.h"

#include "Logging/SvStructuredLogger.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

class SvFileLocationsTest : public testing::Test
{
protected:
    juce::File files() const { return env.getFilesFolder(); }

    svtest::SharedTestEnvironment env;
};

TEST_F (SvFileLocationsTest, filesAndLogsFoldersLiveInTheDataHome)
{
    const auto expected = env.getTemporaryFolder().getChildFile ("home/.local/share/Stemvault");
    EXPECT_EQ (Sv::getSvFilesLocation(), expected);
    EXPECT_TRUE (expected.isDirectory());
    EXPECT_EQ (Sv::getLogsLocation(), expected.getChildFile ("logs/core"));
    EXPECT_TRUE (Sv::getLogsLocation().isDirectory());

    svtest::ScopedEnvironmentVariable noDataHome ("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ (Sv::getSvFilesLocation(), expected) << "a relative XDG_DATA_HOME falls back to HOME";
}

TEST_F (SvFileLocationsTest, perUserFolderFollowsUserNameAndServerSelection)
{
    struct Case
    {
        const char* fileName;
        const char* userName;
        const char* usernameSetting;
        int serverSelection;
        const char* expected;
    };
    // A name passed in wins over the username setting, and with both empty the folder is
    // "_global". Slashes and "@" are dropped, so "a/b" becomes "ab" and "@/@" has nothing left and
    // also ends in "_global". A name of dots gets an underscore in front, or ".." would climb out
    // of the files folder. Selections 1, 2 and 3 add staging, dev and local; 0 and 7 add no
    // folder.
    const Case cases[] = {
        {"local.db", "a/b", "", 2, "ab/dev/local.db"},
        {"local.db", "alice@example.com", "", 0, "aliceexample.com/local.db"},
        {"tags.cache", "", "bob", 1, "bob/staging/tags.cache"},
        {"archive.db", "", "", 3, "_global/local/archive.db"},
        {"archive.db", "carol", "bob", 7, "carol/archive.db"},
        {"local.db", "..", "", 0, "_../local.db"},
        {"local.db", ".", "", 0, "_./local.db"},
        {"local.db", "@/@", "", 0, "_global/local.db"},
        {"", "dave", "", 2, "dave/dev"},
    };
    auto& options = Sv::getAppOptions();
    for (const auto& c : cases)
    {
        options.setOption (Sv::optionUsername, c.usernameSetting);
        options.setOption (Sv::optionServerSelection, c.serverSelection);
        const auto location = Sv::getUserFileLocation (c.fileName, c.userName);
        EXPECT_EQ (location, files().getChildFile (c.expected)) << c.userName << " / " << c.usernameSetting;
        // Independent of the expected column: a table entry that itself led outside would pass the
        // comparison above but fail here.
        EXPECT_TRUE (location.isAChildOf (files())) << "left the files folder: " << location.getFullPathName();
    }
    EXPECT_FALSE (files().getChildFile ("dave").exists()) << "created without being asked";
}

TEST_F (SvFileLocationsTest, folderIsCreatedOnRequestAndAFailureStillGivesThePath)
{
    // Logging has to run before the failing call, because the error is read back from the core log
    // below.
    env.startLogging();
    const auto created = Sv::getUserFileLocation ("local.db", "erin", true);
    EXPECT_TRUE (created.getParentDirectory().isDirectory());

    // A plain file in the folder's place makes its creation fail whatever permissions the test
    // runs with.
    files().getChildFile ("frank").replaceWithText ("a file where the folder should be");
    // The path is the same as on success, so the return value alone does not tell a caller that
    // the folder is missing.
    const auto blocked = Sv::getUserFileLocation ("local.db", "frank", true);
    EXPECT_EQ (blocked, files().getChildFile ("frank/local.db"));
    svtest::pumpMessagesFor (50); // the message box is skipped without a display
    const auto log = env.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("criticality=ERROR")) << log;
    EXPECT_TRUE (log.contains ("Stemvault failed to create folder " + files().getChildFile ("frank").getFullPathName()))
        << log;
}

TEST_F (SvFileLocationsTest, generatedFilesFolderNeedsAnAbsoluteLibraryLocation)
{
    auto& options = Sv::getAppOptions();
    EXPECT_EQ (Sv::getOrCreateGeneratedFilesLocation(), juce::File());
    options.setOption (Sv::optionLibraryFolderLocation, "relative/library");
    EXPECT_EQ (Sv::getOrCreateGeneratedFilesLocation(), juce::File());

    const auto library = env.getTemporaryFolder().getChildFile ("Library");
    options.setOption (Sv::optionLibraryFolderLocation, library.getFullPathName());
    EXPECT_EQ (Sv::getOrCreateGeneratedFilesLocation(), library.getChildFile ("_generated_"));
    EXPECT_TRUE (library.getChildFile ("_generated_").isDirectory());

    const auto blocker = env.getTemporaryFolder().getChildFile ("Blocked");
    // create() makes the missing parent folder too, so "Blocked" is a real folder and only
    // "_generated_" is in the way, as a file.
    ASSERT_TRUE (blocker.getChildFile ("_generated_").create().wasOk());
    options.setOption (Sv::optionLibraryFolderLocation, blocker.getFullPathName());
    EXPECT_EQ (Sv::getOrCreateGeneratedFilesLocation(), juce::File());
}
