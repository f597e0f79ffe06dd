#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

namespace svwp
{
/** Message types of the decode pipe; the codes are the wire's. */
enum class MessageType : int
{
    kSampleLoadRequest = 0, ///< "requestFile", core to child
    kSampleLoaded = 1,      ///< "sampleLoaded", child to core
    kUnknown = 2            ///< any other "messageType" text
};

/** The "messageType" text of a type; "unknown" for every code but 0 and 1. */
juce::String messageTypeToString (MessageType type);
MessageType messageTypeFromString (const std::string& text);

/** One decoded message of the decode pipe, handed on by unique ownership. */
struct SvAnalyseConnectionMessage
{
    MessageType type = MessageType::kUnknown;
    nlohmann::json body;
    juce::MemoryBlock binary;
};

/** The member of a record, which must be there; a missing one reads as null, so the caller's
    typed read raises the JSON library's type error naming what it expected. */
const nlohmann::json& requiredMember (const nlohmann::json& record, const char* key);

/** A path as the JSON carries it (UTF-8). Only absolute paths name a file; anything else
    gives the empty file rather than a path relative to the working folder. */
juce::File fileFromJson (const nlohmann::json& value);
std::string fileToJson (const juce::File& file);
} // namespace svwp
