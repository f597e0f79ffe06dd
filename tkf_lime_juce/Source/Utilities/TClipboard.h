#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tkf
{
/** Where TClipboard writes: the system clipboard, or a fake in tests. */
class ClipboardBackEnd
{
public:
    virtual ~ClipboardBackEnd() = default;
    /** Replaces the clipboard's whole content in one call; false when it was not accepted
        (the old content then stays). */
    virtual bool replaceText (const juce::String&) = 0;
};

/** Puts files on the clipboard as text: their file URLs ("file://" and the percent-escaped
    absolute path), one per line. On Linux a file manager receives this as text, not as a
    file list: the framework offers no file-copy targets on X11. The text is built first and
    replaces the clipboard in one call, so a failed copy leaves the old content alone.
    Message thread only. */
class TClipboard
{
public:
    static juce::Result copyFileToClipboard (const juce::File&);
    static juce::Result copyFilesToClipboard (const juce::StringArray& paths);

    /** The back end in use (the system clipboard unless a test put another in place). */
    static ClipboardBackEnd& getBackEnd();
    /** Installs a back end (null restores the system clipboard); for tests. */
    static void setBackEnd (std::unique_ptr<ClipboardBackEnd>);
};
} // namespace tkf
