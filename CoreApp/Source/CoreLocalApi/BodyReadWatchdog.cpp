/*
 * Keeps a table of reads with deadlines and one thread that sleeps until the earliest of them. A
 * Watch adds its entry on construction and removes it on disarm or destruction. When a deadline
 * passes first, the thread finds the connection's socket and shuts its reading side. One lock
 * covers the table, the look-up and the shutdown, so removing an entry waits for a shutdown in
 * progress.
 */
#include "BodyReadWatchdog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

BodyReadWatchdog& BodyReadWatchdog::instance()
{
    static BodyReadWatchdog watchdog;
    return watchdog;
}

// The thread is the last member declared, so the lock, the table and the flags exist before run
// uses them.
BodyReadWatchdog::BodyReadWatchdog() : thread ([this] { run(); }) {}

BodyReadWatchdog::~BodyReadWatchdog()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        quitting = true;
    }
    wake.notify_all();
    thread.join();
}

std::uint64_t BodyReadWatchdog::arm (const Connection& connection, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    bool sooner = false;
    std::uint64_t id = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        id = ++lastId;
        // With nothing pending plannedWake is the maximum, so the first watch wakes the thread.
        entries.emplace (id, Entry{connection, deadline, false, false});
        // Every watch has the same time-out, so the thread, once awake for an earlier deadline,
        // rarely needs a call.
        sooner = deadline < plannedWake;
    }
    if (sooner)
        wake.notify_one();
    return id;
}

bool BodyReadWatchdog::disarm (std::uint64_t id)
{
    // The entry goes under the lock, so the socket is never looked up or shut once its read
    // is over: by then its number may be another connection's.
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = entries.find (id);
    if (found == entries.end())
        return false;
    const bool shut = found->second.shut;
    entries.erase (found);
    return shut;
}

void BodyReadWatchdog::run()
{
    ::pthread_setname_np (::pthread_self(), "body read watch");
    std::unique_lock<std::mutex> guard (lock);
    while (! quitting)
    {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (auto& [id, entry] : entries)
        {
            // A fired entry stays until its reader disarms it and learns the result; skipping it
            // keeps the socket from being shut twice.
            if (entry.fired)
                continue;
            if (entry.deadline <= now)
            {
                const auto socket = findAcceptedSocket (entry.connection);
                entry.shut = socket >= 0 && ::shutdown (socket, SHUT_RD) == 0;
                entry.fired = true;
            }
            else
            {
                next = std::min (next, entry.deadline);
            }
        }
        // Stored under the lock, which the wait releases, so arm compares against the wake time
        // really in force.
        plannedWake = next;
        if (next == Clock::time_point::max())
            wake.wait (guard);
        else
            wake.wait_until (guard, next);
    }
}

BodyReadWatchdog::Watch::Watch (const Connection& connection, int timeoutMs)
    : id (instance().arm (connection, timeoutMs)), armed (true)
{
}

BodyReadWatchdog::Watch::~Watch()
{
    disarm();
}

bool BodyReadWatchdog::Watch::disarm()
{
    if (armed)
    {
        // A second call, such as the destructor's after an explicit disarm, returns the remembered
        // answer.
        armed = false;
        shut = instance().disarm (id);
    }
    return shut;
}

int BodyReadWatchdog::findAcceptedSocket (const Connection& connection)
{
    auto* folder = ::opendir ("/proc/self/fd");
    if (folder == nullptr)
        return -1;

    int found = -1;
    while (const auto* entry = ::readdir (folder))
    {
        char* end = nullptr;
        const auto number = std::strtol (entry->d_name, &end, 10);
        // Passes over "." and ".." and the descriptor opened for this very listing.
        if (end == entry->d_name || *end != '\0' || number == ::dirfd (folder))
            continue;
        const auto fd = (int) number;

        sockaddr_in own{}, peer{};
        socklen_t ownSize = sizeof (own), peerSize = sizeof (peer);
        if (::getsockname (fd, reinterpret_cast<sockaddr*> (&own), &ownSize) != 0 || own.sin_family != AF_INET ||
            ntohs (own.sin_port) != connection.serverPort)
            continue;
        // The listening socket has the same own port but no peer, so it drops out here.
        if (::getpeername (fd, reinterpret_cast<sockaddr*> (&peer), &peerSize) != 0 || peer.sin_family != AF_INET ||
            ntohs (peer.sin_port) != connection.clientPort)
            continue;
        char address[INET_ADDRSTRLEN] = {};
        if (::inet_ntop (AF_INET, &peer.sin_addr, address, sizeof (address)) == nullptr ||
            connection.clientAddress != address)
            continue;
        found = fd;
        break;
    }
    ::closedir (folder);
    return found;
}
