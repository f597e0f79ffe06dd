#pragma once

#include <juce_core/juce_core.h>

/** What a cloud request left besides its outcome: the HTTP status, the reply body of a
    refused request, a second text for the caller's own use, and whether the reply lacked the
    order id it should have carried. Callers build their error messages from it. */
struct ServerOutcomeDetails
{
    int httpStatus = 0;
    juce::String replyBody;
    juce::String extraText;
    bool missingOrderId = false;

    /** The text of the root's child "message" of the reply body parsed as XML; empty when
        the body does not parse or has no such child. */
    juce::String getParsedXmlErrorMessage() const;
};
