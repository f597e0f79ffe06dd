#include "Utilities/TClipboard.h"
#include "Utilities/WindowMinimiserHelper.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

// The system clipboard back end on a real X server: the framework's own read-back sees the
// escaped URLs, one per line.
TEST (UtilitiesDisplay, CopiedFilesAreOnTheClipboardAsEscapedUrls)
{
    ASSERT_TRUE (tkf::TClipboard::copyFilesToClipboard ({"/tmp/kick 01.wav", "/tmp/snare.wav"}).wasOk());
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "file:///tmp/kick%2001.wav\nfile:///tmp/snare.wav");
}

// Xvfb has no window manager to iconify windows: the request to the peer is what is checked.
TEST (UtilitiesDisplay, MinimiseGoesToTheWindowsPeer)
{
    juce::ComponentPeer* asked = nullptr;
    tkf::WindowMinimiserHelper::setMinimiseAction ([&] (juce::ComponentPeer& peer) { asked = &peer; });
    juce::Component window, child;
    window.setBounds (50, 50, 100, 100);
    window.addAndMakeVisible (child);
    window.addToDesktop (0);
    tkf::WindowMinimiserHelper::doMinimise (&child);
    EXPECT_EQ (asked, window.getPeer());
    tkf::WindowMinimiserHelper::setMinimiseAction (nullptr);

    tkf::WindowMinimiserHelper::doMinimise (&window); // the real request does not throw or crash
    window.removeFromDesktop();
}
