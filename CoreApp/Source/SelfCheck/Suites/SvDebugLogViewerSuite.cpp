/*
 * Drives a real log viewer through a fixed series of steps, on log files written for the purpose.
 * The steps share one viewer and build on each other: the copy step leaves highlights that the
 * re-merge step looks for, and the last two append to the same file, so the order must be kept.
 * Because the viewer touches the user's preferences and the copy step the clipboard, set-up saves
 * both and tear-down puts them back. The preferences are saved on disk, so the next set-up can
 * restore them after a run that ended early. Without a display nothing is written and each step is
 * reported as skipped.
 */
#include "SvDebugLogViewerSuite.h"

#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "SelfCheck/CheckStep.h"
#include "SelfCheck/SkippedStep.h"
#include "SelfCheck/WaitStep.h"
#include "Ui/DesktopProbe.h"
#include "Ui/SvDebugLogViewer.h"
#include "Ui/SvDebugLogViewerTestAccess.h"

namespace
{
constexpr const char* prefsFileName = "developer_prefs.xml";
constexpr int clipboardTimeoutMs = 2000;
// These follow the files' paths under the log folder, without ".log". They must change together
// with the paths in Fixture, or the viewer will not find the logs to select.
const juce::String logA = "viewer_suite/suiteA", logB = "viewer_suite/suiteB", logC = "viewer_suite/suiteC";

// Used by index in createSteps, both for the real steps and for the skipped ones, so the order
// here must match the order of the steps there.
const char* const stepNames[] = {"merge order",
                                 "selection modifiers",
                                 "highlight and copy selected",
                                 "highlights survive re-merge",
                                 "search next/prev with wrap",
                                 "tail auto-cancel",
                                 "clear stays cleared"};

const juce::ModifierKeys plain, shift (juce::ModifierKeys::shiftModifier),
    command (juce::ModifierKeys::commandModifier);

// Each line, the last included, ends in a line break, so appended text starts on a line of its
// own. The null argument leaves the line endings as they are.
bool writeLines (const juce::File& file, const juce::StringArray& lines, bool append)
{
    juce::String text;
    for (const auto& line : lines)
        text << line << "\r\n";
    return append ? file.appendText (text, false, false, nullptr) : file.replaceWithText (text, false, false, nullptr);
}

/** The backup holds the original bytes (base64), or says there were none. */
std::unique_ptr<juce::XmlElement> makeBackup (const juce::File& prefs)
{
    auto backup = std::make_unique<juce::XmlElement> ("DeveloperPrefsBackup");
    backup->setAttribute ("existed", prefs.existsAsFile());
    juce::MemoryBlock bytes;
    if (prefs.existsAsFile() && prefs.loadFileAsData (bytes))
        backup->setAttribute ("bytes", juce::Base64::toBase64 (bytes.getData(), bytes.getSize()));
    return backup;
}

// Without an original file, success means that none is there now: either it never appeared or it
// was deleted. Otherwise the text is decoded before the file is replaced, so text that cannot be
// decoded leaves the preferences untouched.
bool restoreFrom (const juce::XmlElement& backup, const juce::File& prefs)
{
    if (! backup.getBoolAttribute ("existed"))
        return ! prefs.exists() || prefs.deleteFile();
    juce::MemoryOutputStream bytes;
    return juce::Base64::convertFromBase64 (bytes, backup.getStringAttribute ("bytes")) &&
           prefs.replaceWithData (bytes.getData(), bytes.getDataSize());
}

SvDebugLogModel& modelOf (SvDebugLogViewer& viewer)
{
    return viewer.getModel();
}

/** The first row whose line contains the text, -1 when none. */
int rowOf (SvDebugLogViewer& viewer, const juce::String& text)
{
    auto& model = modelOf (viewer);
    for (int row = 0; row < model.getNumEntries(); ++row)
        if (model.getEntry (row).line.contains (text))
            return row;
    return -1;
}

juce::String lineOf (SvDebugLogViewer& viewer, int row)
{
    return modelOf (viewer).getEntry (row).line;
}

// The two files interleave by time: alpha at .100, .300 and 1.500 s, beta at .200 and 1.000 s. The
// expected order therefore switches between the files at every row, and simply joining them would
// fail at row 1.
juce::String mergeOrder (SvDebugLogViewer& viewer)
{
    auto& model = modelOf (viewer);
    if (const auto count = model.getNumEntries(); count != 5)
        return "expected 5 merged entries, got " + juce::String (count);
    const char* const expected[] = {"alpha one", "beta one", "alpha two", "beta two", "alpha three"};
    for (int row = 0; row < 5; ++row)
        if (! lineOf (viewer, row).contains (expected[row]))
            return "row " + juce::String (row) + " expected '" + expected[row] + "', got: " + lineOf (viewer, row);
    // Highlights, the last click and the search match are looked up by entry id in the later
    // steps, so each row needs one.
    for (int row = 0; row < 5; ++row)
        if (model.getEntry (row).entryId.isEmpty())
            return "row " + juce::String (row) + " has an empty entry id";
    return {};
}

// Traces one selection through the modifiers: a click on row 0 selects 1 row, shift on row 3
// extends it to rows 0 to 3 (4 rows), command on row 0 leaves rows 1 to 3, and a plain click on
// row 2 leaves just that row.
juce::String selectionModifiers (SvDebugLogViewer& viewer)
{
    auto& model = modelOf (viewer);
    viewer.handleRowClick (0, plain);
    if (model.getNumHighlighted() != 1)
        return "plain click should select exactly one line";
    viewer.handleRowClick (3, shift);
    if (const auto count = model.getNumHighlighted(); count != 4)
        return "shift-click should select the 4-row range, got " + juce::String (count);
    viewer.handleRowClick (0, command);
    if (model.getNumHighlighted() != 3)
        return "cmd-click should toggle a line out of the range";
    if (model.isHighlighted (model.getEntry (0).entryId))
        return "cmd-click should have removed row 0 from the selection";
    viewer.handleRowClick (2, plain);
    if (model.getNumHighlighted() != 1 || ! model.isHighlighted (model.getEntry (2).entryId))
        return "plain click should reset the selection to just the clicked line";
    return {};
}

juce::String highlightAndCopy (SvDebugLogViewer& viewer)
{
    // The later line is clicked first, so output in click order would fail the time-order check
    // below. These two highlights stay in place for the re-merge step.
    viewer.handleRowClick (rowOf (viewer, "alpha three"), plain);
    viewer.handleRowClick (rowOf (viewer, "beta one"), command);
    const auto text = modelOf (viewer).buildHighlightedText();
    const auto lines = juce::StringArray::fromLines (text.trim());
    if (lines.size() != 2)
        return "expected 2 highlighted lines, got " + juce::String (lines.size()) + ": " + text;
    if (! lines[0].contains ("beta one") || ! lines[1].contains ("alpha three"))
        return "highlighted lines not in time order: " + text;
    viewer.copySelectedToClipboard();
    return {};
}

// Tests only that both lines are present and in time order, not the exact text. It takes no
// viewer, so it can be polled after the copy has been made.
juce::String clipboardHoldsHighlights()
{
    const auto clipboard = juce::SystemClipboard::getTextFromClipboard();
    const auto beta = clipboard.indexOf ("beta one"), alpha = clipboard.indexOf ("alpha three");
    if (beta < 0 || alpha < 0)
        return "clipboard does not contain the highlighted lines: " + clipboard;
    if (alpha < beta)
        return "clipboard lines not in time order: " + clipboard;
    return {};
}

// Adds the third log to the selection, which shifts rows. Its lines at .150 and .250 s land at
// rows 1 and 3, so "beta one" moves from row 1 to row 2; a highlight kept by row number would now
// sit on another line.
juce::String highlightsSurviveRemerge (SvDebugLogViewer& viewer)
{
    auto& model = modelOf (viewer);
    const auto& files = model.getFiles();
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].name == logC)
            viewer.toggleLogFile ((int) i);
    if (const auto count = model.getNumEntries(); count != 7)
        return "expected 7 entries after adding suiteC, got " + juce::String (count);
    if (! lineOf (viewer, 1).contains ("gamma one"))
        return "expected 'gamma one' interleaved at row 1, got: " + lineOf (viewer, 1);
    if (const auto count = model.getNumHighlighted(); count != 2)
        return "expected 2 highlights after re-merge, got " + juce::String (count);
    if (! model.isHighlighted (model.getEntry (rowOf (viewer, "beta one")).entryId))
        return "'beta one' lost its highlight across the re-merge";
    // The last clicked line was "beta one". A negative row means that its id is no longer among
    // the entries.
    if (model.rowForEntryId (model.getLastClickedId()) < 0)
        return "last highlighted entry not locatable after re-merge";
    return {};
}

juce::String searchWithWrap (SvDebugLogViewer& viewer)
{
    auto& model = modelOf (viewer);
    // Looks the current match up afresh on each call, so the same lambda serves after every move.
    const auto matchLine = [&] { return lineOf (viewer, model.rowForEntryId (model.getSearchMatchId())); };
    SvDebugLogViewerTestAccess::getSearchBox (viewer).setText ("beta", false);
    // True searches forwards, false backwards. With two beta lines the matches go one, two, one,
    // and a step back from the first must reach the second, which covers the wrap in both
    // directions.
    viewer.findMatch (true);
    if (! matchLine().contains ("beta one"))
        return "first match should be 'beta one'";
    const auto first = model.getSearchMatchId();
    viewer.findMatch (true);
    if (! matchLine().contains ("beta two"))
        return "second match should be 'beta two'";
    viewer.findMatch (true);
    if (model.getSearchMatchId() != first)
        return "third match should wrap back to 'beta one'";
    viewer.findMatch (false);
    if (! matchLine().contains ("beta two"))
        return "prev from 'beta one' should wrap back to 'beta two'";
    return {};
}

// Covers two ways in which tail must switch itself off: a click on a line, and a scroll away from
// the bottom.
juce::String tailAutoCancel (SvDebugLogViewer& viewer, const juce::File& suiteA)
{
    auto& tailButton = SvDebugLogViewerTestAccess::getTailButton (viewer);
    viewer.setTail (true);
    viewer.scrollToBottom();
    viewer.handleRowClick (0, plain);
    if (viewer.isTailOn() || tailButton.getToggleState())
        return "highlighting a line should cancel tail (flag and button)";

    juce::StringArray filler;
    // Adds 80 lines stamped 10:00:03.000 to 10:00:03.079, later than the other lines, so they go
    // to the end and lengthen the list for the scroll check.
    for (int i = 0; i < 80; ++i)
        filler.add ("2026-01-01T10:00:03." + juce::String (i).paddedLeft ('0', 3) + "+00:00 alpha filler " +
                    juce::String (i));
    writeLines (suiteA, filler, true);
    viewer.refreshLogContent();

    viewer.setTail (true);
    viewer.scrollToBottom();
    if (auto* viewport = SvDebugLogViewerTestAccess::getLogView (viewer).getViewport())
        viewport->setViewPosition (0, 0);
    // Set-up stopped the viewer's timer, so the tick that notices the new scroll position has to
    // be made by hand.
    viewer.timerCallback();
    if (viewer.isTailOn())
        return "scrolling away from the bottom should cancel tail";
    if (tailButton.getToggleState())
        return "tail button should repaint unlit when scroll cancels it";
    return {};
}

juce::String clearStaysCleared (SvDebugLogViewer& viewer, const juce::File& suiteA)
{
    auto& model = modelOf (viewer);
    viewer.clearLogs();
    if (model.getNumEntries() != 0)
        return "expected no entries right after clear";
    if (model.getNumHighlighted() != 0)
        return "expected no highlights after clear";
    // Refreshing without new text must leave the view empty, which shows that the old content is
    // not simply read again.
    viewer.refreshLogContent();
    if (const auto count = model.getNumEntries(); count != 0)
        return "cleared content reappeared on refresh: " + juce::String (count) + " entries";
    // This line is stamped 10:00:02, before the filler at 10:00:03. A clear that judged lines by
    // their time would hide it and fail here.
    writeLines (suiteA, {"2026-01-01T10:00:02.000+00:00 alpha four"}, true);
    viewer.refreshLogContent();
    if (const auto count = model.getNumEntries(); count != 1 || ! lineOf (viewer, 0).contains ("alpha four"))
        return "expected exactly the newly appended line after clear, got " + juce::String (count) + " entries";
    return {};
}
} // namespace

// The initialisers build on one another, so filesFolder, folder and the three files must be
// declared in this order.
struct SvDebugLogViewerSuite::Fixture
{
    juce::File filesFolder = Sv::getSvFilesLocation();
    juce::File folder = filesFolder.getChildFile ("viewer_suite");
    juce::File suiteA = folder.getChildFile ("suiteA.log"), suiteB = folder.getChildFile ("suiteB.log"),
               suiteC = folder.getChildFile ("suiteC.log");
    juce::String savedClipboard;
    bool display = false;
    std::unique_ptr<SvDebugLogViewer> viewer;
};

// Delegates with a maker for the ordinary viewer; the other constructor takes any maker, which is
// called anew in each set-up that has a display.
SvDebugLogViewerSuite::SvDebugLogViewerSuite()
    : SvDebugLogViewerSuite ([] { return std::make_unique<SvDebugLogViewer>(); })
{
}

SvDebugLogViewerSuite::SvDebugLogViewerSuite (MakeViewer make) : makeViewer (std::move (make)) {}

SvDebugLogViewerSuite::~SvDebugLogViewerSuite()
{
    // A run cut short never reached the tear-down.
    if (fixture != nullptr)
        tearDownFixture();
}

// Does nothing when there is no backup. A file that is not recognised as one stays where it is,
// with a warning. The backup is deleted only after a successful restore, so a failed one can be
// tried again.
void SvDebugLogViewerSuite::restorePreferencesFromBackup (const juce::File& filesFolder)
{
    const auto backupFile = filesFolder.getChildFile (backupFileName);
    if (! backupFile.existsAsFile())
        return;
    const auto prefs = filesFolder.getChildFile (prefsFileName);
    const auto backup = juce::parseXML (backupFile);
    if (backup == nullptr || ! backup->hasTagName ("DeveloperPrefsBackup"))
    {
        SV_CORE_LOG (warn, "SvDebugLogViewerSuite: " + backupFile.getFullPathName() +
                               " is not a preferences backup; it is left in place");
        return;
    }
    if (restoreFrom (*backup, prefs))
        backupFile.deleteFile();
    else
        SV_CORE_LOG (warn, "SvDebugLogViewerSuite: could not restore " + prefs.getFullPathName() + " from " +
                               backupFile.getFullPathName());
}

void SvDebugLogViewerSuite::setUpFixture()
{
    // Created before the display is probed, so createSteps can tell "no display" from "not set
    // up".
    fixture = std::make_unique<Fixture>();
    fixture->display = probeDesktop().display;
    if (! fixture->display)
    {
        SV_CORE_LOG (info, "SvDebugLogViewerSuite: skipped, no X display");
        return;
    }

    // The preferences first, before the viewer can change them; a backup left by a run cut
    // short holds the user's own and goes back in place first.
    restorePreferencesFromBackup (fixture->filesFolder);
    const auto prefs = fixture->filesFolder.getChildFile (prefsFileName);
    [[maybe_unused]] const auto kept = makeBackup (prefs)->writeTo (fixture->filesFolder.getChildFile (backupFileName));

    fixture->folder.createDirectory();
    writeLines (fixture->suiteA,
                {"2026-01-01T10:00:00.100+00:00 alpha one", "2026-01-01T10:00:00.300+00:00 alpha two",
                 "2026-01-01T10:00:01.500+00:00 alpha three"},
                false);
    writeLines (fixture->suiteB,
                {"2026-01-01T10:00:00.200+00:00 beta one", "2026-01-01T10:00:01.000+00:00 beta two"}, false);
    writeLines (fixture->suiteC,
                {"2026-01-01T10:00:00.150+00:00 gamma one", "2026-01-01T10:00:00.250+00:00 gamma two"}, false);

    // Read before the viewer exists, and so before the copy step can replace it.
    fixture->savedClipboard = juce::SystemClipboard::getTextFromClipboard();
    fixture->viewer = makeViewer();
    // From here on the viewer's own timer does not tick between steps; refreshes and tail checks
    // happen when a step asks for them.
    SvDebugLogViewerTestAccess::stopTimer (*fixture->viewer);
    // The third log is already on disk but stays unselected until the re-merge step adds it.
    SvDebugLogViewerTestAccess::selectOnly (*fixture->viewer, {logA, logB});
}

void SvDebugLogViewerSuite::tearDownFixture()
{
    if (fixture == nullptr)
        return;
    // Without a display the set-up stopped before it saved or wrote anything, so there is nothing
    // to put back.
    if (fixture->display)
    {
        // The viewer saves its selection as it goes, so it goes before the preferences come back.
        fixture->viewer.reset();
        restorePreferencesFromBackup (fixture->filesFolder);
        juce::SystemClipboard::copyTextToClipboard (fixture->savedClipboard);
        fixture->folder.deleteRecursively();
    }
    // A null fixture marks the tear-down as done, so the destructor does not repeat it.
    fixture.reset();
}

TestSuite::Steps SvDebugLogViewerSuite::createSteps()
{
    Steps steps;
    // A missing fixture does not count as a skip: the real steps are then built, and those run
    // without a viewer fail with a message.
    if (fixture != nullptr && ! fixture->display)
    {
        for (const auto* stepName : stepNames)
            steps.push_back (std::make_unique<SkippedStep> (stepName));
        return steps;
    }

    // Each step runs on the fixture's viewer as the earlier steps left it.
    const auto onViewer = [this] (std::function<juce::String (SvDebugLogViewer&)> body)
    {
        // The body is captured by value because the parameter is gone by the time the step runs.
        // The fixture is also looked up then, not when the steps are created.
        return [this, body]() -> juce::String
        {
            if (fixture == nullptr || fixture->viewer == nullptr)
                return "the log viewer could not be built";
            return body (*fixture->viewer);
        };
    };
    const auto add = [&steps] (const char* stepName, CheckStep::CheckFunction check)
    { steps.push_back (std::make_unique<CheckStep> (stepName, std::move (check))); };

    add (stepNames[0], onViewer (mergeOrder));
    add (stepNames[1], onViewer (selectionModifiers));

    // The clipboard may take its time on some desktops: the copy's check is polled.
    auto actionFailure = std::make_shared<juce::String>();
    // The action and the check are separate closures, so they share the action's failure text
    // through a shared_ptr. The check returns "ok" when done, an empty string to go on waiting,
    // and other text as the failure.
    steps.push_back (std::make_unique<WaitStep> (
        stepNames[2], clipboardTimeoutMs, [actionFailure, action = onViewer (highlightAndCopy)]
        { *actionFailure = action(); },
        [actionFailure] (int elapsedMs) -> juce::String
        {
            // If the highlighting itself failed, polling the clipboard cannot help, so that
            // failure is returned at once.
            if (actionFailure->isNotEmpty())
                return *actionFailure;
            const auto failure = clipboardHoldsHighlights();
            if (failure.isEmpty())
                return "ok";
            // A mismatch counts only after 2,000 ms; until then it is held back as an empty
            // string.
            return elapsedMs > clipboardTimeoutMs ? failure : juce::String();
        }));

    add (stepNames[3], onViewer (highlightsSurviveRemerge));
    add (stepNames[4], onViewer (searchWithWrap));
    // The file is read from the fixture inside the lambda, which onViewer calls only after
    // checking that the fixture exists.
    add (stepNames[5], onViewer ([this] (SvDebugLogViewer& v) { return tailAutoCancel (v, fixture->suiteA); }));
    add (stepNames[6], onViewer ([this] (SvDebugLogViewer& v) { return clearStaysCleared (v, fixture->suiteA); }));
    return steps;
}
