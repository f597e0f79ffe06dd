// The thread-start hook of sv_thread_signal_stacks: linked with --wrap=pthread_create, every
// pthread_create call of the executable's own objects lands here, and the new thread gets a
// signal stack before its routine runs (see AlternateSignalStack.h).
#include "CrashReports/AlternateSignalStack.h"

#include <new>
#include <pthread.h>

namespace
{
struct ThreadStart
{
    void* (*routine) (void*);
    void* argument;
};

/** Runs the thread's routine with a signal stack, removed again when the routine returns or
    the thread exits early (pthread_exit unwinds through here). */
void* startWithSignalStack (void* start)
{
    const auto launch = *static_cast<ThreadStart*> (start);
    delete static_cast<ThreadStart*> (start);

    struct Owner
    {
        void* memory = Sv::installAlternateSignalStackForThisThread();
        ~Owner() { Sv::removeAlternateSignalStack (memory); }
    } owner;
    return launch.routine (launch.argument);
}
} // namespace

extern "C" int __real_pthread_create (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);

extern "C" int __wrap_pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*),
                                      void* argument)
{
    auto* start = new (std::nothrow) ThreadStart{routine, argument};
    if (start == nullptr)
        return __real_pthread_create (thread, attributes, routine, argument);
    const auto result = __real_pthread_create (thread, attributes, startWithSignalStack, start);
    if (result != 0)
        delete start;
    return result;
}
