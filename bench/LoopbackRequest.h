#pragma once

#include <functional>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Plain loopback HTTP for the benchmarks of the plug-in API: the server closes the connection
// after each answer, so every request gets a fresh one and is read to its end.

/** A loopback port nobody holds now. */
inline int freeLoopbackPort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t size = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &size);
    ::close (fd);
    return ntohs (address.sin_port);
}

/** One raw request on a fresh connection to 127.0.0.1:port; each piece of the answer goes to
    receive as it arrives. */
inline void exchangeOnLoopback (int port, const std::string& request,
                                const std::function<void (const char*, size_t)>& receive)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size())
    {
        std::vector<char> buffer (1 << 16);
        for (ssize_t bytes; (bytes = ::recv (fd, buffer.data(), buffer.size(), 0)) > 0;)
            receive (buffer.data(), (size_t) bytes);
    }
    ::close (fd);
}

/** One raw request on a fresh connection: the whole answer, empty when it failed. */
inline std::string exchangeOnLoopback (int port, const std::string& request)
{
    std::string answer;
    exchangeOnLoopback (port, request, [&answer] (const char* data, size_t size) { answer.append (data, size); });
    return answer;
}

/** One GET on a fresh connection; onData, when given, sees the answer so far after each read.
    The whole answer, empty when it failed. */
inline std::string requestOnLoopback (int port, const std::string& pathAndQuery,
                                      const std::function<void (const std::string&)>& onData = {})
{
    std::string answer;
    exchangeOnLoopback (port, "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                        [&] (const char* data, size_t size)
                        {
                            answer.append (data, size);
                            if (onData)
                                onData (answer);
                        });
    return answer;
}
