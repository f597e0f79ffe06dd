#pragma once

#include "Network/CurlSharedPtr.h"
#include "Network/SvURL.h"
#include "Network/SvWebInputStream.h"

#include <juce_events/juce_events.h>

#include <map>

/** Uploads the finished logs and crash reports of the core and of the user-interface
    application, at start and every ten minutes, and retires what the server accepted.
    A file the server refuses is reported once and set aside as ".unsent" at its third
    refused pass. Works on its own thread, one pass at a time. */
class CoreAnalyticsSender : private juce::Thread, private juce::Timer
{
public:
    struct FailedUpload
    {
        juce::Time modified;
        int attempts = 0;
    };

    CoreAnalyticsSender (const SvURL& uploadUrl, const juce::String& plugin);
    ~CoreAnalyticsSender() override;

    /** Runs the first pass now and one every ten minutes. */
    void start();

    /** Replaces the user data read from analytics.cache (the core never sets one). */
    void setUserData (const juce::String& userData);

    // The steps of one pass; public so the tests can drive a pass on their own thread.
    void migrateOldLogs();
    void sendFiles_thread();
    void uploadFile (const juce::File& file, const juce::String& formField);
    juce::String getUserData (const juce::File& file) const;
    SvURL makeUploadUrl (const juce::String& userData) const;
    static void retire (const juce::File& file);

    static constexpr juce::int64 maxUploadBytes = 18000000;
    static constexpr int passIntervalMs = 600000;
    static constexpr int connectionTimeoutMs = 30000;
    static constexpr int threadStopTimeoutMs = 10000;
    static constexpr int attemptsBeforeSetAside = 3;

private:
    void run() override;
    void timerCallback() override;

    void handleFailedUpload (const juce::File& file, const juce::String& formField,
                             const SvWebInputStream::TransferReport& report, int httpStatus,
                             const juce::String& userData);
    void sendFailureReport (const juce::File& file, const juce::String& formField,
                            const SvWebInputStream::TransferReport& report, int httpStatus, int attempt,
                            const juce::String& userData);

    SvURL uploadUrl;
    juce::String plugin;
    juce::CriticalSection userDataLock;
    juce::String userDataOverride;
    CurlSharedPtr curl;
    std::map<juce::String, FailedUpload> failedUploads;

    JUCE_DECLARE_NON_COPYABLE (CoreAnalyticsSender)
};
