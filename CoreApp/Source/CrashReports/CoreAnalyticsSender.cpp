/*
 * Runs passes on a background thread that post a fixed list of log and crash files to one upload
 * address. The timer only starts the thread; each run moves old logs away, then hands the files in
 * turn to uploadFile, which retires, sets aside or keeps each one depending on its size and the
 * reply. The map of failed uploads has no lock: the pass uses it, and the destructor clears it
 * after stopping the thread.
 */
#include "CrashReports/CoreAnalyticsSender.h"

#include "CrashReports/SvMacSystemStats.h"
#include "Files/SvFileLocations.h"
#include "Logging/SvStructuredLogger.h"
#include "Network/CurlWorkerThread.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"

namespace
{
struct UploadTarget
{
    const char* folder; // in the files folder
    const char* name;
    const char* formField;
};

const UploadTarget uploadTargets[]{
    {"logs/app", "app_working.log", "log_file"},
    {"logs/core", "core_working.log", "log_file"},
    {"logs/app", "crash_report.txt", "crash_report_file"},
    {"logs/core", "crash_report.txt", "crash_report_file"},
    {"logs/app", "windows.dmp", "windows_dmp"},
    {"logs/core", "windows.dmp", "windows_dmp"},
};

struct Reply
{
    int status = 0;
    juce::String body;
    SvWebInputStream::TransferReport report;
};

Reply post (const SvURL& url)
{
    Reply reply;
    SvWebInputStream stream (url, true);
    stream.withConnectionTimeout (CoreAnalyticsSender::connectionTimeoutMs).withServerCertificateInfo();
    // Status and report are read even when connecting fails, since the caller tells an unreachable
    // server from a refusal by report.connected.
    if (stream.connect())
        reply.body = stream.readEntireStreamAsString();
    reply.status = stream.getStatusCode();
    reply.report = stream.getTransferReport();
    return reply;
}
} // namespace

CoreAnalyticsSender::CoreAnalyticsSender (const SvURL& url, const juce::String& pluginName)
    : juce::Thread ("CoreAnalyticsSender"), uploadUrl (url), plugin (pluginName)
{
}

CoreAnalyticsSender::~CoreAnalyticsSender()
{
    // The timer goes first, because its callback starts the thread whenever it finds it stopped.
    stopTimer();
    signalThreadShouldExit();
    // A stalled upload is ended by dropping this thread's transfers; the read then returns.
    const auto threadId = getThreadId();
    if (threadId != nullptr && curl.get() != nullptr)
    {
        // The first round only sleeps, giving the pass 50 ms to see the exit signal. Later rounds
        // drop the transfers again each time, as the thread may have opened another one since;
        // after about 10 s the loop gives up and stopThread takes over.
        for (int waited = 0; isThreadRunning() && waited < threadStopTimeoutMs; waited += 50)
        {
            if (waited > 0)
                curl->removeConnectionsForThread (threadId);
            juce::Thread::sleep (50);
        }
    }
    stopThread (threadStopTimeoutMs);
    failedUploads.clear();
}

void CoreAnalyticsSender::start()
{
    startTimer (passIntervalMs);
    startThread (juce::Thread::Priority::background);
}

void CoreAnalyticsSender::timerCallback()
{
    // If a pass takes longer than ten minutes, this tick does nothing, so two passes never
    // overlap.
    if (! isThreadRunning())
        startThread (juce::Thread::Priority::background);
}

void CoreAnalyticsSender::run()
{
    migrateOldLogs();
    sendFiles_thread();
}

void CoreAnalyticsSender::setUserData (const juce::String& userData)
{
    const juce::ScopedLock hold (userDataLock);
    userDataOverride = userData;
}

void CoreAnalyticsSender::migrateOldLogs()
{
    const auto files = Sv::getSvFilesLocation();
    const auto oldLogs = files.getChildFile ("logs.old");
    // The folder's existence marks the move as done, so logs found later stay put. It is created
    // only once there is a log to move.
    if (oldLogs.exists())
        return;

    const auto logs = files.findChildFiles (juce::File::findFiles, false, "*.log");
    if (logs.isEmpty())
        return;

    if (! oldLogs.createDirectory())
    {
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "CoreAnalyticsSender: could not create logs.old directory");
        return;
    }

    for (const auto& log : logs)
        log.moveFileTo (oldLogs.getChildFile (log.getFileName()));
}

void CoreAnalyticsSender::sendFiles_thread()
{
    const auto files = Sv::getSvFilesLocation();
    for (const auto& target : uploadTargets)
    {
        if (threadShouldExit())
            return;
        uploadFile (files.getChildFile (target.folder).getChildFile (target.name), target.formField);
    }
}

void CoreAnalyticsSender::uploadFile (const juce::File& file, const juce::String& formField)
{
    if (! file.existsAsFile() || file.getSize() == 0)
        return;

    const auto size = file.getSize();
    // Exactly 18000000 bytes is still sent. One byte more renames app_working.log to
    // app_working.large, a name no pass looks for, and the warning gives 17 as the whole megabytes
    // (18000001 / 1048576).
    if (size > maxUploadBytes)
    {
        const auto name = file.getFileName();
        file.moveFileTo (file.withFileExtension (".large")); // a failed rename leaves it in place
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning,
                                         "did not send large log file Mb=" + juce::String (size / 1048576) +
                                             " name=" + name);
        return;
    }

    const auto userData = getUserData (file);
    auto url = makeUploadUrl (userData);

    if (file.getFileName() == "crash_report.txt")
    {
        // The descriptions are added to the copy in memory, so the file stays unchanged and a
        // repeated attempt does not add them twice.
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            return; // unreadable: kept for a later pass
        const auto descriptions = SvMacSystemStats::getData ("Hardware") + SvMacSystemStats::getData ("Displays");
        bytes.append (descriptions.toRawUTF8(), descriptions.getNumBytesAsUTF8());
        url = url.withDataToUpload (formField, file.getFileName(), bytes, "text/plain");
    }
    else
    {
        url = url.withFileToUpload (formField, file, "text/plain");
    }

    const auto reply = post (url);
    // Acceptance is decided by the text in the body, not by the HTTP status: a 200 without
    // "Status=Ok" is handled as a refusal. Without a connection nothing is counted, so a computer
    // that is offline keeps its files however many passes fail.
    if (reply.body.contains ("Status=Ok"))
    {
        failedUploads.erase (file.getFullPathName());
        retire (file);
    }
    else if (reply.report.connected)
    {
        handleFailedUpload (file, formField, reply.report, reply.status, userData);
    }
}

juce::String CoreAnalyticsSender::getUserData (const juce::File& file) const
{
    {
        const juce::ScopedLock hold (userDataLock);
        if (userDataOverride.isNotEmpty())
            return userDataOverride;
    }
    // The cache is looked up beside the file, so logs/app and logs/core each use their own.
    const auto cache = file.getSiblingFile ("analytics.cache");
    return cache.existsAsFile() ? cache.loadFileAsString().trim() : juce::String();
}

SvURL CoreAnalyticsSender::makeUploadUrl (const juce::String& userData) const
{
    return uploadUrl.withParameter ("version", Sv::appVersion)
        .withParameter ("plugin", plugin)
        .withParameter ("userdata", userData);
}

void CoreAnalyticsSender::retire (const juce::File& file)
{
    // Only .log files are kept, and only with debug logging on. When archiving fails the file is
    // deleted instead, because a file left here would be uploaded again at the next pass.
    const bool keep = (bool) Sv::getAppOptions()[Sv::optionDebugLogging] && file.hasFileExtension (".log");
    if (! keep)
    {
        file.deleteFile();
        return;
    }

    const auto archive = file.getSiblingFile ("archive");
    if (! archive.createDirectory())
    {
        file.deleteFile();
        return;
    }

    const auto now = juce::Time::getCurrentTime();
    // For example, core_working.log becomes "core_" followed by the local date and time to the
    // second.
    const auto name =
        file.getFileNameWithoutExtension().replace ("_working", "") + "_" + now.formatted ("%Y%m%d-%H%M%S") + ".log";
    if (! file.moveFileTo (archive.getChildFile (name)))
        file.deleteFile();

    const auto oldest = now - juce::RelativeTime::days (14);
    for (const auto& old : archive.findChildFiles (juce::File::findFiles, false, "*.log"))
        if (old.getLastModificationTime() < oldest)
            old.deleteFile();
}

void CoreAnalyticsSender::handleFailedUpload (const juce::File& file, const juce::String& formField,
                                              const SvWebInputStream::TransferReport& report, int httpStatus,
                                              const juce::String& userData)
{
    auto& entry = failedUploads[file.getFullPathName()];
    const auto modified = file.getLastModificationTime();

    // A new entry, or a file written since its last failure, starts again at 1 and is reported.
    // For an unchanged file the second refusal raises the count to 2 and returns, and the third
    // reaches 3 and goes on to the set-aside below.
    if (entry.modified != modified)
    {
        entry.modified = modified;
        entry.attempts = 1;
        sendFailureReport (file, formField, report, httpStatus, 1, userData);
        return;
    }

    // The count is 0 here only when a new entry's default time equals the file's, so that first
    // failure is still reported.
    if (entry.attempts++ == 0)
    {
        sendFailureReport (file, formField, report, httpStatus, 1, userData);
        return;
    }
    if (entry.attempts < attemptsBeforeSetAside)
        return;

    // Forgetting the entry lets a later file at the same path start its own count. Deleting when
    // the rename fails keeps a refused file from being sent again and again.
    failedUploads.erase (file.getFullPathName());
    if (! file.moveFileTo (file.getSiblingFile (file.getFileName() + ".unsent")))
        file.deleteFile();
}

void CoreAnalyticsSender::sendFailureReport (const juce::File& file, const juce::String& formField,
                                             const SvWebInputStream::TransferReport& report, int httpStatus,
                                             int attempt, const juce::String& userData)
{
    juce::StringPairArray fields;
    fields.set ("file", file.getFileName());
    fields.set ("form_field", formField);
    fields.set ("attempt_int", juce::String (attempt));
    fields.set ("http_status_int", juce::String (httpStatus));
    fields.set ("curl_error_int", juce::String (report.curlCode));
    fields.set ("curl_error", report.errorText.removeCharacters ("\r\n"));
    fields.set ("body_bytes_int", juce::String (report.bodyBytes));
    fields.set ("bytes_sent_int", juce::String (report.bytesSent));
    fields.set ("upload_ms_int", juce::String (report.totalTimeMs));
    fields.set ("server_certificate_issuer", report.serverCertificateIssuer);
    fields.set ("os", juce::SystemStats::getOperatingSystemName());

    const auto line = SvStructuredLogger::makeLogLine (__FILE__, __LINE__, SvStructuredLogger::warning,
                                                       "analytics_upload_failed", fields, userData) +
                      "\n";
    juce::MemoryBlock bytes (line.toRawUTF8(), line.getNumBytesAsUTF8());
    // The reply is ignored, so a failed report is neither retried nor counted.
    post (makeUploadUrl (userData).withDataToUpload ("log_file", "upload_failure.log", bytes, "text/plain"));
}
