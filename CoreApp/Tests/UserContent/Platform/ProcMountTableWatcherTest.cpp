/*
 * Creates mount table watchers over a missing file and over the default table, and reads the core
 * log to see whether opening failed. Logging has to start before the watcher is created, since the
 * warning is expected as soon as creation returns.
 */
#include "UserContent/MountedVolumeListChangeDetector.h"

#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::StringArray watcherWarnings (const svtest::SharedTestEnvironment& environment)
{
    return svtest::linesContaining (environment.readCoreLog(), "mount table watcher: cannot open");
}
} // namespace

TEST (ProcMountTableWatcherTest, aTableThatCannotBeOpenedIsReportedOnceAndTheWatcherStillExists)
{
    svtest::SharedTestEnvironment environment;
    environment.startLogging();
    const auto missing = environment.getTemporaryFolder().getChildFile ("no-mountinfo");

    // The callback is empty because only creation is tested; a failed open must still yield a
    // watcher object.
    auto watcher = createMountTableWatcher ([] {}, missing);
    EXPECT_NE (watcher, nullptr);
    const auto warnings = watcherWarnings (environment);
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("criticality=WARNING")) << warnings[0];
    EXPECT_TRUE (warnings[0].contains (missing.getFullPathName() + ": No such file or directory")) << warnings[0];
}

TEST (ProcMountTableWatcherTest, theKernelsTableIsWatchedWithoutAWarning)
{
    svtest::SharedTestEnvironment environment;
    environment.startLogging();

    auto watcher = createMountTableWatcher ([] {});
    EXPECT_NE (watcher, nullptr);
    EXPECT_TRUE (watcherWarnings (environment).isEmpty());
}
