#pragma once

#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

/** Plain loopback HTTP for the benchmarks of the plug-in API: a port nobody holds now, and one
    GET on a fresh connection (the server closes it after each answer). */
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

/** The whole answer, or empty when the request failed. */
inline std::string loopbackGet (int port, const std::string& pathAndQuery)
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
        char buffer[4096];
        for (ssize_t bytes; (bytes = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
            answer.append (buffer, (size_t) bytes);
    }
    ::close (fd);
    return answer;
}
