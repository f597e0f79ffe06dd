#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

/** Ends a worker's wait for a request body that has stopped arriving, for both loopback HTTP
    servers. CivetWeb waits for each read of a body as long as its request time-out, which
    also bounds header reads and writes; the watchdog gives body reads a shorter bound of
    their own. Once a watched read has waited past its time-out it shuts the reading side of
    the connection's socket: the read returns at once with what it has, and the answer can
    still be written. CivetWeb does not say which socket a connection uses, so the watchdog
    looks it up by the connection's two ends, and only for a read that overstays: the look-up
    goes through every open file of the process (1 to 2 microseconds each). One thread for the
    process, started on first use. Any thread. */
class BodyReadWatchdog
{
public:
    static BodyReadWatchdog& instance();

    /** The two ends of a connection this process accepted on IPv4. */
    struct Connection
    {
        int serverPort = 0;
        std::string clientAddress;
        int clientPort = 0;
    };

    /** One read under watch, from construction until disarm() or destruction. The caller's
        connection must stay open meanwhile. */
    class Watch
    {
    public:
        Watch (const Connection& connection, int timeoutMs);
        ~Watch();
        /** Ends the watch; true when the watchdog shut the connection's reading side. */
        bool disarm();

        Watch (const Watch&) = delete;
        Watch& operator= (const Watch&) = delete;

    private:
        std::uint64_t id = 0;
        bool armed = false, shut = false;
    };

    /** The socket of the connection: the IPv4 socket whose own port is serverPort and whose
        peer is clientAddress:clientPort. -1 when there is none. */
    static int findAcceptedSocket (const Connection& connection);

    ~BodyReadWatchdog();

private:
    using Clock = std::chrono::steady_clock;
    struct Entry
    {
        Connection connection;
        Clock::time_point deadline;
        bool fired; ///< the deadline passed (whether or not the socket was found)
        bool shut;  ///< the socket's reading side was shut
    };

    BodyReadWatchdog();
    std::uint64_t arm (const Connection& connection, int timeoutMs);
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
