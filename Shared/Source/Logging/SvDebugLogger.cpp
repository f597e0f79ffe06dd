/*
 * Writes debug text to a file of its own if the setting allowed it at construction, and otherwise
 * drops it. Warnings and errors take the same path first and then go to the structured log, where
 * an error also reaches the error callback.
 */
#include "SvDebugLogger.h"

#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvError.h"
#include "SvOptionKeys.h"
#include "TFileLogger.h"

namespace
{
// The source file that these warnings name in the structured log; the server-side
// readers of the log know the debug logger by it.
const juce::String debugLoggerSourceName{"t_file_logger"};
} // namespace

SvDebugLogger::SvDebugLogger (const juce::String& loggerName) : SvDebugLogger (loggerName, false) {}

SvDebugLogger::SvDebugLogger (const juce::String& loggerName, bool unusedFlag)
    : name (loggerName.removeCharacters (" ")), flag (unusedFlag)
{
    // Read once, here: a later change of the setting does not affect this object, and the null
    // fileLogger is what marks it as inactive.
    if (! (bool) Sv::getAppOptions()[Sv::optionDebugLogging])
        return;
    fileLogger = std::make_unique<TFileLogger> (Sv::getLogsLocation().getChildFile (name + ".log"), juce::String(),
                                                SvStructuredLogger::maxLogBytes);
    fileLogger->logMessage ("------------- Debug logging enabled START -------------- " + Sv::getBuildId());
}

// Defaulted here because the header only declares TFileLogger, and unique_ptr needs the full type
// to delete it.
SvDebugLogger::~SvDebugLogger() = default;

void SvDebugLogger::debug (const juce::String& text)
{
    if (fileLogger != nullptr)
        fileLogger->logMessage (text);
}

void SvDebugLogger::warn (const juce::String& text)
{
    debug (text);
    SvStructuredLogger::handleError (debugLoggerSourceName, __LINE__, SvStructuredLogger::warning, text);
}

void SvDebugLogger::error (const juce::String& text)
{
    debug (text);
    SvStructuredLogger::handleError (debugLoggerSourceName, __LINE__, SvStructuredLogger::error, text);
}

void SvDebugLogger::log (const SvError& report)
{
    debug (report.toString());
}
