#pragma once

#include "notification_bus/HandshakeInfo.h"
#include "notification_bus/Notification.h"

#include <memory>
#include <optional>
#include <vector>

namespace svtest
{
/** A bus peer that speaks raw bytes over a blocking loopback socket, to check exactly what
    crosses the wire. Its waits pump the message loop, so a server on the test's message
    thread keeps working; readFrameBlocking does not, for use on other threads. */
class RawBusPeer
{
public:
    /** Connects at once; isOpen() tells whether it worked. A receive buffer size above 0 is
        set before connecting (small buffers make a peer wedge quickly). */
    explicit RawBusPeer (int port, int receiveBufferBytes = 0);
    ~RawBusPeer();

    /** Takes over a connected socket (one a test server accepted). */
    static std::unique_ptr<RawBusPeer> adopt (int connectedSocket);

    bool isOpen() const noexcept { return socket >= 0; }

    void sendBytes (const void* data, size_t size);
    void sendFrame (const juce::MemoryBlock& payload);
    void sendHeader (juce::uint32 magic, juce::uint32 length);
    void send (const juce::String& topic, const juce::String& payload = {}, const juce::String& extra = {});
    void sendHello (const NotificationBus::HandshakeInfo& info);

    /** The next frame's payload, pumping the message loop; nothing on time-out or end of stream. */
    std::optional<juce::MemoryBlock> readFrame (int timeoutMs);
    std::optional<NotificationBus::Notification> read (int timeoutMs);
    /** Without pumping: for reader threads. */
    std::optional<juce::MemoryBlock> readFrameBlocking (int timeoutMs);

    /** True once the other end closed the connection (seen by a read). */
    bool sawEndOfStream() const noexcept { return endOfStream; }
    /** Reads until the end of the stream; false when frames or nothing came instead. */
    bool waitForEndOfStream (int timeoutMs);

    /** The frame bytes of a hello: for a child process that must not allocate. */
    static juce::MemoryBlock makeFrameBytes (const NotificationBus::Notification& notification);

private:
    RawBusPeer() = default;
    bool fillFromSocket (int waitMs);
    std::optional<juce::MemoryBlock> takeFrame();

    int socket = -1;
    std::vector<char> received;
    bool endOfStream = false;
};
} // namespace svtest
