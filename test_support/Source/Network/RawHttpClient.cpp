/*
 * Exchanges raw HTTP with a server on the loopback address and splits the answer into status,
 * headers and body. sendHttp composes a request as text and hands it to sendRawHttp, which
 * connects, sends, reads until the server closes and passes the bytes to parseHttpReply. A failed
 * connection shows as a reply with status 0. PortBlocker occupies a port, and findFreePort uses
 * one briefly to learn a port number.
 */
#include "Network/RawHttpClient.h"

#include "notification_bus/BusSocket.h"

#include <cerrno>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svtest
{
HttpReply parseHttpReply (const juce::String& raw)
{
    HttpReply reply;
    reply.raw = raw;
    const auto headerEnd = raw.indexOf ("\r\n\r\n");
    // Without the blank line the header is incomplete: only raw is filled and status stays 0.
    if (headerEnd < 0)
        return reply;
    auto lines = juce::StringArray::fromTokens (raw.substring (0, headerEnd), "\r\n", {});
    lines.removeEmptyStrings();
    reply.statusLine = lines[0];
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found" after the first space, which getIntValue
    // reads as 404.
    reply.status = reply.statusLine.fromFirstOccurrenceOf (" ", false, false).getIntValue();
    lines.remove (0);
    reply.headers = lines;
    reply.body = raw.substring (headerEnd + 4);
    return reply;
}

juce::String HttpReply::header (const juce::String& name) const
{
    for (const auto& line : headers)
        if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase (name))
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

HttpReply sendRawHttp (int port, const juce::String& request, int timeoutMs)
{
    const int fd = BusSocket::connectToLoopback (port, timeoutMs);
    if (fd < 0)
        return {};

    // Both clocks start once the connection is made, so time spent sending is taken from the time
    // left for reading.
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto waitFor = [&] (short events)
    {
        const auto now = juce::Time::getMillisecondCounter();
        pollfd poller{fd, events, 0};
        // The comparison comes first because the unsigned difference would wrap once the deadline
        // has passed.
        return now<deadline&& ::poll (&poller, 1, (int) (deadline - now))> 0;
    };

    // Sending stops early when the server answers without reading everything (413).
    const auto* data = request.toRawUTF8();
    size_t remaining = request.getNumBytesAsUTF8();
    while (remaining > 0 && waitFor (POLLOUT))
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        const auto sent = ::send (fd, data, remaining, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (sent <= 0)
            break;
        data += sent;
        remaining -= (size_t) sent;
    }

    juce::MemoryOutputStream received;
    receiveUntilClosed (fd, startMs + timeoutMs, received);
    ::close (fd);
    return parseHttpReply (received.toString());
}

bool receiveUntilClosed (int socket, double deadlineMs, juce::MemoryOutputStream& received)
{
    char buffer[65536];
    for (;;)
    {
        const auto left = deadlineMs - juce::Time::getMillisecondCounterHiRes();
        pollfd readable{socket, POLLIN, 0};
        // Rounding up keeps a rest of 0.4 ms from becoming a zero time-out that gives up early.
        if (left <= 0 || ::poll (&readable, 1, (int) std::ceil (left)) <= 0)
            return false;
        const auto bytes = ::recv (socket, buffer, sizeof (buffer), 0);
        if (bytes < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (bytes <= 0)
            return true;
        received.write (buffer, (size_t) bytes);
    }
}

HttpReply sendHttp (int port, const juce::String& method, const juce::String& path, const juce::StringArray& headers,
                    const juce::String& body)
{
    juce::String request;
    request << method << " " << path << " HTTP/1.1\r\nHost: 127.0.0.1:" << port << "\r\nConnection: close\r\n";
    for (const auto& header : headers)
        request << header << "\r\n";
    // A POST without a body still declares a length of 0.
    if (body.isNotEmpty() || method == "POST")
        request << "Content-Length: " << (int) body.getNumBytesAsUTF8() << "\r\n";
    request << "\r\n" << body;
    return sendRawHttp (port, request);
}

juce::String bearer (const juce::String& token)
{
    return "Authorization: Bearer " + token;
}

int findFreePort()
{
    PortBlocker blocker;
    return blocker.getPort();
}

// socket is declared before port, so it is already open when getBoundPort asks for its number.
PortBlocker::PortBlocker (int portToHold)
    : socket (BusSocket::openLoopbackListener (portToHold)), port (BusSocket::getBoundPort (socket))
{
}

PortBlocker::~PortBlocker()
{
    release();
}

void PortBlocker::release()
{
    if (socket >= 0)
        ::close (socket);
    // With -1 a second release, such as the destructor's, does nothing.
    socket = -1;
}
} // namespace svtest
