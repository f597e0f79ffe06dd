/*
 * Puts the request id in front of each text and forwards it to the target at the same level, with
 * error reports going out as debug text.
 */
#include "ApiLogger.h"

#include "Logging/SvError.h"

ApiLogger::ApiLogger (const juce::String& id, SvLogger& targetLogger) : requestId (id), target (targetLogger) {}

void ApiLogger::debug (const juce::String& text)
{
    target.debug (requestId + ": " + text);
}

void ApiLogger::warn (const juce::String& text)
{
    target.warn (requestId + ": " + text);
}

void ApiLogger::error (const juce::String& text)
{
    target.error (requestId + ": " + text);
}

void ApiLogger::log (const SvError& report)
{
    target.debug (requestId + ": " + report.toString());
}

juce::String ApiLogger::makeRequestId()
{
    // Only tells a request's lines apart; no secret depends on it.
    thread_local juce::Random random;
    // The bound is exclusive, so values run from 0 to ffff; 0x2f becomes "2f" and is padded to
    // "002f".
    return juce::String::toHexString (random.nextInt (0x10000)).paddedLeft ('0', 4);
}
