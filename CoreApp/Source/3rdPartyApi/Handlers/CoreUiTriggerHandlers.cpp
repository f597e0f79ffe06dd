#include "CoreUiTriggerHandlers.h"

#include "3rdPartyApi/LocalApiRequest.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Startup/CoreContext.h"
#include "UrlReceiver/CoreUrlReceiver.h"

namespace
{
/** Percent-encodes every UTF-8 byte but RFC 3986's unreserved characters, so that a value
    can neither add parameters ("&tag=") nor reshape the URL ("#", "?", "/"). */
juce::String percentEncode (const juce::String& value)
{
    static const char* const hex = "0123456789ABCDEF";
    juce::String encoded;
    // Walks bytes, not characters, so one character can give several escapes: "é" is C3 A9 in
    // UTF-8 and becomes "%C3%A9".
    for (auto* p = value.toRawUTF8(); *p != 0; ++p)
    {
        // Unsigned, so that the shift below gives 0 to 15. A negative char would index outside the
        // hex table.
        const auto byte = static_cast<unsigned char> (*p);
        if (juce::CharacterFunctions::isLetterOrDigit (static_cast<char> (byte)) && byte < 0x80)
            encoded << static_cast<char> (byte);
        else if (byte == '-' || byte == '.' || byte == '_' || byte == '~')
            encoded << static_cast<char> (byte);
        else
            encoded << '%' << hex[byte >> 4] << hex[byte & 0x0f];
    }
    return encoded;
}

/** The receiver, or a 503 when the core has not made it yet. */
CoreUrlReceiver* receiverOrAnswer (CoreContext& context, LocalApiResponse& response)
{
    // On null the 503 has already been sent, so the caller must return without answering again.
    auto* receiver = context.urlReceiver.load();
    if (receiver == nullptr)
        response.sendErrorState (503, {}, "URL receiver not started yet");
    return receiver;
}
} // namespace

CoreTriggerSearchHandler::CoreTriggerSearchHandler (CoreContext& c) : context (c) {}

void CoreTriggerSearchHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                              LocalApiSession&, SvLogger&)
{
    auto* receiver = receiverOrAnswer (context, response);
    if (receiver == nullptr)
        return;

    const auto text = request.getSimpleUrlParam ("text");
    const auto tags = request.getSetOfSimpleUrlParams ("tag");
    // Either parameter is enough for a search; only a request with neither is refused.
    if (text.isEmpty() && tags.empty())
    {
        response.sendErrorState (400, {}, "Missing Text and Tags parameter");
        return;
    }

    // Each value is encoded before joining, so the '&' between parts stays a separator. Text "kick
    // & snare" with tag "drum" gives "text=kick%20%26%20snare&tag=drum".
    juce::StringArray query;
    if (text.isNotEmpty())
        query.add ("text=" + percentEncode (text));
    for (const auto& tag : tags)
        query.add ("tag=" + percentEncode (tag));
    receiver->dispatchUrl ("stemvault://search?" + query.joinIntoString ("&"));
    response.sendErrorState (202, {}, {});
}

CoreTriggerOpenInLibraryHandler::CoreTriggerOpenInLibraryHandler (CoreContext& c) : context (c) {}

void CoreTriggerOpenInLibraryHandler::handleRequest (const LocalApiRequest& request, LocalApiResponse& response,
                                                     LocalApiSession&, SvLogger&)
{
    auto* receiver = receiverOrAnswer (context, response);
    if (receiver == nullptr)
        return;

    const auto uuid = request.getSimpleUrlParam ("uuid");
    // A missing uuid is no error here: the library opens without an item and the 202 carries a
    // message saying so.
    if (uuid.isEmpty())
    {
        receiver->dispatchUrl ("stemvault://library");
        response.sendErrorState (202, {}, "Missing uuid parameter so just showing library");
        return;
    }
    // Hex digits and dashes are unreserved, so an ordinary uuid passes through the encoding
    // unchanged.
    receiver->dispatchUrl ("stemvault://library/" + percentEncode (uuid));
    response.sendErrorState (202, {}, {});
}
