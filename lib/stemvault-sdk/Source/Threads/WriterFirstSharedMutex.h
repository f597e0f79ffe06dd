#pragma once

#include <pthread.h>

/** A shared mutex whose waiting writer goes before readers that come after it.

    std::shared_mutex lets new readers in while a writer waits, so a few threads querying in a
    loop can keep a change waiting for as long as their calls overlap: on two cores, twenty
    changes under four such threads took over a minute. Here a waiting writer holds new
    readers back until it has had its turn.

    Not recursive: a thread that holds it shared must not lock it shared again, since a writer
    waiting in between would wait for that thread while it waits for the writer. Meets the
    SharedMutex requirements, so std::shared_lock and std::unique_lock take it. */
class WriterFirstSharedMutex
{
public:
    WriterFirstSharedMutex();
    ~WriterFirstSharedMutex();

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

    WriterFirstSharedMutex (const WriterFirstSharedMutex&) = delete;
    WriterFirstSharedMutex& operator= (const WriterFirstSharedMutex&) = delete;

private:
    pthread_rwlock_t rwlock;
};
