#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace tkf
{
/** Short text messages between the current user's processes that opened the same channel,
    by default the processes that run the same executable file. A message reaches every
    registered listener of every such process, the sender's own listeners included, on
    that process's message thread.
    Listeners may be added, removed and messages sent from any thread; after
    removeActionListener returns, that listener is not called again.
    The implementation is chosen by create(); the Linux one uses datagram sockets in the
    user's private runtime folder. */
class InterProcessBroadcaster
{
public:
    virtual ~InterProcessBroadcaster() = default;

    virtual void addActionListener (juce::ActionListener* listener) = 0;
    virtual void removeActionListener (juce::ActionListener* listener) = 0;

    /** Sends the text to every process listening on the channel, this one included.
        Processes that have gone away are skipped. Fails when the text is longer than
        maxMessageBytes in UTF-8, when the channel cannot be reached, or when a live
        listener could not take the message. */
    [[nodiscard]] virtual juce::Result broadcastMessage (const juce::String& message) = 0;

    /** Whether this process receives the channel's messages, or why not. */
    virtual juce::Result getReceiveStatus() const = 0;

    static constexpr int maxMessageBytes = 60000;

    static std::unique_ptr<InterProcessBroadcaster> create (const juce::String& channelName);

    /** The process-wide channel of this executable file, shared while anyone holds it. */
    static std::shared_ptr<InterProcessBroadcaster> getForThisExecutable();
};
} // namespace tkf
