#pragma once

#include "Ui/SvDebugLogModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The developer log viewer: the log files with check boxes on the left, their lines merged
    by time on the right, and buttons and a search box below. It refreshes itself every
    1.5 s and can follow the end of the log ("Tail"). The model (SvDebugLogModel) holds the
    files, entries, highlights and search; this window draws it and turns clicks and keys
    into its operations.

    Built by the menu-bar item on the first "Show Logs" and kept until the item goes;
    closing hides it. Message thread; painting takes the model's lock. */
class SvDebugLogViewer : public juce::DocumentWindow, private juce::Timer
{
public:
    using LogFileInfo = SvDebugLogModel::LogFileInfo;
    using LogEntry = SvDebugLogModel::LogEntry;

    class ContentComponent;
    class LogFileListBox;
    class LogViewListBox;
    class LogRowComponent;

    static constexpr int refreshIntervalMs = 1500;
    static constexpr int fileRowHeight = 24;
    static constexpr int logRowHeight = 18;

    /** The window over the logs of the product's files folder; built, centred and shown. */
    SvDebugLogViewer();
    /** The window over a model of the caller's (not yet scanned). */
    explicit SvDebugLogViewer (std::unique_ptr<SvDebugLogModel> model);
    /** Stops the timer and saves the selection. */
    ~SvDebugLogViewer() override;

    /** Runs onClose when set, else hides the window. */
    void closeButtonPressed() override;
    /** Command-C copies the highlighted lines, if any, and is always handled. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** The 1.5-second pass: file sizes, tail cancel when scrolled away, refresh. */
    void timerCallback() override;

    /** Empty unless the owner sets one. */
    std::function<void()> onClose;

    SvDebugLogModel& getModel() noexcept { return *model; }

    //==== the model's operations with what the view does around them
    void refreshLogContent();
    void toggleLogFile (int index);
    void clearLogs();
    void handleRowClick (int row, juce::ModifierKeys modifiers);
    /** Searches for the search box's text. */
    void findMatch (bool forward);
    void copySelectedToClipboard();
    void copyAllToClipboard();

    //==== tail
    bool isTailOn() const noexcept { return tail; }
    /** Sets the flag and the button without the button's notification. */
    void setTail (bool on);
    /** Clears the flag and turns the button off. */
    void disarmTail();
    bool isViewAtBottom() const;
    void scrollToBottom();

    /** The menu of a popup-menu click on a row: "Copy line", and "Copy highlighted lines"
        while lines are highlighted, with the text as it is now. */
    juce::PopupMenu createRowMenu (int row);

    /** "12.5 KB" below 1 MiB, else "1.0 MB". */
    static juce::String formatFileSize (juce::int64 bytes);

private:
    friend class SvDebugLogViewerTestAccess;

    void afterContentChange (bool changed);

    std::unique_ptr<SvDebugLogModel> model;
    bool tail = false;
    std::unique_ptr<ContentComponent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SvDebugLogViewer)
};
