#pragma once

#include <functional>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

/** One GET on a fresh connection to 127.0.0.1:port, read until the server closes it; onData,
    when given, sees the answer so far after each read. The whole answer, empty when it failed. */
inline std::string requestOnLoopback (int port, const std::string& pathAndQuery,
                                      const std::function<void (const std::string&)>& onData = {})
{
    const auto request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    std::string answer;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size())
    {
        char buffer[65536];
        for (ssize_t bytes; (bytes = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
        {
            answer.append (buffer, (size_t) bytes);
            if (onData)
                onData (answer);
        }
    }
    ::close (fd);
    return answer;
}
