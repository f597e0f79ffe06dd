#pragma once

#include "BusSocket.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

/** One framed TCP connection of the notification bus, both in the core's server (one per
    client) and in a client. Frames are the framework's inter-process framing: magic number,
    payload length (both little-endian 32-bit), payload.

    This is our own socket code rather than juce::InterprocessConnection, because the bus
    needs three things that class cannot give:
    1. a frame header is checked against a length cap before anything is allocated, and a
       peer that announces more is dropped (the cap is higher once its hello is accepted);
    2. sending never blocks the caller: frames join a per-connection queue, capped in bytes
       and drained by the connection's own thread in order; a peer that takes no data for
       sendTimeoutMs, or lets the queue overflow, is dropped;
    3. the socket's two endpoints are known, so the server can ask who really owns the peer.

    One thread per connection ("sv bus connection") reads and writes. connectionMade,
    messageReceived and connectionLost are called on the message thread, never after
    disconnect() or the destruction began. sendMessage and sendFrame may be called from any
    thread. Subclasses call disconnect() in their destructors. */
class NotificationBusConnection : private juce::Thread
{
public:
    struct Limits
    {
        size_t maxFrameBeforeAcceptance = 1 << 20;
        size_t maxFrameAfterAcceptance = 16 << 20;
        /** A single frame is always queued when the queue is empty. */
        size_t maxQueuedBytes = 16 << 20;
        int sendTimeoutMs = 2000;
    };

    explicit NotificationBusConnection (const Limits& limits);
    ~NotificationBusConnection() override;

    /** Disconnects, then connects to 127.0.0.1:port; true when connected (connectionMade
        follows on the message thread). */
    bool connectToLoopback (int port, int timeoutMs);

    /** Takes ownership of a connected socket from the server's accept thread. */
    void takeAcceptedSocket (int socket);

    /** Closes at once, dropping unsent frames; no connectionLost callback follows. */
    void disconnect();

    /** Stops reading, sends what is queued (bounded by the send time-out), closes and then
        reports connectionLost. Used to deliver a last word such as a rejection. */
    void disconnectAfterSending();

    bool isConnected() const;

    /** Frames and queues one payload; false when it was not queued (not connected, closing,
        or the queue overflowed - the peer is then dropped). */
    bool sendMessage (const juce::MemoryBlock& payload);

    /** Queues a frame made by makeFrame; the same frame may go to many connections. */
    bool sendFrame (const std::shared_ptr<const juce::MemoryBlock>& frame);

    static std::shared_ptr<const juce::MemoryBlock> makeFrame (const juce::MemoryBlock& payload);

    /** Raises the frame cap to the accepted peer's limit (or lowers it back). */
    void setPeerAccepted (bool accepted) noexcept;

    /** The connection's ends as this process sees them; false when not connected. */
    bool getEndpoints (BusSocket::Endpoints& result) const;

    /** Bytes waiting in the send queue, for tests and diagnostics. */
    size_t getQueuedBytes() const;

protected:
    virtual void connectionMade() = 0;
    virtual void connectionLost() = 0;
    virtual void messageReceived (const juce::MemoryBlock& message) = 0;

private:
    struct Session;
    class FrameReader;

    void startSession (int socket);
    void run() override;
    bool writeQueued();
    void endSession (bool reportLoss);
    void post (std::function<void (NotificationBusConnection&)> call) const;

    // Set once at construction.
    const Limits limits;
    BusSocket::WakePipe wakePipe;

    // Message thread (or the accept thread before the connection is shared).
    std::shared_ptr<Session> session;

    std::atomic<size_t> frameLimit;

    // Guarded by stateLock.
    mutable std::mutex stateLock;
    int socket = -1;
    bool connected = false;
    bool dropRequested = false; // queue overflow: close without sending the rest
    bool closeAfterSending = false;
    BusSocket::Endpoints endpoints;
    std::deque<std::shared_ptr<const juce::MemoryBlock>> queue;
    size_t queuedBytes = 0;
    size_t frontOffset = 0;          // bytes of the front frame already sent
    juce::uint32 lastProgressMs = 0; // when the queue last moved (or became non-empty)

    JUCE_DECLARE_NON_COPYABLE (NotificationBusConnection)
};
