/*
 * Checks the structured log from the form of a single line up to its life on disk. Entries are
 * queued and written by a separate writer, so tests read through readCoreLog or flush before they
 * look at a file or its size. The process role decides much: the core trims and rotates core.log
 * into core_working.log and describes the machine, its analysis child just appends, and a process
 * with an unknown role puts these steps off until checkRotation finds the role set. Tests that
 * depend on an earlier run fill the files before startLogging.
 */
#include "Logging/SvStructuredLogger.h"

#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Network/SvURL.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// Date and time with milliseconds, followed by an offset such as +02:00 or by Z.
const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))";

using svtest::linesContaining;

/** Appends exactly `count` bytes of lines of 'x'. */
void appendBytes (const juce::File& file, juce::int64 count)
{
    // JUCE opens an existing file at its end. Every hundredth byte is a line feed, so 2000 bytes
    // make 20 lines of 99 'x'.
    juce::FileOutputStream out (file);
    for (juce::int64 i = 1; i <= count; ++i)
        out.writeByte (i % 100 == 0 ? '\n' : 'x');
}
} // namespace

class SvStructuredLoggerTest : public testing::Test
{
protected:
    juce::File logFile() const { return Sv::getLogsLocation().getChildFile ("core.log"); }
    juce::File workingFile() const { return Sv::getLogsLocation().getChildFile ("core_working.log"); }

    svtest::SharedTestEnvironment env{Sv::ProcessType::core};
};

TEST_F (SvStructuredLoggerTest, coreWarningLineHasEveryFieldAndTheSource)
{
    env.startLogging();
    env.getStructuredLogger()->setUserData ("alice@example.com");
    // Must stay directly above the macro call, whose line number the expected text ends with.
    const int line = __LINE__ + 1;
    SV_CORE_LOG (warn, "disk nearly\nfull");

    const auto lines = linesContaining (env.readCoreLog(), "criticality=WARNING");
    ASSERT_EQ (lines.size(), 1);
    // The line carries two times, one at its start and one as a field. The line break in the
    // message is dropped without a space, which turns "nearly\nfull" into "nearlyfull".
    const std::regex expected ("^" + stamp + " timestamp=" + stamp +
                               ";; criticality=WARNING;; userData=alice@example\\.com;; appVersion=8\\.0\\.13"
                               ";; message=disk nearlyfull;; src=SvStructuredLoggerTest\\.cpp:" +
                               std::to_string (line) + "$");
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(), expected)) << lines[0];
    EXPECT_TRUE (logFile().loadFileAsString().endsWith ("\r\n"));
    // The user data is also kept in a file of its own beside the log.
    EXPECT_EQ (Sv::getLogsLocation().getChildFile ("analytics.cache").loadFileAsString(), "alice@example.com");
}

TEST_F (SvStructuredLoggerTest, onlyTheCoreAndItsChildWriteTheSource)
{
    env.startLogging();
    const std::pair<Sv::ProcessType, bool> cases[] = {
        {Sv::ProcessType::app, false},
        {Sv::ProcessType::coreAnalysis, true},
        {Sv::ProcessType::core, true},
    };
    for (const auto& [type, withSource] : cases)
    {
        // The role changes while the same logger runs, so it has to be looked up for each entry
        // and not once at the start.
        Sv::setProcessType (type);
        const auto tag = "type " + juce::String ((int) type);
        SvStructuredLogger::record ("/src/a/Loader.cpp", 7, SvStructuredLogger::info, tag);
        const auto lines = linesContaining (env.readCoreLog(), "message=" + tag);
        ASSERT_EQ (lines.size(), 1) << tag;
        EXPECT_EQ (lines[0].endsWith (tag + ";; src=Loader.cpp:7"), withSource) << lines[0];
        // The two checks are opposites: a line ends either with the source or with the message
        // itself, so nothing else may follow the message.
        EXPECT_EQ (lines[0].endsWith ("message=" + tag), ! withSource) << lines[0];
    }
}

TEST_F (SvStructuredLoggerTest, errorDataFollowsTheMessageAndLineBreaksAreBlanked)
{
    env.startLogging();
    // The backslash path has to shrink to Upload.cpp on every platform. The fields follow in the
    // order in which they were added, and the source comes last.
    SvError ("upload failed", "C:\\build\\Upload.cpp", 12, SvStructuredLogger::error)
        .withHttpErrorCode (503)
        .withFields (SvURL::logFieldsOf ("https://api.example/v1/items?x=1"))
        .raise();
    // The carriage return and the line feed each become one space, hence the two spaces expected
    // between "file" and "FAKE". Values are treated in the same way.
    SvError ("file\r\nFAKE criticality=ERROR", __FILE__, 1, SvStructuredLogger::warning)
        .withAdditionalData ("a\nb")
        .raise();

    const auto lines = env.readCoreLog();
    const auto error = linesContaining (lines, "message=upload failed");
    ASSERT_EQ (error.size(), 1);
    EXPECT_TRUE (
        error[0].endsWith (";; message=upload failed;; http_error_code=503;; url=https://api.example/v1/items?x=1"
                           ";; url_domain=api.example;; url_sub_path=v1/items?x=1;; src=Upload.cpp:12"))
        << error[0];

    const auto forged = linesContaining (lines, "FAKE");
    ASSERT_EQ (forged.size(), 1) << "a line break in a message started a new line";
    EXPECT_TRUE (forged[0].contains ("message=file  FAKE criticality=ERROR;; additional_data=a b;; src=")) << forged[0];
}

TEST_F (SvStructuredLoggerTest, rotationMovesTheLogOnlyWhenTheWorkingFileIsGoneOrTheLogIsFull)
{
    const auto logs = Sv::getLogsLocation();
    // Stands for the log of an earlier run, so it has to be there before logging starts. With no
    // working file present, the start moves it away.
    appendBytes (logFile(), 2000);
    env.startLogging();
    EXPECT_EQ (workingFile().getSize(), 2000) << "no working file and a log of 2,000 bytes";
    EXPECT_FALSE (logFile().loadFileAsString().contains ("xxxx"));

    auto* logger = env.getStructuredLogger();
    // A working file that is still there holds up the move until the log is over its limit.
    workingFile().replaceWithText ("waiting for upload");
    // Lets the writer finish, so that the size read on the next line is final and the fill comes
    // out exact.
    env.readCoreLog();
    appendBytes (logFile(), SvStructuredLogger::maxLogBytes - logFile().getSize());
    ASSERT_EQ (logFile().getSize(), 524288);
    logger->checkRotation();
    EXPECT_EQ (workingFile().loadFileAsString(), "waiting for upload") << "moved at 524,288 bytes";

    // At exactly 524288 bytes nothing moved. One byte more makes the log too large, and the 524289
    // bytes then replace the waiting file.
    appendBytes (logFile(), 1);
    logger->checkRotation();
    EXPECT_EQ (workingFile().getSize(), 524289);
    EXPECT_LT (logFile().getSize(), 1024);
}

// While core.log cannot be written for lack of space its entries are lost; the first write
// that goes in again begins with a warning that counts them.
TEST_F (SvStructuredLoggerTest, entriesLostOnAFullDiskAreCountedOnceTheLogCanBeWrittenAgain)
{
    // core.log on a device whose every write fails with ENOSPC.
    ASSERT_TRUE (Sv::getLogsLocation().createDirectory());
    ASSERT_TRUE (juce::File ("/dev/full").createSymbolicLink (logFile(), true));
    env.startLogging(); // its system information is lost as well
    SV_CORE_LOG (warn, "lost one");
    SV_CORE_LOG (warn, "lost two");
    // The queued entries have to fail while the link is still in place. Without the flush they
    // could be written to the plain file that follows, and nothing would be lost.
    SvStructuredLogger::flushQueuedEntries();

    ASSERT_TRUE (logFile().deleteFile()); // room again: a plain file takes the link's place
    SV_CORE_LOG (warn, "kept");
    const auto lines = env.readCoreLog();
    ASSERT_EQ (lines.size(), 2) << lines.joinIntoString ("\n");
    // The note is a line of its own ahead of the entry that got through, so the two lines are the
    // note and "kept".
    const std::regex note (".*;; criticality=WARNING;; .*;; message=(\\d+) log entries could not be written for lack of "
                           "disk space;; src=SvStructuredLogger\\.cpp:\\d+$");
    std::smatch counted;
    const auto first = lines[0].toStdString();
    ASSERT_TRUE (std::regex_match (first, counted, note)) << first;
    EXPECT_EQ (std::stoi (counted[1]), 12) << "ten system facts and two warnings";
    EXPECT_TRUE (lines[1].contains ("message=kept;;")) << lines[1];
}

TEST_F (SvStructuredLoggerTest, analysisChildNeitherTrimsNorRotatesTheSharedLog)
{
    Sv::setProcessType (Sv::ProcessType::coreAnalysis);
    // 600000 bytes are above the limit of 524288 and there is no working file, so the core would
    // have acted on both counts.
    appendBytes (logFile(), 600000);
    env.startLogging();
    env.getStructuredLogger()->checkRotation();
    SV_CORE_LOG (info, "a line of the child");
    env.readCoreLog();
    EXPECT_GT (logFile().getSize(), 600000);
    EXPECT_FALSE (workingFile().exists());
}

TEST_F (SvStructuredLoggerTest, logOpenedBeforeTheRoleIsKnownIsTrimmedOnceItIsTheCore)
{
    Sv::setProcessType (Sv::ProcessType::notYetKnown);
    // With a working file in place, the size of the log is the one thing left that could cause a
    // move.
    workingFile().replaceWithText ("waiting");
    appendBytes (logFile(), 500000);
    env.startLogging();
    // Opening with an unknown role leaves the log as it is, apart from lines added to it.
    EXPECT_GE (logFile().getSize(), 500000);

    env.readCoreLog();               // nothing left for the writer to append after the trim
    appendBytes (logFile(), 100000); // grown by another process before the role is set
    Sv::setProcessType (Sv::ProcessType::core);
    env.getStructuredLogger()->checkRotation();
    // The log has grown past 600000 bytes, yet the working file is untouched: the postponed trim
    // shortens the log first, so the check no longer finds it full. In the rotation test, where
    // the role was known from the start, an overfull log replaces the working file.
    EXPECT_EQ (workingFile().loadFileAsString(), "waiting");
    EXPECT_LE (logFile().getSize(), SvStructuredLogger::maxLogBytes);
}

// The core opens its log before it knows its role, and writes its first lines before its first
// rotation check: that check moves only what earlier runs wrote, so this run's start-up lines
// stay in core.log, in a fresh home as after an earlier run.
TEST_F (SvStructuredLoggerTest, logOpenedBeforeTheRoleIsKnownKeepsThisRunsFirstLinesOnceItIsTheCore)
{
    // Zero stands for a fresh home and 2000 for a home with an earlier log.
    for (const juce::int64 earlier : {(juce::int64) 0, (juce::int64) 2000})
    {
        SCOPED_TRACE (earlier);
        logFile().deleteFile();
        workingFile().deleteFile();
        Sv::setProcessType (Sv::ProcessType::notYetKnown);
        appendBytes (logFile(), earlier);
        env.startLogging();
        // The 1100 dashes alone lift this run's part of the log above 1024 bytes, so the result
        // cannot come from the new lines being too few to move.
        SV_CORE_LOG (info, "the first line of this run " + juce::String::repeatedString ("-", 1100));
        env.readCoreLog();
        ASSERT_GT (logFile().getSize(), earlier + 1024) << "this run alone would be rotated";

        Sv::setProcessType (Sv::ProcessType::core);
        env.getStructuredLogger()->checkRotation();
        const auto log = env.readCoreLog().joinIntoString ("\n");
        EXPECT_TRUE (log.contains ("message=system_type;;")) << log;
        EXPECT_TRUE (log.contains ("message=the first line of this run")) << log;
        EXPECT_FALSE (log.contains ("xxxx")) << log;
        EXPECT_EQ (workingFile().exists(), earlier > 0);
        // Once the 'x' and the line feeds are taken out, anything left over would be a line of
        // this run that was moved by mistake.
        if (earlier > 0)
            EXPECT_EQ (workingFile().loadFileAsString().removeCharacters ("x\n"), "") << "earlier runs' lines only";
        // JUCE gives a size of 0 for a file that does not exist, which covers the fresh home. In
        // the other case exactly the 2000 earlier bytes have moved.
        EXPECT_EQ (workingFile().getSize(), earlier > 0 ? earlier : 0);
        // The next round deletes the files and opens the log anew, so this logger has to be closed
        // first.
        env.stopLogging();
    }
}

TEST_F (SvStructuredLoggerTest, aggregateWarnsOnceAtTheThresholdAndReportsItsTotalAtShutdown)
{
    env.startLogging();
    // Five counts against a threshold of 3: the third one warns, the fourth and fifth stay quiet.
    for (int i = 0; i < 5; ++i)
        SvStructuredLogger::countAggregate ("X", "example " + juce::String (i), 3);
    // A threshold of 0 switches the warning off, but the count still appears in the totals.
    SvStructuredLogger::countAggregate ("never warns", {}, 0);

    const auto warnings = linesContaining (env.readCoreLog(), "breached threshold");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING")) << warnings[0];
    EXPECT_TRUE (
        warnings[0].contains ("message=aggregate X breached threshold;; count=3;; src=SvStructuredLogger.cpp:0"))
        << warnings[0];

    // Totals are written when logging stops, so the file is read directly afterwards.
    env.stopLogging();
    juce::StringArray lines;
    lines.addLines (logFile().loadFileAsString());
    // The ";;" right after the name leaves out the earlier warning, where "breached threshold"
    // follows it.
    const auto totals = linesContaining (lines, "message=aggregate X;;");
    ASSERT_EQ (totals.size(), 1);
    EXPECT_TRUE (totals[0].contains ("criticality=INFO")) << totals[0];
    // All five are counted, but only the first three examples are kept.
    EXPECT_TRUE (totals[0].contains (";; count=5;; examples=example 0; example 1; example 2;; src=")) << totals[0];
    EXPECT_EQ (linesContaining (lines, "message=aggregate never warns;; count=1;; src=").size(), 1);
}

TEST_F (SvStructuredLoggerTest, systemInformationIsTenInfoReportsInOrder)
{
    env.startLogging();
    const auto lines = env.readCoreLog();
    const char* names[] = {"system_type",          "system_os_name",  "system_ram",
                           "system_cpus",          "system_language", "system_region",
                           "system_is_64bit",      "system_displays", "system_display_scaling",
                           "sv_git_version_string"};
    // Stops the test here if there are too few lines, since the loop and the check after it use
    // fixed positions.
    ASSERT_GE (lines.size(), 10);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_TRUE (lines[i].contains (";; criticality=INFO;;")) << lines[i];
        EXPECT_TRUE (lines[i].contains ("message=" + juce::String (names[i]) + ";; additional_data=")) << lines[i];
    }
    // Position 6 is system_is_64bit, so the test expects to run on a 64-bit system.
    EXPECT_TRUE (lines[6].contains ("additional_data=true")) << lines[6];
}

// The core and its analysis child write one log: the machine is described once a start, by the
// core, whether the log was opened before the role was known or after.
TEST_F (SvStructuredLoggerTest, systemInformationIsRecordedByTheCoreAloneOnceItsRoleIsKnown)
{
    struct Case
    {
        Sv::ProcessType atOpening, later;
        int expected;
    };
    const Case cases[] = {{Sv::ProcessType::core, Sv::ProcessType::core, 1},
                          {Sv::ProcessType::coreAnalysis, Sv::ProcessType::coreAnalysis, 0},
                          {Sv::ProcessType::notYetKnown, Sv::ProcessType::core, 1},
                          {Sv::ProcessType::notYetKnown, Sv::ProcessType::coreAnalysis, 0}};
    const auto described = [this]
    {
        // The rotation check may move the lines to the working file.
        auto lines = env.readCoreLog();
        lines.addLines (workingFile().loadFileAsString());
        return linesContaining (lines, "message=system_type;;").size();
    };
    for (const auto& c : cases)
    {
        // Puts both roles into one number, so that values 2 and 1 would show as 21 in a failure
        // message.
        SCOPED_TRACE ((int) c.atOpening * 10 + (int) c.later);
        logFile().deleteFile();
        workingFile().deleteFile();
        Sv::setProcessType (c.atOpening);
        env.startLogging();
        // While the role is unknown nothing is described yet. In the two cases opened with their
        // final role, the result is already complete.
        EXPECT_EQ (described(), c.atOpening == Sv::ProcessType::notYetKnown ? 0 : c.expected);
        Sv::setProcessType (c.later);
        env.getStructuredLogger()->checkRotation();
        // The second check must not describe the machine again.
        env.getStructuredLogger()->checkRotation();
        EXPECT_EQ (described(), c.expected);
        env.stopLogging();
    }
}

TEST_F (SvStructuredLoggerTest, onceKeyAndErrorCallbackRules)
{
    env.startLogging();
    juce::StringArray callbacks;
    // The callback has to run on the message thread whichever thread raises the error, so the test
    // must pump messages to receive it.
    env.getStructuredLogger()->setErrorCallback (
        [&] (const juce::String& text)
        {
            EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
            callbacks.add (text);
        });

    // Both reports carry the key "k", so the second one is dropped.
    for (int i = 0; i < 2; ++i)
        SvError ("only once", __FILE__, 5, SvStructuredLogger::info).once ("k").raise();
    // Of these reports, just the last two errors may reach the callback: a warning does not
    // notify, withNotify (false) keeps an error quiet although it is logged, and noLog leaves no
    // trace at all.
    SvError ("a warning", __FILE__, 6, SvStructuredLogger::warning).raise();
    SvError ("quiet error", __FILE__, 7, SvStructuredLogger::error).withNotify (false).raise();
    SvError ("not recorded", __FILE__, 8, SvStructuredLogger::noLog).raise();
    // The join puts this error ahead of the next one, which fixes the order of the two callbacks.
    std::thread ([] { SvError ("broken", __FILE__, 9, SvStructuredLogger::error).withUuid ({}).raise(); }).join();
    SvError ("shown", __FILE__, 10, SvStructuredLogger::error).withUserText ("Something went wrong").raise();

    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return callbacks.size() == 2; }, 2000));
    // Waits a little longer after the second callback, so that a surplus one would arrive and
    // change the count.
    svtest::pumpMessagesFor (50);
    ASSERT_EQ (callbacks.size(), 2);
    EXPECT_TRUE (callbacks[0].startsWith ("broken   ;; uuid=")) << callbacks[0];
    // A text meant for the user takes the place of the message and its fields in the callback.
    EXPECT_EQ (callbacks[1], "Something went wrong");

    const auto lines = env.readCoreLog();
    EXPECT_EQ (linesContaining (lines, "message=only once").size(), 1);
    EXPECT_EQ (linesContaining (lines, "not recorded").size(), 0);
    EXPECT_EQ (linesContaining (lines, "quiet error").size(), 1);
}

TEST_F (SvStructuredLoggerTest, reportsWithoutALoggerAreDroppedAndLinesCanBeMadeDirectly)
{
    SvError ("before", __FILE__, 1, SvStructuredLogger::error).raise();
    // With no logger there is no record of used keys, and the answer is true.
    EXPECT_TRUE (SvStructuredLogger::shouldLogOnce ("any"));

    // Needs no running logger: the user is passed in, and the line lacks the extra time that lines
    // in core.log begin with.
    const auto line =
        SvStructuredLogger::makeLogLine ("/x/Uploader.cpp", 3, SvStructuredLogger::error, "upload failed", {}, "bob");
    EXPECT_TRUE (std::regex_match (line.toStdString(),
                                   std::regex ("timestamp=" + stamp +
                                               ";; criticality=ERROR;; userData=bob;; appVersion=8\\.0\\.13;; "
                                               "message=upload failed;; src=Uploader\\.cpp:3")))
        << line;

    // Starting and stopping creates a real log file, so the checks below also cover a report
    // raised after the logger is gone, not just one raised before it existed.
    env.startLogging();
    env.stopLogging();
    SvError ("after", __FILE__, 1, SvStructuredLogger::error).raise();
    const auto text = logFile().loadFileAsString();
    EXPECT_FALSE (text.contains ("message=before"));
    EXPECT_FALSE (text.contains ("message=after"));
}
