#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class SvDebugLogger;

/** The core process's level-based logger: DEBUG goes to the debug log "CoreDebug" (which
    exists only when "debug_logging" was on at the first DEBUG message), the other levels
    to the structured log. One instance, made and destroyed by the application around
    everything else; callers use SV_CORE_LOG, which checks `instance`. Any thread. */
class CoreLogger
{
public:
    enum Level
    {
        debug = 0,
        info = 1,
        warn = 2,
        error = 3
    };

    CoreLogger();
    virtual ~CoreLogger();

    /** @param sourceFile the caller's __FILE__. Virtual so that a test can record the lines. */
    virtual void log (Level level, const char* sourceFile, int line, const juce::String& message) const;

    /** INFO and above also go to standard output, as the message alone: the self-check's
        progress is read there by a developer and by CI. */
    void setEchoToStandardOutput (bool shouldEcho) noexcept { echoToStandardOutput = shouldEcho; }
    void logDebug (const juce::String& text) const;

    static std::atomic<CoreLogger*> instance;

private:
    std::atomic<bool> echoToStandardOutput{false};
    mutable juce::CriticalSection lock;
    mutable std::unique_ptr<SvDebugLogger> debugLogger; // guarded by lock
};

/** Logs through the live CoreLogger, if any: SV_CORE_LOG (warn, "disk full"). */
#define SV_CORE_LOG(level, message)                                                                                    \
    do                                                                                                                 \
    {                                                                                                                  \
        if (auto* svCoreLogger = CoreLogger::instance.load())                                                          \
            svCoreLogger->log (CoreLogger::level, __FILE__, __LINE__, message);                                        \
    } while (false)
