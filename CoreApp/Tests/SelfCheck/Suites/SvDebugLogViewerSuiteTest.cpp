/*
 * Runs the debug log viewer suite against the real viewer and against viewers with a faulty model,
 * and checks that it leaves the user's preferences and clipboard as it found them. Each faulty
 * model overrides one method of the real one and reaches the suite through a factory. The fixture
 * supplies an isolated UI world and needs a display; the last test does without the fixture to
 * cover the headless case.
 */
#include "SelfCheck/Suites/SvDebugLogViewerSuite.h"

#include "Files/SvFileLocations.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "Support/UiTestWorld.h"
#include "Ui/SvDebugLogViewer.h"

#include <gtest/gtest.h>

namespace
{
/** Clearing forgets where the files were read to, so a refresh reads them from the start. */
class RereadingModel : public SvDebugLogModel
{
public:
    using SvDebugLogModel::SvDebugLogModel;
    void clearLogs() override
    {
        SvDebugLogModel::clearLogs();
        // With the position back at 0 the next refresh reads old lines again, which the suite must
        // report as cleared content that reappeared.
        for (auto& file : getFiles())
            file.readPosition = 0;
    }
};

/** Merges by log name first, so lines of one log stay together. */
class GroupingModel : public SvDebugLogModel
{
public:
    using SvDebugLogModel::SvDebugLogModel;
    void sortMergedEntries() override
    {
        // Held for the whole sort, since the entries are shared and must not change while they are
        // being moved.
        const juce::ScopedLock scope (getLock());
        auto& entries = getEntriesLocked();
        // Time decides just within one log, so the second line of alpha lands before the first
        // line of beta even when beta's is older.
        std::sort (entries.begin(), entries.end(), [] (const LogEntry& a, const LogEntry& b)
                   { return a.logName != b.logName ? a.logName < b.logName : a.timestamp < b.timestamp; });
    }
};

// The model type is fixed here, but the files folder is looked up when the factory is called, so
// it is the one in force at that moment.
template <class Model>
SvDebugLogViewerSuite::MakeViewer viewerWith()
{
    return [] { return std::make_unique<SvDebugLogViewer> (std::make_unique<Model> (Sv::getSvFilesLocation())); };
}

class SvDebugLogViewerSuiteTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_DISPLAY(); }

    juce::File filesFile (const juce::String& name) const { return Sv::getSvFilesLocation().getChildFile (name); }

    svtest::UiTestWorld world;
};

TEST_F (SvDebugLogViewerSuiteTest, passesAgainstTheViewerAndLeavesNoPreferencesWhereThereWereNone)
{
    SvDebugLogViewerSuite suite;
    const auto outcomes = svtest::runSuiteOnRealClock (suite);
    ASSERT_EQ (outcomes.size(), 7u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    EXPECT_FALSE (filesFile ("developer_prefs.xml").exists());
    EXPECT_FALSE (filesFile (SvDebugLogViewerSuite::backupFileName).exists());
    EXPECT_FALSE (filesFile ("viewer_suite").exists());
}

TEST_F (SvDebugLogViewerSuiteTest, putsBackThePreferencesAndTheClipboardItFound)
{
    // The mixed \r\n and \n endings and the unknown attribute are deliberate: preferences that
    // were parsed and written again would not match, so the suite has to put back the exact text.
    const juce::String prefs = "<?xml version=\"1.0\"?>\r\n<DeveloperPrefs mine=\"yes\">\n  <DebugLogViewer>"
                               "<SelectedLog name=\"core/core\"/></DebugLogViewer>\r\n</DeveloperPrefs>\n";
    // The nullptr keeps the line endings as given; the default would turn them all into \r\n.
    ASSERT_TRUE (filesFile ("developer_prefs.xml").replaceWithText (prefs, false, false, nullptr));
    juce::SystemClipboard::copyTextToClipboard ("the user's clipboard");
    SvDebugLogViewerSuite suite;
    EXPECT_TRUE (svtest::failuresOf (svtest::runSuiteOnRealClock (suite)).isEmpty());
    EXPECT_EQ (filesFile ("developer_prefs.xml").loadFileAsString(), prefs);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "the user's clipboard");
    EXPECT_FALSE (filesFile (SvDebugLogViewerSuite::backupFileName).exists());
}

TEST_F (SvDebugLogViewerSuiteTest, aRunCutShortIsRepairedByTheNextSetUp)
{
    const juce::String prefs = "<DeveloperPrefs original=\"1\"/>";
    const auto prefsFile = filesFile ("developer_prefs.xml"), backup = filesFile (SvDebugLogViewerSuite::backupFileName),
               kept = filesFile ("kept.selfcheck");
    ASSERT_TRUE (prefsFile.replaceWithText (prefs, false, false, nullptr));
    {
        SvDebugLogViewerSuite cut;
        cut.setUpFixture();
        // Tearing down deletes the backup, so a copy is set aside first and moved back afterwards.
        ASSERT_TRUE (backup.copyFileTo (kept));
        cut.tearDownFixture();
    }
    // What a run ended by a crash leaves: the backup, and the preferences as the viewer changed them.
    ASSERT_TRUE (kept.moveFileTo (backup));
    ASSERT_TRUE (prefsFile.replaceWithText ("<Changed/>", false, false, nullptr));

    SvDebugLogViewerSuite next;
    // Has to restore from the leftover backup before making its own. Backing up the present file
    // instead would overwrite the original, and tearing down would then put back <Changed/>.
    next.setUpFixture();
    next.tearDownFixture();
    EXPECT_EQ (prefsFile.loadFileAsString(), prefs);
    EXPECT_FALSE (backup.exists());
}

TEST_F (SvDebugLogViewerSuiteTest, faultyViewersFailWithTheirTexts)
{
    struct Case
    {
        SvDebugLogViewerSuite::MakeViewer make;
        juce::StringArray failures;
    };
    // Grouping breaks two steps at once, because the order is checked both after the merge and
    // after a re-merge with highlights.
    const Case cases[] = {
        {viewerWith<RereadingModel>(), {"clear stays cleared: cleared content reappeared on refresh: 87 entries"}},
        {viewerWith<GroupingModel>(),
         {"merge order: row 1 expected 'beta one', got: 2026-01-01T10:00:00.300+00:00 alpha two",
          "highlights survive re-merge: expected 'gamma one' interleaved at row 1, got: "
          "2026-01-01T10:00:00.300+00:00 alpha two"}},
    };
    for (const auto& c : cases)
    {
        SvDebugLogViewerSuite suite (c.make);
        const auto failures = svtest::failuresOf (svtest::runSuiteOnRealClock (suite));
        // The expected texts must be among the failures; further failures are tolerated.
        for (const auto& expected : c.failures)
            EXPECT_TRUE (failures.contains (expected)) << expected << "\nfailures:\n" << failures.joinIntoString ("\n");
        EXPECT_FALSE (filesFile ("developer_prefs.xml").exists());
    }
}

// A plain TEST, because the fixture's SetUp asks for the display that has to be absent here.
TEST (SvDebugLogViewerSuiteHeadlessTest, withoutADisplayEveryStepIsSkippedAndSaysWhyOnce)
{
    svtest::SharedTestEnvironment env;
    svtest::ScopedEnvironmentVariable display ("DISPLAY", "unix:/nonexistent-display-for-this-test");
    svtest::RecordingCoreLogger logger;
    SvDebugLogViewerSuite suite;
    const auto outcomes = svtest::runSuite (suite);
    ASSERT_EQ (outcomes.size(), 7u);
    for (const auto& outcome : outcomes)
        EXPECT_EQ (outcome.status, TestStep::skipped) << outcome.name;
    // Seven steps are skipped, yet the complete log must be this single line.
    EXPECT_EQ (logger.takeLines(), juce::StringArray ("INFO SvDebugLogViewerSuite: skipped, no X display"));
    EXPECT_FALSE (env.getFilesFolder().getChildFile ("viewer_suite").exists());
}
} // namespace
