#pragma once

#include <juce_core/juce_core.h>

namespace svtest
{
/** A reply as it came off the wire: the server closes the connection after each one. */
struct HttpReply
{
    juce::String raw;
    juce::String statusLine;
    int status = 0;            ///< 0 when nothing (or no status line) arrived
    juce::StringArray headers; ///< "Name: value", in order
    juce::String body;

    /** The value of the first header with this name (case-insensitive), or empty. */
    juce::String header (const juce::String& name) const;
};

/** The reply in the bytes a server sent. */
HttpReply parseHttpReply (const juce::String& raw);

/** Sends the bytes as they are to 127.0.0.1:port and reads until the server closes the
    connection (at most timeoutMs). For tests that must see or send exact bytes. */
HttpReply sendRawHttp (int port, const juce::String& request, int timeoutMs = 10000);

/** Reads from the connected socket into received until the peer closes it (true) or the
    deadline, on juce::Time::getMillisecondCounterHiRes(), passes (false). */
bool receiveUntilClosed (int socket, double deadlineMs, juce::MemoryOutputStream& received);

/** A minimal HTTP/1.1 request with "Connection: close" and, when there is a body, its length. */
HttpReply sendHttp (int port, const juce::String& method, const juce::String& path,
                    const juce::StringArray& headers = {}, const juce::String& body = {});

/** "Authorization: Bearer <token>". */
juce::String bearer (const juce::String& token);

/** A port that was free a moment ago. */
int findFreePort();

/** Holds a listening socket on 127.0.0.1:port (port 0: any) until released. */
class PortBlocker
{
public:
    explicit PortBlocker (int port = 0);
    ~PortBlocker();
    int getPort() const noexcept { return port; }
    void release();

private:
    int socket = -1;
    int port = 0;
};
} // namespace svtest
