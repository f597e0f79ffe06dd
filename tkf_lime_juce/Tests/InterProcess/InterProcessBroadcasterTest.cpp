/*
 * Exercises a named channel that carries text between endpoints, here all inside one process. The
 * fixture points XDG_RUNTIME_DIR at a fresh temporary folder, so sockets of real sessions stay out
 * of the way and a test can look at the channel's folder directly. Messages arrive through the
 * message loop: a test broadcasts, pumps until its Inbox holds the expected number, then compares.
 * The inboxes are declared after the broadcasters and so die first, which is why their listeners
 * are taken off before a test ends.
 */
#include "InterProcess/InterProcessBroadcaster.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

namespace
{
struct Inbox : juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { messages.add (message); }
    juce::StringArray messages;
};

// juce::File takes sockets for folders (S_IFSOCK shares the S_IFDIR bit), so sockets are
// listed as files and folders alike.
juce::Array<juce::File> findSockets (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*.sock");
}
} // namespace

class InterProcessBroadcasterTest : public testing::Test
{
protected:
    svtest::TemporaryFolder temp;
    // Must stay below temp: members are built in declaration order, and this one needs the
    // folder's path.
    svtest::ScopedEnvironmentVariable runtime{"XDG_RUNTIME_DIR", temp.getFolder().getFullPathName()};
};

TEST_F (InterProcessBroadcasterTest, messageReachesEveryListenerOfTheChannelSenderIncluded)
{
    auto sender = tkf::InterProcessBroadcaster::create ("channel");
    auto peer = tkf::InterProcessBroadcaster::create ("channel");
    auto stranger = tkf::InterProcessBroadcaster::create ("another channel");
    ASSERT_TRUE (sender->getReceiveStatus().wasOk()) << sender->getReceiveStatus().getErrorMessage();
    Inbox own, other, foreign;
    sender->addActionListener (&own);
    peer->addActionListener (&other);
    stranger->addActionListener (&foreign);

    ASSERT_TRUE (sender->broadcastMessage ("/home/u/app_options.xml").wasOk());
    ASSERT_TRUE (sender->broadcastMessage (juce::String::fromUTF8 ("zweite Nachricht \xc3\xa4")).wasOk());
    // Both counts are awaited because the sender is a receiver too; each must see two messages.
    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([&] { return own.messages.size() == 2 && other.messages.size() == 2; }, 2000));
    EXPECT_EQ (other.messages.joinIntoString (" | "),
               juce::String::fromUTF8 ("/home/u/app_options.xml | zweite Nachricht \xc3\xa4"));
    // A message that should not come cannot be waited for, so the loop runs a fixed time before
    // the inbox is checked for being empty.
    svtest::pumpMessagesFor (100);
    EXPECT_TRUE (foreign.messages.isEmpty());

    peer->removeActionListener (&other);
    // The sender's own third message shows that delivery has happened; the removed listener then
    // gets another 50 ms in which its count must stay at 2.
    ASSERT_TRUE (sender->broadcastMessage ("after removal").wasOk());
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return own.messages.size() == 3; }, 2000));
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (other.messages.size(), 2);
    sender->removeActionListener (&own);
    stranger->removeActionListener (&foreign);
}

TEST_F (InterProcessBroadcasterTest, tooLongMessageIsRefused)
{
    auto channel = tkf::InterProcessBroadcaster::create ("channel");
    Inbox inbox;
    channel->addActionListener (&inbox);
    // The limit is inclusive: 60001 characters fail and 60000 pass. Each x is one byte in UTF-8,
    // so characters and bytes agree here.
    const auto result = channel->broadcastMessage (juce::String::repeatedString ("x", 60001));
    EXPECT_FALSE (result.wasOk());
    EXPECT_TRUE (result.getErrorMessage().contains ("longer than")) << result.getErrorMessage();
    EXPECT_TRUE (channel->broadcastMessage (juce::String::repeatedString ("x", 60000)).wasOk());
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return inbox.messages.size() == 1; }, 2000));
    // The refused message went first, so had it been delivered it would sit at index 0 with a
    // length of 60001.
    EXPECT_EQ (inbox.messages[0].length(), 60000);
    channel->removeActionListener (&inbox);
}

TEST_F (InterProcessBroadcasterTest, socketOfAGoneProcessIsDroppedAndStrayDatagramsIgnored)
{
    // The returned object dies at the end of this statement, so the channel is opened and closed
    // at once. That leaves its folder behind, which the test then finds as the only subfolder
    // instead of assuming its name.
    tkf::InterProcessBroadcaster::create ("channel");
    const auto channels = temp.getChildFile ("tkf-ipc/broadcast").findChildFiles (juce::File::findDirectories, false);
    ASSERT_EQ (channels.size(), 1);
    const auto folder = channels[0];
    EXPECT_TRUE (findSockets (folder).isEmpty()) << "socket left behind by a closed channel";
    // Left behind as by a crashed process: bound once, nobody reading.
    const auto stale = folder.getChildFile ("1-dead.sock");
    {
        const int fd = ::socket (AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, stale.getFullPathName().toRawUTF8());
        // Binding creates the socket file, and closing the descriptor does not remove it, so the
        // path remains with no reader behind it.
        ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        ::close (fd);
    }

    auto channel = tkf::InterProcessBroadcaster::create ("channel");
    Inbox inbox;
    channel->addActionListener (&inbox);

    for (const auto& socketFile : findSockets (folder))
    {
        // The junk must reach the live channel's socket only.
        if (socketFile == stale)
            continue;
        const int fd = ::socket (AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, socketFile.getFullPathName().toRawUTF8());
        const char junk[] = "no tag here";
        ::sendto (fd, junk, sizeof (junk), 0, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        ::close (fd);
    }

    ASSERT_TRUE (channel->broadcastMessage ("hello").wasOk());
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return inbox.messages.size() == 1; }, 2000));
    svtest::pumpMessagesFor (50);
    // The junk was sent before the broadcast, so if it were accepted it would show up next to
    // "hello".
    EXPECT_EQ (inbox.messages.joinIntoString (" | "), "hello");
    // Checked only after a create and a broadcast; the test does not pin down which of the two
    // removes the file.
    EXPECT_FALSE (stale.exists());
    channel->removeActionListener (&inbox);
}
