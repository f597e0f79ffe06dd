#pragma once

#include <juce_core/juce_core.h>

#include <memory>

class CrashStackSampler;

/** Appends a short report to crash_report.txt in the crash folder when the process dies on
    a fatal signal: version, role and id of the process, the signal, the backtrace of the
    crashing thread and, when a sampler program exists, a stack sample of every thread.
    Everything the report needs is prepared here; the signal handlers only call
    async-signal-safe functions. A file named disable_stemvault_crash_handler.txt in the
    home folder turns it off. One per process, installed for the life of the process. */
class SvCrashHandler
{
public:
    SvCrashHandler (const juce::File& crashFolder, const juce::String& appName);
    ~SvCrashHandler();

    /** Installs the handlers unless the marker file exists in the home folder. */
    void enableCrashHandler();

    /** Writes the report for a signal; does nothing when no handler object exists. */
    static void crashHandler (int signal);

    /** The SIGTRAP handler: report, then end the process as SIGTRAP would. */
    static void handleTrap (int signal);

    /** The path of a mini-dump file: "windows.dmp" in the crash folder. Nothing here
        writes it; the log uploader sends it when it exists. */
    static juce::String windowsMiniDumpFile;

    /** How long the sampler may run (20,000 ms); tests shorten it. */
    static void setSamplerTimeLimitForTesting (int milliseconds) noexcept;

private:
    juce::File crashFolder;
    juce::String appName;
    std::unique_ptr<CrashStackSampler> sampler;

    JUCE_DECLARE_NON_COPYABLE (SvCrashHandler)
};
