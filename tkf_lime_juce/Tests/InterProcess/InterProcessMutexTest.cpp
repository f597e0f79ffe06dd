/*
 * Exercises a lock that is identified by a name or by a given file, against another process, other
 * threads and the holding thread itself. An enter takes a timeout in milliseconds and reports
 * failure through its result, and an exit undoes one successful enter. The fixture redirects
 * XDG_RUNTIME_DIR to a temporary folder, which keeps the named locks apart from real ones and lets
 * the tests prepare or inspect the folder they use.
 */
#include "InterProcess/InterProcessMutex.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class InterProcessMutexTest : public testing::Test
{
protected:
    // Only builds the path; the folder does not exist until a lock or a test creates it.
    juce::File runtimeFolder() const { return temp.getChildFile ("tkf-ipc"); }

    svtest::TemporaryFolder temp;
    svtest::ScopedEnvironmentVariable runtime{"XDG_RUNTIME_DIR", temp.getFolder().getFullPathName()};
};

TEST_F (InterProcessMutexTest, lockHeldByAnotherProcessIsRefusedUntilReleased)
{
    const auto ready = temp.getChildFile ("ready");
    const auto release = temp.getChildFile ("release");
    juce::ChildProcess holder;
    // The helper process gets the lock's name and two files used as signals: it creates the first
    // once it holds the lock and lets go when the second appears. DISPLAY is removed from its
    // environment, so it runs without an X server.
    ASSERT_TRUE (
        holder.start (juce::StringArray{"env", "-u", "DISPLAY", SV_APP_OPTIONS_PEER, "hold-lock", "/some/settings.xml",
                                        ready.getFullPathName(), release.getFullPathName()}));
    // Without this wait the attempt below could come before the helper has the lock and succeed.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ready.exists(); }, 5000));

    auto lock = tkf::InterProcessMutex::create ("/some/settings.xml");
    const auto refused = lock->enter (0);
    EXPECT_FALSE (refused.wasOk());
    EXPECT_TRUE (refused.getErrorMessage().contains ("timed out")) << refused.getErrorMessage();
    // A different name is a different lock, so the one held by the helper does not matter.
    EXPECT_TRUE (tkf::InterProcessMutex::create ("/other/settings.xml")->enter (0).wasOk());

    release.create();
    // The long timeout covers the time the helper needs to notice the file and release.
    ASSERT_TRUE (lock->enter (5000).wasOk());
    lock->exit();
    EXPECT_TRUE (holder.waitForProcessToFinish (5000));
    EXPECT_EQ (holder.getExitCode(), 0u);

    // The keyword struct is required, because the function stat hides the type of the same name.
    struct stat info
    {
    };
    ASSERT_EQ (::stat (runtimeFolder().getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits; 0700 means access for the owner alone.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (InterProcessMutexTest, holderMayReenterWhileOtherThreadsWait)
{
    auto lock = tkf::InterProcessMutex::create ("name");
    // A second object with the same name, entered by the same thread, shows that re-entry belongs
    // to the name and thread and not to one object.
    auto sameName = tkf::InterProcessMutex::create ("name");
    ASSERT_TRUE (lock->enter().wasOk());
    ASSERT_TRUE (sameName->enter (0).wasOk()) << "not re-entrant for the holding thread";

    std::atomic<bool> otherGotIt{false};
    std::thread other (
        [&]
        {
            auto own = tkf::InterProcessMutex::create ("name");
            // Timed against the 200 ms sleep below: this attempt gives up after about 50 ms while
            // the lock is held, and the next is already waiting when the main thread starts to
            // release.
            EXPECT_FALSE (own->enter (50).wasOk());
            if (own->enter (5000).wasOk())
            {
                otherGotIt = true;
                own->exit();
            }
        });
    juce::Thread::sleep (200);
    // Two enters need two exits, so after this one the lock is still held through the first
    // object.
    sameName->exit();
    EXPECT_FALSE (otherGotIt) << "released by the inner exit";
    lock->exit();
    other.join();
    EXPECT_TRUE (otherGotIt);
}

TEST_F (InterProcessMutexTest, lockOnAGivenFileExcludesOtherThreadsAndMissingFolderFails)
{
    const auto file = temp.getChildFile ("Stemvault Core.lock");
    auto holder = tkf::InterProcessMutex::createForLockFile (file);
    ASSERT_TRUE (holder->enter (0).wasOk());
    EXPECT_TRUE (file.existsAsFile());

    // The attempt comes from another thread, because a named lock at least lets its holding thread
    // in again.
    std::thread other ([&] { EXPECT_FALSE (tkf::InterProcessMutex::createForLockFile (file)->enter (20).wasOk()); });
    other.join();
    holder->exit();

    // The parent folders are not created for the caller, and the error comes from enter, since
    // create has no result to report it with.
    const auto missing =
        tkf::InterProcessMutex::createForLockFile (temp.getChildFile ("no/such/folder.lock"))->enter (0);
    EXPECT_TRUE (missing.getErrorMessage().contains ("cannot open lock file")) << missing.getErrorMessage();
}

TEST_F (InterProcessMutexTest, unsafeRuntimeFolderIsRefused)
{
    const auto elsewhere = temp.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    // The link leads to a usable folder, yet it is refused: the runtime folder has to be a real
    // one.
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), runtimeFolder().getFullPathName().toRawUTF8()), 0);

    auto result = tkf::InterProcessMutex::create ("x")->enter (0);
    EXPECT_FALSE (result.wasOk());
    EXPECT_TRUE (result.getErrorMessage().contains ("is not a folder")) << result.getErrorMessage();

    // Giving a folder to another user takes root rights, so other users skip this part. The unlink
    // removes the link itself and leaves its target alone.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::unlink (runtimeFolder().getFullPathName().toRawUTF8()), 0);
        ASSERT_TRUE (runtimeFolder().createDirectory());
        ASSERT_EQ (::chown (runtimeFolder().getFullPathName().toRawUTF8(), 65534, 65534), 0);
        result = tkf::InterProcessMutex::create ("x")->enter (0);
        EXPECT_TRUE (result.getErrorMessage().contains ("belongs to another user")) << result.getErrorMessage();
    }
}
