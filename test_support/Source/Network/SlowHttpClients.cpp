/*
 * Plays clients that keep a server waiting, either for the end of a header or for the rest of a
 * body. HeaderTricklers runs one thread that calls tick for each connection about once a second;
 * only that thread touches the sockets until the destructor has joined it, and the atomics carry
 * its progress to the test. UnsentBody has no thread: the test sends and waits through it
 * directly.
 */
#include "Network/SlowHttpClients.h"

#include "notification_bus/BusSocket.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svtest
{
namespace
{
/** Anything to read (an error reply, the end of the stream) means the server gave up. */
bool serverClosed (int fd)
{
    // The zero time-out makes this a mere look; poll also reports errors and hang-ups, though only
    // POLLIN is asked for.
    pollfd readable{fd, POLLIN, 0};
    return ::poll (&readable, 1, 0) > 0;
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

void sendAll (int fd, const juce::String& text)
{
    const auto* data = text.toRawUTF8();
    size_t remaining = text.getNumBytesAsUTF8();
    while (remaining > 0)
    {
        const auto sent = ::send (fd, data, remaining, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        data += sent;
        remaining -= (size_t) sent;
    }
}
} // namespace

HeaderTricklers::HeaderTricklers (std::vector<int> portsToUse, int count)
    : ports (std::move (portsToUse)), sockets ((size_t) count, -1), sent ((size_t) count, 0)
{
    // Started in the body, when the members the thread uses are initialised.
    thread = std::thread (
        [this]
        {
            while (! stopped)
            {
                bool all = true;
                // tick stands before "&& all" so that one failed connection does not keep the
                // later ones from their turn.
                for (size_t i = 0; i < sockets.size(); ++i)
                    all = tick (i) && all;
                if (all)
                    allConnected = true;
                // Sleeping in 50 ms slices lets the destructor stop the thread without waiting out
                // the whole second.
                for (int slept = 0; slept < 1000 && ! stopped; slept += 50)
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
            }
        });
}

HeaderTricklers::~HeaderTricklers()
{
    stopped = true;
    thread.join();
    for (const auto fd : sockets)
        if (fd >= 0)
            ::close (fd);
}

bool HeaderTricklers::awaitAllConnected (int timeoutMs) const
{
    const auto end = nowMs() + timeoutMs;
    while (! allConnected && nowMs() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return allConnected;
}

bool HeaderTricklers::tick (size_t i)
{
    auto& fd = sockets[i];
    if (fd >= 0 && serverClosed (fd))
    {
        ::close (fd);
        fd = -1;
        ++reopened;
    }
    if (fd < 0)
    {
        // With two ports, connections 0, 2 and 4 go to the first and 1 and 3 to the second; ports
        // must not be empty.
        if ((fd = BusSocket::connectToLoopback (ports[i % ports.size()], 1000)) < 0)
            return false;
        sent[i] = 0;
    }
    // The header is longer than a test runs in seconds, so it is never complete.
    static const std::string header =
        "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string (200, 'a') + "\r\n\r\n";
    // The last four bytes, the blank line, are left out of the cycle: of 261 bytes, 0 to 256 are
    // sent, then it starts over at "G".
    return ::send (fd, header.data() + (sent[i]++ % (header.size() - 4)), 1, MSG_NOSIGNAL) == 1;
}

UnsentBody::UnsentBody (int port, const juce::String& head, const juce::String& bodyStart)
    : socket (BusSocket::connectToLoopback (port, 5000))
{
    sentAtMs = nowMs();
    if (socket >= 0)
        sendAll (socket, head + "\r\n\r\n" + bodyStart);
}

UnsentBody::~UnsentBody()
{
    if (socket >= 0)
        ::close (socket);
}

void UnsentBody::send (const juce::String& more)
{
    if (socket >= 0)
        sendAll (socket, more);
}

HttpReply UnsentBody::awaitClose (int timeoutMs)
{
    // The deadline counts from sentAtMs, not from this call. After a time-out the socket stays
    // open and received keeps its bytes, so a later call with a longer limit carries on.
    if (socket < 0 || ! receiveUntilClosed (socket, sentAtMs + timeoutMs, received))
        return {};
    closedAfterMs = nowMs() - sentAtMs;
    ::close (socket);
    socket = -1;
    return parseHttpReply (received.toString());
}
} // namespace svtest
