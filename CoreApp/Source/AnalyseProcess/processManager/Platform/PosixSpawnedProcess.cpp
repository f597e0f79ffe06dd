/*
 * Starts a child process with posix_spawn and reports its end to the owner. start() checks the
 * arguments, spawns the child and wraps its pid in an object whose watcher thread waits for the
 * end and runs the exit callback on that same thread. The state queries look at the exit status
 * without reaping it, so the pid stays reserved for this child until the destructor, which stops
 * the watcher before it closes the descriptors and reaps last.
 */
#include "AnalyseProcess/processManager/SpawnedProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
bool hasExited (pid_t pid)
{
    // WNOWAIT leaves the child unreaped, so its pid cannot be reused while we hold it and a
    // later kill() can never hit a stranger.
    siginfo_t info{};
    // With WNOHANG a child that still runs gives 0 and leaves si_pid at the 0 set above; a failing
    // waitid, as for a child already reaped, counts as ended.
    return ::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

/** Watches one child: a pidfd becomes readable when the child ends; without pidfd support the
    watcher polls every 50 ms. An eventfd wakes the watcher when the object goes. */
class PosixSpawnedProcess final : public SpawnedProcess, private juce::Thread
{
public:
    PosixSpawnedProcess (pid_t processId, std::function<void()> exitCallback)
        : juce::Thread ("analysis child watcher"), pid (processId), onExit (std::move (exitCallback))
    {
        pidFd = (int) ::syscall (SYS_pidfd_open, pid, 0); // -1 on kernels before 5.3: the watcher polls
        // Both descriptors must be set before the thread starts, since run() reads them without a
        // lock.
        wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        startThread();
    }

    ~PosixSpawnedProcess() override
    {
        // The exit flag goes up before the wake-up write, so the woken watcher sees it and leaves;
        // the descriptors are closed only after the thread has been stopped, because poll still
        // uses them.
        signalThreadShouldExit();
        const uint64_t one = 1;
        if (wakeFd >= 0)
        {
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
        }
        stopThread (2000);
        if (pidFd >= 0)
            ::close (pidFd);
        if (wakeFd >= 0)
            ::close (wakeFd);

        // An ended child stays a zombie until it is waited for. One that still runs is not killed
        // here: a detached thread, holding only a copy of the pid, waits for it instead of
        // blocking the destructor.
        if (hasExited (pid))
            ::waitpid (pid, nullptr, WNOHANG);
        else
            std::thread ([p = pid] { ::waitpid (p, nullptr, 0); }).detach(); // reaped whenever it ends
    }

    int getProcessId() const override { return (int) pid; }

    bool isRunning() override { return ! hasExited (pid); }

    bool endedByCrash() override
    {
        siginfo_t info{};
        if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            return false;
        if (info.si_code == CLD_DUMPED)
            return true;
        if (info.si_code != CLD_KILLED)
            return false;
        // Without a core dump a fault arrives as CLD_KILLED with the signal in si_status: SIGSEGV
        // counts as a crash, SIGKILL or SIGTERM does not, and a plain exit with code 1 was already
        // turned away above.
        for (const int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP})
            if (info.si_status == fault)
                return true;
        return false;
    }

    bool kill() override
    {
        if (hasExited (pid))
            return true;
        if (::kill (pid, SIGKILL) != 0)
            return false;
        // Waits at most 200 x 5 ms = 1 s for the end; true means the signal was sent, even if that
        // wait runs out.
        for (int i = 0; i < 200 && ! hasExited (pid); ++i)
            juce::Thread::sleep (5);
        return true;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
            // With a pidfd the wait has no time limit; without one only the wake descriptor is
            // polled and the 50 ms limit paces the exit check.
            const auto ready = ::poll (fds, pidFd >= 0 ? 2 : 1, pidFd >= 0 ? -1 : 50);
            if (threadShouldExit() || (ready < 0 && errno != EINTR))
                return;
            if (hasExited (pid))
            {
                if (onExit)
                    onExit();
                return;
            }
        }
    }

    const pid_t pid;
    const std::function<void()> onExit;
    int pidFd = -1;
    int wakeFd = -1;
};

juce::Result spawn (const juce::StringArray& arguments, pid_t& pid)
{
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());
    // Pointers are taken only once texts is complete: a growing vector moves its strings, and
    // short ones keep their characters inside the moved object.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    // The file actions run in the order added: stdout goes to /dev/null, stderr becomes a copy of
    // it, then everything from descriptor 3 up is closed so the child inherits none of this
    // process's files.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawnattr_init (&attributes);
    ::posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
    ::posix_spawn_file_actions_addclosefrom_np (&actions, STDERR_FILENO + 1);

    // The child starts with default signal handling and nothing blocked, whatever this process set.
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    ::posix_spawnattr_setsigdefault (&attributes, &all);
    ::posix_spawnattr_setsigmask (&attributes, &none);
    ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // posix_spawn returns the error number itself instead of setting errno, and takes argv[0] as a
    // path without searching PATH.
    const int error = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);

    if (error != 0)
        return juce::Result::fail ("cannot start " + arguments[0] + ": " + juce::String (std::strerror (error)));
    return juce::Result::ok();
}
} // namespace

juce::Result SpawnedProcess::start (const juce::StringArray& arguments, std::function<void()> onExit,
                                    std::unique_ptr<SpawnedProcess>& process)
{
    // Indexing an empty StringArray gives an empty string, so the message can be built without
    // arguments too.
    if (arguments.isEmpty() || ! juce::File::isAbsolutePath (arguments[0]))
        return juce::Result::fail ("cannot start '" + arguments[0] + "': not an absolute path");

    pid_t pid = 0;
    auto result = spawn (arguments, pid);
    if (result.wasOk())
        process = std::make_unique<PosixSpawnedProcess> (pid, std::move (onExit));
    return result;
}
