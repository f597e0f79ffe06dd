/*
 * Runs an external debugger on the crashing process and collects its output in a file. The
 * constructor does the work that allocates: it finds the program and builds the argument list.
 * sampleProcess then only fills in the pid, starts a child and waits for it with a time limit. A
 * pipe holds the child back until the parent has given it leave to trace.
 */
#include "CrashReports/CrashStackSampler.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
std::string findOnPath (const char* name)
{
    const char* path = std::getenv ("PATH");
    if (path == nullptr)
        return {};

    std::string all (path);
    size_t start = 0;
    // An empty PATH entry is skipped, so "/a::/b" tries /a and then /b. After the last entry start
    // becomes size + 1, which ends the loop.
    while (start <= all.size())
    {
        auto end = all.find (':', start);
        if (end == std::string::npos)
            end = all.size();
        auto folder = all.substr (start, end - start);
        if (! folder.empty())
        {
            auto candidate = folder + "/" + name;
            if (::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

long millisecondsSince (const timespec& start) noexcept
{
    timespec now{};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative and then corrects the seconds: from 1.9 s to 2.1 s is
    // 1000 - 800 = 200.
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// Formats without allocating, for use in a signal handler. The value must not be negative. Digits
// come out last first, so 4207 is gathered as 7, 0, 2, 4 and then reversed; one byte of size is
// kept for the terminator.
void writeDecimal (char* out, size_t size, long value) noexcept
{
    char digits[24];
    size_t n = 0;
    do
    {
        digits[n++] = static_cast<char> ('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < sizeof (digits));

    size_t i = 0;
    while (n > 0 && i + 1 < size)
        out[i++] = digits[--n];
    out[i] = 0;
}

/** eu-stack (elfutils) or, when absent, gdb in batch mode: both print a backtrace of every
    thread of a running process. The child gets leave to trace its parent, which the
    kernel's default ptrace policy would refuse. */
class BatchDebuggerStackSampler final : public CrashStackSampler
{
public:
    BatchDebuggerStackSampler()
    {
        program = findOnPath ("eu-stack");
        if (! program.empty())
        {
            arguments = {"eu-stack", "-p", ""};
        }
        else
        {
            program = findOnPath ("gdb");
            if (! program.empty())
                arguments = {"gdb", "-nx", "-batch", "-p", "", "-ex", "thread apply all bt"};
        }

        // argv points into the strings of arguments and into pidText. Neither the vector nor this
        // object may be changed or moved afterwards, or the pointers dangle. An empty argument
        // becomes pidText, whose content is written later.
        for (auto& argument : arguments)
            argv.push_back (argument.empty() ? pidText.data() : argument.data());
        argv.push_back (nullptr);
    }

    bool isAvailable() const noexcept override { return ! program.empty(); }

    bool sampleProcess (int pid, const char* samplePath, int timeLimitMs) noexcept override
    {
        if (program.empty())
            return false;

        writeDecimal (pidText.data(), pidText.size(), pid);

        int go[2];
        if (::pipe (go) != 0)
            return false;

        // A raw clone: fork() would run the allocator's fork handlers, which deadlock when
        // the crash happened inside the allocator.
        const auto child = static_cast<pid_t> (::syscall (SYS_clone, SIGCHLD, 0, 0, 0, 0));
        if (child < 0)
        {
            ::close (go[0]);
            ::close (go[1]);
            return false;
        }

        if (child == 0)
        {
            ::close (go[1]);
            // Blocks until the parent has called prctl. The child has closed its own copy of the
            // writing end, so the read also returns if the parent dies first.
            char byte = 0;
            while (::read (go[0], &byte, 1) < 0 && errno == EINTR)
            {
            }
            ::close (go[0]);

            // Both descriptors close at exec, but the copies made by dup2 do not, so the debugger
            // keeps just its three standard streams.
            const int out = ::open (samplePath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int in = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);
            if (out < 0 || in < 0)
                ::_exit (127);
            ::dup2 (in, 0);
            ::dup2 (out, 1);
            ::dup2 (out, 2);
            ::execve (program.c_str(), argv.data(), environ);
            ::_exit (127);
        }

        ::close (go[0]);
        ::prctl (PR_SET_PTRACER, static_cast<unsigned long> (child), 0, 0, 0);
        // Sent only after the prctl call: a debugger released earlier could be refused when it
        // attaches.
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (go[1], &byte, 1);
        ::close (go[1]);

        timespec start{};
        ::clock_gettime (CLOCK_MONOTONIC, &start);
        for (;;)
        {
            int status = 0;
            const auto done = ::waitpid (child, &status, WNOHANG);
            // The child uses 127 when it cannot open its files or start the program; any other
            // exit code counts as a finished sample.
            if (done == child)
                return WIFEXITED (status) && WEXITSTATUS (status) != 127;
            if (done < 0 && errno != EINTR)
                return false;

            if (millisecondsSince (start) >= timeLimitMs)
            {
                ::kill (child, SIGKILL);
                // Collects the killed child, so it leaves no zombie and has stopped writing to the
                // sample file on return.
                while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
                {
                }
                return false;
            }

            // Polls every 10 ms, so the limit can be overrun by about that much.
            timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep (&pause, nullptr);
        }
    }

private:
    std::string program;
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    std::array<char, 24> pidText{};
};
} // namespace

std::unique_ptr<CrashStackSampler> CrashStackSampler::createForThisPlatform()
{
    return std::make_unique<BatchDebuggerStackSampler>();
}
