// Installs the crash handler, starts two named worker threads and crashes itself: with a
// signal, or by overflowing the stack of the main thread or of a framework thread.
// Usage: sv_crashing_program <logs folder> <none|core|analysis> <signal|overflow-main|overflow-thread>
//        [sampler limit ms]

#include "CrashReports/SvCrashHandler.h"
#include "SvProcessInstance.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<int> workersStarted{0};

/** Recurses until the stack is gone; the frame's array keeps the compiler from making a loop. */
[[gnu::noinline]] int overflowStack (volatile int depth)
{
    if (depth < 0) // never: the depth only grows
        return 0;
    volatile char frame[256];
    frame[depth % 256] = (char) depth;
    return overflowStack (depth + 1) + frame[(depth + 1) % 256];
}

struct OverflowingThread : public juce::Thread
{
    OverflowingThread() : juce::Thread ("svcrash-overflow") {}
    void run() override { overflowStack (0); }
};

void runWorker (const char* name)
{
    pthread_setname_np (pthread_self(), name);
    ++workersStarted;
    for (;;)
        ::pause();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <logs folder> <none|core|analysis> <signal> [sampler limit ms]\n", argv[0]);
        return 2;
    }

    if (argc > 4)
        SvCrashHandler::setSamplerTimeLimitForTesting (std::atoi (argv[4]));

    SvCrashHandler handler (juce::File (juce::String::fromUTF8 (argv[1])), "StemvaultCore");

    const juce::String role (argv[2]);
    if (role == "core")
        Sv::setProcessType (Sv::ProcessType::core);
    else if (role == "analysis")
        Sv::setProcessType (Sv::ProcessType::coreAnalysis);

    std::thread first (runWorker, "svcrash-first");
    std::thread second (runWorker, "svcrash-second");
    while (workersStarted.load() < 2)
        ::usleep (1000);

    const juce::String how (argv[3]);
    if (how == "overflow-main")
        overflowStack (0);
    if (how == "overflow-thread")
    {
        OverflowingThread thread;
        thread.startThread();
        for (;;)
            ::pause();
    }
    ::raise (std::atoi (argv[3]));

    // Only reached when the handler is off and the signal was not fatal.
    first.detach();
    second.detach();
    return 0;
}
