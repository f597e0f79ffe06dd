/*
 * Starts a separate program that crashes on purpose, since a crash in the test process would end
 * the whole run, and then judges how it ended and what it left in the logs folder. The crash
 * method passes the role, the kind of crash and an optional sampler limit as arguments, and
 * controls home and search path through the environment. It waits for the child, so the report can
 * be read as soon as it returns. Runs within one test share the report file, so a test that needs
 * a fresh one deletes it first.
 */
#include "SvTestHelpers.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs a program that installs the crash handler and crashes itself, in a temporary home.

namespace
{
struct CrashRun
{
    int pid = 0;
    // The raw value from waitpid, to be read with WIFSIGNALED, WTERMSIG and the like.
    int status = 0;
};

class SvCrashHandlerTest : public ::testing::Test
{
protected:
    juce::File home() const { return temp.getChildFile ("home"); }
    juce::File logs() const { return temp.getChildFile ("logs"); }
    juce::File report() const { return logs().getChildFile ("crash_report.txt"); }

    void SetUp() override
    {
        home().createDirectory();
        logs().createDirectory();
    }

    // The path decides whether the child can find a sampler: the default names the usual program
    // folders, while "/nonexistent" rules one out.
    CrashRun crash (const juce::String& role, int signal, const juce::String& path = "/usr/bin:/bin",
                    const juce::String& samplerLimitMs = {}) const
    {
        return crash (role, juce::String (signal), path, samplerLimitMs);
    }

    /** how: a signal number, "overflow-main" or "overflow-thread". */
    CrashRun crash (const juce::String& role, const juce::String& how, const juce::String& path,
                    const juce::String& samplerLimitMs = {}) const
    {
        // The order must match what the crashing program reads: logs folder, role, kind of crash,
        // then the sampler limit as the optional fourth argument.
        std::vector<std::string> arguments{SV_CRASHING_PROGRAM, logs().getFullPathName().toStdString(),
                                           role.toStdString(), how.toStdString()};
        if (samplerLimitMs.isNotEmpty())
            arguments.push_back (samplerLimitMs.toStdString());
        // This is the child's whole environment; nothing is inherited from the test, so the real
        // home folder plays no part.
        std::vector<std::string> environment{"HOME=" + home().getFullPathName().toStdString(),
                                             "PATH=" + path.toStdString()};

        // These arrays point into the strings above, so both string vectors must be complete
        // before this and stay unchanged until the spawn. Each array ends with a null pointer, as
        // posix_spawn requires.
        std::vector<char*> argv, envp;
        for (auto& a : arguments)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        CrashRun run;
        pid_t pid = 0;
        // posix_spawn returns its error number instead of setting errno. EXPECT is used because
        // the ASSERT macros return without a value, which this method cannot do.
        EXPECT_EQ (0, ::posix_spawn (&pid, SV_CRASHING_PROGRAM, nullptr, nullptr, argv.data(), envp.data()));
        run.pid = pid;
        EXPECT_EQ (pid, ::waitpid (pid, &run.status, 0));
        return run;
    }

    // Counts reports by their first line, as each one begins with its version.
    static int countEntries (const juce::String& text)
    {
        int count = 0;
        for (auto& line : juce::StringArray::fromLines (text))
            count += line.startsWith ("Version:") ? 1 : 0;
        return count;
    }

    svtest::TemporaryFolder temp;
};

TEST_F (SvCrashHandlerTest, FatalSignalAppendsTheReportWithBacktraceAndSampleOfEveryThread)
{
    const auto run = crash ("core", SIGSEGV);
    ASSERT_TRUE (WIFSIGNALED (run.status));
    EXPECT_EQ (SIGKILL, WTERMSIG (run.status)); // the framework ends the process after the report

    const auto text = report().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("Version:8.0.13\r\nProcess:Core [" + juce::String (run.pid) + "]\r\nSignal:11\r\n"))
        << text;
    EXPECT_TRUE (text.contains ("sv_crashing_program")) << "backtrace frames name the program";
    // Once all CR LF pairs are removed, a remaining line feed must have stood without its carriage
    // return.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends with CR LF";

    // The sample follows an empty line and shows the main thread and both workers.
    ASSERT_TRUE (text.contains ("\r\n\r\n")) << text;
    const auto sample = text.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    int threads = 0;
    // Accepts either heading, as samplers differ in how they introduce a thread.
    for (auto& line : juce::StringArray::fromLines (sample))
        threads += (line.startsWith ("TID ") || line.startsWith ("Thread ")) ? 1 : 0;
    // The main thread and the two workers make 3; more are allowed, since other threads may be
    // running as well.
    EXPECT_GE (threads, 3) << sample;
    // The sample's own file must be gone once its text is in the report.
    EXPECT_FALSE (logs().getChildFile ("crash_sample.txt").exists());
}

// A stack overflow leaves the crashing thread no stack of its own: the report is still
// written, from the main thread and from a framework thread.
TEST_F (SvCrashHandlerTest, StackOverflowStillWritesTheReport)
{
    for (const auto* how : {"overflow-main", "overflow-thread"})
    {
        report().deleteFile();
        // With no sampler to be found, this checks the report's first part alone.
        const auto run = crash ("core", how, "/nonexistent");
        ASSERT_TRUE (WIFSIGNALED (run.status)) << how;
        EXPECT_EQ (SIGKILL, WTERMSIG (run.status)) << how << ": the handler ran and ended the process";
        const auto text = report().loadFileAsString();
        EXPECT_TRUE (text.contains ("Process:Core [" + juce::String (run.pid) + "]\r\nSignal:11\r\n")) << how << text;
        EXPECT_TRUE (text.contains ("sv_crashing_program")) << how << ": the backtrace was written";
    }
}

TEST_F (SvCrashHandlerTest, RoleBeforeItIsSetAndSecondCrashAppends)
{
    // Both runs write to the same file, so two entries show that the second crash did not replace
    // the first. The role "none" makes the program skip setting its process type, which the report
    // must then say is not yet known.
    crash ("analysis", SIGABRT);
    const auto run = crash ("none", SIGFPE);

    const auto text = report().loadFileAsString();
    EXPECT_EQ (2, countEntries (text));
    EXPECT_TRUE (text.contains ("Process:Core analysis ["));
    EXPECT_TRUE (text.contains ("Process:not yet known [" + juce::String (run.pid) + "]\r\nSignal:8\r\n"));
}

TEST_F (SvCrashHandlerTest, MarkerFileInHomeTurnsTheHandlerOff)
{
    // Must exist before the program starts; the child is led to it by its HOME variable.
    home().getChildFile ("disable_stemvault_crash_handler.txt").create();
    const auto run = crash ("core", SIGSEGV);

    ASSERT_TRUE (WIFSIGNALED (run.status));
    EXPECT_EQ (SIGSEGV, WTERMSIG (run.status)); // the default action
    EXPECT_FALSE (report().exists());
}

TEST_F (SvCrashHandlerTest, BreakpointTrapWritesTheReportAndEndsTheProcess)
{
    const auto run = crash ("core", SIGTRAP, "/nonexistent");

    const bool diedOfTrap = WIFSIGNALED (run.status) && WTERMSIG (run.status) == SIGTRAP;
    // The process may also end by a normal exit with the shell's convention for a signal death:
    // 128 plus 5, the number of SIGTRAP, gives 133.
    const bool exited133 = WIFEXITED (run.status) && WEXITSTATUS (run.status) == 133;
    EXPECT_TRUE (diedOfTrap || exited133) << run.status;
    EXPECT_TRUE (report().loadFileAsString().contains ("\r\nSignal:5\r\n"));
}

TEST_F (SvCrashHandlerTest, MissingOrHangingSamplerLeavesTheFirstFourItemsOnly)
{
    const auto fakes = temp.getChildFile ("fakes");
    fakes.createDirectory();
    const auto hanging = fakes.getChildFile ("eu-stack");
    hanging.replaceWithText ("#!/bin/sh\nexec /bin/sleep 60\n");
    hanging.setExecutePermission (true);

    struct Case
    {
        const char* name;
        juce::String path;
    };
    for (const auto& c : {Case{"no sampler", "/nonexistent"}, Case{"hanging sampler", fakes.getFullPathName()}})
    {
        SCOPED_TRACE (c.name);
        // Otherwise the second case could pass on the text left by the first.
        report().deleteFile();
        // The limit of 300 ms is far below the 60 seconds the fake sampler sleeps, so the handler
        // has to give up on it.
        const auto run = crash ("core", SIGBUS, c.path, "300");

        ASSERT_TRUE (WIFSIGNALED (run.status));
        const auto text = report().loadFileAsString();
        EXPECT_TRUE (text.contains ("Signal:" + juce::String (SIGBUS) + "\r\n"));
        // An empty line comes before the sample, so a report without one has no sample and no
        // leftover separator.
        EXPECT_FALSE (text.contains ("\r\n\r\n")) << text;
        EXPECT_FALSE (logs().getChildFile ("crash_sample.txt").exists());
    }
}
} // namespace
