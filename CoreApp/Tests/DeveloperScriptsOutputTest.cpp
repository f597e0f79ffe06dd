// What scripts/run-core and scripts/run-self-check print while they build and run: the build's
// output goes to a log with one line in its place (its error when it fails), and the self-check
// names each suite while it runs. Stand-ins for cmake and for the core keep these runs short.
#include "Processes/ChildProcessRunner.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace svtest;

namespace
{
void writeExecutable (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0755), 0);
}
} // namespace

// A stand-in cmake that writes a hundred lines at every call and, for the build, the instrument
// model's summary line, a failed step with its error, or ninja's line of a tree already built;
// a first build (no core in the build folder yet) is announced before it starts.
TEST (RunCoreBuildOutput, goesToALogWithOneLineInItsPlaceAndAFailureShowsItsError)
{
    TemporaryFolder temp;
    ASSERT_TRUE (temp.getChildFile ("home").createDirectory());
    const auto tools = temp.getChildFile ("bin");
    writeExecutable (tools.getChildFile ("cmake"),
                     "#!/bin/sh\n"
                     "i=0; while [ $i -lt 100 ]; do i=$((i + 1)); echo \"step output $i\"; done\n"
                     "[ \"$1\" = --build ] || exit 0\n"
                     "if [ -n \"$FAKE_BUILD_FAILS\" ]; then\n"
                     "  echo 'FAILED: Broken.cpp.o'; echo 'Broken.cpp:3:1: error: it broke'; exit 1\n"
                     "fi\n"
                     "if [ -n \"$FAKE_UP_TO_DATE\" ]; then echo 'ninja: no work to do.'; exit 0; fi\n"
                     "echo 'instrument model: taken from the build cache in 3 s; report in r, output in o'\n");
    const juce::String firstBuild = "run-core: building the core for the first time; that takes a few minutes";
    struct Case
    {
        const char* name;
        bool fails, builtBefore;
        juce::StringArray shown, notShown;
    } cases[] = {
        {"built",
         false,
         false,
         {firstBuild, "run-core: built in ", " s (instrument model taken from the build cache in 3 s); build output in "},
         {}},
        {"failed",
         true,
         false,
         {firstBuild, "FAILED: Broken.cpp.o", "Broken.cpp:3:1: error: it broke",
          "run-core: the build failed; its whole output is in "},
         {}},
        {"up-to-date", false, true, {"run-core: the build is up to date; build output in "}, {firstBuild, "built in"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto build = temp.getChildFile (c.name);
        if (c.builtBefore)
            writeExecutable (build.getChildFile ("app/bin/StemvaultCore"), "#!/bin/sh\nexit 0\n");
        juce::StringArray command{"env",
                                  "-u",
                                  "DISPLAY",
                                  "PATH=" + tools.getFullPathName() + ":" +
                                      juce::SystemStats::getEnvironmentVariable ("PATH", {}),
                                  "HOME=" + temp.getChildFile ("home").getFullPathName(),
                                  "SV_BUILD_DIR=" + build.getFullPathName(),
                                  "SV_DEVCLOUD_WEB_PORT=0",
                                  "SV_DEVCLOUD_API_PORT=0"};
        if (c.fails)
            command.add ("FAKE_BUILD_FAILS=1");
        if (c.builtBefore)
            command.add ("FAKE_UP_TO_DATE=1");
        command.add (SV_SOURCE_DIR "/scripts/run-core");
        int status = -1;
        // Past a good build the script finds no programs in the stand-in's build folder and stops.
        const auto output = ChildProcessRunner::run (command, &status, 120000);
        EXPECT_NE (status, 0) << output;
        for (const auto& text : c.shown)
            EXPECT_TRUE (output.contains (text)) << text << "\n" << output;
        for (const auto& text : c.notShown)
            EXPECT_FALSE (output.contains (text)) << text << "\n" << output;
        EXPECT_TRUE (output.contains (build.getFullPathName() + "/run-core-build.log")) << output;
        EXPECT_FALSE (output.contains ("step output")) << output;
        const auto log = build.getChildFile ("run-core-build.log").loadFileAsString();
        EXPECT_TRUE (log.contains ("step output 100")) << log;
    }
}

// A stand-in core that waits, after its first suite has started, until the test lets it go on:
// the script has named that suite by then.
TEST (RunSelfCheckOutput, namesEachSuiteWhileTheRunGoesOn)
{
    TemporaryFolder temp;
    const auto build = temp.getChildFile ("build");
    const auto goOn = temp.getChildFile ("go-on");
    writeExecutable (build.getChildFile ("app/bin/StemvaultCore"),
                     "#!/bin/sh\n"
                     "echo '[runner] 2 suite(s) - starting'\n"
                     "echo '[suite ] FirstSuite - start'\n"
                     "while [ ! -e '" +
                         goOn.getFullPathName() +
                         "' ]; do sleep 0.05; done\n"
                         "echo '[suite ] SecondSuite - start'\n"
                         "echo '[runner] 2 suite(s), 3 step(s), 3 passed, 0 failed, total 5 ms'\n");
    ChildProcessRunner script (
        {"env", "-u", "DISPLAY", SV_SOURCE_DIR "/scripts/run-self-check", build.getFullPathName()});
    ASSERT_TRUE (script.isStarted());
    EXPECT_EQ (script.waitForLine ("self-check: suite 1 of 2", 60000), "self-check: suite 1 of 2: FirstSuite")
        << script.getLines().joinIntoString ("\n");
    EXPECT_EQ (script.waitForLine ("self-check: suite 2", 0), juce::String());
    ASSERT_TRUE (goOn.create());
    EXPECT_EQ (script.waitForExit (60000), 0) << script.getLines().joinIntoString ("\n");
    const auto lines = script.getLines();
    EXPECT_TRUE (lines.contains ("self-check: suite 2 of 2: SecondSuite")) << lines.joinIntoString ("\n");
    EXPECT_EQ (lines[lines.size() - 1], "self-check: 3 passed, 0 failed, 0 skipped") << lines.joinIntoString ("\n");
}
