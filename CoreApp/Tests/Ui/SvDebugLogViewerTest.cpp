/*
 * Tests the log window on a real display: the fixture writes logs, open builds the viewer over a
 * model and selects files, and the tests compare bounds, pixels, clipboard text and model state.
 * Handlers such as handleRowClick, keyPressed and timerCallback are called directly, which needs
 * neither a real mouse nor a wait for the timer. The search box and the Tail button answer through
 * the message loop, so messages are pumped before their effect is checked.
 * SvDebugLogViewerTestAccess reaches the viewer's inner controls.
 */
#include "Ui/SvDebugLogViewer.h"

#include "Support/UiTestWorld.h"
#include "Ui/SvDebugLogViewerTestAccess.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
using Access = SvDebugLogViewerTestAccess;

// The expected colours are written out here and not taken from the viewer, so a change there shows
// up as a failure.
const juce::Colour background (0xFF101013), panel (0xFF1A1A1D), highlighted (0xFF26364A), warning (0xFFFFCC00),
    errorText (0xFFFF0000);

// second counts from 10:00:00, so 200 gives 10:03:20. It must stay below 3600, or the minutes pass
// 59.
juce::String stamped (int second, const juce::String& text)
{
    return "2026-01-01T10:" + juce::String (second / 60).paddedLeft ('0', 2) + ":" +
           juce::String (second % 60).paddedLeft ('0', 2) + ".000+00:00 " + text;
}

// An event at the origin with no buttons and no drag, enough to call mouseEnter and mouseExit by
// hand without moving the pointer.
juce::MouseEvent mouseEventFor (juce::Component& component)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, {}, now, 1, false);
}

/** The viewer on the display over logs in the test's folder. */
class SvDebugLogViewerTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_DISPLAY(); }

    void write (const juce::String& path, const juce::StringArray& lines, bool append = false) const
    {
        const auto file = temp.getChildFile (path);
        file.getParentDirectory().createDirectory();
        // joinIntoString puts line feeds between lines only. The added one ends the last line, so
        // a later append starts a new line.
        const auto text = lines.joinIntoString ("\n") + "\n";
        ASSERT_TRUE (append ? file.appendText (text, false, false, nullptr)
                            : file.replaceWithText (text, false, false, nullptr));
    }

    SvDebugLogViewer& open (const juce::StringArray& selected)
    {
        viewer = std::make_unique<SvDebugLogViewer> (std::make_unique<SvDebugLogModel> (temp.getFolder()));
        Access::selectOnly (*viewer, selected);
        return *viewer;
    }

    // Goes through the viewer pointer, which is null until open has run.
    SvDebugLogModel& model() { return viewer->getModel(); }

    /** Types into the search box; its change message comes on the message loop. */
    void search (const juce::String& text)
    {
        // JUCE reports a change only when the text differs, so the same text twice in a row would
        // not search again.
        Access::getSearchBox (*viewer).setText (text, true);
        svtest::pumpMessagesFor (50);
    }

    // In the returned image (0, 0) is the row's top left corner, and scale 1 lets tests pick out
    // single border pixels.
    juce::Image renderRow (int row)
    {
        auto& list = Access::getLogView (*viewer);
        // A row out of view has no pixels to take, so it is scrolled in first. Its position is
        // asked for afterwards, because scrolling changes it.
        list.scrollToEnsureRowIsOnscreen (row);
        const auto area = list.getRowPosition (row, true);
        return list.createComponentSnapshot (area, true, 1.0f);
    }

    // Members are destroyed in reverse order, so the viewer goes before the folder it reads and
    // the world it runs in.
    svtest::UiTestWorld world;
    svtest::TemporaryFolder temp;
    std::unique_ptr<SvDebugLogViewer> viewer;
};

TEST_F (SvDebugLogViewerTest, isATitledResizableWindowLaidOutInItsPixels)
{
    write ("logs/a.log", {stamped (1, "one")});
    open ({"logs/a"});
    EXPECT_EQ (viewer->getName(), "Debug Log Viewer");
    EXPECT_TRUE (viewer->isVisible());
    EXPECT_TRUE (viewer->isOnDesktop());
    EXPECT_TRUE (viewer->isUsingNativeTitleBar());
    EXPECT_TRUE (viewer->isResizable());
    EXPECT_EQ (viewer->getBackgroundColour(), background);
    EXPECT_TRUE (Access::isTimerRunning (*viewer));

    auto& content = Access::getContent (*viewer);
    EXPECT_EQ (content.getBounds().withZeroOrigin(), juce::Rectangle<int> (1000, 600));
    // The five text buttons stand 8 pixels apart, as in 4 + 80 + 8 = 92, and end at 570 + 26 =
    // 596, 4 pixels above the lower edge.
    const std::pair<const char*, juce::Rectangle<int>> expected[] = {
        {"Refresh", {4, 570, 80, 26}},         {"Clear", {92, 570, 60, 26}},   {"Copy All", {160, 570, 80, 26}},
        {"Copy Selected", {248, 570, 110, 26}}, {"Tail", {366, 570, 60, 26}},   {"searchUp", {953, 575, 14, 16}},
        {"searchDown", {977, 575, 14, 16}},
    };
    for (const auto& [name, bounds] : expected)
    {
        auto* control = Access::findControl (*viewer, name);
        ASSERT_NE (control, nullptr) << name;
        EXPECT_EQ (control->getBounds(), bounds) << name;
    }
    EXPECT_EQ (Access::getSearchBox (*viewer).getBounds(), juce::Rectangle<int> (704, 572, 240, 22));
    EXPECT_EQ (Access::getSearchBox (*viewer).getTextToShowWhenEmpty(), "Search...");
    EXPECT_EQ (Access::getFileList (*viewer).getBounds(), juce::Rectangle<int> (4, 4, 260, 558));
    EXPECT_EQ (Access::getLogView (*viewer).getBounds(), juce::Rectangle<int> (268, 4, 728, 558));
    EXPECT_EQ (Access::getFileList (*viewer).getRowHeight(), 24);
    EXPECT_EQ (Access::getLogView (*viewer).getRowHeight(), 18);
    EXPECT_TRUE (Access::getTailButton (*viewer).getClickingTogglesState());
}

TEST_F (SvDebugLogViewerTest, rowsShowTheirStateInTheirColours)
{
    write ("logs/a.log", {stamped (1, "plain line"), stamped (2, "a WARNING line"), stamped (3, "an ERROR line"),
                          stamped (4, "plain again")});
    open ({"logs/a"});
    const auto fileColour = model().getFiles()[0].colour;

    const auto plain = renderRow (0);
    // Pixel (1, 1) lies just inside the frame that a search match gets, and clear of the text, so
    // it shows the row's background.
    EXPECT_TRUE (svtest::coloursClose (plain.getPixelAt (1, 1), background, 1));
    EXPECT_GT (svtest::countPixelsNear (plain, plain.getBounds(), fileColour, 40), 20);
    const auto warningRow = renderRow (1);
    EXPECT_GT (svtest::countPixelsNear (warningRow, warningRow.getBounds(), warning, 40), 20);
    // A warning recolours the whole row, so nothing of the file's own colour may be left.
    EXPECT_EQ (svtest::countPixelsNear (warningRow, warningRow.getBounds(), fileColour, 10), 0);
    const auto errorRow = renderRow (2);
    EXPECT_GT (svtest::countPixelsNear (errorRow, errorRow.getBounds(), errorText, 40), 20);

    viewer->handleRowClick (3, {});
    EXPECT_TRUE (svtest::coloursClose (renderRow (3).getPixelAt (1, 1), highlighted, 1));

    auto* rowComponent = Access::getLogView (*viewer).getComponentForRowNumber (0);
    ASSERT_NE (rowComponent, nullptr);
    rowComponent->mouseEnter (mouseEventFor (*rowComponent));
    EXPECT_TRUE (svtest::coloursClose (renderRow (0).getPixelAt (1, 1), panel, 1));
    rowComponent->mouseExit (mouseEventFor (*rowComponent));
    EXPECT_TRUE (svtest::coloursClose (renderRow (0).getPixelAt (1, 1), background, 1));

    search ("again");
    EXPECT_EQ (model().getSearchMatchId(), model().getEntry (3).entryId);
    const auto match = renderRow (3);
    // Opposite corners show the frame of the match, while the inside keeps the highlight set by
    // the click on row 3.
    EXPECT_TRUE (svtest::coloursClose (match.getPixelAt (0, 0), warning, 1));
    EXPECT_TRUE (svtest::coloursClose (match.getPixelAt (match.getWidth() - 1, match.getHeight() - 1), warning, 1));
    EXPECT_TRUE (svtest::coloursClose (match.getPixelAt (1, 1), highlighted, 1));

    auto* tooltipClient = dynamic_cast<juce::TooltipClient*> (rowComponent);
    ASSERT_NE (tooltipClient, nullptr);
    EXPECT_EQ (tooltipClient->getTooltip(), stamped (1, "plain line"));
}

TEST_F (SvDebugLogViewerTest, theTimerFollowsTheEndUntilTheViewIsScrolledAway)
{
    juce::StringArray lines;
    // At 18 pixels a row, 100 rows take 1800 pixels in a view of 558, so there is something to
    // scroll.
    for (int i = 0; i < 100; ++i)
        lines.add (stamped (i, "line " + juce::String (i)));
    write ("logs/a.log", lines);
    open ({"logs/a"});
    auto& tail = Access::getTailButton (*viewer);
    auto* viewport = Access::getLogView (*viewer).getViewport();
    ASSERT_NE (viewport, nullptr);

    // triggerClick only posts a message, so the tail goes on once the message loop has run.
    tail.triggerClick();
    svtest::pumpMessagesUntil ([&] { return viewer->isTailOn(); }, 1000);
    ASSERT_TRUE (viewer->isTailOn());
    EXPECT_TRUE (viewer->isViewAtBottom());

    write ("logs/a.log", {stamped (200, "new at the end")}, true);
    // One tick by hand reads the appended line, updates the file's size and scrolls to the new
    // row.
    viewer->timerCallback();
    EXPECT_EQ (model().getNumEntries(), 101);
    EXPECT_EQ (model().getFiles()[0].size, temp.getChildFile ("logs/a.log").getSize());
    EXPECT_TRUE (viewer->isTailOn());
    EXPECT_TRUE (viewer->isViewAtBottom()) << "the new last row is scrolled into view";

    // Two rows above the end counts as scrolled away. The timer must then switch the tail off and
    // not pull the view down again.
    viewport->setViewPosition (0, viewport->getViewPositionY() - 2 * SvDebugLogViewer::logRowHeight);
    viewer->timerCallback();
    EXPECT_FALSE (viewer->isTailOn());
    EXPECT_FALSE (tail.getToggleState());

    // A row click and a found search match cancel the tail too.
    viewer->setTail (true);
    viewer->handleRowClick (5, {});
    EXPECT_FALSE (viewer->isTailOn());
    viewer->setTail (true);
    search ("line 7");
    EXPECT_FALSE (viewer->isTailOn());
    EXPECT_FALSE (tail.getToggleState());
}

TEST_F (SvDebugLogViewerTest, keysAndTheRowMenuCopyAndClearAsTheySay)
{
    write ("logs/a.log", {stamped (1, "first"), stamped (2, "second"), stamped (3, "third")});
    open ({"logs/a"});
    auto& list = Access::getLogView (*viewer);
    const juce::KeyPress copy ('c', juce::ModifierKeys::commandModifier, 0);
    // The copy key is built with the command flag. Where that is not Ctrl, this assertion ends the
    // test before the keys are tried.
    ASSERT_EQ (juce::ModifierKeys::commandModifier, juce::ModifierKeys::ctrlModifier) << "command is Ctrl here";

    // A known text on the clipboard shows that the copy key leaves it alone when no row is
    // highlighted.
    juce::SystemClipboard::copyTextToClipboard ("before");
    EXPECT_TRUE (list.keyPressed (copy)) << "handled even with nothing highlighted";
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");

    const auto menuTexts = [this] (int row)
    {
        juce::StringArray texts;
        const auto menu = viewer->createRowMenu (row);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().text);
        return texts;
    };
    EXPECT_EQ (menuTexts (0), juce::StringArray ("Copy line"));

    viewer->handleRowClick (0, {});
    viewer->handleRowClick (2, juce::ModifierKeys (juce::ModifierKeys::commandModifier));
    EXPECT_TRUE (list.keyPressed (copy));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
               "[logs/a] " + stamped (1, "first") + "\n[logs/a] " + stamped (3, "third") + "\n");
    EXPECT_EQ (menuTexts (1), juce::StringArray ({"Copy line", "Copy highlighted lines"}));

    // The menu copies the highlights as they were when it opened.
    auto menu = viewer->createRowMenu (1);
    // The highlight moves to row 1 after the menu was built, yet the menu's action must still copy
    // rows 0 and 2.
    viewer->handleRowClick (1, {});
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Copy highlighted lines")
            it.getItem().action();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
               "[logs/a] " + stamped (1, "first") + "\n[logs/a] " + stamped (3, "third") + "\n");
    // Copy line goes by the row the menu was built for and adds no line feed, unlike the copy of
    // highlighted lines.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Copy line")
            it.getItem().action();
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "[logs/a] " + stamped (2, "second"));

    EXPECT_TRUE (viewer->keyPressed (copy));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "[logs/a] " + stamped (2, "second") + "\n");

    search ("third");
    const auto match = model().getSearchMatchId();
    ASSERT_TRUE (match.isNotEmpty());
    // Escape drops the highlights and the last click but leaves the search match in place.
    EXPECT_TRUE (list.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (model().getNumHighlighted(), 0);
    EXPECT_TRUE (model().getLastClickedId().isEmpty());
    EXPECT_EQ (model().getSearchMatchId(), match);

    viewer->copyAllToClipboard();
    EXPECT_EQ (juce::StringArray::fromLines (juce::SystemClipboard::getTextFromClipboard().trim()).size(), 3);
}

TEST_F (SvDebugLogViewerTest, theCloseButtonHidesTheWindowOrRunsOnClose)
{
    write ("logs/a.log", {stamped (1, "one")});
    open ({"logs/a"});
    // Without onClose the button hides the window. It is shown again before the second press, to
    // see that the callback takes the place of hiding.
    viewer->closeButtonPressed();
    EXPECT_FALSE (viewer->isVisible());
    viewer->setVisible (true);
    int closes = 0;
    viewer->onClose = [&closes] { ++closes; };
    viewer->closeButtonPressed();
    EXPECT_EQ (closes, 1);
    EXPECT_TRUE (viewer->isVisible());
}

TEST_F (SvDebugLogViewerTest, fileSizesShowInKilobytesBelowOneMebibyte)
{
    // 1536 / 1024 gives 1.5. 1048575 is one byte short of a mebibyte and so stays in KB, where
    // rounding turns it into 1024.0.
    const std::pair<juce::int64, const char*> cases[] = {
        {0, "0.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {5 * 1048576 / 2, "2.5 MB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (SvDebugLogViewer::formatFileSize (bytes), text) << bytes;
}

TEST_F (SvDebugLogViewerTest, screenshotShowsTheFileListAndColouredRows)
{
    for (const auto* name : {"core/core", "core/CoreDebug", "analysis/child"})
    {
        juce::StringArray lines;
        for (int i = 0; i < 12; ++i)
            lines.add (stamped (i * 3, juce::String (name) + " says line " + juce::String (i) +
                                           (i == 4 ? " WARNING low disk" : i == 7 ? " ERROR gone" : "")));
        write (juce::String (name) + ".log", lines);
    }
    open ({"core/core", "core/CoreDebug", "analysis/child"});
    viewer->toFront (false);

    const auto png = juce::File (SV_UI_SCREENSHOT_DIR).getChildFile ("log-viewer.png");
    juce::String error;
    // The window may not be painted yet, so the shot counts only once the log area has more than
    // 20 pixels near the warning colour.
    const auto shot = svtest::screenshotWhen (
        *viewer, png, [] (const juce::Image& image)
        { return svtest::countPixelsNear (image, {270, 4, 700, 400}, warning, 40) > 20; },
        error);
    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_TRUE (shot.isValid());
    EXPECT_EQ (shot.getWidth(), 1000);
    EXPECT_EQ (shot.getHeight(), 600);
    const auto total = shot.getWidth() * shot.getHeight();
    EXPECT_GT (svtest::countPixelsNear (shot, shot.getBounds(), background, 2), total / 2) << "mostly background";
    // 258 * 300 is three quarters of the area looked at, which leaves room for names, check boxes
    // and bars.
    EXPECT_GT (svtest::countPixelsNear (shot, {5, 5, 258, 400}, panel, 2), 258 * 300) << "the file list";
    // Three rows of 24 pixels take 72, so a height of 80 covers them all.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_GT (svtest::countPixelsNear (shot, {5, 5, 258, 80}, model().getFiles()[i].colour, 30), 20)
            << "the check box and bar of file " << i;
    EXPECT_GT (svtest::countPixelsNear (shot, {270, 4, 720, 556}, model().getFiles()[0].colour, 40), 50);
    EXPECT_GT (svtest::countPixelsNear (shot, {270, 4, 720, 556}, warning, 40), 20) << "the warning rows";
    EXPECT_GT (svtest::countPixelsNear (shot, {270, 4, 720, 556}, errorText, 40), 20) << "the error rows";
}
} // namespace
