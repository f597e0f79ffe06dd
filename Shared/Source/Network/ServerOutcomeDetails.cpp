#include "ServerOutcomeDetails.h"

juce::String ServerOutcomeDetails::getParsedXmlErrorMessage() const
{
    if (const auto document = juce::parseXML (replyBody))
        if (const auto* message = document->getChildByName ("message"))
            return message->getAllSubText();
    return {};
}
