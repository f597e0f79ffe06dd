/*
 * Drives the volume-change suite with a scripted detector and a scripted clock, so its 60 second
 * wait needs no real drive and no real minute. A factory handed to the suite builds a detector
 * that fires a chosen number of times, and the recorded log lines and step outcomes are then
 * compared. One test lets the wait run out, the other fires before polling starts.
 */
#include "SelfCheck/Suites/MountedVolumeListChangeDetectorSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"

#include <gtest/gtest.h>

namespace
{
/** Calls back as often as it was told to, at once. */
class ScriptedDetector : public MountedVolumeListChangeDetectorSuite::Detector
{
public:
    // The callbacks run inside the constructor, so the suite hears of a change before its factory
    // call has returned the detector. The reference is not kept, so the callback need not outlive
    // this call.
    ScriptedDetector (int changes, const std::function<void()>& volumesChanged)
    {
        for (int i = 0; i < changes; ++i)
            volumesChanged();
    }
};

// With 0 the detector stays silent and the suite must time out.
MountedVolumeListChangeDetectorSuite suiteWhoseDetectorFires (int times)
{
    return MountedVolumeListChangeDetectorSuite (
        [times] (std::function<void()> volumesChanged)
        { return std::make_unique<ScriptedDetector> (times, volumesChanged); });
}

// The root list depends on the machine, so lines holding it are dropped before an exact comparison
// of the rest.
juce::StringArray withoutRootLines (const juce::StringArray& lines)
{
    juce::StringArray kept;
    for (const auto& line : lines)
        if (! line.contains ("roots: "))
            kept.add (line);
    return kept;
}

TEST (MountedVolumeListChangeDetectorSuiteTest, isManualAndWaitsSixtySecondsWithAReminderAboutEveryTen)
{
    svtest::RecordingCoreLogger logger;
    auto suite = suiteWhoseDetectorFires (0);
    EXPECT_TRUE (suite.isManual());
    // Ticks a little after each multiple of 50 ms, as the runner's timer gives them.
    const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 50, 1300, 0, 13);
    ASSERT_EQ (outcomes.size(), 1u);
    EXPECT_EQ (outcomes[0].name, "VolumeChangeFiresInHeadlessCore");
    EXPECT_EQ (outcomes[0].reason, "MountedVolumeListChangeDetector did not fire within 60s - either no drive "
                                   "change occurred, or the detector does not deliver in headless Core");

    const auto lines = logger.takeLines();
    EXPECT_TRUE (lines.contains ("INFO [mvol  ] Initial filesystem roots: /")) << lines.joinIntoString ("\n");
    // Comparing the whole array pins order and number too: five reminders, ten seconds apart. Late
    // ticks leave slightly under 50 s at the first one, hence 49 and not 50.
    EXPECT_EQ (withoutRootLines (lines),
               juce::StringArray ({
                   "INFO [mvol  ] PLEASE PLUG OR UNPLUG ANY REMOVABLE DRIVE WITHIN 60 SECONDS.",
                   "INFO [mvol  ] Still waiting for a drive plug/unplug... (49s left)",
                   "INFO [mvol  ] Still waiting for a drive plug/unplug... (39s left)",
                   "INFO [mvol  ] Still waiting for a drive plug/unplug... (29s left)",
                   "INFO [mvol  ] Still waiting for a drive plug/unplug... (19s left)",
                   "INFO [mvol  ] Still waiting for a drive plug/unplug... (9s left)",
               }));
}

TEST (MountedVolumeListChangeDetectorSuiteTest, changesBeforeTheFirstPollGiveOneFiredLineAndNoReminder)
{
    // Three changes must still give one line, so repeated callbacks may not each be logged.
    for (const int changes : {1, 3})
    {
        svtest::RecordingCoreLogger logger;
        auto suite = suiteWhoseDetectorFires (changes);
        const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 50, 1300, 0);
        ASSERT_EQ (outcomes.size(), 1u);
        EXPECT_EQ (outcomes[0].status, TestStep::succeeded) << outcomes[0].reason;
        const auto lines = logger.takeLines();
        EXPECT_EQ (svtest::linesContaining (lines, "Detector fired. Current roots: /").size(), 1) << changes;
        EXPECT_TRUE (svtest::linesContaining (lines, "Still waiting").isEmpty());
    }
}
} // namespace
