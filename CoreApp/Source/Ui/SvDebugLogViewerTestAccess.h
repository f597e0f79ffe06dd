#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class SvDebugLogViewer;

/** The self-check's and the tests' way into the log viewer's controls and timer, which
    the window keeps private. Message thread. */
class SvDebugLogViewerTestAccess
{
public:
    /** Selects exactly the named logs, forgets every read position, the merged list, the
        highlights and the last click, and merges afresh. The anchor and the search match stay. */
    static void selectOnly (SvDebugLogViewer& viewer, const juce::StringArray& names);

    static void stopTimer (SvDebugLogViewer& viewer);
    static bool isTimerRunning (SvDebugLogViewer& viewer);

    static juce::Component& getContent (SvDebugLogViewer& viewer);
    static juce::ListBox& getFileList (SvDebugLogViewer& viewer);
    static juce::ListBox& getLogView (SvDebugLogViewer& viewer);
    static juce::TextEditor& getSearchBox (SvDebugLogViewer& viewer);
    static juce::Button& getTailButton (SvDebugLogViewer& viewer);
    /** The control with that text or name ("Refresh", "searchUp" and so on), or null. */
    static juce::Component* findControl (SvDebugLogViewer& viewer, const juce::String& textOrName);
};
