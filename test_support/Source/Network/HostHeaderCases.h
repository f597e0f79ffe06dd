#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace svtest
{
/** A "Host" header line of a request (empty: none at all) and whether a loopback server on
    the port must answer it. A web page reached through a name of its own (DNS rebinding)
    sends that name; the product's programs send 127.0.0.1. */
struct HostHeaderCase
{
    juce::String header;
    bool answered;
};

inline std::vector<HostHeaderCase> hostHeaderCases (int port)
{
    const auto p = juce::String (port);
    const auto other = juce::String (port == 65535 ? 1 : port + 1);
    return {
        {"", true},
        {"Host: 127.0.0.1", true},
        {"Host: 127.0.0.1:" + p, true},
        {"Host: localhost", true},
        {"Host: LocalHost:" + p, true},
        {"Host: [::1]", true},
        {"Host: [::1]:" + p, true},
        {"Host: evil.example", false},
        {"Host: evil.example:" + p, false},
        {"Host: 127.0.0.1.evil.example", false},
        {"Host: localhost.evil.example:" + p, false},
        {"Host: 127.0.0.2:" + p, false},
        {"Host: 127.0.0.1:" + other, false},
        {"Host: 127.0.0.1:", false},
        {"Host: localhost:" + p + "x", false},
        {"Host: [::1", false},
        {"Host: ::1", false},
        {"Host:", false},
    };
}

/** A request's head (its request line and header lines, without the blank line that ends
    it) for a route of a loopback server on the port, and the status the server's gate
    answers it with; 0: the gate lets it through to the route. A request line in absolute
    form names the host in place of the Host header; CivetWeb reads at most 64 header lines. */
struct RequestHeadCase
{
    juce::String head;
    int refusal;
};

inline std::vector<RequestHeadCase> requestHeadCases (int port, const juce::String& path)
{
    const auto p = juce::String (port);
    const auto fillers = [] (int count)
    {
        juce::String lines;
        for (int i = 0; i < count; ++i)
            lines << "X-Filler-" << i << ": x\r\n";
        return lines;
    };
    const auto line = [&path] (const juce::String& authority)
    { return "GET " + authority + path + " HTTP/1.1\r\n"; };
    return {
        {line ("http://127.0.0.1:" + p) + "Host: 127.0.0.1\r\n", 0},
        {line ("http://LOCALHOST:" + p), 0},
        {line ("http://evil.example:" + p) + "Host: 127.0.0.1\r\n", 421},
        {line ("http://evil.example:" + p), 421},
        {line ("http://127.0.0.1.evil.example:" + p), 421},
        {line ("http://user@127.0.0.1:" + p), 421},
        {line ("http://127.0.0.1:" + p) + "Host: evil.example\r\n", 421},
        {line ({}) + fillers (62) + "Host: 127.0.0.1\r\n", 0},
        {line ({}) + fillers (64) + "Host: evil.example\r\n", 431},
        {line ({}) + "Host: 127.0.0.1\r\n" + fillers (70), 431},
    };
}

/** A browser's preflight from another web site, asking to send a token. */
inline juce::StringArray crossOriginPreflightHeaders()
{
    return {"Origin: http://evil.example", "Access-Control-Request-Method: POST",
            "Access-Control-Request-Headers: authorization"};
}

/** The reply's headers that would let a web page read it. */
inline juce::StringArray crossOriginAllowances (const juce::StringArray& headers)
{
    juce::StringArray found;
    for (const auto& header : headers)
        if (header.startsWithIgnoreCase ("Access-Control-Allow"))
            found.add (header);
    return found;
}
} // namespace svtest
