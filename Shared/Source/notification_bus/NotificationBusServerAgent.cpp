/*
 * Decodes each message of one client and routes it by topic. A hello leads to handleHello, which
 * compares the client's identity with the server's own and has the server accept or reject this
 * agent. A stray handshake answer is dropped, and every other topic goes to the server together
 * with this agent as its sender. The accepted flag is not touched here; the server is told the
 * outcome instead.
 */
#include "NotificationBusServerAgent.h"

#include "NotificationBusServer.h"
#include "NotificationBusTopic.h"

NotificationBusServerAgent::NotificationBusServerAgent (NotificationBusServer& owner, const Limits& limits)
    : NotificationBusConnection (limits), server (owner)
{
}

NotificationBusServerAgent::~NotificationBusServerAgent()
{
    // Done here because the base class destructor runs only after this class's overrides and
    // members are gone.
    disconnect();
}

void NotificationBusServerAgent::connectionLost()
{
    server.agentConnectionLost (*this); // destroys this agent
}

void NotificationBusServerAgent::messageReceived (const juce::MemoryBlock& message)
{
    const auto notification = NotificationBus::decode (message);
    // Works the same before and after acceptance, so a later hello can still end in a rejection.
    if (notification.topic == NotificationBus::Topic::hello)
        handleHello (notification);
    else if (notification.topic != NotificationBus::Topic::helloAck &&
             notification.topic != NotificationBus::Topic::helloReject)
        server.onClientMessage (*this, notification);
}

void NotificationBusServerAgent::handleHello (const NotificationBus::Notification& notification)
{
    const auto peer = NotificationBus::HandshakeInfo::fromJson (notification.payload);
    const auto& local = server.getLocalInfo();
    // Both answers carry the server's own identity and differ only in their topic.
    const auto answer = [&local] (const juce::String& topic) {
        return NotificationBus::encode ({topic, local.toJson(), {}});
    };

    // The claimed name is checked first; the socket's real owner is checked as well, since
    // any local process can claim any name.
    if (peer.osUsername != local.osUsername || ! server.isPeerSameUser (*this))
    {
        server.rejectAgent (*this, answer (NotificationBus::Topic::helloReject));
        return;
    }

    server.acceptAgent (*this, peer, answer (NotificationBus::Topic::helloAck));
    // A different version does not undo the acceptance: the mismatch is only noted, after the
    // client has been let in.
    if (NotificationBus::getHandshakeVerdict (local, peer) == NotificationBus::HandshakeVerdict::versionMismatch)
        server.noteBuildMismatch (peer);
    server.notifyClientAccepted();
}
