#pragma once

#include "Network/RawHttpClient.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <thread>
#include <vector>

namespace svtest
{
/** Loopback connections that send their request header one byte a second and never finish
    it, spread over the ports in turn; a connection the server drops is opened again at the
    next tick. One thread drives them all until destroyed. */
class HeaderTricklers
{
public:
    HeaderTricklers (std::vector<int> ports, int count);
    ~HeaderTricklers();

    /** How many connections the server dropped so far (its request time-out ends them). */
    int reconnections() const { return reopened; }

    /** Waits until every connection is open and has sent a byte of its header; false when
        that did not happen within timeoutMs. */
    bool awaitAllConnected (int timeoutMs) const;

private:
    /** Opens the connection when needed and sends its next byte; true when that byte went. */
    bool tick (size_t i);

    const std::vector<int> ports;
    std::vector<int> sockets;
    std::vector<size_t> sent;
    std::atomic<bool> stopped{false};
    std::atomic<int> reopened{0};
    std::atomic<bool> allConnected{false};
    std::thread thread;
};

/** A request whose header and the start of its body are sent at once, while the rest of the
    body it declares never comes: the connection stays open on the client's side until the
    server answers and closes it, or the object is destroyed. */
class UnsentBody
{
public:
    /** @param head the request line and headers, Content-Length included, without the blank line */
    UnsentBody (int port, const juce::String& head, const juce::String& bodyStart);
    ~UnsentBody();

    /** Sends more of the body. */
    void send (const juce::String& more);

    /** Reads until the server closes the connection, at most until timeoutMs after the request
        was sent; status 0 when it did not close by then. */
    HttpReply awaitClose (int timeoutMs);

    /** Milliseconds from sending the request until the close awaitClose saw; -1 before. */
    double getMillisecondsToClose() const noexcept { return closedAfterMs; }

private:
    int socket = -1;
    double sentAtMs = 0, closedAfterMs = -1;
    juce::MemoryOutputStream received;
};
} // namespace svtest
