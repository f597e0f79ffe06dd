// The launcher against a recording stand-in for the user-interface application.
#include "Ui/UiAppLocator.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "Support/RecordingUiApp.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace svtest;

namespace
{
/** The zombie children of this process, from /proc. */
int countZombieChildren()
{
    int zombies = 0;
    const auto self = juce::String ((int) ::getpid());
    // Some folders in /proc are no processes, and a process may end before it is read; both give
    // too few fields.
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        // The program name stands in brackets and may contain blanks or brackets itself, so
        // splitting starts after the last one. The rest begins with a blank, which leaves field 0
        // empty, the state in field 1 and the parent's id in field 2.
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() > 2 && fields[2] == self && fields[1] == "Z")
            ++zombies;
    }
    return zombies;
}

// Points SV_UI_APP at a program that records its arguments, and works in a folder of its own
// inside the temporary one.
class UiAppLocatorTest : public ::testing::Test
{
protected:
    UiAppLocatorTest()
    {
        // A shell that ran the text would make its files here.
        temp.getChildFile ("work").createDirectory();
        temp.getChildFile ("work").setAsCurrentWorkingDirectory();
    }

    // Runs before the members are destroyed, so the process has left the work folder when the
    // temporary folder goes.
    ~UiAppLocatorTest() override { previousDirectory.setAsCurrentWorkingDirectory(); }

    /** The launches recorded so far; waits until there are at least this many. */
    std::vector<juce::StringArray> waitForLaunches (size_t count)
    {
        // The result of the wait is not used: after 10 seconds the launches so far are returned,
        // and the tests check the count.
        waitUntil ([&] { return app.getLaunches().size() >= count; }, 10000);
        return app.getLaunches();
    }

    TemporaryFolder temp;
    const juce::File previousDirectory = juce::File::getCurrentWorkingDirectory();
    RecordingUiApp app{temp.getChildFile ("ui")};
    ScopedEnvironmentVariable pointAtApp{"SV_UI_APP", app.getProgram().getFullPathName()};
    RecordingCoreLogger logger;
};

TEST_F (UiAppLocatorTest, theTextArrivesAsOneArgumentByteForByteAndNothingIsExecuted)
{
    const juce::String texts[] = {
        "stemvault://search?text=kick&tag=808",
        "a text with  blanks\tand a tab",
        "\"quoted\" and \"half",
        "$(touch x)",
        "`touch x`",
        "kick; touch x & touch x | touch x",
        "line one\nline two",
        "stemvault://search?text=k%C3%BCche%20drum&x='$HOME'",
        juce::String::fromUTF8 ("Küche – ドラム"),
    };
    // One at a time, so the stand-ins never write to the file together.
    for (size_t i = 0; i < std::size (texts); ++i)
    {
        // launch may return before the program has recorded its arguments, so the test waits for
        // the record.
        EXPECT_TRUE (UiAppLocator::launch (texts[i])) << texts[i];
        const auto launches = waitForLaunches (i + 1);
        ASSERT_EQ (launches.size(), i + 1);
        ASSERT_EQ (launches[i].size(), 1) << launches[i].joinIntoString ("|");
        EXPECT_EQ (launches[i][0], texts[i]);
    }
    EXPECT_FALSE (temp.getChildFile ("work/x").exists());
    EXPECT_TRUE (logger.takeLines().isEmpty());
}

TEST_F (UiAppLocatorTest, anEmptyTextStartsTheApplicationWithoutAnArgumentAndLeavesNoZombie)
{
    EXPECT_TRUE (UiAppLocator::launch ({}));
    const auto launches = waitForLaunches (1);
    ASSERT_EQ (launches.size(), 1u);
    EXPECT_EQ (launches[0].size(), 0) << launches[0].joinIntoString ("|");
    // An ended child stays a zombie until its parent collects it, which may take a moment. Other
    // children of the test process would count too.
    EXPECT_TRUE (waitUntil ([] { return countZombieChildren() == 0; }, 5000));
}

TEST_F (UiAppLocatorTest, resolveTakesTheFirstRuleThatApplies)
{
    const auto core = temp.getChildFile ("bin/StemvaultCore");
    const auto sibling = temp.getChildFile ("bin/stemvault");
    const auto lone = temp.getChildFile ("lone/StemvaultCore");
    ASSERT_TRUE (sibling.create().wasOk());
    // Makes a lookup that knows one variable, so the real environment is not touched. It captures
    // the value by copy because it outlives the call that made it.
    const auto environment = [] (const juce::String& value)
    { return [value] (const juce::String& name) { return name == "SV_UI_APP" ? value : juce::String(); }; };

    // An absolute path in the variable wins although the test makes no file for it, and a relative
    // one is passed over. lone has no sibling, which leaves the system's path.
    const struct
    {
        const char* rule;
        juce::File core;
        juce::String variable;
        juce::File expected;
    } cases[] = {
        {"the variable, over a sibling", core, "/opt/ui/stemvault", juce::File ("/opt/ui/stemvault")},
        {"a sibling, the variable unset", core, "", sibling},
        {"a sibling, the variable relative", core, "ui/stemvault", sibling},
        {"the system's program, nothing else", lone, "", juce::File ("/usr/bin/stemvault")},
    };
    for (const auto& c : cases)
        EXPECT_EQ (UiAppLocator::resolve (c.core, environment (c.variable)), c.expected) << c.rule;
}

TEST_F (UiAppLocatorTest, aMissingOrUnstartableApplicationIsReportedWithItsWarning)
{
    const auto missing = temp.getChildFile ("missing/stemvault");
    const auto folder = temp.getChildFile ("folder");
    folder.createDirectory();
    const auto plain = temp.getChildFile ("not-executable");
    plain.replaceWithText ("#!/bin/sh\n");
    // This file is executable, so it passes the check for the binary, but the interpreter in its
    // first line does not exist. It fails at the start and gets the other warning.
    const auto broken = temp.getChildFile ("broken");
    broken.replaceWithText ("#!/no/such/interpreter\n");
    broken.setExecutePermission (true);

    const struct
    {
        juce::File app;
        juce::String argument, warning;
    } cases[] = {
        {missing, "stemvault://library", "WARN UiAppLocator::launch - UI binary not found at " + missing.getFullPathName()},
        {folder, "", "WARN UiAppLocator::launch - UI binary not found at " + folder.getFullPathName()},
        {plain, "", "WARN UiAppLocator::launch - UI binary not found at " + plain.getFullPathName()},
        {broken, "stemvault://library",
         "WARN UiAppLocator::launch - startAsProcess failed for " + broken.getFullPathName() + " arg=stemvault://library"},
        {broken, "", "WARN UiAppLocator::launch - startAsProcess failed for " + broken.getFullPathName()},
    };
    for (const auto& c : cases)
    {
        // Takes the place of the fixture's value for this pass, so the recording program must stay
        // unstarted.
        ScopedEnvironmentVariable pointAt ("SV_UI_APP", c.app.getFullPathName());
        EXPECT_FALSE (UiAppLocator::launch (c.argument)) << c.app.getFullPathName();
        // The whole list is compared, so a second warning would fail as well. The start failure
        // names the argument only if there is one.
        EXPECT_EQ (logger.takeLines(), juce::StringArray (c.warning));
    }
    EXPECT_TRUE (app.getLaunches().empty());
}
} // namespace
