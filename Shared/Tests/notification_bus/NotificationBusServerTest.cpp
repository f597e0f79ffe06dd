/*
 * Starts the real server in this process and talks to it through raw peers that write and read
 * single frames, so handshakes, relaying, limits and time-outs are checked as they appear on the
 * wire. The fixture replaces the server's clock and owner check, which lets tests skip ahead in
 * time and claim any user name. A typical test starts a server, gets peers past the hello,
 * provokes something, then looks at the frames received, the accepted count and the Core log. Some
 * tests swap in their own limits, listener or owner check first, and the last one runs the server
 * as a separate process.
 */
#include "notification_bus/NotificationBusServer.h"

#include "notification_bus/RawBusPeer.h"
#include "notification_bus/NotificationBusTopic.h"
#include "Processes/ChildProcessRunner.h"

#include <SharedTestEnvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using NotificationBus::HandshakeInfo;
using svtest::RawBusPeer;
namespace Topic = NotificationBus::Topic;

namespace NotificationBus
{
// The test framework finds this by argument-dependent lookup, so it has to be in the namespace of
// Notification. Without it a failed comparison would not show readable fields.
void PrintTo (const Notification& n, std::ostream* os)
{
    *os << "{" << n.topic << ", " << n.payload << ", " << n.extra << "}";
}
} // namespace NotificationBus

namespace
{
// The two identities agree in version, build and user, so a peer with appInfo is accepted and
// causes no build warning.
const HandshakeInfo coreInfo{"8.0.13", "abcdef012345", "alice", "core"};
const HandshakeInfo appInfo{"8.0.13", "abcdef012345", "alice", "app"};

struct CountingListener : NotificationBusServer::ClientListener
{
    void clientAccepted() override { ++accepted; }
    int accepted = 0;
};

/** Says the peer is whoever the test wants, so the tests that are not about the owner check
    can claim any name. */
struct FixedPeerCheck : LoopbackPeerCheck
{
    // The verdict holds for every connection, whatever its endpoints are.
    explicit FixedPeerCheck (Verdict v) : verdict (v) {}
    Verdict checkPeer (const BusSocket::Endpoints&) const override { return verdict; }
    Verdict verdict;
};
} // namespace

class NotificationBusServerTest : public ::testing::Test
{
protected:
    // Logging has to be on before a server starts, because many tests count lines in the Core log.
    void SetUp() override { env.startLogging(); }

    NotificationBusServer::Environment makeEnvironment() const
    {
        NotificationBusServer::Environment environment;
        // With port 0 the system picks a free one, so tests do not depend on a fixed port; peers
        // ask the server for the number.
        environment.preferredPort = 0;
        // The server reads the fixture's clock through this pointer, so advancing clockMs moves
        // its time at once. Servers must not outlive the fixture; as locals of the tests they are
        // gone before it.
        environment.currentTimeMs = [this] { return clockMs.load(); };
        environment.peerCheck = std::make_shared<FixedPeerCheck> (LoopbackPeerCheck::Verdict::sameUser);
        return environment;
    }

    // The listener is added before start(), so no acceptance can be missed. A failed start is
    // recorded but the server is still returned, so a test that expects start() to fail builds its
    // own.
    std::unique_ptr<NotificationBusServer> startServer (NotificationBusServer::Environment environment)
    {
        auto server = std::make_unique<NotificationBusServer> (std::move (environment));
        server->setLocalInfo (coreInfo);
        server->addClientListener (&listener);
        EXPECT_TRUE (server->start());
        return server;
    }

    std::unique_ptr<NotificationBusServer> startServer() { return startServer (makeEnvironment()); }

    /** A raw peer that has said hello and read its acknowledgement. */
    std::unique_ptr<RawBusPeer> acceptedPeer (const NotificationBusServer& server, const HandshakeInfo& info = appInfo)
    {
        // Waiting for the acknowledgement puts things in order: once this returns, the server has
        // accepted the peer and later broadcasts are meant for it. A wrong or missing reply fails
        // the test but still returns the peer.
        auto peer = std::make_unique<RawBusPeer> (server.getBoundPort());
        peer->sendHello (info);
        const auto reply = peer->read (2000);
        EXPECT_TRUE (reply.has_value() && reply->topic == Topic::helloAck);
        return peer;
    }

    // Reads the log afresh on each call, so a count covers everything logged so far in the test.
    juce::StringArray logLines (const juce::String& text) { return svtest::linesContaining (env.readCoreLog(), text); }

    svtest::SharedTestEnvironment env;
    // Tests only ever add to this, so the starting value does not matter. It is atomic because the
    // server may read it from another thread.
    std::atomic<juce::int64> clockMs{1'700'000'000'000};
    CountingListener listener;
};

TEST_F (NotificationBusServerTest, helloFromSameUserGetsTheCoreIdentityBeforeAnyBroadcast)
{
    auto server = startServer();
    std::atomic<bool> stop{false};
    // Broadcasts run without a pause through the whole handshake. If one could overtake the
    // acknowledgement, the first frame read would be a coreStatus.
    std::thread broadcaster (
        [&]
        {
            while (! stop)
                server->broadcast (Topic::coreStatus, "busy", "sender");
        });

    RawBusPeer peer (server->getBoundPort());
    peer.sendHello (appInfo);
    const auto first = peer.read (2000);
    const auto second = peer.read (2000);
    stop = true;
    // Joined before the first ASSERT, since returning from the test with a running thread object
    // would terminate the process.
    broadcaster.join();

    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->topic, Topic::helloAck);
    // Compared as text, so the order of the keys and the spacing are fixed as well as the values.
    EXPECT_EQ (first->payload,
               R"({"version": "8.0.13", "buildId": "abcdef012345", "osUsername": "alice", "processType": "core"})");
    EXPECT_EQ (first->extra, "");
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->topic, Topic::coreStatus);
    EXPECT_EQ (listener.accepted, 1);
    ASSERT_EQ (server->getConnectedClients().size(), 1);
    EXPECT_EQ (server->getConnectedClients()[0], appInfo);
}

TEST_F (NotificationBusServerTest, helloThatIsNotFromThisUserGetsOneRejectionAndTheConnectionEnds)
{
    auto server = startServer();
    struct Case
    {
        const char* name;
        juce::String hello;
    };
    // The last two hellos name no user at all, and must get the same answer as a wrong name rather
    // than silence.
    const Case cases[] = {
        {"other user", HandshakeInfo{"8.0.13", "abcdef012345", "mallory", "app"}.toJson()},
        {"malformed JSON", "{not json"},
        {"not an object", "[\"alice\"]"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawBusPeer peer (server->getBoundPort());
        peer.send (Topic::hello, c.hello);
        const auto reply = peer.read (2000);
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (reply->topic, Topic::helloReject);
        // Even a refusal carries the core's identity, so the client can tell whom it reached.
        EXPECT_EQ (reply->payload, coreInfo.toJson());
        EXPECT_TRUE (peer.waitForEndOfStream (4000));
    }
    EXPECT_EQ (listener.accepted, 0);
    // No client here has the process type "x", so this counts all remaining connections, and zero
    // means the refused ones have been removed.
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return server->getNumClientsExcept ("x") == 0; }, 2000));
}

TEST_F (NotificationBusServerTest, clientThatNeverSaysHelloHearsNothingAndIsNotHeard)
{
    auto server = startServer();
    auto a = acceptedPeer (*server);
    auto b = acceptedPeer (*server);
    RawBusPeer silent (server->getBoundPort());
    // Both accepted peers are of type "app", so the one left over is the silent connection.
    // Waiting for it makes sure the server knows it before anything is sent; it is not among the
    // connected clients, though.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return server->getNumClientsExcept ("app") == 1; }, 2000));
    EXPECT_EQ (server->getConnectedClients().size(), 2);

    silent.send (Topic::options, "", "from-silent");
    a->send (Topic::tags, "", "from-a");
    a->send (Topic::helloAck, coreInfo.toJson());

    // Relayed to every other accepted client, never back to the sender; a client's helloAck goes nowhere.
    EXPECT_EQ (b->read (2000), (NotificationBus::Notification{Topic::tags, "", "from-a"}));
    server->broadcast (Topic::productDatabase, "", "");
    EXPECT_EQ (b->read (2000)->topic, Topic::productDatabase);
    // The first frame after a's acknowledgement is this broadcast, so its own tags frame was not
    // echoed.
    EXPECT_EQ (a->read (2000)->topic, Topic::productDatabase);
    // An absence can only be checked by waiting, here for 300 ms.
    EXPECT_FALSE (silent.read (300).has_value());
}

TEST_F (NotificationBusServerTest, buildMismatchIsAcceptedAndReportedOncePerPeerAfterThirtySeconds)
{
    auto server = startServer();
    const HandshakeInfo oldBuild{"8.0.12", "000000000000", "alice", "app"};
    const HandshakeInfo pluginOfSameBuild{"8.0.13", "abcdef012345", "alice", "plugin"};
    const auto warning = juce::String ("client build does not match Core");

    // Same version and build as the core, only another process type, which must not count as a
    // mismatch.
    acceptedPeer (*server, pluginOfSameBuild);
    acceptedPeer (*server, oldBuild); // first sighting at 0 s
    // The clock then stands at 29 s, 31 s and 71 s after the first sighting. At 29 s nothing is
    // logged, at 31 s the warning appears with refusingForMs=31000, and at 71 s the same peer is
    // not reported again.
    clockMs += 29'000;
    acceptedPeer (*server, oldBuild);
    EXPECT_EQ (logLines (warning).size(), 0);

    clockMs += 2'000;
    acceptedPeer (*server, oldBuild);
    clockMs += 40'000;
    acceptedPeer (*server, oldBuild);

    const auto lines = logLines (warning);
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("local=8.0.13 (build abcdef012345, core) remote=8.0.12 (build 000000000000, app) "
                                    "refusingForMs=31000"))
        << lines[0];
    EXPECT_TRUE (lines[0].contains ("criticality=WARNING")) << lines[0];
}

TEST_F (NotificationBusServerTest, takenDefaultPortMeansAnyOtherPortWithAWarning)
{
    // Whether this call gets the port or some other process already has it, the server finds it
    // taken.
    const auto blocker = BusSocket::openLoopbackListener (NotificationBusServer::defaultPort); // -1: taken already
    auto environment = makeEnvironment();
    environment.preferredPort = NotificationBusServer::defaultPort;
    auto server = startServer (std::move (environment));

    EXPECT_TRUE (server->isListening());
    EXPECT_NE (server->getBoundPort(), NotificationBusServer::defaultPort);
    EXPECT_EQ (logLines ("NotificationBus: port 19284 is taken, so listening on " +
                         juce::String (server->getBoundPort()) + " instead")
                   .size(),
               1);
    BusSocket::closeSocket (blocker);
}

TEST_F (NotificationBusServerTest, withNoPortAtAllItRetriesEverySecondThenListensOrGivesUp)
{
    for (const bool portComesBack : {true, false})
    {
        SCOPED_TRACE (portComesBack ? "port comes back" : "gives up");
        std::atomic<bool> portsAvailable{false};
        auto environment = makeEnvironment();
        // Refuses every port while the flag is false, so the fallback to any other port fails as
        // well. The flag is captured by reference and declared before the server, so it outlives
        // it.
        environment.openListener = [&] (int port)
        { return portsAvailable ? BusSocket::openLoopbackListener (port) : -1; };
        NotificationBusServer server (std::move (environment));
        server.setLocalInfo (coreInfo);
        int listened = 0;
        server.onListening = [&] { ++listened; };

        EXPECT_FALSE (server.start());
        // The time spent retrying is measured on the fake clock, while the retry itself fires in
        // real time. The pump of 1300 ms covers one retry: at 4 s it finds a port and listens, at
        // 60 s the limit is reached and it gives up.
        clockMs += portComesBack ? 4'000 : 60'000;
        portsAvailable = portComesBack;
        svtest::pumpMessagesFor (1300);

        EXPECT_EQ (server.isListening(), portComesBack);
        EXPECT_EQ (listened, portComesBack ? 1 : 0);
    }
    // Both rounds write to the same log: two lines for the failed starts, then one for each
    // outcome.
    const auto log = env.readCoreLog();
    EXPECT_EQ (svtest::linesContaining (log, "could not listen on port 0 or any other, retrying for 60 s").size(), 2);
    EXPECT_EQ (svtest::linesContaining (log, "after 4 s of retrying").size(), 1);
    EXPECT_EQ (
        svtest::linesContaining (log, "gave up listening on port 0; no App or plugin can reach this Core").size(), 1);
}

TEST_F (NotificationBusServerTest, badFramesEndTheConnectionWhileEmptyFramesAreSkipped)
{
    auto server = startServer();

    // Sends a valid header with length 0 and then a hello. The reply shows that the empty frame
    // was passed over and the stream stayed in step.
    RawBusPeer empty (server->getBoundPort());
    empty.sendHeader (NotificationBus::magicNumber, 0);
    empty.sendHello (appInfo);
    ASSERT_TRUE (empty.read (2000).has_value());

    struct Case
    {
        const char* name;
        juce::uint32 magic, length;
    };
    // The second length is 1,048,577, one byte over 1 MiB. The last would be -16 as a signed
    // 32-bit number, so a signed comparison with the limit would let it through.
    const Case cases[] = {
        {"bad magic", 0x53564E43, 4},
        {"over the limit before hello", NotificationBus::magicNumber, (1u << 20) + 1},
        {"two gigabytes", NotificationBus::magicNumber, 0x7fffffff},
        {"not a signed length", NotificationBus::magicNumber, 0xfffffff0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawBusPeer peer (server->getBoundPort());
        peer.sendHeader (c.magic, c.length);
        // The hello itself is valid, but it must not be answered, because the header before it has
        // already ended the connection.
        peer.sendHello (appInfo);
        EXPECT_TRUE (peer.waitForEndOfStream (2000));
    }
    // The one acceptance belongs to the peer that sent the empty frame.
    EXPECT_EQ (listener.accepted, 1);
    // Three of the cases exceed the limit, yet only one line is logged.
    EXPECT_EQ (logLines ("a peer announced a frame over the size limit").size(), 1); // once per process
}

TEST_F (NotificationBusServerTest, acceptedClientMaySendLargerFramesThanAStranger)
{
    auto server = startServer();
    auto sender = acceptedPeer (*server);
    auto receiver = acceptedPeer (*server);

    // 2,097,152 characters, about twice what a peer may send before its hello is accepted. The
    // sender and receiver have both been acknowledged by now, so the higher limit applies.
    const auto big = juce::String::repeatedString ("x", 2 << 20);
    sender->send (Topic::listenState, big);
    const auto relayed = receiver->read (5000);
    ASSERT_TRUE (relayed.has_value());
    EXPECT_EQ (relayed->payload.length(), big.length());
}

TEST_F (NotificationBusServerTest, wedgedClientIsDroppedWithoutStallingBroadcastsToTheOthers)
{
    auto environment = makeEnvironment();
    environment.limits.sendTimeoutMs = 500;
    // All broadcasts together carry about 300 x 65,536 = 19.7 million bytes, well below this limit
    // of 67.1 million, so the queue cannot overflow.
    environment.limits.maxQueuedBytes = 64 << 20; // only the time-out drops anybody here
    auto server = startServer (std::move (environment));

    // Reads nothing after its acknowledgement, so the data sent to it piles up.
    RawBusPeer wedged (server->getBoundPort(), 4096);
    wedged.sendHello (appInfo);
    ASSERT_EQ (wedged.read (2000)->topic, Topic::helloAck);
    auto healthy = acceptedPeer (*server);

    constexpr int broadcasts = 300;
    std::vector<juce::String> heard;
    // Reads alongside the broadcasts, so that the healthy client keeps taking data. Only this
    // thread touches the vector until the join.
    std::thread reader (
        [&]
        {
            while (heard.size() < (size_t) broadcasts)
            {
                // Gives up after 10 s without a frame, so a lost broadcast makes the size check
                // fail instead of hanging the join.
                const auto frame = healthy->readFrameBlocking (10000);
                if (! frame)
                    return;
                // Keeps just the number in front of the padding: "17 ppp..." is stored as "17".
                heard.push_back (NotificationBus::decode (*frame).payload.upToFirstOccurrenceOf (" ", false, false));
            }
        });

    const auto padding = juce::String::repeatedString ("p", 64 * 1024);
    double longestBroadcastMs = 0;
    for (int i = 0; i < broadcasts; ++i)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        server->broadcast (Topic::listenState, juce::String (i) + " " + padding, "");
        longestBroadcastMs = std::max (longestBroadcastMs, juce::Time::getMillisecondCounterHiRes() - start);
    }
    reader.join();

    ASSERT_EQ (heard.size(), (size_t) broadcasts);
    for (int i = 0; i < broadcasts; ++i)
        ASSERT_EQ (heard[(size_t) i], juce::String (i)); // in order, none lost
    // The bound equals the send time-out: a broadcast that waited for the wedged client to be
    // dropped would take at least that long.
    EXPECT_LT (longestBroadcastMs, 500.0);               // never waits for a client
    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return server->getConnectedClients().size() == 1; }, 3000));
    EXPECT_EQ (logLines ("dropping a peer that took no data for 500 ms").size(), 1);
}

TEST_F (NotificationBusServerTest, clientWhoseQueueOverflowsIsDroppedAndReportedOnce)
{
    auto environment = makeEnvironment();
    // 262,144 bytes, which four payloads of 65,536 already fill. The 200 broadcasts below come to
    // 13.1 million bytes, leaving plenty to overflow the queue after the socket buffers are full.
    environment.limits.maxQueuedBytes = 256 << 10;
    auto server = startServer (std::move (environment));
    RawBusPeer wedged (server->getBoundPort(), 4096);
    wedged.sendHello (appInfo);
    ASSERT_EQ (wedged.read (2000)->topic, Topic::helloAck);

    const auto padding = juce::String::repeatedString ("p", 64 * 1024);
    for (int i = 0; i < 200; ++i)
        server->broadcast (Topic::listenState, padding, "");

    EXPECT_TRUE (svtest::pumpMessagesUntil ([&] { return server->getConnectedClients().isEmpty(); }, 3000));
    const auto failures = logLines ("NotificationBus: broadcast send failed (client gone or wedged)");
    // Many broadcasts follow the overflow, but the client is reported once, with its identity and
    // the topic that failed.
    ASSERT_EQ (failures.size(), 1);
    EXPECT_TRUE (failures[0].contains ("8.0.13 (build abcdef012345, app) topic=listenState")) << failures[0];
}

TEST_F (NotificationBusServerTest, clientOfAnotherOsUserIsRejectedEvenWithTheRightName)
{
    auto environment = makeEnvironment();
    environment.peerCheck = nullptr; // the real owner check
    auto server = startServer (std::move (environment));
    // Claims the same name as the child below, so the owner of the socket is all that differs
    // between acceptance and refusal.
    auto sameUser = acceptedPeer (*server);

    // Everything the child needs is prepared here. In a process with several threads, a forked
    // child could hang on a lock that another thread held, for instance in the allocator or in
    // getpwnam.
    const auto port = server->getBoundPort();
    const auto hello = RawBusPeer::makeFrameBytes ({Topic::hello, appInfo.toJson(), {}});
    const auto rejectTopic = Topic::helloReject.toStdString();
    const auto* nobody = getpwnam ("nobody");
    ASSERT_NE (nobody, nullptr);
    const auto nobodyUid = nobody->pw_uid, nobodyGid = nobody->pw_gid;
    // Otherwise the child would run as the server's own user and be accepted.
    ASSERT_NE (nobodyUid, geteuid()) << "the test must not run as nobody";

    // Only system calls after the fork: 0 = rejected and closed, 2 = anything else.
    const pid_t child = fork();
    if (child == 0)
    {
        // The group has to change first, because after setuid the process may no longer change it.
        // Both calls need privileges; without them the child exits with 3 and the test fails.
        if (setgid (nobodyGid) != 0 || setuid (nobodyUid) != 0)
            _exit (3);
        const int s = ::socket (AF_INET, SOCK_STREAM, 0);
        const timeval patience{5, 0};
        // Makes recv return after 5 s without data, so the child ends even if the server never
        // closes the connection.
        setsockopt (s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof (patience));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons ((uint16_t) port);
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            _exit (4);
        ::send (s, hello.getData(), hello.getSize(), MSG_NOSIGNAL);
        char received[4096];
        size_t total = 0;
        // Collects until the server closes, an error or time-out occurs, or the buffer is full, in
        // which case recv is asked for 0 bytes and returns 0.
        for (;;)
        {
            const auto got = ::recv (s, received + total, sizeof (received) - total, 0);
            if (got <= 0)
                break;
            total += (size_t) got;
        }
        // An 8-byte header comes first, then the topic with its terminating zero. Comparing that
        // zero too rules out a longer topic with the same beginning, and the strict size check
        // makes sure it was received.
        const auto matches = total > 8 + rejectTopic.size() &&
                             std::memcmp (received + 8, rejectTopic.c_str(), rejectTopic.size() + 1) == 0;
        const auto length = (size_t) juce::ByteOrder::littleEndianInt (received + 4);
        // The length counts the bytes after the header: with a length of 100 exactly 108 bytes
        // must have come. More would mean that something followed the rejection. _exit skips the
        // exit handlers and buffered output inherited from the parent.
        _exit (matches && total == 8 + length ? 0 : 2);
    }

    int status = -1;
    // WNOHANG keeps this from blocking, so messages are still handled while the child talks to the
    // server. The 10 s exceed the child's receive time-out.
    svtest::pumpMessagesUntil ([&] { return waitpid (child, &status, WNOHANG) == child; }, 10000);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    // The acceptance counted here is that of the first peer.
    EXPECT_EQ (listener.accepted, 1);
    EXPECT_EQ (server->getConnectedClients().size(), 1);
    EXPECT_EQ (logLines ("refused a client whose socket is not owned by this OS user").size(), 1);
}

TEST_F (NotificationBusServerTest, harnessProcessServesTheBusWithTheGivenIdentity)
{
    juce::ChildProcess harness;
    // No process type is passed, so the harness falls back to "core", which the acknowledgement
    // below must show.
    ASSERT_TRUE (harness.start (svtest::withDisplay ({SV_BUS_HARNESS, "--version", "9.9.9", "--build-id",
                                                      "feedfacecafe", "--user", appInfo.osUsername, "--port", "0"}),
                                juce::ChildProcess::wantStdOut));
    juce::String line; // byte by byte: the framework's read waits for the whole buffer
    // Stops after the newline or when the output ends. If the harness could not listen it prints
    // another line, and the check below fails showing that text.
    for (char c = 0; c != '\n' && harness.readProcessOutput (&c, 1) == 1;)
        line << c;
    ASSERT_TRUE (line.startsWith ("port ")) << line;
    const auto port = line.fromFirstOccurrenceOf ("port ", false, false).getIntValue();

    RawBusPeer stranger (port), member (port), other (port);
    stranger.sendHello ({"9.9.9", "feedfacecafe", "mallory", "app"});
    // The build differs from the harness's 9.9.9, but the user name matches, and that is enough to
    // be accepted.
    member.sendHello (appInfo);
    other.sendHello (appInfo);
    EXPECT_EQ (stranger.read (2000)->topic, Topic::helloReject);
    const auto ack = member.read (2000);
    ASSERT_TRUE (ack.has_value());
    EXPECT_EQ (ack->payload, HandshakeInfo ({"9.9.9", "feedfacecafe", appInfo.osUsername, "core"}).toJson());
    // Must come before the next send: a notification is relayed only to clients already accepted,
    // so without this wait the other one could miss it.
    ASSERT_EQ (other.read (2000)->topic, Topic::helloAck);

    member.send (Topic::collections, "c-uuid", "");
    EXPECT_EQ (other.read (2000)->payload, "c-uuid");
    EXPECT_TRUE (harness.kill());
}
