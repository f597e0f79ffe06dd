#include "notification_bus/NotificationBusClient.h"

#include "Network/CoreEndpoints.h"
#include "notification_bus/BusSocket.h"

#include <SharedTestEnvironment.h>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

// Each connection attempt begins by reading the endpoints file, so the kernel's record of
// the file's opens gives the attempt times without touching the client.
TEST (NotificationBusClientSlowTest, withNoCoreAttemptsAreSpacedTwoFourFiveAndFiveSecondsApart)
{
    svtest::SharedTestEnvironment env;
    const auto unused = BusSocket::openLoopbackListener (0);
    CoreEndpoints endpoints;
    endpoints.busPort = BusSocket::getBoundPort (unused);
    endpoints.apiPort = 40000;
    endpoints.apiToken = "token";
    BusSocket::closeSocket (unused); // nothing listens there now
    ASSERT_TRUE (endpoints.write());

    const auto watch = inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE (inotify_add_watch (watch, CoreEndpoints::getMachineFolder().getFullPathName().toRawUTF8(), IN_OPEN), 0);

    NotificationBusClient client;
    client.setLocalInfo ({"8.0.13", "abcdef012345", "alice", "app"});
    client.start();

    std::vector<double> attempts;
    svtest::pumpMessagesUntil (
        [&]
        {
            alignas (inotify_event) char buffer[4096];
            for (ssize_t got; (got = ::read (watch, buffer, sizeof (buffer))) > 0;)
                for (auto* p = buffer; p < buffer + got;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (p);
                    if (event->len > 0 && juce::String (event->name) == CoreEndpoints::getFile().getFileName())
                        attempts.push_back (juce::Time::getMillisecondCounterHiRes());
                    p += sizeof (inotify_event) + event->len;
                }
            return attempts.size() >= 5;
        },
        20000);
    ::close (watch);

    ASSERT_EQ (attempts.size(), 5u);
    const double expectedGaps[] = {2000, 4000, 5000, 5000};
    // Half the smallest step between the gaps: wide enough for a loaded machine, still tells 4 s from 5 s.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR (attempts[i + 1] - attempts[i], expectedGaps[i], 500.0) << "gap " << i;
}
