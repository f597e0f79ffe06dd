#pragma once

#include "SvStructuredLogger.h"

class SvDebugLogger;

/** One report for the structured log: a message with its source location, criticality
    and key/value data, built with chained calls and written once with raise():
        SvError ("download failed", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withUuid (item).withHttpErrorCode (404).raise();
    A value type; any thread. */
class SvError
{
public:
    SvError (const juce::String& message, const juce::String& sourceFile, int line,
             SvStructuredLogger::Criticality criticality);

    /** An INFO report without a source location. */
    explicit SvError (const juce::String& message);

    SvError& withUuid (const juce::Uuid& uuid);
    SvError& withDurationMs (int milliseconds);
    SvError& withDurationMs (juce::int64 milliseconds);
    SvError& withProductId (juce::int64 productId);
    SvError& withHttpErrorCode (int code);
    SvError& withAdditionalData (const juce::String& text);
    /** Adds "filename": the file or folder the report is about. */
    SvError& withFilename (const juce::String& path);
    /** Adds each pair under "array_data_" + its key. */
    SvError& withStringArray (const juce::StringPairArray& pairs);
    /** Adds each pair under its own key, in order: e.g. an address's fields, SvURL::logFieldsOf. */
    SvError& withFields (const juce::StringPairArray& fields);

    /** Records this report at most once per process for this source location and key. */
    SvError& once (const juce::String& key);

    /** Replaces the text handed to the error callback. */
    SvError& withUserText (const juce::String& text);
    /** Whether an ERROR goes to the error callback (it does by default). */
    SvError& withNotify (bool shouldNotify);

    /** The message, three blanks, then ";; key=value" for each entry of the data. */
    juce::String toString() const;

    /** Records the report (unless its criticality is noLog or its once-key was seen) and
        hands an ERROR to the error callback on the message thread. */
    void raise() const;

    /** Also writes toString() to the debug logger first. */
    void raise (SvDebugLogger& debugLogger) const;

    const juce::String& getMessage() const noexcept { return message; }
    SvStructuredLogger::Criticality getCriticality() const noexcept { return criticality; }
    const juce::StringPairArray& getAdditionalData() const noexcept { return additionalData; }

private:
    SvError& with (const juce::String& key, const juce::String& value);

    juce::String userText;
    bool notify = true;
    juce::String onceKey;
    SvStructuredLogger::Criticality criticality;
    juce::String message;
    juce::StringPairArray additionalData{true};
    juce::String sourceFile;
    int line = 0;
};
