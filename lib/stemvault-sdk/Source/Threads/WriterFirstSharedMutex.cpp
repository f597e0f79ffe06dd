/*
 * Wraps a POSIX read-write lock of the writer-preferring kind. The blocking locks throw
 * std::system_error on failure, while the try forms turn any non-zero result into false.
 */
#include "WriterFirstSharedMutex.h"

#include <system_error>

namespace
{
void check (int result, const char* what)
{
    if (result != 0)
        throw std::system_error (result, std::generic_category(), what);
}
} // namespace

WriterFirstSharedMutex::WriterFirstSharedMutex()
{
    pthread_rwlockattr_t attributes;
    check (pthread_rwlockattr_init (&attributes), "pthread_rwlockattr_init");
    // glibc's only kind that keeps new readers out while a writer waits.
    pthread_rwlockattr_setkind_np (&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    // The result is kept and checked only after the attributes are destroyed, so that a throw does
    // not leave them behind.
    const auto created = pthread_rwlock_init (&rwlock, &attributes);
    pthread_rwlockattr_destroy (&attributes);
    check (created, "pthread_rwlock_init");
}

WriterFirstSharedMutex::~WriterFirstSharedMutex()
{
    pthread_rwlock_destroy (&rwlock);
}

void WriterFirstSharedMutex::lock()
{
    check (pthread_rwlock_wrlock (&rwlock), "pthread_rwlock_wrlock");
}

bool WriterFirstSharedMutex::try_lock()
{
    // A lock that is already held gives EBUSY, which is an ordinary answer here and not an error
    // to throw.
    return pthread_rwlock_trywrlock (&rwlock) == 0;
}

void WriterFirstSharedMutex::unlock()
{
    pthread_rwlock_unlock (&rwlock);
}

void WriterFirstSharedMutex::lock_shared()
{
    check (pthread_rwlock_rdlock (&rwlock), "pthread_rwlock_rdlock");
}

bool WriterFirstSharedMutex::try_lock_shared()
{
    // With this kind of lock the answer is also false when readers hold it and a writer is
    // waiting.
    return pthread_rwlock_tryrdlock (&rwlock) == 0;
}

void WriterFirstSharedMutex::unlock_shared()
{
    pthread_rwlock_unlock (&rwlock);
}
