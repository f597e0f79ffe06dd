/*
 * Wraps the POSIX calls that open, accept, connect and close IPv4 stream sockets, plus a pipe that
 * can wake a thread blocked in poll(). The functions that open a socket return a bare descriptor
 * that the caller owns and must close, or -1 after closing whatever they had opened. Both new
 * sockets and accepted connections pass through the same flag setup, so reads and writes on them
 * return at once instead of blocking.
 */
#include "BusSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace BusSocket
{
namespace
{
bool makeNonBlockingAndPrivate (int socket)
{
    // The status flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would clear the others.
    const auto flags = fcntl (socket, F_GETFL, 0);
    return flags >= 0 && fcntl (socket, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl (socket, F_SETFD, FD_CLOEXEC) == 0;
}

sockaddr_in loopbackAddress (int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    return address;
}

int newStreamSocket()
{
    const auto socket = ::socket (AF_INET, SOCK_STREAM, 0);
    if (socket >= 0 && ! makeNonBlockingAndPrivate (socket))
    {
        ::close (socket);
        return -1;
    }
    return socket;
}

Endpoint toEndpoint (const sockaddr_in& address)
{
    Endpoint endpoint;
    std::memcpy (endpoint.address.data(), &address.sin_addr.s_addr, 4);
    endpoint.port = ntohs (address.sin_port);
    return endpoint;
}
} // namespace

juce::String Endpoint::toString() const
{
    return juce::String (address[0]) + "." + juce::String (address[1]) + "." + juce::String (address[2]) + "." +
           juce::String (address[3]) + ":" + juce::String (port);
}

int openLoopbackListener (int port)
{
    const auto socket = newStreamSocket();
    if (socket < 0)
        return -1;

    // Lets a restarted core take its port back while old connections linger in TIME_WAIT.
    const int reuse = 1;
    setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof (reuse));

    const auto address = loopbackAddress (port);
    if (::bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (socket, SOMAXCONN) != 0)
    {
        ::close (socket);
        return -1;
    }
    return socket;
}

int getBoundPort (int socket)
{
    sockaddr_in address{};
    socklen_t length = sizeof (address);
    if (getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length) != 0 || address.sin_family != AF_INET)
        return -1;
    return ntohs (address.sin_port);
}

int acceptConnection (int listener)
{
    const auto socket = ::accept (listener, nullptr, nullptr);
    if (socket < 0)
        return -1;
    // An accepted socket does not take over O_NONBLOCK from the listener on Linux, so it is set
    // again.
    if (! makeNonBlockingAndPrivate (socket))
    {
        ::close (socket);
        return -1;
    }
    // Sends small frames at once instead of holding them back until earlier data is acknowledged.
    const int noDelay = 1;
    setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));
    return socket;
}

int connectToLoopback (int port, int timeoutMs)
{
    const auto socket = newStreamSocket();
    if (socket < 0)
        return -1;

    const auto address = loopbackAddress (port);
    if (::connect (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        // A non-blocking connect usually reports EINPROGRESS. POLLOUT then only says that the
        // attempt is over, so SO_ERROR must tell success from refusal. A poll() that times out or
        // fails counts as ETIMEDOUT.
        pollfd waiting{socket, POLLOUT, 0};
        int error = errno == EINPROGRESS ? 0 : errno;
        if (error == 0 && ::poll (&waiting, 1, timeoutMs) != 1)
            error = ETIMEDOUT;
        socklen_t length = sizeof (error);
        if (error == 0 && getsockopt (socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
        {
            ::close (socket);
            return -1;
        }
    }

    const int noDelay = 1;
    setsockopt (socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));
    return socket;
}

bool getEndpoints (int socket, Endpoints& result)
{
    sockaddr_in local{}, remote{};
    socklen_t localLength = sizeof (local), remoteLength = sizeof (remote);
    if (getsockname (socket, reinterpret_cast<sockaddr*> (&local), &localLength) != 0 ||
        getpeername (socket, reinterpret_cast<sockaddr*> (&remote), &remoteLength) != 0 ||
        local.sin_family != AF_INET || remote.sin_family != AF_INET)
        return false;
    result.local = toEndpoint (local);
    result.remote = toEndpoint (remote);
    return true;
}

void closeSocket (int socket)
{
    if (socket >= 0)
        ::close (socket);
}

WakePipe::WakePipe()
{
    // If pipe() fails, both ends stay -1, and wake() and drain() do nothing.
    int ends[2];
    if (::pipe (ends) != 0)
        return;
    for (auto end : ends)
    {
        // Neither end may block: wake() would hang on a full pipe, and the loop in drain() relies
        // on read() failing once the pipe is empty.
        fcntl (end, F_SETFL, fcntl (end, F_GETFL, 0) | O_NONBLOCK);
        fcntl (end, F_SETFD, FD_CLOEXEC);
    }
    readEnd = ends[0];
    writeEnd = ends[1];
}

WakePipe::~WakePipe()
{
    closeSocket (readEnd);
    closeSocket (writeEnd);
}

void WakePipe::wake() const
{
    if (writeEnd < 0)
        return;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write (writeEnd, &byte, 1); // a full pipe is awake already
}

void WakePipe::drain() const
{
    // Empties the pipe completely, so several wakes since the last drain cost one pass.
    char bytes[256];
    if (readEnd >= 0)
        while (::read (readEnd, bytes, sizeof (bytes)) > 0)
        {
        }
}
} // namespace BusSocket
