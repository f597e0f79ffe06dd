// Everything the core keeps in its files folder (the library database, the logs, the
// settings, the caches) is for its owner alone, whatever the umask, and an older folder is
// tightened at start.
#include "Files/SvFileLocations.h"
#include "Files/SvPrivateFile.h"

#include "Databases/Sqlite/SqliteDB.h"
#include "Logging/TFileLogger.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** The usual umask of a desktop session, for the test's lifetime. */
struct ScopedUmask
{
    // umask sets the new mask and returns the old one, which the destructor puts back. The mask
    // belongs to the whole process, so it would otherwise carry over into later tests.
    explicit ScopedUmask (mode_t mask) : previous (::umask (mask)) {}
    ~ScopedUmask() { ::umask (previous); }
    mode_t previous;
};

/** The permission bits, without following a link; -1 when there is nothing. */
int modeOf (const juce::File& file)
{
    struct stat info;
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return -1;
    // Drops the file type bits: a regular file with st_mode 0100600 gives 0600. The setuid, setgid
    // and sticky bits stay in, so a stray one fails the comparison.
    return (int) (info.st_mode & 07777);
}

// A failed ASSERT leaves just this helper; the calling test goes on.
void makeWithMode (const juce::File& file, int mode, bool folder = false)
{
    ASSERT_TRUE (folder ? file.createDirectory().wasOk() : file.replaceWithText ("x"));
    // The mode is set separately because creation is subject to the umask: under 022 a new file
    // could not get 0664, while chmod ignores the mask.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t) mode), 0);
}
} // namespace

class FilesFolderPrivacyTest : public testing::Test
{
protected:
    // Declared before the environment so that the mask is in force while that is set up. 022 alone
    // would leave new folders at 0755 and files at 0644, so the 0700 and 0600 expected below must
    // come from the code under test.
    ScopedUmask usualMask{022};
    svtest::SharedTestEnvironment env;
};

TEST_F (FilesFolderPrivacyTest, whatTheCoreMakesInANewFilesFolderIsForItsOwnerOnly)
{
    const auto files = Sv::getSvFilesLocation();
    EXPECT_EQ (modeOf (files), 0700);
    EXPECT_EQ (modeOf (Sv::getLogsLocation()), 0700);
    EXPECT_EQ (modeOf (Sv::getLogsLocation().getParentDirectory()), 0700);
    const auto userFolder = Sv::getUserFileLocation ({}, "alice", true);
    EXPECT_EQ (modeOf (userFolder), 0700);

    {
        SqliteDB db;
        ASSERT_TRUE (db.open (userFolder.getChildFile ("local.db"), 1, SqliteDB::noMessage).wasOk());
        ASSERT_TRUE (db.execOnMgmntConnection ("CREATE TABLE t (a); INSERT INTO t VALUES (1)").wasOk());
        // Checked while the database is open: SQLite normally removes the -wal and -shm files when
        // the last connection closes.
        for (const auto* name : {"local.db", "local.db-wal", "local.db-shm"})
            EXPECT_EQ (modeOf (userFolder.getChildFile (name)), 0600) << name;
    }

    const auto logFile = Sv::getLogsLocation().getChildFile ("core.log");
    TFileLogger log (logFile, {}, 1000);
    ASSERT_TRUE (log.logMessage ("a line"));
    EXPECT_EQ (modeOf (logFile), 0600);

    Sv::getAppOptions().setOption (Sv::optionUsername, "alice@example.com");
    ASSERT_TRUE (Sv::getAppOptions().save().wasOk());
    EXPECT_EQ (modeOf (files.getChildFile ("app_options.xml")), 0600);
}

TEST_F (FilesFolderPrivacyTest, anOlderFilesFolderIsTightenedAtStartWithoutFollowingLinksOrTouchingTheLibrary)
{
    const auto files = Sv::getSvFilesFolderPath();
    makeWithMode (files, 0755, true);
    makeWithMode (files.getChildFile ("app_options.xml"), 0644);
    makeWithMode (files.getChildFile ("image_cache"), 0755, true);
    makeWithMode (files.getChildFile ("image_cache/cover.png"), 0664);
    makeWithMode (files.getChildFile ("logs"), 0775, true);
    makeWithMode (files.getChildFile ("logs/core.log"), 0644);
    // The library lies inside the files folder, so it has to be passed to tightenFilesFolder to be
    // left out.
    const auto library = files.getChildFile ("Stemvault Library");
    makeWithMode (library, 0755, true);
    makeWithMode (library.getChildFile ("kick.wav"), 0644);
    // chmod follows links, so calling it on link.png would turn this file's 0644 into 0600.
    const auto outside = env.getTemporaryFolder().getChildFile ("outside.txt");
    makeWithMode (outside, 0644);
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                          files.getChildFile ("image_cache/link.png").getFullPathName().toRawUTF8()),
               0);

    ASSERT_TRUE (Sv::tightenFilesFolder (library).wasOk());

    EXPECT_EQ (modeOf (files), 0700);
    EXPECT_EQ (modeOf (files.getChildFile ("app_options.xml")), 0600);
    EXPECT_EQ (modeOf (files.getChildFile ("image_cache")), 0700);
    EXPECT_EQ (modeOf (files.getChildFile ("image_cache/cover.png")), 0600);
    EXPECT_EQ (modeOf (files.getChildFile ("logs")), 0700);
    EXPECT_EQ (modeOf (files.getChildFile ("logs/core.log")), 0600);
    EXPECT_EQ (modeOf (outside), 0644) << "a link is not followed";
    EXPECT_EQ (modeOf (library), 0755) << "the user's library keeps its modes";
    EXPECT_EQ (modeOf (library.getChildFile ("kick.wav")), 0644);
}

// A link standing for the files folder itself is followed, unlike a link found inside it.
TEST_F (FilesFolderPrivacyTest, aFilesFolderThatIsALinkIsTightenedWhereItLeads)
{
    const auto elsewhere = env.getTemporaryFolder().getChildFile ("other-disk/Stemvault");
    ASSERT_TRUE (elsewhere.getParentDirectory().createDirectory().wasOk());
    makeWithMode (elsewhere, 0755, true);
    makeWithMode (elsewhere.getChildFile ("local.db"), 0644);
    // symlink fails if the name is taken, so this also relies on getSvFilesFolderPath not creating
    // the folder.
    ASSERT_EQ (
        ::symlink (elsewhere.getFullPathName().toRawUTF8(), Sv::getSvFilesFolderPath().getFullPathName().toRawUTF8()),
        0);

    ASSERT_TRUE (Sv::tightenFilesFolder ({}).wasOk());
    // Asks about the target, since modeOf on the link would report the link's own bits.
    EXPECT_EQ (modeOf (elsewhere), 0700);
    EXPECT_EQ (modeOf (elsewhere.getChildFile ("local.db")), 0600);
}
