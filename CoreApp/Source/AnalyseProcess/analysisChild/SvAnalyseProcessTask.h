#pragma once

#include "AnalyseProcess/SvAnalyseConnectionMessage.h"

#include <optional>

/** One decode task of the analysis child, copied by value between the registry and its
    callers. Times are milliseconds since 1970 from the bootstrap's clock. A task is running
    while it has a job and a started time above 0; a job waiting for decode memory is queued
    again (started time -1) until it gets it. */
struct SvAnalyseProcessTask
{
    juce::int64 id = -1; ///< from 1 upward; -1 in a "not found" record
    juce::int64 addedTime = juce::Time::currentTimeMillis();
    juce::int64 startedTime = -1;
    juce::int64 progressTime = -1; ///< last decoded chunk; the start time when the job begins
    juce::int64 allowedTime = -1;  ///< silence allowed before the grace period begins
    bool failed = false;           ///< found hung; its late reply is not sent
    bool blacklistSent = false;    ///< a load-state-6 reply for its file has gone out
    svwp::MessageType type = svwp::MessageType::kUnknown;
    std::optional<nlohmann::json> request;
    juce::String description;
    juce::File file;
    juce::ThreadPoolJob* job = nullptr; ///< the pool job while it exists; only handed to the pool

    bool isRunning() const noexcept { return startedTime > 0 && job != nullptr; }

    /** Milliseconds past the allowed time since the task last started or progressed. */
    juce::int64 overdueMs (juce::int64 now) const noexcept
    {
        return now - (juce::jmax (startedTime, progressTime) + allowedTime);
    }

    /** "Load Sample: " + the file's name for decode requests. */
    static juce::String describeDecode (const juce::File& file) { return "Load Sample: " + file.getFileName(); }
};
