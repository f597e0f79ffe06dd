/*
 * Makes real loopback connections, one from the test's own process and one from a forked child
 * running as the user nobody, and expects the peer check to tell their owners apart. Two pipes
 * keep the order: the child reports on ready after connecting, and holds its socket open until the
 * parent writes to done.
 */
#include "notification_bus/LoopbackPeerCheck.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
/** The accepted end of a connection that the given process made to the listener. */
int acceptFrom (int listener)
{
    // Tries for about two seconds, 200 times with 10 ms between, then gives -1.
    for (int i = 0; i < 200; ++i)
    {
        const auto socket = BusSocket::acceptConnection (listener);
        if (socket >= 0)
            return socket;
        juce::Thread::sleep (10);
    }
    return -1;
}

LoopbackPeerCheck::Verdict checkAccepted (int accepted)
{
    BusSocket::Endpoints endpoints;
    EXPECT_TRUE (BusSocket::getEndpoints (accepted, endpoints));
    return LoopbackPeerCheck::createForPlatform()->checkPeer (endpoints);
}
} // namespace

TEST (ProcNetTcpPeerCheckTest, findsTheRealOwnerOfTheConnectingSocket)
{
    const auto listener = BusSocket::openLoopbackListener (0);
    const auto port = BusSocket::getBoundPort (listener);

    const auto own = BusSocket::connectToLoopback (port, 500);
    const auto acceptedOwn = acceptFrom (listener);
    EXPECT_EQ (checkAccepted (acceptedOwn), LoopbackPeerCheck::Verdict::sameUser);

    const auto* nobody = getpwnam ("nobody");
    ASSERT_NE (nobody, nullptr);
    int ready[2], done[2];
    ASSERT_EQ (pipe (ready), 0);
    ASSERT_EQ (pipe (done), 0);
    const pid_t child = fork();
    if (child == 0)
    {
        // The group goes first: once the root user id is given up, the process may no longer
        // change its group. The child connects only after both calls, so that its socket belongs
        // to nobody.
        if (setgid (nobody->pw_gid) != 0 || setuid (nobody->pw_uid) != 0)
            _exit (3);
        const auto socket = BusSocket::connectToLoopback (port, 500);
        char byte = 0;
        [[maybe_unused]] auto ignored = ::write (ready[1], &byte, 1);
        ignored = ::read (done[0], &byte, 1); // stay connected until the parent has looked
        BusSocket::closeSocket (socket);
        _exit (0);
    }
    // Blocks until the child has reported, so the next accept takes the child's connection; the
    // test's own was accepted before the fork.
    char byte;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    const auto acceptedOther = acceptFrom (listener);
    EXPECT_EQ (checkAccepted (acceptedOther), LoopbackPeerCheck::Verdict::otherUser);
    ASSERT_EQ (::write (done[1], &byte, 1), 1);
    waitpid (child, nullptr, 0);

    // The test made no connection from port 1 to the listener, so there is no owner to find for
    // this pair.
    BusSocket::Endpoints nowhere;
    nowhere.local = {{127, 0, 0, 1}, port};
    nowhere.remote = {{127, 0, 0, 1}, 1};
    EXPECT_EQ (LoopbackPeerCheck::createForPlatform()->checkPeer (nowhere), LoopbackPeerCheck::Verdict::unknown);

    for (const auto socket : {own, acceptedOwn, acceptedOther, listener, ready[0], ready[1], done[0], done[1]})
        BusSocket::closeSocket (socket);
}
