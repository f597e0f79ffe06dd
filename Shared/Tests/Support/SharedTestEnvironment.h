#pragma once

#include "SvProcessInstance.h"
#include "SvTestHelpers.h"

#include <memory>

class CoreLogger;
class SvStructuredLogger;

namespace svtest
{
/** A private world for tests of code that uses the shared helpers: HOME, XDG_DATA_HOME
    and XDG_RUNTIME_DIR point into a temporary folder, so the files folder, the settings
    and the logs live there; the process type is set for the test's lifetime; the settings
    stores and the loggers are closed at the end. Message thread. */
class SharedTestEnvironment
{
public:
    explicit SharedTestEnvironment (Sv::ProcessType type = Sv::ProcessType::core);
    ~SharedTestEnvironment();

    /** The files folder (Sv::getSvFilesLocation()). */
    juce::File getFilesFolder() const;

    /** Starts the structured log (logs/core/core.log) and the CoreLogger. */
    void startLogging();

    /** Writes out the queued entries and returns the lines of core.log, without line ends. */
    juce::StringArray readCoreLog() const;

    /** The structured logger of startLogging(), or null. */
    SvStructuredLogger* getStructuredLogger() const noexcept { return structuredLogger.get(); }

    /** Destroys the CoreLogger and the structured logger (which writes every entry). */
    void stopLogging();

    const TemporaryFolder& getTemporaryFolder() const noexcept { return temp; }

private:
    TemporaryFolder temp;
    ScopedEnvironmentVariable home, dataHome, runtime;
    Sv::ProcessType previousType;
    std::unique_ptr<SvStructuredLogger> structuredLogger;
    std::unique_ptr<CoreLogger> coreLogger;
};
} // namespace svtest
