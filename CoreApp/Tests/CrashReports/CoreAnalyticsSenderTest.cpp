/*
 * Runs the log and crash report uploader against a real HTTP server in the same process and checks
 * both ends: what the server received and what became of the files on disk. The tests put files
 * into the log folders, run a pass with sendFiles_thread() on their own thread so that the results
 * are there when it returns, and then read the server's recorded uploads and requests. A scripted
 * answer on the upload path makes the server refuse or stall. Later tests cover the move of old
 * logs, the bounded system commands and the server's own check of the form.
 */
#include "CrashReports/CoreAnalyticsSender.h"

#include "CrashReports/SvMacSystemStats.h"
#include "DevCloudServer.h"
#include "Files/SvFileLocations.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

// The uploader against the development cloud server on a system-chosen loopback port.

namespace
{
// Shared by endpoint() and the scripted answers: a script set for a different path would not meet
// the uploads.
const juce::String uploadPath ("/public/crashreport_v2.php");

class CoreAnalyticsSenderTest : public ::testing::Test
{
protected:
    // The state folder is set before the start and lies in the test's temporary folder, so stored
    // uploads do not carry over between tests. start() returns a description of the problem, empty
    // on success, and a fatal failure here keeps the test body from running.
    void SetUp() override
    {
        auto options = devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE);
        options.stateFolder =
            environment.getTemporaryFolder().getChildFile ("cloud-state").getFullPathName().toStdString();
        const auto problem = server.start (options);
        ASSERT_TRUE (problem.empty()) << problem;
        environment.startLogging();
    }

    // The options are reached through a global accessor and one test turns debug logging on, so it
    // is turned off here for the tests that follow.
    void TearDown() override
    {
        Sv::getAppOptions().setOption (Sv::optionDebugLogging, false);
        server.stop();
    }

    // The port is known once the server has started, so the address is asked for at the call and
    // not stored; a test that stops the server takes it beforehand.
    SvURL endpoint() const { return SvURL (juce::String (server.getBaseUrl (devcloud::Port::web)) + uploadPath); }

    // Creates the folder but not the file, so it also serves to ask whether a file is still there.
    static juce::File logFile (const juce::String& folder, const juce::String& name)
    {
        auto file = Sv::getSvFilesLocation().getChildFile (folder).getChildFile (name);
        file.getParentDirectory().createDirectory();
        return file;
    }

    static juce::File writeLog (const juce::String& folder, const juce::String& name, const juce::String& text)
    {
        auto file = logFile (folder, name);
        file.replaceWithText (text);
        return file;
    }

    static juce::File writeBytes (const juce::String& folder, const juce::String& name, juce::int64 size)
    {
        auto file = logFile (folder, name);
        juce::FileOutputStream out (file);
        // A JUCE file stream opens an existing file at its end; going back to the start and
        // truncating makes the final size exactly the one asked for.
        out.setPosition (0);
        out.truncate();
        const juce::MemoryBlock chunk (1 << 20, true);
        // The last write is cut to what is left: 2 MiB and one byte go out as two full chunks and
        // a single byte.
        for (auto left = size; left > 0; left -= (juce::int64) chunk.getSize())
            out.write (chunk.getData(), (size_t) std::min<juce::int64> (left, (juce::int64) chunk.getSize()));
        return file;
    }

    // Goes through all requests since the server started, so the count is cumulative over the
    // passes of a test. A body counts once however often it holds the text.
    int countRecordedFailureEntries() const
    {
        int count = 0;
        for (const auto& request : server.getRecordedRequests())
            count += request.body.find ("analytics_upload_failed") != std::string::npos ? 1 : 0;
        return count;
    }

    // Declared before the server, so it is destroyed after it: the server's state lies in this
    // environment's temporary folder.
    svtest::SharedTestEnvironment environment;
    devcloud::DevCloudServer server;
};

TEST_F (CoreAnalyticsSenderTest, SendsTheSixFilesInTableOrderWithTheirFieldsAndRetiresThem)
{
    // The order here is the upload order the test demands, and the form fields below run parallel
    // to it.
    const std::vector<std::pair<juce::String, juce::String>> files{
        {"logs/app", "app_working.log"},   {"logs/core", "core_working.log"}, {"logs/app", "crash_report.txt"},
        {"logs/core", "crash_report.txt"}, {"logs/app", "windows.dmp"},       {"logs/core", "windows.dmp"}};
    for (const auto& [folder, name] : files)
        writeLog (folder, name, folder + "/" + name + " content\n");
    // The padding must be trimmed from the user data. The cache lies in the core folder alone, so
    // uploads from the app folder are expected to carry an empty value.
    writeLog ("logs/core", "analytics.cache", "  user-42 \n");

    CoreAnalyticsSender sender (endpoint(), "Stemvault");
    sender.sendFiles_thread();

    const auto uploads = server.getReceivedUploads();
    ASSERT_EQ (files.size(), uploads.size());
    const char* fields[]{"log_file",          "log_file",    "crash_report_file",
                         "crash_report_file", "windows_dmp", "windows_dmp"};
    for (size_t i = 0; i < files.size(); ++i)
    {
        SCOPED_TRACE (files[i].first + "/" + files[i].second);
        const auto& upload = uploads[i];
        EXPECT_EQ (fields[i], upload.fileField);
        EXPECT_EQ (files[i].second.toStdString(), upload.fileName);
        // Fatal on a wrong count, because the lines below index the three fields.
        ASSERT_EQ (3u, upload.fields.size());
        EXPECT_EQ ("version", upload.fields[0].first);
        EXPECT_EQ (Sv::appVersion.toStdString(), upload.fields[0].second);
        EXPECT_EQ (std::make_pair (std::string ("plugin"), std::string ("Stemvault")), upload.fields[1]);
        EXPECT_EQ ("userdata", upload.fields[2].first);
        EXPECT_EQ (files[i].first == "logs/core" ? "user-42" : "", upload.fields[2].second);
        // Position 0 asks that the upload begin with the file's text, which leaves room for the
        // descriptions added to crash reports.
        EXPECT_EQ (0u, upload.fileBytes.find ((files[i].first + "/" + files[i].second + " content").toStdString()));
        EXPECT_FALSE (logFile (files[i].first, files[i].second).exists()) << "retired";
    }

    // Crash reports carry the two framed descriptions.
    for (auto index : {2, 3})
    {
        const auto lines = juce::StringArray::fromLines (juce::String (uploads[(size_t) index].fileBytes));
        int framing = 0;
        for (const auto& line : lines)
            framing += line == "----------------------" ? 1 : 0;
        // Two descriptions, each with an opening and a closing line, make four.
        EXPECT_EQ (4, framing) << lines.joinIntoString ("\n");
    }
}

TEST_F (CoreAnalyticsSenderTest, SizeLimitAndEmptyFiles)
{
    auto exact = writeBytes ("logs/core", "core_working.log", CoreAnalyticsSender::maxUploadBytes);
    // One byte past the limit is enough to be held back, while the file of exactly the limit is
    // sent and retired.
    auto large = writeBytes ("logs/app", "app_working.log", CoreAnalyticsSender::maxUploadBytes + 1);
    auto empty = writeLog ("logs/core", "crash_report.txt", "");

    CoreAnalyticsSender sender (endpoint(), "Stemvault");
    sender.sendFiles_thread();

    const auto uploads = server.getReceivedUploads();
    ASSERT_EQ (1u, uploads.size());
    EXPECT_EQ ((size_t) CoreAnalyticsSender::maxUploadBytes, uploads[0].fileBytes.size());
    EXPECT_FALSE (exact.exists());
    EXPECT_FALSE (large.exists());
    // The extension is replaced, not appended: app_working.log becomes app_working.large.
    EXPECT_TRUE (large.withFileExtension (".large").existsAsFile());
    EXPECT_TRUE (empty.existsAsFile()) << "an empty report is neither sent nor deleted";
    EXPECT_TRUE (environment.readCoreLog().joinIntoString ("\n").contains (
        "did not send large log file Mb=17 name=app_working.log"));
}

TEST_F (CoreAnalyticsSenderTest, RefusedThreeTimesIsReportedOnceAndSetAside)
{
    devcloud::ScriptedAnswer refusal;
    refusal.status = 500;
    refusal.body = "Status=Failed";
    server.setScriptedAnswer (devcloud::Port::web, uploadPath.toStdString(), refusal);
    auto log = writeLog ("logs/core", "core_working.log", "refused\n");

    CoreAnalyticsSender sender (endpoint(), "Stemvault");
    // Totals after each pass, not entries per pass: 1, 1, 1 means that the first refusal is
    // reported and the next two add nothing.
    const int expectedEntries[]{1, 1, 1};
    for (int pass = 0; pass < 3; ++pass)
    {
        SCOPED_TRACE (pass);
        EXPECT_TRUE (log.existsAsFile());
        sender.sendFiles_thread();
        EXPECT_EQ (expectedEntries[pass], countRecordedFailureEntries());
    }
    EXPECT_FALSE (log.exists());
    // Here the suffix goes after the whole name, unlike the oversized file's extension.
    EXPECT_TRUE (log.getSiblingFile ("core_working.log.unsent").existsAsFile());

    std::string entry;
    for (const auto& request : server.getRecordedRequests())
        if (request.body.find ("analytics_upload_failed") != std::string::npos)
            entry = request.body;
    const juce::String text (entry);
    EXPECT_TRUE (text.contains ("filename=\"upload_failure.log\""));
    // Fields whose values depend on the machine or the transfer are given without a value, so that
    // only their presence and order count.
    const char* order[]{"file=core_working.log",
                        "form_field=log_file",
                        "attempt_int=1",
                        "http_status_int=500",
                        "curl_error_int=",
                        "curl_error=",
                        "body_bytes_int=",
                        "bytes_sent_int=",
                        "upload_ms_int=",
                        "server_certificate_issuer=",
                        "os="};
    // Starts at -1 so that a match at position 0 passes; a missing field also gives -1, which is
    // not greater, and fails.
    int last = -1;
    for (auto* field : order)
    {
        const auto at = text.indexOf (field);
        EXPECT_GT (at, last) << field;
        last = at;
    }
}

TEST_F (CoreAnalyticsSenderTest, UnreachableEndpointRecordsNothingAndKeepsTheFile)
{
    const auto address = endpoint();
    server.stop();
    auto log = writeLog ("logs/core", "core_working.log", "kept\n");

    CoreAnalyticsSender sender (address, "Stemvault");
    // Three passes, as many as set a refused file aside; without any answer from the server the
    // file must stay.
    for (int pass = 0; pass < 3; ++pass)
        sender.sendFiles_thread();
    EXPECT_TRUE (log.existsAsFile());
}

TEST_F (CoreAnalyticsSenderTest, DebugLoggingArchivesLogsAndDropsOldArchives)
{
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    auto log = writeLog ("logs/core", "core_working.log", "archived\n");
    auto report = writeLog ("logs/core", "crash_report.txt", "Version:x\n");
    auto stale = writeLog ("logs/core/archive", "core_20200101-000000.log", "old\n");
    // Set back explicitly, since the file was written a moment ago and its modification time would
    // otherwise be new.
    stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (15));
    auto recent = writeLog ("logs/core/archive", "core_20990101-000000.log", "recent\n");

    CoreAnalyticsSender sender (endpoint(), "Stemvault");
    sender.sendFiles_thread();

    EXPECT_FALSE (log.exists());
    EXPECT_FALSE (report.exists()) << "crash reports are deleted whatever the setting";
    EXPECT_FALSE (stale.exists());
    EXPECT_TRUE (recent.exists());
    const auto archived = log.getSiblingFile ("archive").findChildFiles (juce::File::findFiles, false, "core_2*.log");
    ASSERT_EQ (2, archived.size());
    // The archive lists the recent file and the new one in no promised order, so the new one is
    // sought by its content. The length of 24 is that of a name such as core_20200101-000000.log.
    bool found = false;
    for (const auto& file : archived)
        found = found ||
                (file != recent && file.loadFileAsString().trim() == "archived" && file.getFileName().length() == 24);
    EXPECT_TRUE (found) << archived[0].getFileName() << " " << archived[1].getFileName();
}

TEST_F (CoreAnalyticsSenderTest, OldLayoutLogsMoveOnceIntoLogsOld)
{
    const auto files = Sv::getSvFilesLocation();
    files.getChildFile ("a.log").replaceWithText ("a");
    files.getChildFile ("keep.txt").replaceWithText ("k");

    CoreAnalyticsSender sender (endpoint(), "Stemvault");
    sender.migrateOldLogs();
    EXPECT_TRUE (files.getChildFile ("logs.old/a.log").existsAsFile());
    EXPECT_TRUE (files.getChildFile ("keep.txt").existsAsFile());

    // The first call has created logs.old, and its existence is what stops the second move.
    files.getChildFile ("b.log").replaceWithText ("b");
    sender.migrateOldLogs();
    EXPECT_TRUE (files.getChildFile ("b.log").existsAsFile()) << "logs.old exists: nothing moves";
}

TEST_F (CoreAnalyticsSenderTest, DestroyingDuringAStalledUploadEndsTheTransfer)
{
    devcloud::ScriptedAnswer stall;
    stall.body = "Status=Ok";
    // Stalls before the first byte of the answer, so the sender is left waiting for a reply.
    stall.stallAfterBytes = 0;
    server.setScriptedAnswer (devcloud::Port::web, uploadPath.toStdString(), stall);
    auto log = writeLog ("logs/core", "core_working.log", "stalled\n");

    {
        CoreAnalyticsSender sender (endpoint(), "Stemvault");
        sender.start();
        // Waits until the request has reached the server; without this the destructor could run
        // before there was a transfer to cancel.
        while (server.getRecordedRequests().empty())
            juce::Thread::sleep (10);
    } // the destructor returns although the server never finishes the answer

    // Comes after the sender is gone: released earlier, the answer could complete and the
    // destructor would have nothing to interrupt.
    server.releaseStalls();
    EXPECT_TRUE (log.existsAsFile()) << "a cancelled upload does not retire the file";
}

TEST (SvMacSystemStatsTest, DescriptionsAreFramedAndCommandsAreBounded)
{
    for (const auto* type : {"Hardware", "Displays"})
    {
        const auto text = SvMacSystemStats::getData (type);
        EXPECT_TRUE (text.startsWith ("\n----------------------\n")) << type;
        EXPECT_TRUE (text.endsWith ("\n----------------------")) << type;
    }

    // A command that prints and then hangs is ended at the bound; what it printed is kept.
    const auto output = SvMacSystemStats::runBounded ({"/bin/sh", "-c", "echo partial; exec sleep 30"}, 300);
    // The exec makes the sleep take the shell's place, so ending the started process ends the
    // sleep itself. The bound of 300 is far below its thirty seconds.
    EXPECT_EQ (juce::String ("partial\n"), output);
    // A program that cannot be started gives empty text.
    EXPECT_TRUE (SvMacSystemStats::runBounded ({"/nonexistent/program"}, 300).isEmpty());
}
} // namespace

namespace
{
TEST_F (CoreAnalyticsSenderTest, EndpointRefusesARequestThatLacksAField)
{
    const juce::MemoryBlock bytes ("x\n", 2);
    // The user data is empty here on purpose: a field that is present without a value must be
    // accepted.
    const auto complete = endpoint()
                              .withParameter ("version", "1")
                              .withParameter ("plugin", "Stemvault")
                              .withParameter ("userdata", "")
                              .withDataToUpload ("log_file", "a.log", bytes, "text/plain");
    // The first form lacks the user data, the second the file.
    const SvURL lacking[]{endpoint()
                              .withParameter ("version", "1")
                              .withParameter ("plugin", "Stemvault")
                              .withDataToUpload ("log_file", "a.log", bytes, "text/plain"),
                          endpoint()
                              .withParameter ("version", "1")
                              .withParameter ("plugin", "Stemvault")
                              .withParameter ("userdata", "u")};
    for (const auto& url : lacking)
    {
        SvWebInputStream stream (url, true);
        // A refusal still counts as a connection; the status code tells the two apart.
        ASSERT_TRUE (stream.connect());
        EXPECT_EQ (400, stream.getStatusCode());
        EXPECT_FALSE (stream.readEntireStreamAsString().contains ("Status=Ok"));
    }
    SvWebInputStream accepted (complete, true);
    ASSERT_TRUE (accepted.connect());
    EXPECT_TRUE (accepted.readEntireStreamAsString().contains ("Status=Ok"));
    // The stored name begins with 1 although two refused requests came before it.
    EXPECT_TRUE (environment.getTemporaryFolder().getChildFile ("cloud-state/uploads/1_a.log").existsAsFile());
}
} // namespace
