/*
 * Maps message types to their wire texts and holds the JSON helpers shared by the request and
 * reply records. fileToJson and fileFromJson are a pair: an absolute path survives the round trip.
 */
#include "SvAnalyseConnectionMessage.h"

#include "SvNames.h"

namespace svwp
{
juce::String messageTypeToString (MessageType type)
{
    switch (type)
    {
    case MessageType::kSampleLoadRequest:
        return idSampleLoadRequest;
    case MessageType::kSampleLoaded:
        return idSampleLoaded;
    default:
        return "unknown";
    }
}

MessageType messageTypeFromString (const std::string& text)
{
    if (text == idSampleLoadRequest.toStdString())
        return MessageType::kSampleLoadRequest;
    if (text == idSampleLoaded.toStdString())
        return MessageType::kSampleLoaded;
    return MessageType::kUnknown;
}

const nlohmann::json& requiredMember (const nlohmann::json& record, const char* key)
{
    // One shared null value gives the function something to refer to when the key is absent. A
    // found member belongs to the record and must not outlive it.
    static const nlohmann::json missing;
    if (record.is_object())
        if (const auto found = record.find (key); found != record.end())
            return *found;
    return missing;
}

juce::File fileFromJson (const nlohmann::json& value)
{
    const auto text = value.get<std::string>();
    const auto path = juce::String::fromUTF8 (text.data(), (int) text.size());
    // A bare name such as "kick.wav" therefore yields an empty file.
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

std::string fileToJson (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}
} // namespace svwp
