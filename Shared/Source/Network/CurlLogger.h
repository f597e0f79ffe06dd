#pragma once

#include "Logging/TFileLogger.h"

#include <atomic>
#include <memory>

/** The request log network.log in the core logs folder, cut to its last 512 KiB when the
    first holder opens it. One instance shared by the worker, every transfer and short-lived
    holders; it closes with its last holder. Any thread. */
class CurlLogger
{
public:
    /** The live log, opened when nobody holds it. */
    static std::shared_ptr<CurlLogger> getShared();

    void log (const juce::String& line) { file.logMessage (line); }
    const juce::File& getFile() const noexcept { return file.getFile(); }

    /** Request headers and bodies are logged only with "--network-debug". */
    static void setNetworkDebug (bool enabled) noexcept { networkDebug = enabled; }
    static bool isNetworkDebug() noexcept { return networkDebug; }

    static constexpr juce::int64 maximumInitialSize = 524288;

    explicit CurlLogger (const juce::File& logFile);

private:
    TFileLogger file;
    static std::atomic<bool> networkDebug;
};
