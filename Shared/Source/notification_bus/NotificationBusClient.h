#pragma once

#include "HandshakeInfo.h"
#include "NotificationBusConnection.h"
#include "NotificationBusConnectionListener.h"
#include "NotificationBusListener.h"

#include <juce_events/juce_events.h>

#include <map>
#include <optional>

/** The bus end of the product's processes other than the core: finds the core's bus port in
    the endpoints file, connects on the loopback interface, says hello, reconnects after a
    loss with a growing delay (1 s doubling up to 5 s), hands every message to its listeners
    and remembers the last message of each topic.

    States: stopped -> (start) connecting -> connected, awaiting the reply -> ready -> (loss)
    connecting again after the retry delay; a failed handshake (rejected, another user,
    another build, or no reply within 3 s) returns to stopped.

    Message thread only, except sendNotification, which any thread may call. */
class NotificationBusClient : private NotificationBusConnection, private juce::Timer
{
public:
    static constexpr int firstRetryDelayMs = 1000;
    static constexpr int maxRetryDelayMs = 5000;
    static constexpr int connectTimeoutMs = 500;
    static constexpr int handshakeTimeoutMs = 3000;

    NotificationBusClient();
    ~NotificationBusClient() override;

    /** The identity sent in the hello; set before start(). */
    void setLocalInfo (const NotificationBus::HandshakeInfo& info);

    void start();
    void stop();

    /** The handshake was accepted and the connection is up. */
    bool isReadyForUse() const;

    /** Sends one message when ready; otherwise nothing. The core relays it to its other clients. */
    void sendNotification (const juce::String& topic, const juce::String& payload, const juce::String& extra);

    /** A null listener is ignored; a listener is added once only. */
    void addListener (NotificationBusListener* listener);
    void removeListener (NotificationBusListener* listener);
    void addConnectionListener (NotificationBusConnectionListener* listener);
    void removeConnectionListener (NotificationBusConnectionListener* listener);

    /** The last message of the topic on the current connection, if one came. */
    std::optional<NotificationBus::Notification> getLastNotification (const juce::String& topic) const;

    /** Kept for callers; it has no effect: a version or build difference always fails the
        handshake, as the core delivers nothing useful to a client of another build. */
    void allowVersionMismatch() {}

    /** The delay before the next connection attempt, for diagnostics and tests. */
    int getRetryDelayMs() const noexcept { return retryDelayMs; }

private:
    void attemptConnection();
    void handleHandshakeReply (const NotificationBus::Notification& reply);
    void failHandshake (HandshakeFailure::Reason reason, const NotificationBus::HandshakeInfo& remote);

    void connectionMade() override;
    void connectionLost() override;
    void messageReceived (const juce::MemoryBlock& message) override;
    void timerCallback() override;

    // Message thread.
    NotificationBus::HandshakeInfo localInfo;
    bool running = false;
    bool allowMismatch = false; // never set: see allowVersionMismatch()
    bool awaitingReply = false;
    std::atomic<bool> ready{false};
    int retryDelayMs = firstRetryDelayMs;
    juce::ListenerList<NotificationBusListener, juce::Array<NotificationBusListener*, juce::CriticalSection>> listeners;
    juce::ListenerList<NotificationBusConnectionListener,
                       juce::Array<NotificationBusConnectionListener*, juce::CriticalSection>>
        connectionListeners;
    std::map<juce::String, NotificationBus::Notification> lastMessages;

    JUCE_DECLARE_NON_COPYABLE (NotificationBusClient)
};
