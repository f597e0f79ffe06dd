/*
 * Frames outgoing messages and unpacks incoming ones for one end of a pipe. Sending wraps type and
 * body in a JSON envelope, joins it with the binary block into one payload and writes that under a
 * lock. Receiving splits the payload, parses the envelope and hands a message object to the
 * subclass through handleDecodedMessage. Size errors and exceptions end in the log, so one bad
 * message does not stop the next from being handled.
 */
#include "SvAnalyseConnectionBase.h"

#include "SvAnalysePayload.h"
#include "Logging/SvError.h"
#include "Logging/SvLogger.h"
#include "SvNames.h"

namespace
{
// A peer that sends megabytes of broken JSON should not put megabytes into the debug log.
constexpr size_t maxLoggedTextBytes = 65536;

void reportDroppedPayload (SvLogger& logger, const juce::String& message, const juce::String& details)
{
    SvError error (message, __FILE__, __LINE__, SvStructuredLogger::warning);
    error.withAdditionalData (details);
    logger.log (error);
    error.raise();
}

/** Bytes from the peer as text for the log, whether or not they are valid UTF-8. */
juce::String textForLog (const char* bytes, size_t size)
{
    // The cut may fall inside a multi-byte character. The text then fails the UTF-8 test and takes
    // the fallback, where each byte from 0x80 up becomes one question mark, so a two-byte letter
    // shows as two.
    const auto shown = juce::jmin (size, maxLoggedTextBytes);
    juce::String text;
    if (juce::CharPointer_UTF8::isValidString (bytes, (int) shown))
        text = juce::String::fromUTF8 (bytes, (int) shown);
    else
        for (size_t i = 0; i < shown; ++i)
            text << ((unsigned char) bytes[i] < 0x80 ? (juce::juce_wchar) bytes[i] : (juce::juce_wchar) '?');
    return shown < size ? text + "..." : text;
}

std::runtime_error missingMember (const char* key)
{
    return std::runtime_error (std::string ("no ") + key + " in json envelope");
}
} // namespace

SvAnalyseConnectionBase::SvAnalyseConnectionBase (SvLogger& loggerToUse)
    : juce::InterprocessConnection (true, magicNumber), logger (loggerToUse)
{
}

SvAnalyseConnectionBase::~SvAnalyseConnectionBase()
{
    // By now the subclass is destroyed and connectionLost has no implementation left to run, so
    // the connection closes without notifying.
    disconnect (-1, Notify::no);
}

juce::String SvAnalyseConnectionBase::pipeNameFor (const juce::Uuid& processUuid)
{
    return Sv::svAppToAnalysisProcessPipeName + processUuid.toString();
}

juce::MemoryBlock SvAnalyseConnectionBase::makePayload (svwp::MessageType type, const nlohmann::json& body,
                                                        const juce::MemoryBlock& binary)
{
    // The binary size repeats the number in the payload header; decodeMessage compares the two on
    // arrival.
    const nlohmann::json envelope{{"messageType", svwp::messageTypeToString (type).toStdString()},
                                  {"binarySize", (juce::uint64) binary.getSize()},
                                  {"body", body}};
    return SvAnalysePayload::assemble (envelope.dump(), binary);
}

bool SvAnalyseConnectionBase::sendMessageWithBinary (svwp::MessageType type, const nlohmann::json& body,
                                                     juce::MemoryBlock&& binary)
{
    juce::MemoryBlock payload;
    try
    {
        payload = makePayload (type, body, binary);
    }
    catch (const std::exception& e)
    {
        logger.warn ("Could not encode message " + svwp::messageTypeToString (type) + ": " + e.what());
        return false;
    }
    // The payload already holds a copy of the block. Freeing the original here avoids keeping the
    // audio twice while a slow peer holds up the write.
    binary.reset();

    // Only the write is locked, so several threads can encode large replies at the same time.
    const std::lock_guard<std::mutex> lock (sendLock);
    return juce::InterprocessConnection::sendMessage (payload);
}

bool SvAnalyseConnectionBase::sendMessage (svwp::MessageType type, const nlohmann::json& body)
{
    return sendMessageWithBinary (type, body, {});
}

void SvAnalyseConnectionBase::messageReceived (const juce::MemoryBlock& payload)
{
    SvAnalysePayload::Parts parts;
    // Split fills in the two sizes before it rejects them, which is why only the second error can
    // report them.
    switch (SvAnalysePayload::split (payload, parts))
    {
    case SvAnalysePayload::SplitResult::shorterThanHeader:
        reportDroppedPayload (logger, "Analysis connection message shorter than its header, dropped",
                              "message " + juce::String ((juce::uint64) payload.getSize()) + " bytes");
        return;
    case SvAnalysePayload::SplitResult::sizesDoNotFit:
        reportDroppedPayload (logger, "Analysis connection message sizes do not fit the message, dropped",
                              "message " + juce::String ((juce::uint64) payload.getSize()) + " bytes, string " +
                                  juce::String (parts.jsonSize) + ", binary " + juce::String (parts.binarySize));
        return;
    case SvAnalysePayload::SplitResult::ok:
        break;
    }

    const auto jsonSize = (size_t) parts.jsonSize;
    // The handler runs inside this try block too, so an exception it throws while reading the body
    // is logged as a decode failure.
    try
    {
        handleDecodedMessage (decodeMessage (parts.json, jsonSize, parts.binary, (size_t) parts.binarySize));
    }
    catch (const std::exception& e)
    {
        logger.warn ("Could not decode message " + juce::String (e.what()));
        logger.debug ("Original message as string: " + textForLog (parts.json, jsonSize));
    }
}

std::unique_ptr<svwp::SvAnalyseConnectionMessage>
SvAnalyseConnectionBase::decodeMessage (const char* json, size_t jsonSize, const char* binary, size_t binarySize)
{
    const auto envelope = nlohmann::json::parse (json, json + jsonSize);
    // The envelope is const, and indexing a const JSON object with an absent key is undefined, so
    // all three keys are checked before any is read.
    for (auto* key : {"messageType", "binarySize", "body"})
        if (! envelope.is_object() || ! envelope.contains (key))
            throw missingMember (key);

    const auto typeText = envelope["messageType"].get<std::string>();
    const auto declaredBinarySize = envelope["binarySize"].get<juce::int64>();
    // A mismatch is only logged. The block is cut by the size from the payload header, which was
    // checked against the bytes received.
    if (declaredBinarySize != (juce::int64) binarySize)
        logger.warn ("Binary size in message does not match actual binary size. " + juce::String (declaredBinarySize) +
                     " " + juce::String ((juce::uint64) binarySize) + " " +
                     juce::String::fromUTF8 (typeText.data(), (int) typeText.size()));

    auto message = std::make_unique<svwp::SvAnalyseConnectionMessage>();
    // An unfamiliar type text is no error here; the message is still delivered, as kUnknown.
    message->type = svwp::messageTypeFromString (typeText);
    message->body = envelope["body"];
    // Copied because the pointer leads into the payload, which the message may outlive.
    message->binary = juce::MemoryBlock (binary, binarySize);
    return message;
}
