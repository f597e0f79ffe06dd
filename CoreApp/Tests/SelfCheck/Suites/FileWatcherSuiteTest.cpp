/*
 * Checks a suite that expects an event after each file change and none once its folder is
 * unwatched. The default watcher is run on the real clock; the faulty ones ignore the disk and
 * call back from update() for the paths they hold. The last step expects silence, so a watcher
 * that reports nothing passes it and fails the four event steps. TMPDIR decides where the suite
 * makes its root folder, so the tests control it throughout.
 */
#include "SelfCheck/Suites/FileWatcherSuite.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
const juce::StringArray eventSteps{"AddFileTriggersWatcherEvent", "ModifyFileTriggersWatcherEvent",
                                   "DeleteFileTriggersWatcherEvent", "NestedSubdirChangeTriggersWatcherEvent"};
const juce::String noEvent = "no watcher event arrived for root within 5000 ms";

/** A watcher with a scripted fault, reporting (if at all) from update(). */
class FaultyWatcher : public tkf::SvFileWatcherBase
{
public:
    enum Fault
    {
        neverReports,
        reportsAfterRemoval,
        reportsTheParentOnly
    };

    explicit FaultyWatcher (Fault f) : fault (f) {}

    int addWatchFolder (const std::string& path) override
    {
        // The set keeps a path once, so adding it again doesn't double its events.
        watched.insert (path);
        return watching;
    }
    void removeWatchFolder (const std::string& path) override
    {
        if (fault != reportsAfterRemoval)
            watched.erase (path);
    }
    void update() override
    {
        if (fault == neverReports || callback == nullptr)
            return;
        // An update reports each held path whether or not anything changed, so reportsAfterRemoval
        // passes the event steps without looking at a file.
        for (const auto& path : watched)
            callback->fileEventCallback (tkf::FileAction::Unspecified,
                                         fault == reportsTheParentOnly
                                             ? juce::File (path).getParentDirectory().getFullPathName().toStdString()
                                             : path,
                                         {});
    }

private:
    const Fault fault;
    std::set<std::string> watched;
};

using FileWatcherSuiteTest = svtest::PrivateTmpdirTest;

TEST_F (FileWatcherSuiteTest, theRealWatcherReportsEachChangeAndNothingOnceUnwatched)
{
    svtest::RecordingCoreLogger logger;
    FileWatcherSuite suite;
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    ASSERT_EQ (outcomes.size(), 5u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    EXPECT_EQ (temp.getFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    const auto lines = logger.takeLines();
    ASSERT_FALSE (lines.isEmpty());
    // The rest of the folder's name is the run's id, which differs between runs, so just the start
    // is compared.
    EXPECT_TRUE (lines[0].startsWith ("INFO [fwatch] Unspecified old='" + temp.getFolder().getFullPathName() +
                                      "/FileWatcherSuite-"))
        << lines[0];
}

TEST_F (FileWatcherSuiteTest, eachRunWatchesANewRootUnderTmpdirOrTmp)
{
    FileWatcherSuite suite (
        [] {
            // This test looks at folders alone, so a silent watcher will do.
            return std::make_unique<tkf::SvFileWatcher> (std::make_unique<FaultyWatcher> (FaultyWatcher::neverReports));
        });
    suite.setUpFixture();
    const auto first = suite.getFixture().root;
    EXPECT_TRUE (first.isDirectory());
    EXPECT_EQ (first.getParentDirectory(), temp.getFolder());
    EXPECT_EQ (first.getFileName(), "FileWatcherSuite-" + suite.getFixture().runId);
    suite.tearDownFixture();
    suite.setUpFixture();
    // The first root has been removed by now, so a different name comes from a new run id and not
    // from avoiding an existing folder.
    EXPECT_NE (suite.getFixture().root, first);
    suite.tearDownFixture();
    EXPECT_FALSE (first.exists());

    // unsetenv comes after this object, so that the variable is absent, not merely empty, when the
    // suite looks for it.
    svtest::ScopedEnvironmentVariable noTmpdir{"TMPDIR", {}};
    ::unsetenv ("TMPDIR");
    suite.setUpFixture();
    EXPECT_EQ (suite.getFixture().root.getParentDirectory(), juce::File ("/tmp"));
    suite.tearDownFixture();
}

TEST_F (FileWatcherSuiteTest, eachFaultyWatcherFailsItsStepsWithTheirTexts)
{
    struct Case
    {
        FaultyWatcher::Fault fault;
        juce::String eventStepsReason; // empty: they pass
        // Empty here too means that the step passes.
        juce::String lastStepReason;
    };
    // The parent's path isn't the root's, so reportsTheParentOnly gives the same text as no event
    // at all.
    const Case cases[] = {
        {FaultyWatcher::neverReports, noEvent, {}},
        {FaultyWatcher::reportsTheParentOnly, noEvent, {}},
        {FaultyWatcher::reportsAfterRemoval,
         {},
         "watcher delivered an event after removeWatchFolder (1 event(s) recorded)"},
    };
    for (const auto& c : cases)
    {
        FileWatcherSuite suite (
            [&c] { return std::make_unique<tkf::SvFileWatcher> (std::make_unique<FaultyWatcher> (c.fault)); });
        const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 100, 200, 0);
        ASSERT_EQ (outcomes.size(), 5u);
        for (const auto& step : eventSteps)
            EXPECT_EQ (svtest::outcomeOf (outcomes, step).reason, c.eventStepsReason) << step;
        EXPECT_EQ (outcomes[4].reason, c.lastStepReason);
    }
}

TEST_F (FileWatcherSuiteTest, aTmpdirThatIsAFileFailsTheEventStepsAndTeardownRemovesNothing)
{
    const auto notAFolder = temp.getChildFile ("file");
    ASSERT_TRUE (notAFolder.replaceWithText ("x"));
    // A root can't be made below a file, so there is nothing to watch and the event steps run out
    // of time.
    svtest::ScopedEnvironmentVariable tmpdirIsAFile{"TMPDIR", notAFolder.getFullPathName()};

    FileWatcherSuite suite;
    const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 100, 200);
    ASSERT_EQ (outcomes.size(), 5u);
    for (const auto& step : eventSteps)
        EXPECT_EQ (svtest::outcomeOf (outcomes, step).reason, noEvent) << step;
    // Silence is what this step wants, so it passes even without a root.
    EXPECT_EQ (outcomes[4].status, TestStep::succeeded);
    EXPECT_EQ (notAFolder.loadFileAsString(), "x");
}
} // namespace
