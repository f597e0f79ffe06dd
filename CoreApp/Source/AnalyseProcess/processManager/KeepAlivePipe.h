#pragma once

#include <juce_events/juce_events.h>

#include <optional>

/** The keep-alive pipe between a core and its analysis child: its name, its messages and
    where it lives. A message is the framework's 8-byte header (magic number, body length)
    followed by a 4-byte little-endian code. The pipe's FIFOs are made with mode 0600 in the
    user's private runtime folder, and the connecting end refuses a folder or FIFO that is not
    the user's own, so no other local user can read, steal or inject messages.
    Stateless; any thread. */
struct KeepAlivePipe
{
    static constexpr juce::uint32 magicNumber = 0xf2b49e2c;

    /** Both ends report the connection lost after this long without a message. */
    static constexpr int readTimeoutMs = 5000;

    enum Code : int
    {
        heartbeat = 1,  // child to core, every second while the child's message thread lives
        shutdown = 2,   // core to child: quit
        acknowledge = 3 // core to child, in answer to each heartbeat
    };

    /** "dualproc_keepalive_" followed by the process uuid as the child got it on its command line. */
    static juce::String nameFor (const juce::String& uuidText);

    static juce::MemoryBlock encode (Code code);

    /** The code in a message body; nothing for a body shorter than 4 bytes. */
    static std::optional<int> decode (const juce::MemoryBlock& body);

    /** The core's end: makes fresh private FIFOs and opens them. */
    [[nodiscard]] static juce::Result create (juce::InterprocessConnection& connection, const juce::String& pipeName);

    /** The child's end: waits up to waitMs for the core to make the pipe (the child may start
        first), then connects; refuses a pipe that is not in the user's private folder. */
    [[nodiscard]] static juce::Result connect (juce::InterprocessConnection& connection, const juce::String& pipeName,
                                               int waitMs);
};
