// The check of an X server before Xlib connects to it, against plain loopback listeners in the
// TCP form of a display name (host:display reaches port 6000 + display): a server that takes
// the connection and never answers is the only one it calls silent.
#include "Ui/DisplayConnection.h"

#include "SvTestHelpers.h"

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

/** Takes one connection on another thread, reads the whole connection setup into `setup` and
    answers with a refusal (as a server wanting another authorisation does). */
class AnsweringServer
{
public:
    AnsweringServer()
        : thread (
              [this]
              {
                  const int connection = ::accept (socket.fd, nullptr, nullptr);
                  if (connection < 0)
                      return;
                  const auto read = [&] (size_t size)
                  {
                      std::string bytes (size, '\0');
                      const auto got = size > 0 ? ::recv (connection, bytes.data(), size, MSG_WAITALL) : 0;
                      bytes.resize (got > 0 ? (size_t) got : 0);
                      return bytes;
                  };
                  setup = read (12);
                  if (setup.size() == 12)
                  {
                      const auto length = [&] (int at)
                      {
                          const auto bytes = (size_t) ((unsigned char) setup[at] | ((unsigned char) setup[at + 1] << 8));
                          return bytes + (4 - bytes % 4) % 4;
                      };
                      setup += read (length (6) + length (8));
                      const char refused = 0;
                      [[maybe_unused]] const auto sent = ::send (connection, &refused, 1, MSG_NOSIGNAL);
                  }
                  ::close (connection);
              })
    {
    }
    ~AnsweringServer()
    {
        if (thread.joinable())
            thread.join();
    }

    /** Waits for the connection's end; what the server got. */
    const std::string& received()
    {
        thread.join();
        return setup;
    }

    LoopbackSocket socket{true};
    std::string setup;
    std::thread thread;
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

    // Answers the setup, even with a refusal: it works.
    AnsweringServer answering;
    ASSERT_GT (answering.socket.port, 6000);
    EXPECT_FALSE (silentWithinTheTime (answering.socket.displayName()));
    EXPECT_EQ (answering.received().substr (0, 4), std::string ("l\0\x0b\0", 4)) << "X11 setup, little-endian";

    // Nothing takes the connection, or no name Xlib reads: Xlib fails at once on its own.
    LoopbackSocket bound (false);
    ASSERT_GT (bound.port, 6000);
    for (const auto& name : {bound.displayName(), std::string ("none"), std::string (":x"), std::string ("")})
        EXPECT_FALSE (silentWithinTheTime (name)) << name;
}

// The setup carries the user's cookie for the display, as Xlib's would: a server or an ssh
// forwarding that checks it sees an ordinary client (a loopback display goes by this host's name).
TEST (DisplayProbeTest, theSetupCarriesTheUsersCookieForTheDisplay)
{
    AnsweringServer server;
    ASSERT_GT (server.socket.port, 6000);
    char host[256] = {};
    ASSERT_EQ (::gethostname (host, sizeof (host) - 1), 0);
    const std::string number = std::to_string (server.socket.port - 6000), name = "MIT-MAGIC-COOKIE-1",
                      cookie = "0123456789abcdef";
    // The authority file's entry: family (local, 256), address, display number, name, data,
    // each but the family preceded by its length, big-endian.
    std::string entry{'\x01', '\0'};
    for (const auto& field : {std::string (host), number, name, cookie})
        entry += std::string{(char) (field.size() >> 8), (char) (field.size() & 0xff)} + field;
    svtest::TemporaryFolder folder;
    const auto authority = folder.getFolder().getChildFile ("Xauthority");
    ASSERT_TRUE (authority.replaceWithData (entry.data(), entry.size()));
    const svtest::ScopedEnvironmentVariable variable ("XAUTHORITY", authority.getFullPathName());

    EXPECT_FALSE (silentWithinTheTime (server.socket.displayName()));
    const auto& setup = server.received();
    ASSERT_EQ (setup.size(), 12 + 20 + 16);
    EXPECT_EQ (setup.substr (6, 4), std::string ("\x12\0\x10\0", 4)) << "the name's and the data's lengths";
    EXPECT_EQ (setup.substr (12, 18), name);
    EXPECT_EQ (setup.substr (32, 16), cookie);
}
