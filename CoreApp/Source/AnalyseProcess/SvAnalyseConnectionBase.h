#pragma once

#include "SvAnalyseConnectionMessage.h"

#include <juce_events/juce_events.h>

#include <mutex>

class SvLogger;

/** One end of the decode pipe between the core and its analysis child: the framework's
    connection with the pipe's magic number and callbacks on the message thread, plus the
    payload format (sizes, JSON envelope, binary block) in both directions.
    Sends may come from any thread; the send lock keeps whole frames apart. Received payloads
    are decoded on the message thread; a malformed one is reported and dropped, and the
    connection stays open. @see SvPrivateRuntimeFolder for opening the pipe. */
class SvAnalyseConnectionBase : public juce::InterprocessConnection
{
public:
    /** "HLA1" as a big-endian four-character constant. */
    static constexpr juce::uint32 magicNumber = 0x484C4131;

    explicit SvAnalyseConnectionBase (SvLogger& logger);
    ~SvAnalyseConnectionBase() override;

    /** "SvAppToAnalysisProcessPipe" followed by the uuid's 32 hexadecimal digits. */
    static juce::String pipeNameFor (const juce::Uuid& processUuid);

    /** The whole payload of one message, assembled in one block of 16 + J + B bytes.
        Raises the JSON library's error for text that is not valid UTF-8. */
    static juce::MemoryBlock makePayload (svwp::MessageType type, const nlohmann::json& body,
                                          const juce::MemoryBlock& binary);

    /** Sends one framed message; false when the body could not be serialised or the frame
        was not written in full. A peer that does not read blocks the sender. */
    bool sendMessageWithBinary (svwp::MessageType type, const nlohmann::json& body, juce::MemoryBlock&& binary);
    bool sendMessage (svwp::MessageType type, const nlohmann::json& body);

    /** The receive path, called by the framework for every payload (message thread). */
    void messageReceived (const juce::MemoryBlock& payload) override;

protected:
    /** Takes one well-formed message. An exception thrown here while reading the record is
        reported like a malformed payload. */
    virtual void handleDecodedMessage (std::unique_ptr<svwp::SvAnalyseConnectionMessage> message) = 0;

    SvLogger& logger;

private:
    std::unique_ptr<svwp::SvAnalyseConnectionMessage> decodeMessage (const char* json, size_t jsonSize,
                                                                     const char* binary, size_t binarySize);

    std::mutex sendLock;

    JUCE_DECLARE_NON_COPYABLE (SvAnalyseConnectionBase)
};
