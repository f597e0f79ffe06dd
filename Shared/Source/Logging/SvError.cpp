/*
 * Collects a message and its key/value data through chained setters that return the same object.
 * Nothing is written until raise(), which applies the filters, records the entry and then notifies
 * the error callback.
 */
#include "SvError.h"

#include "SvDebugLogger.h"

SvError::SvError (const juce::String& text, const juce::String& file, int lineNumber,
                  SvStructuredLogger::Criticality level)
    : criticality (level), message (text), sourceFile (file), line (lineNumber)
{
}

SvError::SvError (const juce::String& text) : SvError (text, {}, 0, SvStructuredLogger::info) {}

SvError& SvError::with (const juce::String& key, const juce::String& value)
{
    // Setting a key again replaces its value, so two withAdditionalData() calls keep only the
    // second text.
    additionalData.set (key, value);
    return *this;
}

SvError& SvError::withFilename (const juce::String& path)
{
    return with ("filename", path);
}

SvError& SvError::withUuid (const juce::Uuid& uuid)
{
    return with ("uuid", uuid.toDashedString());
}

SvError& SvError::withDurationMs (int milliseconds)
{
    return with ("duration_ms", juce::String (milliseconds));
}

SvError& SvError::withDurationMs (juce::int64 milliseconds)
{
    return with ("duration_ms", juce::String (milliseconds));
}

SvError& SvError::withProductId (juce::int64 productId)
{
    return with ("product_id", juce::String (productId));
}

SvError& SvError::withHttpErrorCode (int code)
{
    return with ("http_error_code", juce::String (code));
}

SvError& SvError::withAdditionalData (const juce::String& text)
{
    return with ("additional_data", text);
}

SvError& SvError::withStringArray (const juce::StringPairArray& pairs)
{
    for (int i = 0; i < pairs.size(); ++i)
        with ("array_data_" + pairs.getAllKeys()[i], pairs.getAllValues()[i]);
    return *this;
}

SvError& SvError::withFields (const juce::StringPairArray& fields)
{
    for (int i = 0; i < fields.size(); ++i)
        with (fields.getAllKeys()[i], fields.getAllValues()[i]);
    return *this;
}

SvError& SvError::once (const juce::String& key)
{
    // The location is part of the key, so the same key used at two source lines is recorded once
    // for each.
    onceKey = sourceFile + ":" + juce::String (line) + "|" + key;
    return *this;
}

SvError& SvError::withUserText (const juce::String& text)
{
    userText = text;
    return *this;
}

SvError& SvError::withNotify (bool shouldNotify)
{
    notify = shouldNotify;
    return *this;
}

juce::String SvError::toString() const
{
    return SvStructuredLogger::joinFields (message + "   ", additionalData);
}

void SvError::raise() const
{
    if (criticality == SvStructuredLogger::noLog)
        return;
    // Asking also marks the key as seen. The noLog test therefore comes first, so a report that is
    // not written does not use up its key. A repeated report ends here and skips the callback too.
    if (onceKey.isNotEmpty() && ! SvStructuredLogger::shouldLogOnce (onceKey))
        return;

    SvStructuredLogger::record (sourceFile, line, criticality, message, additionalData);

    if (notify && criticality < SvStructuredLogger::warning)
        SvStructuredLogger::reportToErrorCallback (userText.isNotEmpty() ? userText : toString());
}

void SvError::raise (SvDebugLogger& debugLogger) const
{
    // Written before the filters in raise(), so the debug log also gets reports that are noLog or
    // repeated.
    debugLogger.debug (toString());
    raise();
}
