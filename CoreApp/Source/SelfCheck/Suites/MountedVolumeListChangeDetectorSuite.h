#pragma once

#include "SelfCheck/TestSuite.h"

#include <atomic>
#include <functional>
#include <memory>

/** A manual check with a person at the machine: it asks on the log for a drive to be plugged
    in or out within 60 s and passes when the mounted-volume notification reaches this
    headless process. Runs only when --suite= names it. Message thread; the detector's
    notification arrives there between ticks. */
class MountedVolumeListChangeDetectorSuite : public TestSuite
{
public:
    /** Listens for mounts and unmounts from its construction to its destruction. */
    class Detector
    {
    public:
        virtual ~Detector() = default;
    };
    /** Makes a detector that calls volumesChanged on the message thread for every change. */
    using DetectorFactory = std::function<std::unique_ptr<Detector> (std::function<void()> volumesChanged)>;

    struct Fixture
    {
        std::unique_ptr<Detector> detector;
        /** Only ever set, by exchange, so a change before the step started counts too. */
        std::atomic<bool> fired{false};
        juce::Array<juce::File> initialRoots;
    };

    /** Checks the core's MountedVolumeListChangeDetector. */
    MountedVolumeListChangeDetectorSuite();
    explicit MountedVolumeListChangeDetectorSuite (DetectorFactory makeDetector);
    ~MountedVolumeListChangeDetectorSuite() override;

    juce::String name() const override { return "MountedVolumeListChangeDetectorSuite"; }
    bool isManual() const override { return true; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

private:
    const DetectorFactory makeDetector;
    Fixture fixture;
};
