/*
 * Passes text lines straight to the logger, while warning reports are raised as errors that carry
 * the reporter's file and line.
 */
#include "UserContent/Analysis/SvLoggerAnalysisReporter.h"

#include "Logging/SvError.h"
#include "Logging/SvLogger.h"

void SvLoggerAnalysisReporter::debug (const juce::String& text)
{
    logger.debug (text);
}

void SvLoggerAnalysisReporter::warn (const juce::String& text)
{
    logger.warn (text);
}

void SvLoggerAnalysisReporter::reportWarning (const juce::String& message, const char* sourceFile, int line)
{
    // A null file name becomes an empty string.
    SvError (message, sourceFile != nullptr ? juce::String (sourceFile) : juce::String(), line,
             SvStructuredLogger::warning)
        .raise();
}
