/*
 * A single step logs a request for a drive change, then polls an atomic flag until it is set or
 * the time is up. setUpFixture clears the flag and builds a detector whose callback sets it; the
 * step only reads the fixture, so detector and step never call each other. The root lists serve
 * the log alone and do not decide the result.
 */
#include "MountedVolumeListChangeDetectorSuite.h"

#include "Logging/CoreLogger.h"
#include "UserContent/MountedVolumeListChangeDetector.h"

namespace
{
constexpr int waitSeconds = 60;
constexpr int waitMs = waitSeconds * 1000;
constexpr int reminderEveryMs = 10000;
// The reminder test in poll takes this as the time between two polls. At 10020 ms, 9970 / 10000 is
// 0 and 10020 / 10000 is 1, so the reminder is logged with 49 s left; at 10070 ms both are 1 and
// it stays quiet.
constexpr int tickMs = 50;

// Deleting it through Detector's virtual destructor also destroys the privately inherited
// listener.
class RealDetector : public MountedVolumeListChangeDetectorSuite::Detector, private MountedVolumeListChangeDetector
{
public:
    explicit RealDetector (std::function<void()> onChange) : volumesChanged (std::move (onChange)) {}

private:
    void mountedVolumeListChanged() override { volumesChanged(); }

    const std::function<void()> volumesChanged;
};

juce::String describeRoots (const juce::Array<juce::File>& roots)
{
    juce::StringArray paths;
    for (const auto& root : roots)
        paths.add (root.getFullPathName());
    return paths.joinIntoString (", ");
}

juce::Array<juce::File> currentRoots()
{
    juce::Array<juce::File> roots;
    juce::File::findFileSystemRoots (roots);
    return roots;
}

class WaitForVolumeChangeStep : public TestStep
{
public:
    explicit WaitForVolumeChangeStep (const MountedVolumeListChangeDetectorSuite::Fixture& fixtureToUse)
        : fixture (fixtureToUse)
    {
    }

    juce::String name() const override { return "VolumeChangeFiresInHeadlessCore"; }

    void start() override
    {
        SV_CORE_LOG (info, "[mvol  ] PLEASE PLUG OR UNPLUG ANY REMOVABLE DRIVE WITHIN " + juce::String (waitSeconds) +
                               " SECONDS.");
        SV_CORE_LOG (info, "[mvol  ] Initial filesystem roots: " + describeRoots (fixture.initialRoots));
    }

    Status poll (int, int elapsedMs) override
    {
        // Tested before the time, so a change noticed at the last poll still passes, even past the
        // limit.
        if (fixture.fired.load())
        {
            SV_CORE_LOG (info, "[mvol  ] Detector fired. Current roots: " + describeRoots (currentRoots()));
            return succeeded;
        }
        if (elapsedMs <= waitMs)
        {
            // About every 10 s with the runner's ticks: a multiple of 10 s within the last tick.
            if (elapsedMs > 1000 && (elapsedMs - tickMs) / reminderEveryMs < elapsedMs / reminderEveryMs)
                SV_CORE_LOG (info, "[mvol  ] Still waiting for a drive plug/unplug... (" +
                                       juce::String ((waitMs - elapsedMs) / 1000) + "s left)");
            return running;
        }
        failureReason = "MountedVolumeListChangeDetector did not fire within " + juce::String (waitSeconds) +
                        "s - either no drive change occurred, or the detector does not deliver in headless Core";
        return failed;
    }

private:
    const MountedVolumeListChangeDetectorSuite::Fixture& fixture;
};
} // namespace

MountedVolumeListChangeDetectorSuite::MountedVolumeListChangeDetectorSuite()
    : MountedVolumeListChangeDetectorSuite ([] (std::function<void()> onChange)
                                            { return std::make_unique<RealDetector> (std::move (onChange)); })
{
}

MountedVolumeListChangeDetectorSuite::MountedVolumeListChangeDetectorSuite (DetectorFactory factory)
    : makeDetector (std::move (factory))
{
}

MountedVolumeListChangeDetectorSuite::~MountedVolumeListChangeDetectorSuite()
{
    // Harmless after an earlier tearDownFixture: resetting a null detector and clearing an empty
    // array do nothing.
    tearDownFixture();
}

void MountedVolumeListChangeDetectorSuite::setUpFixture()
{
    // Cleared before the detector exists; clearing it afterwards could erase a change already
    // reported.
    fixture.fired = false;
    // The callback captures this, so the detector must be gone before the fixture is.
    fixture.detector = makeDetector ([this] { fixture.fired.exchange (true); });
    fixture.initialRoots = currentRoots();
}

void MountedVolumeListChangeDetectorSuite::tearDownFixture()
{
    fixture.detector.reset();
    fixture.initialRoots.clear();
}

TestSuite::Steps MountedVolumeListChangeDetectorSuite::createSteps()
{
    Steps steps;
    // The step keeps a reference to the fixture, so it must not be polled after the suite is
    // destroyed.
    steps.push_back (std::make_unique<WaitForVolumeChangeStep> (fixture));
    return steps;
}
