/*
 * Tests the file lock that lets one Core run at a time: where the file lies, its mode and size,
 * and what tryToAcquire reports when the lock is free, held or impossible to create. The fixture
 * points XDG_DATA_HOME into a temporary folder, which keeps the tests away from the user's own
 * data folder.
 */
#include "AnalyseProcess/processManager/CoreInstanceLock.h"

#include "DualProcessTestSupport.h"

#include <gtest/gtest.h>

class CoreInstanceLockTest : public testing::Test
{
protected:
    svtest::TemporaryFolder temp;
    // Built from temp, so it has to be declared after it.
    svtest::ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", temp.getChildFile ("data").getFullPathName()};
};

TEST_F (CoreInstanceLockTest, firstHolderGetsAnEmptyPrivateFileAndLaterOnesFindItHeld)
{
    const auto file = CoreInstanceLock::fileFor ("Stemvault Core");
    EXPECT_EQ (file, temp.getChildFile ("data/Stemvault/Stemvault Core.lock"));

    {
        CoreInstanceLock first (file);
        ASSERT_EQ (first.tryToAcquire(), CoreInstanceLock::acquired) << first.getFailureReason();
        EXPECT_EQ (dualtest::modeOf (file), 0600);
        EXPECT_EQ (file.getSize(), 0);

        // A second object in the same process is refused too. Being held is a normal outcome and
        // gives no failure reason.
        CoreInstanceLock second (file);
        EXPECT_EQ (second.tryToAcquire(), CoreInstanceLock::heldByAnotherProcess);
        EXPECT_TRUE (second.getFailureReason().isEmpty());
    }

    CoreInstanceLock afterRelease (file);
    EXPECT_EQ (afterRelease.tryToAcquire(), CoreInstanceLock::acquired);
    EXPECT_TRUE (file.existsAsFile());
}

TEST_F (CoreInstanceLockTest, folderThatCannotBeCreatedIsTheReason)
{
    // A plain file in place of the data folder makes creating its Stemvault subfolder fail.
    temp.getChildFile ("data").replaceWithText ("a file where the data folder should be");
    CoreInstanceLock lock (CoreInstanceLock::fileFor ("Stemvault Core"));
    EXPECT_EQ (lock.tryToAcquire(), CoreInstanceLock::couldNotBeTaken);
    EXPECT_EQ (lock.getFailureReason(), "can't create " + temp.getChildFile ("data/Stemvault").getFullPathName());
}

TEST_F (CoreInstanceLockTest, resultsAreDescribedAndUnknownValuesAreEmpty)
{
    EXPECT_EQ (CoreInstanceLock::describe (0), "acquired");
    EXPECT_EQ (CoreInstanceLock::describe (1), "held by another process");
    EXPECT_EQ (CoreInstanceLock::describe (2), "could not be taken");
    EXPECT_EQ (CoreInstanceLock::describe (3), "");
    EXPECT_EQ (CoreInstanceLock::describe (-1), "");
}
