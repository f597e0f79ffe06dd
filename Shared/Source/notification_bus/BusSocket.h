#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** The plain POSIX socket calls of the bus: a listener and client sockets on the IPv4
    loopback interface, all non-blocking and closed on exec. Any thread. */
namespace BusSocket
{
/** One end of a TCP connection: the IPv4 address in network byte order and the port. */
struct Endpoint
{
    std::array<juce::uint8, 4> address{};
    int port = 0;

    bool operator== (const Endpoint& other) const { return address == other.address && port == other.port; }
    juce::String toString() const;
};

/** Both ends of a connected socket, as this process sees them. */
struct Endpoints
{
    Endpoint local;
    Endpoint remote;
};

/** A listening socket on 127.0.0.1 (port 0: any free port), or -1. */
int openLoopbackListener (int port);

/** The port a socket is bound to, or -1. */
int getBoundPort (int socket);

/** Accepts one pending connection (non-blocking), or -1 when there is none. */
int acceptConnection (int listener);

/** A socket connected to 127.0.0.1:port within the time-out, or -1. */
int connectToLoopback (int port, int timeoutMs);

/** False when either end cannot be read (the socket is not connected). */
bool getEndpoints (int socket, Endpoints& result);

void closeSocket (int socket);

/** A self-pipe that wakes a thread waiting in poll(): the thread polls getReadEnd() beside its
    sockets and calls drain() when it fired. wake() may be called from any thread. */
class WakePipe
{
public:
    WakePipe();
    ~WakePipe();

    void wake() const;
    void drain() const;
    /** -1 when the pipe could not be made: the waiting thread must then poll with a short
        time-out instead. */
    int getReadEnd() const noexcept { return readEnd; }

private:
    int readEnd = -1, writeEnd = -1;

    JUCE_DECLARE_NON_COPYABLE (WakePipe)
};
} // namespace BusSocket
