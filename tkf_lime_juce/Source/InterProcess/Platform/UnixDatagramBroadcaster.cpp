/*
 * Carries text messages between processes of one user over Unix datagram sockets, with one socket
 * file per receiver in a folder per channel. broadcastMessage writes straight to every socket file
 * it finds, while incoming data passes from run through isAcceptable and enqueue to
 * handleAsyncUpdate, which calls the listeners. The folder listing is the only register of
 * receivers, so a broadcaster that listens also gets its own messages. Construction goes folder,
 * socket, wake-up event, thread; destruction has to stop the thread before it closes what the
 * thread uses.
 */
#include "../InterProcessBroadcaster.h"
#include "UserRuntimeFolder.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tkf
{
using detail::describeError;

namespace
{
// Datagrams start with this tag so that stray senders are told apart from our messages.
constexpr char messageTag[4] = {'t', 'k', 'B', '1'};
// The tag is a plain char array without a terminating zero, so this is 4 and the text starts at
// byte 4 of a datagram.
constexpr size_t tagSize = sizeof (messageTag);

// Fills the address, or fails when the path leaves no room for its terminating zero: with a
// sun_path of 108 bytes, a path of 107 bytes fits and one of 108 does not. The length check is
// what makes the strcpy below stay in bounds.
juce::Result makeAddress (const juce::String& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto* raw = path.toRawUTF8();
    if (std::strlen (raw) >= sizeof (address.sun_path))
        return juce::Result::fail ("socket path too long: " + path);
    std::strcpy (address.sun_path, raw);
    return juce::Result::ok();
}

/** Each process binds one socket in the channel's folder. A sender writes to every socket
    there; a socket whose process has gone answers ECONNREFUSED and is removed. Only
    datagrams from the same user are accepted (the folder is private as well).
    Threads: a receiver thread reads the socket and hands messages to the message thread
    through the AsyncUpdater; the listener list has its own lock. */
class UnixDatagramBroadcaster final : public InterProcessBroadcaster, private juce::Thread, private juce::AsyncUpdater
{
public:
    explicit UnixDatagramBroadcaster (const juce::String& channelName) : juce::Thread ("tkf broadcast receiver")
    {
        // Only a hash names the channel: socket paths must stay under 108 bytes.
        const auto channelId = juce::SHA256 (channelName.toUTF8()).toHexString().substring (0, 16);
        channelResult = detail::getUserRuntimeFolder ("broadcast/" + channelId, channelFolder);
        // Kept apart from channelResult because sending needs only the folder: when the receiver
        // cannot be opened, broadcastMessage still works.
        receiveResult = channelResult.wasOk() ? openReceiver() : channelResult;
        if (receiveResult.wasOk())
            startThread();
    }

    ~UnixDatagramBroadcaster() override
    {
        // wakeFd is the last thing openReceiver opens, so a valid one means that the thread was
        // started.
        if (wakeFd >= 0)
        {
            // The exit flag must be set before the write: run goes back to its loop condition on
            // wake-up and would otherwise poll again. Without the write, the thread would stay in
            // a poll that has no timeout.
            signalThreadShouldExit();
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write (wakeFd, &one, sizeof (one));
            stopThread (5000);
        }
        // Comes after the thread has stopped, since enqueue could otherwise trigger a new update
        // behind this call.
        cancelPendingUpdate();
        if (socketFd >= 0)
        {
            ::close (socketFd);
            ::unlink (ownSocketPath.toRawUTF8());
        }
        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    void addActionListener (juce::ActionListener* listener) override
    {
        if (listener != nullptr)
            listeners.add (listener);
    }

    void removeActionListener (juce::ActionListener* listener) override { listeners.remove (listener); }

    juce::Result getReceiveStatus() const override { return receiveResult; }

    juce::Result broadcastMessage (const juce::String& message) override
    {
        if (! channelResult.wasOk())
            return channelResult;

        const auto* text = message.toRawUTF8();
        const auto textSize = std::strlen (text);
        // Measured in UTF-8 bytes, not characters, and without the tag. The receive buffer in run
        // is sized from the same limit.
        if (textSize > (size_t) maxMessageBytes)
            return juce::Result::fail ("broadcast message of " + juce::String ((juce::int64) textSize) +
                                       " bytes is longer than " + juce::String (maxMessageBytes));

        juce::MemoryBlock datagram (messageTag, tagSize);
        datagram.append (text, textSize);

        // This socket is never bound, so sending leaves no file in the channel folder and works
        // without a receiver of our own.
        const int sender = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sender < 0)
            return juce::Result::fail ("cannot create broadcast socket: " + describeError (errno));

        juce::StringArray missed;
        for (const auto& path : listPeerSockets())
        {
            sockaddr_un address;
            if (! makeAddress (path, address).wasOk())
                continue;
            // With MSG_DONTWAIT a receiver whose queue is full yields an error instead of blocking
            // the caller; that peer then ends up in the missed list.
            const auto sent = ::sendto (sender, datagram.getData(), datagram.getSize(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                        reinterpret_cast<const sockaddr*> (&address), sizeof (address));
            if (sent >= 0)
                continue;
            // A refused or vanished socket (ENOENT, removed since the folder was listed) does not
            // count as a missed delivery.
            if (errno == ECONNREFUSED)
                ::unlink (path.toRawUTF8()); // its process has gone
            else if (errno != ENOENT)
                missed.add (juce::File (path).getFileName() + " (" + describeError (errno) + ")");
        }
        ::close (sender);

        // Failure can be partial: the peers not named here have been sent the message, so sending
        // it again would give them a duplicate.
        if (! missed.isEmpty())
            return juce::Result::fail ("broadcast not delivered to " + missed.joinIntoString (", "));
        return juce::Result::ok();
    }

private:
    juce::Result openReceiver()
    {
        // The random part keeps several broadcasters of one process apart, and avoids a leftover
        // file from an earlier process with the same id, on which bind would fail. listPeerSockets
        // finds receivers by the .sock ending.
        ownSocketPath =
            channelFolder
                .getChildFile (juce::String (::getpid()) + "-" +
                               juce::String::toHexString (juce::Random::getSystemRandom().nextInt()) + ".sock")
                .getFullPathName();
        sockaddr_un address;
        auto result = makeAddress (ownSocketPath, address);
        if (! result.wasOk())
            return result;

        socketFd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int passCredentials = 1;
        // Credential passing is switched on before bind makes the socket reachable, because
        // isAcceptable refuses datagrams that do not carry the sender's user id.
        if (socketFd < 0 || ::setsockopt (socketFd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof (int)) != 0 ||
            ::bind (socketFd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            // The error text is built before the close, which may change errno.
            result = juce::Result::fail ("cannot listen on " + ownSocketPath + ": " + describeError (errno));
            if (socketFd >= 0)
                ::close (socketFd);
            // Tells the destructor that there is no socket to close and no file to remove.
            socketFd = -1;
            return result;
        }

        wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd < 0)
            return juce::Result::fail ("cannot create wake-up event: " + describeError (errno));
        return juce::Result::ok();
    }

    // Lists by name alone, so our own socket and those of ended processes are included; gives an
    // empty list when the folder cannot be opened.
    juce::StringArray listPeerSockets() const
    {
        juce::StringArray paths;
        if (auto* dir = ::opendir (channelFolder.getFullPathName().toRawUTF8()))
        {
            while (auto* entry = ::readdir (dir))
            {
                const juce::String name (entry->d_name);
                if (name.endsWith (".sock"))
                    paths.add (channelFolder.getChildFile (name).getFullPathName());
            }
            ::closedir (dir);
        }
        return paths;
    }

    void run() override
    {
        // Holds the longest datagram that broadcastMessage sends. Anything that does not fit is
        // cut off by the system, flagged MSG_TRUNC and refused.
        std::vector<char> buffer (tagSize + (size_t) maxMessageBytes + 1);
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (ucred))];

        while (! threadShouldExit())
        {
            pollfd fds[2] = {{socketFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // An interrupted poll is not an error: revents are still 0, the read below finds
            // nothing or a fresh datagram, and the loop polls again.
            if (::poll (fds, 2, -1) < 0 && errno != EINTR)
                break;
            // The event is never read back, so it stays signalled; this is fine because the exit
            // flag is already set and the loop ends.
            if ((fds[1].revents & POLLIN) != 0)
                continue;

            // Empties the socket before polling again; recvmsg fails once no datagram is left,
            // which ends the inner loop.
            for (;;)
            {
                iovec part{buffer.data(), buffer.size()};
                // Rebuilt for each datagram, since recvmsg overwrites the control length and the
                // flags.
                msghdr header{};
                header.msg_iov = &part;
                header.msg_iovlen = 1;
                header.msg_control = control;
                header.msg_controllen = sizeof (control);

                const auto received = ::recvmsg (socketFd, &header, MSG_DONTWAIT);
                if (received < 0)
                    break;
                if (isAcceptable (header, (size_t) received, buffer.data()))
                    enqueue (juce::String::fromUTF8 (buffer.data() + tagSize, (int) ((size_t) received - tagSize)));
            }
        }
    }

    // Accepts a datagram only when it is complete, starts with the tag and carries credentials of
    // our own effective user. One without credentials falls through to the final refusal.
    static bool isAcceptable (const msghdr& header, size_t size, const char* data)
    {
        if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || size < tagSize ||
            std::memcmp (data, messageTag, tagSize) != 0)
            return false;

        for (auto* c = CMSG_FIRSTHDR (&header); c != nullptr; c = CMSG_NXTHDR (const_cast<msghdr*> (&header), c))
        {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
            {
                ucred credentials;
                // Copied out because the control data need not be aligned for a ucred.
                std::memcpy (&credentials, CMSG_DATA (c), sizeof (credentials));
                return credentials.uid == ::geteuid();
            }
        }
        return false;
    }

    // Runs on the receiver thread. The message is queued before the update is triggered, so the
    // update that follows is sure to find it.
    void enqueue (const juce::String& message)
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            queue.push_back (message);
        }
        triggerAsyncUpdate();
    }

    void handleAsyncUpdate() override
    {
        // Several triggers may merge into one update, so the whole queue is taken at once.
        // Listeners run after the lock is released and cannot hold up the receiver thread.
        std::deque<juce::String> messages;
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            messages.swap (queue);
        }
        for (const auto& message : messages)
            listeners.call ([&] (juce::ActionListener& l) { l.actionListenerCallback (message); });
    }

    juce::File channelFolder;
    // Outcome of the folder set-up; a failure here stops sending as well as receiving.
    juce::Result channelResult{juce::Result::ok()};
    juce::Result receiveResult{juce::Result::ok()};
    juce::String ownSocketPath;
    // Both descriptors are -1 while not open, which the destructor relies on.
    int socketFd = -1;
    int wakeFd = -1;

    // Holds plain pointers: a listener must be removed before it is destroyed.
    juce::ListenerList<juce::ActionListener, juce::Array<juce::ActionListener*, juce::CriticalSection>> listeners;

    std::mutex queueLock;
    std::deque<juce::String> queue; // guarded by queueLock
};
} // namespace

std::unique_ptr<InterProcessBroadcaster> InterProcessBroadcaster::create (const juce::String& channelName)
{
    return std::make_unique<UnixDatagramBroadcaster> (channelName);
}

std::shared_ptr<InterProcessBroadcaster> InterProcessBroadcaster::getForThisExecutable()
{
    static std::mutex lock;
    // Weak, so the broadcaster lives only as long as some caller holds it; a later call then
    // creates a new one.
    static std::weak_ptr<InterProcessBroadcaster> current;

    // Held across the check and the creation, so that two threads cannot each create a
    // broadcaster.
    const std::lock_guard<std::mutex> guard (lock);
    auto shared = current.lock();
    if (shared == nullptr)
    {
        // The full path of the executable is the channel name, so processes started from the same
        // file share a channel.
        shared = create (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
        current = shared;
    }
    return shared;
}
} // namespace tkf
