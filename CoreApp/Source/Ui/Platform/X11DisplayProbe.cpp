// The check that an X server answers before Xlib is given its connection: Xlib (through xcb)
// waits for the server's reply to the connection setup without any limit. Plain sockets and
// the user's authority file, as xcb reads them; no Xlib header is needed to ask.
#include "Ui/DisplayConnection.h"

#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace DisplayConnection
{
namespace
{
using Clock = std::chrono::steady_clock;

struct DisplayAddress
{
    std::string host;     // empty (or "unix"): the local socket
    std::string protocol; // what came before a '/', if anything
    int display = 0;
};

/** DISPLAY's form as xcb reads it: [protocol/][host]:display[.screen]. */
std::optional<DisplayAddress> parse (const std::string& name)
{
    DisplayAddress address;
    auto rest = name;
    if (const auto slash = rest.rfind ('/'); slash != std::string::npos)
    {
        address.protocol = rest.substr (0, slash);
        rest = rest.substr (slash + 1);
    }
    const auto colon = rest.rfind (':');
    if (colon == std::string::npos)
        return std::nullopt;
    address.host = rest.substr (0, colon);
    const char* digits = rest.c_str() + colon + 1;
    char* end = nullptr;
    errno = 0;
    const auto display = std::strtol (digits, &end, 10);
    if (end == digits || errno != 0 || display < 0 || display > 65535 - 6000 || (*end != '\0' && *end != '.'))
        return std::nullopt;
    address.display = (int) display;
    return address;
}

int remainingMs (Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}

enum class Outcome
{
    noServer, // nothing takes the connection: Xlib fails at once as well
    answered,
    silent
};

/** The connection setup: little-endian byte order, protocol 11.0, and the user's cookie for
    the display as xcb picks it (a loopback or local connection goes by this host's name), so
    the server and anything between (ssh's forwarding checks the cookie) see an ordinary
    client. Without a cookie the setup carries none: any reply, even a refusal, shows that the
    server works. */
std::string setupRequest (const sockaddr* peer, int display)
{
    unsigned short family = FamilyLocal;
    const char* address = nullptr;
    size_t addressLength = 0;
    if (peer->sa_family == AF_INET6)
    {
        const auto* v6 = &reinterpret_cast<const sockaddr_in6*> (peer)->sin6_addr;
        const auto* bytes = reinterpret_cast<const char*> (v6);
        if (IN6_IS_ADDR_V4MAPPED (v6))
        {
            in_addr v4{};
            std::memcpy (&v4, bytes + 12, sizeof (v4));
            if (v4.s_addr != htonl (INADDR_LOOPBACK))
            {
                family = FamilyInternet;
                address = bytes + 12;
                addressLength = sizeof (v4);
            }
        }
        else if (! IN6_IS_ADDR_LOOPBACK (v6))
        {
            family = FamilyInternet6;
            address = bytes;
            addressLength = sizeof (*v6);
        }
    }
    else if (peer->sa_family == AF_INET)
    {
        const auto* v4 = &reinterpret_cast<const sockaddr_in*> (peer)->sin_addr;
        if (v4->s_addr != htonl (INADDR_LOOPBACK))
        {
            family = FamilyInternet;
            address = reinterpret_cast<const char*> (v4);
            addressLength = sizeof (*v4);
        }
    }
    char host[256] = {};
    if (family == FamilyLocal && ::gethostname (host, sizeof (host) - 1) == 0)
    {
        address = host;
        addressLength = std::strlen (host);
    }

    const auto number = std::to_string (display);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {cookieName};
    int nameLengths[] = {(int) std::strlen (cookieName)};
    Xauth* cookie = address != nullptr ? XauGetBestAuthByAddr (family, (unsigned short) addressLength, address,
                                                                (unsigned short) number.size(), number.c_str(), 1,
                                                                names, nameLengths)
                                       : nullptr;
    const std::string name = cookie != nullptr ? std::string (cookie->name, cookie->name_length) : std::string();
    const std::string data = cookie != nullptr ? std::string (cookie->data, cookie->data_length) : std::string();
    if (cookie != nullptr)
        XauDisposeAuth (cookie);

    const auto padded = [] (std::string text) { return text.append ((4 - text.size() % 4) % 4, '\0'); };
    std::string request{'l', '\0', 11, 0, 0, 0};
    for (const auto size : {name.size(), data.size()})
    {
        request += (char) (size & 0xff);
        request += (char) ((size >> 8) & 0xff);
    }
    request.append (2, '\0');
    return request + padded (name) + padded (data);
}

/** Connects without blocking, sends the connection setup and waits for a byte or the end. */
Outcome ask (int domain, const sockaddr* address, socklen_t length, int display, Clock::time_point deadline)
{
    const int fd = ::socket (domain, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Outcome::noServer;
    const auto result = [&]
    {
        if (::connect (fd, address, length) != 0)
        {
            if (errno != EINPROGRESS)
                return Outcome::noServer;
            pollfd writable{fd, POLLOUT, 0};
            if (::poll (&writable, 1, remainingMs (deadline)) <= 0)
                return Outcome::silent;
            int error = 0;
            socklen_t size = sizeof (error);
            if (::getsockopt (fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
                return Outcome::noServer;
        }
        const auto setup = setupRequest (address, display);
        if (::send (fd, setup.data(), setup.size(), MSG_NOSIGNAL) != (ssize_t) setup.size())
            return Outcome::answered; // it closed the connection: Xlib meets the same at once
        pollfd readable{fd, POLLIN, 0};
        for (;;)
        {
            const int ready = ::poll (&readable, 1, remainingMs (deadline));
            if (ready > 0)
                return Outcome::answered;
            if (ready == 0 || errno != EINTR)
                return Outcome::silent;
        }
    }();
    ::close (fd);
    return result;
}

Outcome askLocal (int display, Clock::time_point deadline)
{
    // xcb's order: the abstract socket, then the one in the file system.
    const auto path = "/tmp/.X11-unix/X" + std::to_string (display);
    for (const bool abstract : {true, false})
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy (address.sun_path + offset, path.c_str(), path.size());
        const auto length = (socklen_t) (offsetof (sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
        const auto outcome = ask (AF_UNIX, reinterpret_cast<const sockaddr*> (&address), length, display, deadline);
        if (outcome != Outcome::noServer)
            return outcome;
    }
    return Outcome::noServer;
}

Outcome askOverTcp (const std::string& host, int display, Clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo (host.c_str(), std::to_string (6000 + display).c_str(), &hints, &found) != 0)
        return Outcome::noServer;
    auto outcome = Outcome::noServer;
    for (auto* entry = found; entry != nullptr && outcome == Outcome::noServer; entry = entry->ai_next)
        outcome = ask (entry->ai_family, entry->ai_addr, entry->ai_addrlen, display, deadline);
    ::freeaddrinfo (found);
    return outcome;
}
} // namespace

bool staysSilent (const std::string& displayName, int timeoutMs)
{
    const auto address = parse (displayName);
    if (! address.has_value())
        return false; // Xlib cannot parse it either and connects nowhere
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    // xcb's choice: a host other than "unix" is reached over TCP unless the protocol is "unix".
    const bool overTcp = address->protocol != "unix" && ! address->host.empty() && address->host != "unix";
    const auto outcome = overTcp ? askOverTcp (address->host, address->display, deadline)
                                 : askLocal (address->display, deadline);
    return outcome == Outcome::silent;
}
} // namespace DisplayConnection
