/*
 * Drives a real client over loopback sockets, against either a bare listener that answers frame by
 * frame or the real server. The client finds its core through the endpoints file, so each test
 * writes the port there before calling start(). Whatever the client reports ends up in the
 * fixture's recorder, and the tests wait for it by pumping messages until an expected count is
 * reached. Frames that must not have any effect are checked by sending a later one on the same
 * connection and seeing only that one arrive.
 */
#include "notification_bus/NotificationBusClient.h"

#include "Network/CoreEndpoints.h"
#include "notification_bus/RawBusPeer.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <SharedTestEnvironment.h>

#include <gtest/gtest.h>

using NotificationBus::HandshakeInfo;
using svtest::RawBusPeer;
namespace Topic = NotificationBus::Topic;

namespace
{
// The fixture's client claims this identity, and acceptHello() compares the received hello with
// it, so a test that changes the local info cannot use acceptHello().
const HandshakeInfo appInfo{"8.0.13", "abcdef012345", "alice", "app"};
const HandshakeInfo coreInfo{"8.0.13", "abcdef012345", "alice", "core"};

// A failed write ends only this helper, because a fatal assertion returns from the function it
// stands in; the calling test is marked as failed but runs on.
void publishBusPort (int port)
{
    CoreEndpoints endpoints;
    endpoints.busPort = port;
    endpoints.apiPort = 40000;
    endpoints.apiToken = "token";
    ASSERT_TRUE (endpoints.write());
}

/** A core that the test scripts frame by frame: a bare listening socket whose port is in the
    endpoints file. Connections wait in its backlog until the test accepts them. */
class ScriptedCore
{
public:
    // Port 0 lets the system pick a free port, which is why the number has to be read back from
    // the socket before it can be published.
    ScriptedCore() : listener (BusSocket::openLoopbackListener (0))
    {
        publishBusPort (BusSocket::getBoundPort (listener));
    }
    ~ScriptedCore() { BusSocket::closeSocket (listener); }

    // Polls instead of blocking, so messages keep being handled while the connection is awaited.
    // Returns null if none arrived in time.
    std::unique_ptr<RawBusPeer> accept (int timeoutMs = 2000)
    {
        int socket = -1;
        svtest::pumpMessagesUntil ([&] { return (socket = BusSocket::acceptConnection (listener)) >= 0; }, timeoutMs);
        return socket >= 0 ? RawBusPeer::adopt (socket) : nullptr;
    }

    /** Accepts a connection and reads the client's hello. */
    std::unique_ptr<RawBusPeer> acceptHello()
    {
        auto peer = accept();
        if (peer == nullptr)
            return nullptr;
        const auto hello = peer->read (2000);
        // These checks do not end the function: after a missing or wrong hello the caller still
        // gets the peer. Null means only that no connection came.
        EXPECT_TRUE (hello.has_value());
        if (hello)
        {
            EXPECT_EQ (hello->topic, Topic::hello);
            EXPECT_EQ (hello->payload, appInfo.toJson());
        }
        return peer;
    }

    // Empties the backlog: each waiting connection is accepted, counted and closed at once, so a
    // second call counts only newer ones.
    int countWaitingConnections()
    {
        int count = 0;
        for (int socket; (socket = BusSocket::acceptConnection (listener)) >= 0; ++count)
            BusSocket::closeSocket (socket);
        return count;
    }

private:
    int listener;
};

// Keeps only the topics, in order of arrival; tests that need a payload or extra ask the client
// for its last notification. The counters are plain ints, to be read between pumps.
struct Recorder : NotificationBusListener, NotificationBusConnectionListener
{
    void notificationReceived (const NotificationBus::Notification& n) override { topics.add (n.topic); }
    void busConnected() override { ++connected; }
    void busDisconnected() override { ++disconnected; }
    void busHandshakeFailed (const HandshakeFailure& f) override { failures.push_back (f); }

    juce::StringArray topics;
    int connected = 0, disconnected = 0;
    std::vector<HandshakeFailure> failures;
};
} // namespace

class NotificationBusClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        client.setLocalInfo (appInfo);
        client.addListener (&recorder);
        client.addConnectionListener (&recorder);
        // Null must be ignored, and the repeated add must not register twice, or one options frame
        // would put two entries into topics where the first test expects one.
        client.addListener (nullptr);
        client.addListener (&recorder); // once only
    }

    // Members are destroyed in reverse order, so the client goes before the recorder it points to,
    // and the environment goes last.
    svtest::SharedTestEnvironment env;
    Recorder recorder;
    NotificationBusClient client;
};

TEST_F (NotificationBusClientTest, deliversAndSendsOnlyAfterTheCoreAcceptedTheHello)
{
    ScriptedCore core;
    client.start();
    client.sendNotification (Topic::listenControl, "too early", {});
    auto connection = core.acceptHello();
    ASSERT_NE (connection, nullptr);

    // Sent ahead of the acknowledgement on the same stream, so once "after-ack" has been delivered
    // this frame has been read too, and its absence means it was dropped, not late.
    connection->send (Topic::tags, "", "before-ack");
    connection->send (Topic::helloAck, HandshakeInfo{"8.0.13", "abcdef012345", "alice", "core"}.toJson());
    connection->send (Topic::options, "", "after-ack");
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return recorder.topics.size() == 1; }, 2000));

    EXPECT_EQ (recorder.connected, 1);
    EXPECT_TRUE (client.isReadyForUse());
    EXPECT_EQ (recorder.topics, juce::StringArray (Topic::options));
    EXPECT_FALSE (client.getLastNotification (Topic::tags).has_value());
    ASSERT_TRUE (client.getLastNotification (Topic::options).has_value());
    EXPECT_EQ (client.getLastNotification (Topic::options)->extra, "after-ack");

    client.sendNotification (Topic::listenControl, "in time", {});
    const auto sent = connection->read (2000);
    ASSERT_TRUE (sent.has_value());
    EXPECT_EQ (sent->payload, "in time"); // the early one was never sent

    // Losing the connection must also empty the store of last notifications, so nobody reads state
    // from a core that is gone.
    connection.reset(); // the core goes away
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return recorder.disconnected == 1; }, 2000));
    EXPECT_FALSE (client.getLastNotification (Topic::options).has_value());
    EXPECT_FALSE (client.isReadyForUse());
    // The delay of 1000 ms fits into the 2000 ms that acceptHello() waits for the next connection.
    EXPECT_EQ (client.getRetryDelayMs(), 1000);
    EXPECT_NE (core.acceptHello(), nullptr) << "reconnects after the retry delay";
}

TEST_F (NotificationBusClientTest, rejectedOrForeignHandshakeStopsTheClient)
{
    struct Case
    {
        const char* name;
        juce::String replyTopic;
        HandshakeInfo core;
        HandshakeFailure::Reason reason;
    };
    // In the first case the identity matches fully, so the reason follows from the reject topic
    // alone. In the other two the core accepts and the client itself objects: to the user name, or
    // to a build id that differs although the version is the same.
    const Case cases[] = {
        {"rejected", Topic::helloReject, coreInfo, HandshakeFailure::Reason::wrongUser},
        {"acknowledged by another user",
         Topic::helloAck,
         {"8.0.13", "abcdef012345", "mallory", "core"},
         HandshakeFailure::Reason::wrongUser},
        {"another build",
         Topic::helloAck,
         {"8.0.13", "000000000000", "alice", "core"},
         HandshakeFailure::Reason::versionMismatch},
    };
    ScriptedCore scripted;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One client and recorder serve all the cases. Clearing makes failures[0] belong to this
        // case, and start() must bring a client stopped by the previous failure back to life.
        recorder.failures.clear();
        client.start();
        auto connection = scripted.acceptHello();
        ASSERT_NE (connection, nullptr);
        connection->send (c.replyTopic, c.core.toJson());

        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! recorder.failures.empty(); }, 2000));
        EXPECT_EQ (recorder.failures[0].reason, c.reason);
        EXPECT_EQ (recorder.failures[0].remote, c.core);
        EXPECT_EQ (recorder.failures[0].local, appInfo);
        EXPECT_FALSE (client.isReadyForUse());
        EXPECT_TRUE (connection->waitForEndOfStream (2000));
    }
    // A handshake that fails counts neither as a connection nor as a lost one.
    EXPECT_EQ (recorder.connected, 0);
    EXPECT_EQ (recorder.disconnected, 0);
}

TEST_F (NotificationBusClientTest, silentCoreTimesOutAfterThreeSecondsAndIsNotRetried)
{
    // The kernel completes the TCP connection from the backlog without an accept, so the client
    // does connect and then waits in vain for an answer.
    ScriptedCore silent; // never accepts, never answers
    const auto start = juce::Time::getMillisecondCounter();
    client.start();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return ! recorder.failures.empty(); }, 5000));
    const auto waited = juce::Time::getMillisecondCounter() - start;

    EXPECT_GE (waited, 2900u); // the framework's timers may fire a little early
    EXPECT_EQ (recorder.failures[0].reason, HandshakeFailure::Reason::timedOut);
    // No answer came, so the remote identity is still the default one.
    EXPECT_EQ (recorder.failures[0].remote, HandshakeInfo{});
    // Longer than the 1000 ms retry delay seen after a lost connection. A new attempt in this time
    // would leave a second connection in the backlog and make the count 2.
    svtest::pumpMessagesFor (1500);
    EXPECT_EQ (silent.countWaitingConnections(), 1);
}

TEST_F (NotificationBusClientTest, talksToTheRealServerAndHearsOtherClientsThroughIt)
{
    NotificationBusServer::Environment environment;
    environment.preferredPort = 0;
    auto server = std::make_unique<NotificationBusServer> (environment);
    // The environment keeps its default peer check here, so server and clients all use the real
    // logon name instead of "alice".
    server->setLocalInfo ({appInfo.version, appInfo.buildId, juce::SystemStats::getLogonName(), "core"});
    ASSERT_TRUE (server->start());
    publishBusPort (server->getBoundPort());

    const HandshakeInfo localUser{appInfo.version, appInfo.buildId, juce::SystemStats::getLogonName(), "app"};
    client.setLocalInfo (localUser);
    NotificationBusClient plugin;
    plugin.setLocalInfo ({appInfo.version, appInfo.buildId, localUser.osUsername, "plugin"});
    client.start();
    plugin.start();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return client.isReadyForUse() && plugin.isReadyForUse(); }, 3000));
    EXPECT_EQ (server->getConnectedClients().size(), 2);

    server->broadcast (Topic::coreStatus, "<status/>", "core-id");
    plugin.sendNotification (Topic::listenState, "{}", "plugin-id");
    // One notification comes from the server itself and one from the plugin by way of the server.
    // Only their number is awaited, since the two paths have no fixed order.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return recorder.topics.size() == 2; }, 2000));
    EXPECT_EQ (client.getLastNotification (Topic::coreStatus)->payload, "<status/>");
    EXPECT_EQ (client.getLastNotification (Topic::listenState)->extra, "plugin-id");

    server.reset();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return recorder.disconnected == 1; }, 2000));
    EXPECT_FALSE (client.getLastNotification (Topic::coreStatus).has_value());
}
