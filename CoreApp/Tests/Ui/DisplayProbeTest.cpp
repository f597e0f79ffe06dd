// The check of an X server before Xlib connects to it, against plain loopback listeners in the
// TCP form of a display name (host:display reaches port 6000 + display): a server that takes
// the connection and never answers is the only one it calls silent.
#include "Ui/DisplayConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
/** A loopback socket bound to a port of the system's choosing (above 6000), listening or not. */
class LoopbackSocket
{
public:
    explicit LoopbackSocket (bool listening)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (::bind (fd, reinterpret_cast<sockaddr*> (&address), length) == 0 && (! listening || ::listen (fd, 8) == 0))
            if (::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
                port = ntohs (address.sin_port);
    }
    ~LoopbackSocket() { ::close (fd); }

    /** The display name that reaches this port. */
    std::string displayName() const { return "127.0.0.1:" + std::to_string (port - 6000); }

    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

constexpr int timeoutMs = 400;

bool silentWithinTheTime (const std::string& name)
{
    const auto started = std::chrono::steady_clock::now();
    const bool silent = DisplayConnection::staysSilent (name, timeoutMs);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT (took, std::chrono::milliseconds (timeoutMs + 2000)) << name;
    return silent;
}
} // namespace

TEST (DisplayProbeTest, onlyAServerThatTakesTheConnectionAndNeverAnswersIsSilent)
{
    // Takes connections (the system completes them) and never reads or writes, as a stopped server.
    LoopbackSocket stopped (true);
    ASSERT_GT (stopped.port, 6000);
    EXPECT_TRUE (silentWithinTheTime (stopped.displayName()));
    EXPECT_TRUE (silentWithinTheTime ("tcp/" + stopped.displayName() + ".0")) << "with protocol and screen";

    // Answers the setup with a refusal (as a server wanting authorisation does): it works.
    LoopbackSocket answering (true);
    ASSERT_GT (answering.port, 6000);
    std::thread server (
        [&]
        {
            const int connection = ::accept (answering.fd, nullptr, nullptr);
            char setup[12];
            if (connection >= 0 && ::recv (connection, setup, sizeof (setup), MSG_WAITALL) == (ssize_t) sizeof (setup))
            {
                const char refused = 0;
                [[maybe_unused]] const auto sent = ::send (connection, &refused, 1, MSG_NOSIGNAL);
            }
            if (connection >= 0)
                ::close (connection);
        });
    EXPECT_FALSE (silentWithinTheTime (answering.displayName()));
    server.join();

    // Nothing takes the connection, or no name Xlib reads: Xlib fails at once on its own.
    LoopbackSocket bound (false);
    ASSERT_GT (bound.port, 6000);
    for (const auto& name : {bound.displayName(), std::string ("none"), std::string (":x"), std::string ("")})
        EXPECT_FALSE (silentWithinTheTime (name)) << name;
}
