#pragma once

#include "SelfCheck/TestSuite.h"

#include <functional>
#include <memory>

class SvDebugLogViewer;

/** Drives the developer log viewer through its operations rather than its window: three
    small logs with interleaved times in a folder of the files folder, then the merge by
    time, click selection with modifier keys, the highlighted text and its copy, highlights
    surviving a re-merge, search with wrap-around, the tail's automatic cancel and clearing.

    The viewer stores its selection in the user's "developer_prefs.xml" and step 3 uses the
    clipboard: set-up keeps the preferences in "developer_prefs.xml.selfcheck" before
    anything changes, and tear-down (or the next set-up, after a run cut short) puts them
    back. Without an X display every step ends skipped. Message thread. */
class SvDebugLogViewerSuite : public TestSuite
{
public:
    using MakeViewer = std::function<std::unique_ptr<SvDebugLogViewer>()>;

    static constexpr const char* backupFileName = "developer_prefs.xml.selfcheck";

    /** Checks the product's viewer. */
    SvDebugLogViewerSuite();
    /** Checks other viewers, for showing that the suite catches their faults. */
    explicit SvDebugLogViewerSuite (MakeViewer makeViewer);
    ~SvDebugLogViewerSuite() override;

    juce::String name() const override { return "SvDebugLogViewerSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    /** Puts back the preferences a backup file holds and deletes it; nothing without one. */
    static void restorePreferencesFromBackup (const juce::File& filesFolder);

private:
    struct Fixture;

    const MakeViewer makeViewer;
    std::unique_ptr<Fixture> fixture;
};
