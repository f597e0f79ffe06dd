/*
 * Carries frames over one TCP socket, with a thread per connection that does the socket reads and
 * writes. connectToLoopback() or takeAcceptedSocket() starts a session; run() then polls the
 * socket and the wake pipe, cuts received bytes into payloads and posts them to the message
 * thread. Senders only append to the queue under stateLock and wake the thread, which writes the
 * frames out. disconnect() first cuts off posted callbacks, then stops the thread, and only then
 * closes the socket.
 */
#include "NotificationBusConnection.h"

#include "Logging/SvError.h"
#include "Notification.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
constexpr size_t headerSize = 8;
constexpr size_t readChunkSize = 65536;
constexpr int maxFramesPerWrite = 64;

// The 32-bit counter wraps after about 49.7 days. Unsigned differences stay right across the wrap:
// from 4294967290 to 5 they give 11.
juce::uint32 nowMs()
{
    return juce::Time::getMillisecondCounter();
}
} // namespace

/** Shared with every callback posted to the message thread: a callback runs only while the
    connection that posted it still owns the session. The mutex is recursive because a
    callback may end its own connection. */
struct NotificationBusConnection::Session
{
    explicit Session (NotificationBusConnection* o) : owner (o) {}

    // Held while a callback runs, so a disconnect() on another thread waits for it to finish.
    std::recursive_mutex lock;
    NotificationBusConnection* owner;
};

/** Cuts the incoming byte stream into frame payloads. */
class NotificationBusConnection::FrameReader
{
public:
    enum class Result
    {
        ok,
        badMagic,
        oversize
    };

    /** Feeds received bytes; complete payloads go to deliver. On a bad or oversize header the
        rest is ignored and the result says why; announcedSize then holds the length. */
    template <typename Deliver>
    Result feed (const char* data, size_t size, size_t limit, juce::uint32& announcedSize, Deliver&& deliver)
    {
        // TCP may split or join frames anywhere, so the progress lives in members and survives
        // between calls. If 3 bytes arrive and then 10, the first call stores 3 header bytes; the
        // second takes 5 to complete the header and leaves 5 for the payload.
        while (size > 0)
        {
            if (headerFilled < headerSize)
            {
                const auto take = std::min (size, headerSize - headerFilled);
                std::memcpy (header + headerFilled, data, take);
                headerFilled += take;
                data += take;
                size -= take;
                if (headerFilled < headerSize)
                    break;

                if (juce::ByteOrder::littleEndianInt (header) != NotificationBus::magicNumber)
                    return Result::badMagic;
                announcedSize = juce::ByteOrder::littleEndianInt (header + 4);
                // Checked before setSize(), so no memory is reserved for a length above the limit.
                if (announcedSize > limit)
                    return Result::oversize;
                if (announcedSize == 0)
                {
                    headerFilled = 0; // an empty frame carries nothing and is skipped
                    continue;
                }
                payload.setSize (announcedSize, false);
                payloadFilled = 0;
            }

            // Takes no more than this frame still needs; bytes beyond it start the next header.
            const auto take = std::min (size, payload.getSize() - payloadFilled);
            std::memcpy (static_cast<char*> (payload.getData()) + payloadFilled, data, take);
            payloadFilled += take;
            data += take;
            size -= take;
            if (payloadFilled == payload.getSize())
            {
                deliver (std::move (payload));
                payload = {};
                headerFilled = 0;
            }
        }
        return Result::ok;
    }

private:
    char header[headerSize]{};
    size_t headerFilled = 0;
    juce::MemoryBlock payload;
    size_t payloadFilled = 0;
};

//==============================================================================
NotificationBusConnection::NotificationBusConnection (const Limits& l)
    : juce::Thread ("sv bus connection"), limits (l), frameLimit (l.maxFrameBeforeAcceptance)
{
}

NotificationBusConnection::~NotificationBusConnection()
{
    disconnect();
}

bool NotificationBusConnection::connectToLoopback (int port, int timeoutMs)
{
    disconnect();
    const auto newSocket = BusSocket::connectToLoopback (port, timeoutMs);
    if (newSocket < 0)
        return false;
    startSession (newSocket);
    return true;
}

void NotificationBusConnection::takeAcceptedSocket (int newSocket)
{
    disconnect();
    startSession (newSocket);
}

void NotificationBusConnection::startSession (int newSocket)
{
    // Each connection gets its own Session, so callbacks still waiting from an earlier one find a
    // null owner instead of the new connection.
    session = std::make_shared<Session> (this);
    frameLimit = limits.maxFrameBeforeAcceptance;
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        socket = newSocket;
        connected = true;
        dropRequested = closeAfterSending = false;
        endpoints = {};
        BusSocket::getEndpoints (newSocket, endpoints);
    }
    // Posted before the thread starts, so connectionMade() reaches the message thread ahead of any
    // message or loss.
    post ([] (NotificationBusConnection& c) { c.connectionMade(); });
    startThread();
}

void NotificationBusConnection::disconnect()
{
    if (session != nullptr)
    {
        // Waits for a callback running on another thread; when called from inside a callback, the
        // recursive mutex lets it through.
        const std::lock_guard<std::recursive_mutex> guard (session->lock);
        session->owner = nullptr;
    }

    // The exit flag must be set before the wake, since run() may be in poll() without a time-out
    // and checks the flag once that returns. endSession() comes after stopThread() because the
    // thread uses the socket without holding a lock.
    signalThreadShouldExit();
    wakePipe.wake();
    stopThread (4000);
    endSession (false);
    session.reset();
}

void NotificationBusConnection::disconnectAfterSending()
{
    const std::lock_guard<std::mutex> guard (stateLock);
    // New frames are refused from here on, but those already queued still go out before run()
    // half-closes the socket.
    closeAfterSending = true;
    wakePipe.wake();
}

bool NotificationBusConnection::isConnected() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    return connected && ! dropRequested && ! closeAfterSending;
}

bool NotificationBusConnection::getEndpoints (BusSocket::Endpoints& result) const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    result = endpoints;
    return connected;
}

size_t NotificationBusConnection::getQueuedBytes() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    return queuedBytes;
}

void NotificationBusConnection::setPeerAccepted (bool accepted) noexcept
{
    // run() loads the limit for each received chunk, so a change applies from the next chunk; a
    // header already checked is not judged again.
    frameLimit = accepted ? limits.maxFrameAfterAcceptance : limits.maxFrameBeforeAcceptance;
}

std::shared_ptr<const juce::MemoryBlock> NotificationBusConnection::makeFrame (const juce::MemoryBlock& payload)
{
    auto frame = std::make_shared<juce::MemoryBlock> (headerSize + payload.getSize());
    auto* bytes = static_cast<juce::uint8*> (frame->getData());
    const auto putLittleEndian = [] (juce::uint8* target, juce::uint32 value)
    {
        // Lowest byte first on any host: 300 becomes 44, 1, 0, 0.
        for (int i = 0; i < 4; ++i)
            target[i] = (juce::uint8) (value >> (8 * i));
    };
    putLittleEndian (bytes, NotificationBus::magicNumber);
    putLittleEndian (bytes + 4, (juce::uint32) payload.getSize());
    if (payload.getSize() > 0)
        std::memcpy (bytes + headerSize, payload.getData(), payload.getSize());
    return frame;
}

bool NotificationBusConnection::sendMessage (const juce::MemoryBlock& payload)
{
    return sendFrame (makeFrame (payload));
}

bool NotificationBusConnection::sendFrame (const std::shared_ptr<const juce::MemoryBlock>& frame)
{
    if (frame == nullptr)
        return false;

    const std::lock_guard<std::mutex> guard (stateLock);
    if (! connected || dropRequested || closeAfterSending)
        return false;

    // An empty queue takes a frame of any size; otherwise a single frame above maxQueuedBytes
    // could never be sent.
    if (! queue.empty() && queuedBytes + frame->getSize() > limits.maxQueuedBytes)
    {
        // The peer has stopped reading: waiting for it would only grow the queue.
        dropRequested = true;
        wakePipe.wake();
        return false;
    }

    const auto wasEmpty = queue.empty();
    queue.push_back (frame);
    queuedBytes += frame->getSize();
    // The send time-out counts from here, so idle time before the first frame is not held against
    // the peer.
    if (wasEmpty)
    {
        // A thread with frames queued already waits for the socket, not for us.
        lastProgressMs = nowMs();
        wakePipe.wake();
    }
    return true;
}

void NotificationBusConnection::post (std::function<void (NotificationBusConnection&)> call) const
{
    juce::MessageManager::callAsync (
        [s = session, call = std::move (call)]
        {
            const std::lock_guard<std::recursive_mutex> guard (s->lock);
            if (s->owner != nullptr)
                call (*s->owner);
        });
}

//==============================================================================
bool NotificationBusConnection::writeQueued()
{
    // Writes until the queue is empty or the socket takes no more; a false result means the
    // connection has failed.
    for (;;)
    {
        iovec parts[maxFramesPerWrite];
        int numParts = 0;
        {
            const std::lock_guard<std::mutex> guard (stateLock);
            // Only this thread removes frames, so the queued blocks stay valid while unlocked.
            for (auto it = queue.begin(); it != queue.end() && numParts < maxFramesPerWrite; ++it, ++numParts)
            {
                const auto offset = numParts == 0 ? frontOffset : 0;
                parts[numParts].iov_base = static_cast<char*> (const_cast<void*> ((*it)->getData())) + offset;
                parts[numParts].iov_len = (*it)->getSize() - offset;
            }
        }
        if (numParts == 0)
            return true;

        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = (size_t) numParts;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
        // SIGPIPE would by default end the process.
        auto sent = ::sendmsg (socket, &message, MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;

        const std::lock_guard<std::mutex> guard (stateLock);
        lastProgressMs = nowMs();
        queuedBytes -= (size_t) sent;
        // Walks the sent bytes through the queue. With frames of 100 and 50 bytes, frontOffset 40
        // and 80 bytes sent, the first frame's remaining 60 are done and it is removed; the other
        // 20 become the new frontOffset, and queuedBytes has gone from 110 to 30.
        while (sent > 0)
        {
            const auto remaining = queue.front()->getSize() - frontOffset;
            if ((size_t) sent < remaining)
            {
                frontOffset += (size_t) sent;
                return true; // the socket's buffer is full
            }
            sent -= (ssize_t) remaining;
            frontOffset = 0;
            queue.pop_front();
        }
    }
}

void NotificationBusConnection::endSession (bool reportLoss)
{
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        // closeSocket() ignores -1, so disconnect() can come here again after run() has ended the
        // session itself.
        BusSocket::closeSocket (socket);
        socket = -1;
        connected = false;
        queue.clear();
        queuedBytes = frontOffset = 0;
    }
    if (reportLoss)
        post ([] (NotificationBusConnection& c) { c.connectionLost(); });
}

void NotificationBusConnection::run()
{
    FrameReader reader;
    std::vector<char> chunk (readChunkSize);
    bool reading = true, shutDownSending = false;
    juce::uint32 lingerStartMs = 0;

    for (;;)
    {
        if (threadShouldExit())
            return; // the owner closes the socket itself, without a loss report

        bool wantWrite, drop, closing;
        juce::uint32 lastProgress;
        {
            const std::lock_guard<std::mutex> guard (stateLock);
            wantWrite = ! queue.empty();
            drop = dropRequested;
            closing = closeAfterSending;
            lastProgress = lastProgressMs;
        }

        // Read after the snapshot, so it is not earlier than lastProgress; an earlier value would
        // make the unsigned difference huge and drop the peer at once.
        const auto now = nowMs();
        if (wantWrite && now - lastProgress >= (juce::uint32) limits.sendTimeoutMs)
        {
            BusSocket::Endpoints ends;
            getEndpoints (ends);
            SvError ("NotificationBus: dropping a peer that took no data for " + juce::String (limits.sendTimeoutMs) +
                         " ms",
                     __FILE__, __LINE__, SvStructuredLogger::warning)
                .withAdditionalData ("peer=" + ends.remote.toString())
                .raise();
            drop = true;
        }
        if (drop)
            return endSession (true);

        if (closing)
        {
            // Once the sending side is shut, bytes that arrive are received and thrown away, just
            // to notice the peer's end.
            reading = false;
            if (! wantWrite && ! shutDownSending)
            {
                // Half-close, then wait for the peer's end: closing with unread input would
                // reset the connection and could destroy the last word before it is read.
                ::shutdown (socket, SHUT_WR);
                shutDownSending = true;
                lingerStartMs = now;
            }
            if (shutDownSending && now - lingerStartMs >= (juce::uint32) limits.sendTimeoutMs)
                return endSession (true);
        }

        // With -1, poll() waits until the socket or the pipe has something. Otherwise it waits for
        // the rest of the running limit: with, say, 5000 ms allowed and 1200 passed, 3800.
        int timeoutMs = -1;
        if (wantWrite)
            timeoutMs = (int) ((juce::uint32) limits.sendTimeoutMs - (now - lastProgress));
        else if (shutDownSending)
            timeoutMs = (int) ((juce::uint32) limits.sendTimeoutMs - (now - lingerStartMs));
        const auto wakeRead = wakePipe.getReadEnd();
        if (wakeRead < 0)
            timeoutMs = timeoutMs < 0 ? 20 : std::min (timeoutMs, 20);

        const bool listening = reading || shutDownSending;
        pollfd fds[2] = {{socket, (short) ((listening ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0},
                         {wakeRead, POLLIN, 0}};
        const auto ready = ::poll (fds, wakeRead >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            return endSession (true);

        // Drained before the flags are read again at the top of the loop, so a wake that comes
        // later leaves a byte for the next poll().
        if (wakeRead >= 0 && (fds[1].revents & POLLIN) != 0)
            wakePipe.drain();
        if (threadShouldExit())
            return;

        const auto events = ready > 0 ? fds[0].revents : 0;
        if ((events & POLLNVAL) != 0)
            return endSession (true);

        // A hang-up is answered by reading while listening, because data sent before it may still
        // be waiting; recv() returning 0 then marks the end.
        if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && listening)
        {
            // One read per pass: bytes left behind make the next poll() return at once, after the
            // flags and time-outs have been looked at.
            const auto got = ::recv (socket, chunk.data(), chunk.size(), 0);
            if (got == 0)
                return endSession (true);
            if (got < 0)
            {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return endSession (true);
            }
            else if (reading)
            {
                juce::uint32 announced = 0;
                // Frames completed before a bad header in the same chunk are already posted, so
                // they arrive ahead of connectionLost().
                const auto result = reader.feed (
                    chunk.data(), (size_t) got, frameLimit.load(), announced,
                    [this] (juce::MemoryBlock&& payload)
                    { post ([p = std::move (payload)] (NotificationBusConnection& c) { c.messageReceived (p); }); });
                if (result == FrameReader::Result::oversize)
                {
                    SvError ("NotificationBus: a peer announced a frame over the size limit; disconnecting it",
                             __FILE__, __LINE__, SvStructuredLogger::warning)
                        .withAdditionalData ("announcedBytes=" + juce::String (announced) +
                                             " limitBytes=" + juce::String (frameLimit.load()))
                        .once ("oversize-frame")
                        .raise();
                    return endSession (true);
                }
                if (result == FrameReader::Result::badMagic)
                    return endSession (true); // not a bus peer: nothing more is read from it
            }
        }
        else if ((events & (POLLHUP | POLLERR)) != 0)
        {
            return endSession (true);
        }

        // wantWrite is from the start of this pass; a frame queued since then has woken the pipe
        // and is written in the next one.
        if (wantWrite && (events & POLLOUT) != 0 && ! writeQueued())
            return endSession (true);
    }
}
