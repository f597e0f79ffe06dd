#pragma once

/** The crash handler's stack of last resort: a stack overflow leaves the thread no stack to
    run a signal handler on, so threads get a separate signal stack, and the crash handler's
    signals are delivered on it.

    Which threads have one: the thread that installs the crash handler (the main thread),
    and every thread the program's own code or the framework starts through pthread_create
    (every juce::Thread; std::thread is started inside the shared C++ library) in an
    executable that links the CMake target sv_thread_signal_stacks, which routes those
    starts through a hook that sets the stack up first. Threads that shared libraries start
    themselves (CivetWeb's workers, libcurl's resolver, GLib's) have none; a stack overflow
    there ends the process without a report. */
namespace Sv
{
/** Bytes of each signal stack: room for the report writer's backtrace and the sampler's
    start, far more than the system's minimum. */
constexpr unsigned long alternateSignalStackBytes = 256 * 1024;

/** Gives the calling thread a signal stack unless it has one; any thread. The memory of the
    new stack, or null when the thread had one already or none could be made. */
void* installAlternateSignalStackForThisThread();

/** Takes the calling thread's signal stack made by the call above away and frees it. */
void removeAlternateSignalStack (void* memory);
} // namespace Sv
