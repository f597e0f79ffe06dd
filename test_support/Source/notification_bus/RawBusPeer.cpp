/*
 * Exchanges length-prefixed frames with a notification bus over a loopback TCP socket. The sending
 * methods build on each other down to sendBytes(). On the way in, fillFromSocket() appends raw
 * bytes to received and notes the end of the stream, and takeFrame() cuts complete frames off the
 * front. The public waits combine these two, so bytes one read leaves over are there for the next.
 */
#include "notification_bus/RawBusPeer.h"

#include "notification_bus/NotificationBusTopic.h"

#include "SvTestHelpers.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svtest
{
RawBusPeer::RawBusPeer (int port, int receiveBufferBytes)
{
    socket = ::socket (AF_INET, SOCK_STREAM, 0);
    // Set before connect(), because TCP settles its window scaling during the handshake.
    if (receiveBufferBytes > 0)
        setsockopt (socket, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof (receiveBufferBytes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (socket);
        socket = -1;
    }
}

std::unique_ptr<RawBusPeer> RawBusPeer::adopt (int connectedSocket)
{
    // The default constructor is private and out of reach of std::make_unique, hence the plain
    // new. The peer owns the socket from here on; its destructor closes it.
    std::unique_ptr<RawBusPeer> peer (new RawBusPeer());
    peer->socket = connectedSocket;
    return peer;
}

RawBusPeer::~RawBusPeer()
{
    if (socket >= 0)
        ::close (socket);
}

// MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE,
// whose default action ends the process.
void RawBusPeer::sendBytes (const void* data, size_t size)
{
    ::send (socket, data, size, MSG_NOSIGNAL);
}

void RawBusPeer::sendHeader (juce::uint32 magic, juce::uint32 length)
{
    // Both numbers go out low byte first: a length of 258 becomes 02 01 00 00.
    juce::uint8 header[8];
    for (int i = 0; i < 4; ++i)
    {
        header[i] = (juce::uint8) (magic >> (8 * i));
        header[4 + i] = (juce::uint8) (length >> (8 * i));
    }
    sendBytes (header, sizeof (header));
}

void RawBusPeer::sendFrame (const juce::MemoryBlock& payload)
{
    sendHeader (NotificationBus::magicNumber, (juce::uint32) payload.getSize());
    sendBytes (payload.getData(), payload.getSize());
}

void RawBusPeer::send (const juce::String& topic, const juce::String& payload, const juce::String& extra)
{
    sendFrame (NotificationBus::encode ({topic, payload, extra}));
}

void RawBusPeer::sendHello (const NotificationBus::HandshakeInfo& info)
{
    send (NotificationBus::Topic::hello, info.toJson());
}

juce::MemoryBlock RawBusPeer::makeFrameBytes (const NotificationBus::Notification& notification)
{
    const auto payload = NotificationBus::encode (notification);
    juce::MemoryOutputStream out;
    out.writeInt ((int) NotificationBus::magicNumber);
    out.writeInt ((int) payload.getSize());
    out << payload;
    return out.getMemoryBlock();
}

bool RawBusPeer::fillFromSocket (int waitMs)
{
    pollfd waiting{socket, POLLIN, 0};
    if (endOfStream || socket < 0 || ::poll (&waiting, 1, waitMs) <= 0)
        return false;
    char chunk[65536];
    const auto got = ::recv (socket, chunk, sizeof (chunk), 0);
    // 0 is an orderly close; an error counts as the end too, and later calls no longer touch the
    // socket.
    if (got <= 0)
    {
        endOfStream = true;
        return false;
    }
    received.insert (received.end(), chunk, chunk + got);
    return true;
}

std::optional<juce::MemoryBlock> RawBusPeer::takeFrame()
{
    if (received.size() < 8)
        return std::nullopt;
    // The magic number in bytes 0 to 3 is not checked here. A 5-byte payload needs 13 bytes in
    // received before anything is removed.
    const auto length = juce::ByteOrder::littleEndianInt (received.data() + 4);
    if (received.size() < 8 + (size_t) length)
        return std::nullopt;
    juce::MemoryBlock payload (received.data() + 8, length);
    received.erase (received.begin(), received.begin() + 8 + (long) length);
    return payload;
}

std::optional<juce::MemoryBlock> RawBusPeer::readFrame (int timeoutMs)
{
    std::optional<juce::MemoryBlock> frame;
    pumpMessagesUntil (
        [&]
        {
            while (fillFromSocket (0))
            {
            }
            // Tried even at the end of the stream, so frames that arrived before the close still
            // come out, one per call.
            frame = takeFrame();
            return frame.has_value() || endOfStream;
        },
        timeoutMs);
    return frame;
}

std::optional<NotificationBus::Notification> RawBusPeer::read (int timeoutMs)
{
    if (auto frame = readFrame (timeoutMs))
        return NotificationBus::decode (*frame);
    return std::nullopt;
}

std::optional<juce::MemoryBlock> RawBusPeer::readFrameBlocking (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        if (auto frame = takeFrame())
            return frame;
        const auto now = juce::Time::getMillisecondCounter();
        // A poll that merely timed out loops once more, and the deadline test then ends the wait.
        if (endOfStream || now >= deadline || (! fillFromSocket ((int) (deadline - now)) && endOfStream))
            return std::nullopt;
    }
}

bool RawBusPeer::waitForEndOfStream (int timeoutMs)
{
    pumpMessagesUntil (
        [&]
        {
            while (fillFromSocket (0))
            {
            }
            // Any byte ends the wait, even part of a frame or one left over from an earlier read.
            return endOfStream || ! received.empty();
        },
        timeoutMs);
    return endOfStream && received.empty();
}
} // namespace svtest
