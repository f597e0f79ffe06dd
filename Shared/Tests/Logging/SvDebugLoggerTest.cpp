/*
 * Checks the plain text debug logs and what they share with the structured core.log. A debug
 * logger settles at creation whether it writes its own file, while warnings and errors reach
 * core.log either way. The core's debug messages go to CoreDebug.log, and only once the process
 * role is known.
 */
#include "Logging/SvDebugLogger.h"

#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/SvError.h"
#include "Settings/SvOptions.h"
#include "SharedTestEnvironment.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

class SvDebugLoggerTest : public testing::Test
{
protected:
    juce::File debugLog (const juce::String& name) const { return Sv::getLogsLocation().getChildFile (name + ".log"); }

    svtest::SharedTestEnvironment env{Sv::ProcessType::core};
};

TEST_F (SvDebugLoggerTest, writesOnlyWhenDebugLoggingWasOnAtCreation)
{
    env.startLogging();
    SvDebugLogger silent ("Decode Pipe");
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    SvDebugLogger active ("Decode Pipe");
    // Switching the option off again shows that the active logger keeps the state it was created
    // with, just as the silent one stays silent after the option was switched on.
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, false);

    silent.debug ("from the silent one");
    active.debug ("step one");
    active.log (SvError ("report").withProductId (7));
    active.warn ("low on memory");
    silent.error ("broken pipe");

    EXPECT_FALSE (silent.isActive());
    ASSERT_TRUE (active.isActive());
    juce::StringArray lines;
    lines.addLines (debugLog ("DecodePipe").loadFileAsString());
    lines.removeEmptyStrings();
    // Four lines are the start banner, "step one", the report and the warning. Both loggers share
    // this file name, so a line from the silent one would make five.
    ASSERT_EQ (lines.size(), 4) << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[0].endsWith (" ------------- Debug logging enabled START -------------- " + Sv::getBuildId()));
    EXPECT_TRUE (lines[1].endsWith (" step one"));
    EXPECT_TRUE (lines[2].endsWith (" report   ;; product_id=7"));
    EXPECT_TRUE (lines[3].endsWith (" low on memory"));

    const auto core = env.readCoreLog().joinIntoString ("\n");
    EXPECT_TRUE (core.contains (
        "criticality=WARNING;; userData=;; appVersion=8.0.13;; message=low on memory;; src=t_file_logger:"));
    EXPECT_TRUE (
        core.contains ("criticality=ERROR;; userData=;; appVersion=8.0.13;; message=broken pipe;; src=t_file_logger:"));
    EXPECT_FALSE (core.contains ("step one"));
}

TEST_F (SvDebugLoggerTest, coreDebugMessageBeforeTheRoleIsKnownIsDropped)
{
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    Sv::setProcessType (Sv::ProcessType::notYetKnown);
    env.startLogging();

    SV_CORE_LOG (debug, "too early");
    // The early message is dropped and not held back: the text is looked for again after the role
    // is set.
    EXPECT_FALSE (debugLog ("CoreDebug").exists());

    Sv::setProcessType (Sv::ProcessType::core);
    // Must stay directly above the macro call, since it works out that call's line number.
    const int line = __LINE__ + 1;
    SV_CORE_LOG (debug, "now");
    SV_CORE_LOG (info, "to the structured log");

    const auto text = debugLog ("CoreDebug").loadFileAsString();
    EXPECT_FALSE (text.contains ("too early"));
    EXPECT_TRUE (text.contains (" SvDebugLoggerTest.cpp:" + juce::String (line) + " now\r\n")) << text;
    EXPECT_FALSE (text.contains ("to the structured log"));
    EXPECT_TRUE (env.readCoreLog().joinIntoString ("\n").contains (
        "criticality=INFO;; userData=;; appVersion=8.0.13;; message=to the structured log"));
}
