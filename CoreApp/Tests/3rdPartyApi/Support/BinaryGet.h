#pragma once

#include <juce_core/juce_core.h>

namespace svtest
{
/** An answer read as bytes: the raw test client turns a body into text, which binary data
    (audio, pictures) does not survive. */
struct BinaryReply
{
    int status = 0;
    juce::String contentType;
    juce::MemoryBlock body;

    bool startsWith (const char* magic) const
    {
        const auto size = std::strlen (magic);
        return body.getSize() >= size && std::memcmp (body.getData(), magic, size) == 0;
    }
};

/** GET of the address, its body kept as bytes. */
inline BinaryReply getBinary (const juce::String& address)
{
    BinaryReply reply;
    juce::StringPairArray headers;
    auto stream = juce::URL (address).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                             .withConnectionTimeoutMs (20000)
                                                             .withResponseHeaders (&headers)
                                                             .withStatusCode (&reply.status));
    if (stream != nullptr)
    {
        juce::MemoryOutputStream out (reply.body, false);
        out.writeFromInputStream (*stream, -1);
    }
    for (const auto& key : headers.getAllKeys())
        if (key.equalsIgnoreCase ("Content-Type"))
            reply.contentType = headers[key];
    return reply;
}
} // namespace svtest
