/*
 * Draws the file list and the merged log rows, lays out the controls, and turns clicks, keys and
 * timer ticks into calls on the model. The two list boxes keep no log data of their own: they ask
 * the viewer's model whenever they count or paint rows. An operation that may change the merged
 * list runs on the model first and then goes through afterContentChange, which brings the log view
 * into line with it. Following the end of the log is a flag kept in step with the Tail button, and
 * clicking a row, finding a match or scrolling away clears it. The functions at the end reach the
 * private controls for self-checks and tests.
 */
#include "SvDebugLogViewer.h"

#include "Files/SvFileLocations.h"
#include "Ui/SvDebugLogViewerTestAccess.h"

namespace
{
namespace Palette
{
const juce::Colour background (0xFF101013);
const juce::Colour panel (0xFF1A1A1D); // file list, search box, hovered row
const juce::Colour outline (0xFF303033);
const juce::Colour focus (0xFF2A6FBB); // focused search box, Tail when on
const juce::Colour text (0xFFC0C0C7);
const juce::Colour dimText (0xFF707077);
const juce::Colour selectedFile (0xFF2A2A2D);
const juce::Colour checkBox (0xFF404043);
const juce::Colour highlightedRow (0xFF26364A);
const juce::Colour warning (0xFFFFCC00); // warning text, search match outline
const juce::Colour error (0xFFFF0000);
} // namespace Palette

juce::Font monospaced (float height)
{
    return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, juce::Font::plain);
}

/** One merged row as both the list box and its row components draw it. */
void paintLogRow (juce::Graphics& g, const SvDebugLogModel& model, int row, int width, int height, bool hovered)
{
    // Held for the whole row, so that the range check, the entry, its highlight and the search
    // match all come from the same state of the list. The lock is re-entrant, so model getters
    // that take it again on this thread do not block.
    const juce::ScopedLock scope (model.getLock());
    // The row number may be older than the list: a row component keeps its number until the next
    // updateContent, while the list may have shrunk. Such a row is painted as plain background.
    if (row < 0 || row >= model.getNumEntries())
    {
        g.fillAll (Palette::background);
        return;
    }
    const auto entry = model.getEntry (row);
    // A highlight wins over hovering, so a highlighted row does not change under the mouse.
    g.fillAll (model.isHighlighted (entry.entryId) ? Palette::highlightedRow
               : hovered                           ? Palette::panel
                                                   : Palette::background);
    // Errors and warnings override the log's own colour, so the origin of such a line shows only
    // in its "[name]" prefix.
    g.setColour (entry.level == 2 ? Palette::error : entry.level == 1 ? Palette::warning : entry.colour);
    g.setFont (monospaced (12.0f));
    g.drawText ("[" + entry.logName + "] " + entry.line, 4, 0, width - 8, height,
                juce::Justification::centredLeft, true);
    // Compared by id and not by row number, so the outline stays with its line when a refresh or
    // re-sort moves it.
    if (entry.entryId == model.getSearchMatchId())
    {
        g.setColour (Palette::warning);
        g.drawRect (0, 0, width, height, 1);
    }
}
} // namespace

//==============================================================================
class SvDebugLogViewer::LogRowComponent : public juce::Component, public juce::TooltipClient
{
public:
    // Covers its whole list row and takes the mouse events there, so clicks reach the viewer's own
    // highlight logic and not the list box's row selection.
    explicit LogRowComponent (SvDebugLogViewer& v) : viewer (v) {}

    // Called again whenever the list box reuses this component for another row. The hover state is
    // left alone because it belongs to the place under the mouse and not to the entry.
    void setRow (int newRow)
    {
        row = newRow;
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        paintLogRow (g, viewer.getModel(), row, getWidth(), getHeight(), hovered);
    }

    void mouseEnter (const juce::MouseEvent&) override { setHovered (true); }
    void mouseExit (const juce::MouseEvent&) override { setHovered (false); }

    void mouseDown (const juce::MouseEvent& e) override
    {
        // The menu opens on press and is shown asynchronously, so this returns before anything is
        // chosen.
        if (e.mods.isPopupMenu())
            viewer.createRowMenu (row).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        // Acts on release, and only if the mouse was not dragged. The popup test keeps the release
        // of a menu click from changing the highlights as well.
        if (! e.mouseWasDraggedSinceMouseDown() && ! e.mods.isPopupMenu())
            viewer.handleRowClick (row, e.mods);
    }

    // Gives the whole line, which the painted row may cut off with an ellipsis. For a row outside
    // the list the model returns a default entry, so the tooltip is empty.
    juce::String getTooltip() override { return viewer.getModel().getEntry (row).line; }

private:
    void setHovered (bool on)
    {
        hovered = on;
        repaint();
    }

    SvDebugLogViewer& viewer;
    int row = -1;
    bool hovered = false;
};

//==============================================================================
class SvDebugLogViewer::LogViewListBox : public juce::ListBox, private juce::ListBoxModel
{
public:
    explicit LogViewListBox (SvDebugLogViewer& v) : viewer (v)
    {
        // Setting the model makes the list box ask for its row count at once, so the viewer's
        // model must already exist here.
        setModel (this);
        setRowHeight (logRowHeight);
        setColour (juce::ListBox::backgroundColourId, Palette::background);
        setWantsKeyboardFocus (true);
    }

    int getNumRows() override { return viewer.getModel().getNumEntries(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override
    {
        paintLogRow (g, viewer.getModel(), row, width, height, false);
    }

    juce::Component* refreshComponentForRow (int row, bool, juce::Component* existing) override
    {
        // The list box hands over the old component and takes ownership of the returned one, so
        // the old one must be either returned or deleted. The cast also gives null when there was
        // no old component, and deleting null does nothing.
        auto* rowComponent = dynamic_cast<LogRowComponent*> (existing);
        if (rowComponent == nullptr)
        {
            delete existing;
            rowComponent = new LogRowComponent (viewer);
        }
        // No range check is needed: the list box may ask for rows past the last one, and
        // paintLogRow leaves those blank.
        rowComponent->setRow (row);
        return rowComponent;
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        // The text character 0 matches any character, so only the key and the exact modifiers
        // count.
        if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
        {
            viewer.copySelectedToClipboard();
            return true;
        }
        // Matches Escape only without modifiers. It clears the highlights and leaves the search
        // match and Tail as they are.
        if (key == juce::KeyPress::escapeKey)
        {
            viewer.getModel().clearHighlights();
            repaint();
            return true;
        }
        return juce::ListBox::keyPressed (key);
    }

private:
    SvDebugLogViewer& viewer;
};

//==============================================================================
class SvDebugLogViewer::LogFileListBox : public juce::ListBox, private juce::ListBoxModel
{
public:
    explicit LogFileListBox (SvDebugLogViewer& v) : viewer (v)
    {
        setModel (this);
        setRowHeight (fileRowHeight);
        setOutlineThickness (1);
        setColour (juce::ListBox::backgroundColourId, Palette::panel);
        setColour (juce::ListBox::outlineColourId, Palette::outline);
    }

    int getNumRows() override { return (int) viewer.getModel().getFiles().size(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool rowIsSelected) override
    {
        const auto& files = viewer.getModel().getFiles();
        if (row < 0 || row >= (int) files.size())
            return;
        const auto& file = files[(size_t) row];
        g.fillAll (rowIsSelected ? Palette::selectedFile : Palette::panel);

        // Centres the 16-pixel box vertically: in a 24-pixel row it starts at y = 4.
        const juce::Rectangle<float> box (4.0f, (float) (height - 16) / 2.0f, 16.0f, 16.0f);
        g.setColour (Palette::checkBox);
        g.drawRoundedRectangle (box, 2.0f, 1.0f);
        if (file.selected)
        {
            g.setColour (file.colour);
            g.fillRoundedRectangle (box.reduced (3.0f), 1.0f);
        }
        g.setColour (file.colour);
        g.fillRect (24, 4, 4, height - 8);

        g.setColour (Palette::dimText);
        g.setFont (monospaced (11.0f));
        // The size column is 55 pixels wide and ends 4 before the right edge. The name below
        // starts at 32 and is width - 91 wide, so it ends where the size begins: in a row 260
        // wide, the name covers 32 to 201 and the size 201 to 256. Change these numbers together.
        g.drawText (formatFileSize (file.size), width - 4 - 55, 0, 55, height, juce::Justification::centredRight);

        g.setColour (Palette::text);
        g.setFont (monospaced (13.0f));
        g.drawText (file.name, 32, 0, width - 91, height, juce::Justification::centredLeft, true);
    }

    // A click anywhere in the row toggles the file, not just one on the box.
    void listBoxItemClicked (int row, const juce::MouseEvent&) override { viewer.toggleLogFile (row); }

private:
    SvDebugLogViewer& viewer;
};

//==============================================================================
class SvDebugLogViewer::ContentComponent : public juce::Component
{
public:
    explicit ContentComponent (SvDebugLogViewer& viewer) : fileList (viewer), logView (viewer)
    {
        // The button flips its own state before onClick runs, so the handler reads the new state.
        tailButton.setClickingTogglesState (true);
        tailButton.setColour (juce::TextButton::buttonOnColourId, Palette::focus);
        searchBox.setColour (juce::TextEditor::backgroundColourId, Palette::panel);
        searchBox.setColour (juce::TextEditor::outlineColourId, Palette::outline);
        searchBox.setColour (juce::TextEditor::focusedOutlineColourId, Palette::focus);
        searchBox.setColour (juce::TextEditor::textColourId, Palette::text);
        searchBox.setTextToShowWhenEmpty ("Search...", Palette::dimText);
        searchBox.setMultiLine (false);

        for (auto* c : std::initializer_list<juce::Component*>{&refreshButton, &clearButton, &copyAllButton,
                                                               &copySelectedButton, &tailButton, &searchBox,
                                                               &searchUp, &searchDown, &fileList, &logView})
            addAndMakeVisible (c);
    }

    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }

    void resized() override
    {
        // Each removeFrom call cuts a strip off the remaining area, so the order of the calls is
        // the layout. At the initial 1000 by 600, the margin leaves 992 by 592, the bar and the
        // gap above it take 34, and the lists are 558 high, with 728 pixels of width for the log.
        auto area = getLocalBounds().reduced (4);
        auto bar = area.removeFromBottom (30);
        bar.removeFromTop (4);
        const auto gap = [&bar] { bar.removeFromLeft (8); };
        refreshButton.setBounds (bar.removeFromLeft (80));
        gap();
        clearButton.setBounds (bar.removeFromLeft (60));
        gap();
        copyAllButton.setBounds (bar.removeFromLeft (80));
        gap();
        copySelectedButton.setBounds (bar.removeFromLeft (110));
        gap();
        tailButton.setBounds (bar.removeFromLeft (60));

        // Laid out from the right edge inwards: down arrow, up arrow, search box. The left group
        // takes 422 pixels and the right group 292, so at a bar width of 992 there are 278 free
        // between them.
        searchDown.setBounds (bar.removeFromRight (24).reduced (5));
        searchUp.setBounds (bar.removeFromRight (24).reduced (5));
        bar.removeFromRight (4);
        searchBox.setBounds (bar.removeFromRight (240).reduced (0, 2));

        area.removeFromBottom (4);
        fileList.setBounds (area.removeFromLeft (260));
        area.removeFromLeft (4);
        logView.setBounds (area);
    }

    juce::TextButton refreshButton{"Refresh"}, clearButton{"Clear"}, copyAllButton{"Copy All"},
        copySelectedButton{"Copy Selected"}, tailButton{"Tail"};
    juce::TextEditor searchBox;
    // The number is the arrow's direction as a fraction of a turn: 0.25 points down, 0.75 up. The
    // names are how findControl finds these two, as they show no text.
    juce::ArrowButton searchUp{"searchUp", 0.75f, Palette::text}, searchDown{"searchDown", 0.25f, Palette::text};
    LogFileListBox fileList;
    LogViewListBox logView;
};

//==============================================================================
SvDebugLogViewer::SvDebugLogViewer() : SvDebugLogViewer (std::make_unique<SvDebugLogModel> (Sv::getSvFilesLocation()))
{
}

// The model is set before the body runs because the list boxes use it while they are being built.
// It is also declared before the content in the class, so it is destroyed after the controls that
// refer to it.
SvDebugLogViewer::SvDebugLogViewer (std::unique_ptr<SvDebugLogModel> logModel)
    : juce::DocumentWindow ("Debug Log Viewer", Palette::background, juce::DocumentWindow::allButtons, true),
      model (std::move (logModel))
{
    setUsingNativeTitleBar (true);
    setResizable (true, false);

    content = std::make_unique<ContentComponent> (*this);
    auto& c = *content;
    c.refreshButton.onClick = [this] { refreshLogContent(); };
    c.clearButton.onClick = [this] { clearLogs(); };
    c.copyAllButton.onClick = [this] { copyAllToClipboard(); };
    c.copySelectedButton.onClick = [this] { copySelectedToClipboard(); };
    c.tailButton.onClick = [this]
    {
        // Scrolling at once matters: a view still away from the end at the next timer pass would
        // switch Tail off again.
        tail = content->tailButton.getToggleState();
        if (tail)
            scrollToBottom();
    };
    c.searchBox.onTextChange = [this]
    {
        // findMatch keeps the previous match when nothing is found, so without this a line that no
        // longer fits the typed text would stay outlined.
        model->clearSearchMatch();
        findMatch (true);
    };
    c.searchBox.onReturnKey = [this] { findMatch (true); };
    c.searchBox.onEscapeKey = [this]
    {
        // Passing true sends the change notification, so onTextChange runs with an empty query and
        // the match is cleared too.
        content->searchBox.setText ({}, true);
        content->searchBox.giveAwayKeyboardFocus();
    };
    c.searchUp.onClick = [this] { findMatch (false); };
    c.searchDown.onClick = [this] { findMatch (true); };

    // The size must be set before the content is attached, since the window takes its own size
    // from it. The content stays owned by the unique_ptr, hence the non-owned call.
    c.setSize (1000, 600);
    setContentNonOwned (content.get(), true);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);

    // The order matters: the preferences can only select files that the scan has found, and the
    // file list counts its rows afresh once they are there. The timer starts last, after the first
    // merge.
    model->scanForLogFiles();
    model->loadSelectedLogsFromPrefs();
    model->assignColours();
    c.fileList.updateContent();
    refreshLogContent();
    startTimer (refreshIntervalMs);
}

SvDebugLogViewer::~SvDebugLogViewer()
{
    // No timer pass may run while the window is being taken apart. The content is detached last,
    // because the window refers to it without owning it and the unique_ptr deletes it afterwards.
    stopTimer();
    model->saveSelectedLogsToPrefs();
    clearContentComponent();
}

void SvDebugLogViewer::closeButtonPressed()
{
    // Hiding does not stop the timer, so the list keeps up with the files while the window is
    // closed.
    if (onClose != nullptr)
        onClose();
    else
        setVisible (false);
}

bool SvDebugLogViewer::keyPressed (const juce::KeyPress& key)
{
    // Reached when the focused control did not use the key itself, for example while a button has
    // the focus.
    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
    {
        copySelectedToClipboard();
        return true;
    }
    return juce::DocumentWindow::keyPressed (key);
}

void SvDebugLogViewer::timerCallback()
{
    model->updateFileSizes();
    content->fileList.repaint();
    // Must come before the refresh: isViewAtBottom measures against the model's row count, so
    // freshly added lines would look as if the view had been scrolled away.
    if (tail && ! isViewAtBottom())
        disarmTail();
    refreshLogContent();
}

//==============================================================================
void SvDebugLogViewer::afterContentChange (bool changed)
{
    if (changed)
    {
        // The log view must know the new row count before it can scroll to the last row.
        content->logView.updateContent();
        if (tail)
            scrollToBottom();
    }
    content->logView.repaint();
}

void SvDebugLogViewer::refreshLogContent()
{
    afterContentChange (model->refreshLogContent());
}

void SvDebugLogViewer::toggleLogFile (int index)
{
    if (! model->toggleLogFile (index))
        return;
    content->fileList.repaint();
    // The model reports only whether the index was valid, so the list is taken as changed.
    afterContentChange (true);
    // Comes after the update, so the last clicked line has the final say on the scroll position.
    // If its log was just deselected, the id has no row and nothing scrolls.
    if (const auto row = model->rowForEntryId (model->getLastClickedId()); row >= 0)
        content->logView.scrollToEnsureRowIsOnscreen (row);
}

void SvDebugLogViewer::clearLogs()
{
    model->clearLogs();
    afterContentChange (true);
}

void SvDebugLogViewer::handleRowClick (int row, juce::ModifierKeys modifiers)
{
    if (! model->handleRowClick (row, modifiers))
        return;
    // Otherwise the next new lines would scroll the clicked row out of view.
    disarmTail();
    // With the focus on the log view, Command-C and Escape act on the highlights. Only a component
    // on screen can take the focus.
    if (content->logView.isShowing())
        content->logView.grabKeyboardFocus();
    content->logView.repaint();
}

void SvDebugLogViewer::findMatch (bool forward)
{
    const auto row = model->findMatch (content->searchBox.getText(), forward);
    if (row >= 0)
    {
        disarmTail();
        content->logView.scrollToEnsureRowIsOnscreen (row);
    }
    // Needed even when no row was found, because the previous outline may have been cleared.
    content->logView.repaint();
}

void SvDebugLogViewer::copySelectedToClipboard()
{
    // With nothing highlighted, the clipboard keeps what it had.
    if (const auto text = model->buildHighlightedText(); text.isNotEmpty())
        juce::SystemClipboard::copyTextToClipboard (text);
}

void SvDebugLogViewer::copyAllToClipboard()
{
    juce::SystemClipboard::copyTextToClipboard (model->buildAllText());
}

//==============================================================================
void SvDebugLogViewer::setTail (bool on)
{
    // Does not scroll. A caller that switches Tail on must bring the view to the end itself, or
    // the next timer pass switches it off.
    tail = on;
    content->tailButton.setToggleState (on, juce::dontSendNotification);
}

void SvDebugLogViewer::disarmTail()
{
    setTail (false);
}

bool SvDebugLogViewer::isViewAtBottom() const
{
    auto* viewport = content->logView.getViewport();
    const auto contentHeight = model->getNumEntries() * logRowHeight;
    // An empty list counts as being at the end, so Tail can be on before the first line arrives.
    if (viewport == nullptr || contentHeight == 0)
        return true;
    const auto top = viewport->getViewPositionY();
    // Allows one row of slack. With 100 rows the content is 1800 pixels high, so a view 558 high
    // counts as at the end from a top of 1224 (1224 + 558 = 1782), though the true end is 1242.
    return top >= contentHeight || top + viewport->getViewHeight() >= contentHeight - logRowHeight;
}

void SvDebugLogViewer::scrollToBottom()
{
    if (const auto rows = model->getNumEntries(); rows > 0)
        content->logView.scrollToEnsureRowIsOnscreen (rows - 1);
}

juce::PopupMenu SvDebugLogViewer::createRowMenu (int row)
{
    juce::PopupMenu menu;
    // The texts are taken now and captured by value, because the menu stays open while the timer
    // refreshes the list and the row number could then mean another line.
    const auto line = model->rowText (row);
    menu.addItem ("Copy line", [line] { juce::SystemClipboard::copyTextToClipboard (line); });
    if (model->getNumHighlighted() > 0)
    {
        const auto highlighted = model->buildHighlightedText();
        menu.addItem ("Copy highlighted lines",
                      [highlighted] { juce::SystemClipboard::copyTextToClipboard (highlighted); });
    }
    return menu;
}

juce::String SvDebugLogViewer::formatFileSize (juce::int64 bytes)
{
    constexpr juce::int64 mebibyte = 1048576;
    // 12800 bytes give "12.5 KB" and 1048576 give "1.0 MB". There is no larger unit, so 1.5 GiB
    // shows as "1536.0 MB".
    if (bytes < mebibyte)
        return juce::String ((double) bytes / 1024.0, 1) + " KB";
    return juce::String ((double) bytes / (double) mebibyte, 1) + " MB";
}

//==============================================================================
void SvDebugLogViewerTestAccess::selectOnly (SvDebugLogViewer& viewer, const juce::StringArray& names)
{
    for (auto& file : viewer.model->getFiles())
    {
        // Names must equal the full display name, folder part included, and case counts. The
        // viewer's destructor saves whatever selection is set here.
        file.selected = names.contains (file.name);
        // Position 0 means not read yet, which makes the refresh below rebuild the list from the
        // selected files.
        file.readPosition = 0;
    }
    viewer.model->resetMergedList();
    viewer.refreshLogContent();
}

void SvDebugLogViewerTestAccess::stopTimer (SvDebugLogViewer& viewer)
{
    viewer.stopTimer();
}

bool SvDebugLogViewerTestAccess::isTimerRunning (SvDebugLogViewer& viewer)
{
    // True only if the timer also runs at the expected interval.
    return viewer.isTimerRunning() && viewer.getTimerInterval() == SvDebugLogViewer::refreshIntervalMs;
}

juce::Component& SvDebugLogViewerTestAccess::getContent (SvDebugLogViewer& viewer)
{
    // The nested control classes are only declared in the viewer's header, so these accessors
    // return juce base types.
    return *viewer.content;
}

juce::ListBox& SvDebugLogViewerTestAccess::getFileList (SvDebugLogViewer& viewer)
{
    return viewer.content->fileList;
}

juce::ListBox& SvDebugLogViewerTestAccess::getLogView (SvDebugLogViewer& viewer)
{
    return viewer.content->logView;
}

juce::TextEditor& SvDebugLogViewerTestAccess::getSearchBox (SvDebugLogViewer& viewer)
{
    return viewer.content->searchBox;
}

juce::Button& SvDebugLogViewerTestAccess::getTailButton (SvDebugLogViewer& viewer)
{
    return viewer.content->tailButton;
}

juce::Component* SvDebugLogViewerTestAccess::findControl (SvDebugLogViewer& viewer, const juce::String& textOrName)
{
    // Looks at direct children only, in the order they were added, and returns the first whose
    // name or button text is equal.
    for (auto* child : viewer.content->getChildren())
    {
        const auto* button = dynamic_cast<juce::Button*> (child);
        if (child->getName() == textOrName || (button != nullptr && button->getButtonText() == textOrName))
            return child;
    }
    return nullptr;
}
