#pragma once

#include "HandshakeInfo.h"
#include "LoopbackPeerCheck.h"
#include "Notification.h"
#include "NotificationBusConnection.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class NotificationBusServerAgent;

/** The core's end of the notification bus: listens on 127.0.0.1 (port 19284, else any free
    port, retrying for 60 s when there is none), admits a client after its hello when the
    claimed OS user and the real owner of its socket are both this process's user, and then
    sends it every broadcast and every message another accepted client sends.

    Owned by the core's service container, which sets the identity, starts it early and
    publishes the bound port in the endpoints file. The agent list lock guards the agents
    and their stored identities; broadcast may be called from any thread and never waits
    for a client (sends are queued per client, and a wedged client is dropped). start, the
    listeners, the mismatch notes and all connection callbacks belong to the message thread.
    @see NotificationBusClient for the other end. */
class NotificationBusServer : private juce::Thread, private juce::Timer
{
public:
    static constexpr int defaultPort = 19284;
    static constexpr int retryIntervalMs = 1000;
    static constexpr int retryWindowMs = 60000;
    /** A mismatching client is reported only when it is still around after this long. */
    static constexpr int mismatchReportDelayMs = 30000;

    /** Told on the message thread each time a client's hello is accepted, after the
        acknowledgement went out, so what a listener sends reaches the client after it. */
    class ClientListener
    {
    public:
        virtual ~ClientListener() = default;
        virtual void clientAccepted() = 0;
    };

    struct MismatchedPeer
    {
        juce::int64 firstSeen = 0; ///< milliseconds since the epoch
        bool logged = false;
    };

    /** What the harness and the tests may change; the defaults are the product's. */
    struct Environment
    {
        /** The port tried first; 0 means any free port from the start. */
        int preferredPort = defaultPort;
        /** Milliseconds since the epoch; empty: the system clock. */
        std::function<juce::int64()> currentTimeMs;
        /** Opens a listening socket (port 0: any free port) or returns -1; empty: the real one. */
        std::function<int (int port)> openListener;
        /** Null: the platform's check. */
        std::shared_ptr<const LoopbackPeerCheck> peerCheck;
        NotificationBusConnection::Limits limits;
    };

    NotificationBusServer();
    explicit NotificationBusServer (Environment environment);
    ~NotificationBusServer() override;

    /** The identity sent in every acknowledgement and rejection; set before start(). */
    void setLocalInfo (const NotificationBus::HandshakeInfo& info);
    const NotificationBus::HandshakeInfo& getLocalInfo() const noexcept { return localInfo; }

    /** Begins listening; true when listening now, false when retrying in the background
        (onListening then runs if a retry succeeds). Message thread. */
    bool start();
    bool isListening() const noexcept { return listening; }
    /** The bound port, or -1 when not listening. */
    int getBoundPort() const noexcept { return boundPort; }

    /** Run on the message thread when listening succeeds during the retries; may be empty. */
    std::function<void()> onListening;

    /** Sends one message to every accepted client. Any thread; failures are logged per client.
        Virtual so that a test can record the broadcasts. */
    virtual void broadcast (const juce::String& topic, const juce::String& payload, const juce::String& extra);

    /** Connected clients whose stored process type differs from the given one; clients not
        yet accepted have an empty type. */
    int getNumClientsExcept (const juce::String& processType) const;

    /** The identities of the clients with a non-empty process type, in connection order. */
    juce::Array<NotificationBus::HandshakeInfo> getConnectedClients() const;

    /** Message thread; a listener is added once only. */
    void addClientListener (ClientListener* listener);
    void removeClientListener (ClientListener* listener);

    /** Disconnects and destroys one agent (clients normally leave by losing their connection). */
    void removeAgent (NotificationBusServerAgent* agent);

private:
    friend class NotificationBusServerAgent;

    NotificationBusServerAgent* createConnectionObject();
    void run() override;
    void timerCallback() override;
    bool tryToListen();
    void stopListening();
    juce::int64 now() const;

    // Called by the agents on the message thread.
    bool isPeerSameUser (const NotificationBusServerAgent& agent) const;
    void acceptAgent (NotificationBusServerAgent& agent, const NotificationBus::HandshakeInfo& peer,
                      const juce::MemoryBlock& acknowledgement);
    void rejectAgent (NotificationBusServerAgent& agent, const juce::MemoryBlock& rejection);
    void noteBuildMismatch (const NotificationBus::HandshakeInfo& peer);
    void notifyClientAccepted();
    void onClientMessage (NotificationBusServerAgent& sender, const NotificationBus::Notification& notification);
    void agentConnectionLost (NotificationBusServerAgent& agent);

    // Set at construction, or by the owner before start().
    Environment environment;
    NotificationBus::HandshakeInfo localInfo;

    // Message thread (the accept thread reads listenerSocket while it runs).
    std::atomic<bool> listening{false};
    std::atomic<int> boundPort{-1};
    int listenerSocket = -1;
    BusSocket::WakePipe acceptWakePipe;
    juce::int64 startTimeMs = 0;
    juce::ListenerList<ClientListener, juce::Array<ClientListener*, juce::CriticalSection>> clientListeners;
    std::map<juce::String, MismatchedPeer> mismatchedPeers;

    // Guarded by agentListLock, with every agent's identity, accepted flag and failure count.
    mutable std::mutex agentListLock;
    std::vector<std::unique_ptr<NotificationBusServerAgent>> agents;

    JUCE_DECLARE_NON_COPYABLE (NotificationBusServer)
};
