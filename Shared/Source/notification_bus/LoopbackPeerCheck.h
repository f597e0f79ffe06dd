#pragma once

#include "BusSocket.h"

#include <memory>

/** Tells whether the process at the other end of a loopback TCP connection runs as the same
    OS user as this one: the bus admits a client only when its socket's real owner matches,
    whatever name the client claims in its hello. Implementations live in Platform/; tests
    may put a fake behind the server. Any thread. */
class LoopbackPeerCheck
{
public:
    enum class [[nodiscard]] Verdict{
        sameUser, otherUser,
        unknown ///< the owner could not be found; callers treat it like otherUser
    };

    virtual ~LoopbackPeerCheck() = default;

    /** @param endpoints the connection as this (accepting) process sees it */
    virtual Verdict checkPeer (const BusSocket::Endpoints& endpoints) const = 0;

    /** The platform's check. */
    static std::shared_ptr<const LoopbackPeerCheck> createForPlatform();
};
