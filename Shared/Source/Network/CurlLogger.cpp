/*
 * Hands out one shared request log, remembered only through a weak pointer so that it can close
 * with its last holder and be opened again later.
 */
#include "CurlLogger.h"

#include "Files/SvFileLocations.h"

#include <mutex>

std::atomic<bool> CurlLogger::networkDebug{false};

CurlLogger::CurlLogger (const juce::File& logFile) : file (logFile, "network", maximumInitialSize) {}

std::shared_ptr<CurlLogger> CurlLogger::getShared()
{
    static std::mutex lock;
    static std::weak_ptr<CurlLogger> current;

    const std::lock_guard<std::mutex> guard (lock);
    auto logger = current.lock();
    if (logger == nullptr)
    {
        logger = std::make_shared<CurlLogger> (Sv::getLogsLocation().getChildFile ("network.log"));
        current = logger;
    }
    return logger;
}
