/*
 * Takes a lock in two stages: first among the threads of this process, then among processes with
 * flock. Every mutex object for one path shares a SharedLockFile, found through a registry.
 * enter() takes its threadLock and, at depth 0 only, opens and locks the file; exit() undoes this
 * in reverse order. Each successful enter() needs one exit() on the same thread.
 */
#include "../InterProcessMutex.h"
#include "UserRuntimeFolder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace tkf
{
using detail::describeError;

namespace
{
/** What every InterProcessMutex of one lock file in this process shares. flock belongs to
    an open file, so the file is held once per process and the threads of the process
    take turns through threadLock. */
struct SharedLockFile
{
    // Recursive so that the holder may enter again, and timed so that waiting for another thread
    // respects the time-out.
    std::recursive_timed_mutex threadLock;
    int depth = 0; // guarded by threadLock
    int fd = -1;   // guarded by threadLock
};

std::shared_ptr<SharedLockFile> getSharedLockFile (const juce::String& path)
{
    // The registry holds weak pointers, so the shared state goes with the last mutex object that
    // uses it. Looking up and replacing under one lock keeps two threads from making separate
    // states for the same path.
    static std::mutex registryLock;
    static std::map<juce::String, std::weak_ptr<SharedLockFile>> registry;

    const std::lock_guard<std::mutex> guard (registryLock);
    auto& slot = registry[path];
    auto shared = slot.lock();
    if (shared == nullptr)
    {
        shared = std::make_shared<SharedLockFile>();
        slot = shared;
    }
    return shared;
}

class FlockInterProcessMutex final : public InterProcessMutex
{
public:
    /** @param folderProblem why there is no lock file (then lockFile is ignored). */
    FlockInterProcessMutex (const juce::File& lockFile, const juce::Result& folderProblem)
        : folderResult (folderProblem)
    {
        if (folderResult.wasOk())
        {
            lockPath = lockFile.getFullPathName();
            shared = getSharedLockFile (lockPath);
        }
    }

    juce::Result enter (int timeoutMs) override
    {
        if (shared == nullptr)
            return folderResult;

        // One deadline covers both stages: with 100 ms, a wait of 60 ms for another thread leaves
        // 40 ms for the file.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (juce::jmax (0, timeoutMs));
        if (timeoutMs < 0)
            shared->threadLock.lock();
        else if (! shared->threadLock.try_lock_until (deadline))
            return timedOut();

        if (shared->depth == 0)
        {
            const auto result = lockFile (timeoutMs, deadline);
            if (! result.wasOk())
            {
                // Without this unlock, a failed file lock would keep the other threads of the
                // process out for good.
                shared->threadLock.unlock();
                return result;
            }
        }
        ++shared->depth;
        return juce::Result::ok();
    }

    void exit() override
    {
        jassert (shared == nullptr || shared->depth > 0);
        if (shared == nullptr || shared->depth <= 0)
            return;

        // With two enters, the first exit goes from 2 to 1 and keeps the file locked; the second
        // reaches 0 and closes it. This happens before threadLock is released, so the next thread
        // finds depth 0 and opens the file itself.
        if (--shared->depth == 0)
        {
            ::close (shared->fd); // closing the last descriptor releases the flock
            shared->fd = -1;
        }
        shared->threadLock.unlock();
    }

    juce::File getLockFile() const override { return lockPath.isNotEmpty() ? juce::File (lockPath) : juce::File(); }

private:
    juce::Result lockFile (int timeoutMs, std::chrono::steady_clock::time_point deadline)
    {
        // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and so holding
        // the lock on. O_NOFOLLOW refuses a symbolic link as the file itself.
        const int fd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return juce::Result::fail ("cannot open lock file " + lockPath + ": " + describeError (errno));

        for (;;)
        {
            // flock has no time-out of its own, so a limited wait tries without blocking and
            // repeats every 2 ms.
            if (::flock (fd, timeoutMs < 0 ? LOCK_EX : LOCK_EX | LOCK_NB) == 0)
            {
                shared->fd = fd;
                return juce::Result::ok();
            }
            // Saved at once, because the close() below may change errno.
            const int error = errno;
            if (error == EINTR)
                continue;
            // With a time-out of 0 the deadline has already passed here, so a busy lock fails
            // after a single try.
            if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
            {
                ::close (fd);
                return error == EWOULDBLOCK
                           ? timedOut()
                           : juce::Result::fail ("cannot lock " + lockPath + ": " + describeError (error));
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    juce::Result timedOut() const { return juce::Result::fail ("timed out waiting for lock " + lockPath); }

    juce::Result folderResult{juce::Result::ok()};
    juce::String lockPath;
    std::shared_ptr<SharedLockFile> shared;
};
} // namespace

std::unique_ptr<InterProcessMutex> InterProcessMutex::create (const juce::String& name)
{
    juce::File folder;
    const auto result = detail::getUserRuntimeFolder ("locks", folder);
    // A folder problem does not yield a null pointer: the object is still made, and each enter()
    // returns that problem.
    return std::make_unique<FlockInterProcessMutex> (folder.getChildFile (detail::makeRuntimeFileName (name) + ".lock"),
                                                     result);
}

std::unique_ptr<InterProcessMutex> InterProcessMutex::createForLockFile (const juce::File& lockFile)
{
    return std::make_unique<FlockInterProcessMutex> (lockFile, juce::Result::ok());
}
} // namespace tkf
