/*
 * Takes the message out of a refused request's XML reply, parsing the body anew at each call.
 */
#include "ServerOutcomeDetails.h"
#include "Data/SvOutsideDocument.h"

juce::String ServerOutcomeDetails::getParsedXmlErrorMessage() const
{
    if (const auto document = Sv::parseOutsideXml (replyBody))
        if (const auto* message = document->getChildByName ("message"))
            return message->getAllSubText();
    return {};
}
