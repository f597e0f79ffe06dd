#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

/** Ends a worker's wait for a request body that has stopped arriving, for both loopback HTTP
    servers. CivetWeb waits for each read of a body as long as its request time-out, which
    also bounds header reads and writes; the watchdog gives body reads a shorter bound of
    their own. Once a watched read has waited past its time-out it shuts the reading side of
    the connection's socket: the read returns at once with what it has, and the answer can
    still be written. One thread for the process, started on first use. Any thread. */
class BodyReadWatchdog
{
public:
    static BodyReadWatchdog& instance();

    /** One read under watch, from construction until disarm() or destruction. A socket below 0
        watches nothing and never fires. */
    class Watch
    {
    public:
        Watch (int socket, int timeoutMs);
        ~Watch();
        /** Ends the watch; true when the watchdog shut the socket's reading side. */
        bool disarm();

        Watch (const Watch&) = delete;
        Watch& operator= (const Watch&) = delete;

    private:
        std::uint64_t id = 0;
        bool armed = false, fired = false;
    };

    /** The socket of a connection this process accepted on 127.0.0.1: the IPv4 socket whose own
        port is serverPort and whose peer is clientAddress:clientPort. -1 when there is none. */
    static int findAcceptedSocket (int serverPort, const char* clientAddress, int clientPort);

    ~BodyReadWatchdog();

private:
    using Clock = std::chrono::steady_clock;
    struct Entry
    {
        int socket;
        Clock::time_point deadline;
        bool fired;
    };

    BodyReadWatchdog();
    std::uint64_t arm (int socket, int timeoutMs);
    bool disarm (std::uint64_t id);
    void run();

    // Guarded by lock.
    std::mutex lock;
    std::condition_variable wake;
    std::map<std::uint64_t, Entry> entries;
    std::uint64_t lastId = 0;
    Clock::time_point plannedWake = Clock::time_point::max();
    bool quitting = false;

    std::thread thread;
};
