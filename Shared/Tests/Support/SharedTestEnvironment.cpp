/*
 * Moves the home and XDG folders into a temporary folder for a test, and on destruction closes the
 * option stores and the loggers before the earlier process type returns. The destructor body runs
 * before any member is destroyed, so the temporary folder still exists while the stores and logs
 * close.
 */
#include "SharedTestEnvironment.h"

#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvStructuredLogger.h"
#include "Settings/SvOptions.h"

namespace svtest
{
SharedTestEnvironment::SharedTestEnvironment (Sv::ProcessType type)
    : home ("HOME", temp.getChildFile ("home").getFullPathName()),
      dataHome ("XDG_DATA_HOME", temp.getChildFile ("home/.local/share").getFullPathName()),
      runtime ("XDG_RUNTIME_DIR", temp.getFolder().getFullPathName()), previousType (Sv::processType.load())
{
    temp.getChildFile ("home/.local/share").createDirectory();
    Sv::setProcessType (type);
}

SharedTestEnvironment::~SharedTestEnvironment()
{
    Sv::shutdownUserOptions();
    Sv::shutdownAppOptions();
    stopLogging();
    Sv::setProcessType (previousType);
}

juce::File SharedTestEnvironment::getFilesFolder() const
{
    return Sv::getSvFilesLocation();
}

void SharedTestEnvironment::startLogging()
{
    structuredLogger = std::make_unique<SvStructuredLogger> (Sv::getLogsLocation(), "StemvaultCore", "core.log");
    coreLogger = std::make_unique<CoreLogger>();
}

juce::StringArray SharedTestEnvironment::readCoreLog() const
{
    // Entries are queued, so reading the file without this flush could miss the latest ones.
    SvStructuredLogger::flushQueuedEntries();
    juce::StringArray lines;
    lines.addTokens (Sv::getLogsLocation().getChildFile ("core.log").loadFileAsString(), "\n", {});
    lines.removeEmptyStrings();
    for (auto& line : lines)
        line = line.trimCharactersAtEnd ("\r");
    return lines;
}

void SharedTestEnvironment::stopLogging()
{
    // Reverse order of startLogging(); resetting an empty pointer does nothing, so a second call
    // has no effect.
    coreLogger.reset();
    structuredLogger.reset();
}
} // namespace svtest
