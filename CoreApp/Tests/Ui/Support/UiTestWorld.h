#pragma once

#include "SharedTestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>

namespace svtest
{
/** A private home whose support files are the build's own (schemes, icons), as the core
    finds them installed beside it. Message thread. */
class UiTestWorld
{
public:
    UiTestWorld();

    /** The support files the core reads in this world. */
    static juce::File getBuildSupportFiles();

    SharedTestEnvironment env;
    ScopedEnvironmentVariable dataDirs;
};

/** A transparent image of the size with what the function paints on it. */
juce::Image renderImage (int width, int height, const std::function<void (juce::Graphics&)>& paint);

/** Whether the two colours differ by at most the tolerance in each channel. */
bool coloursClose (juce::Colour a, juce::Colour b, int tolerance = 0);

/** How many pixels of the area are within the tolerance of the colour. */
int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

/** Empty when an X display is reachable, else why not. */
juce::String whyNoDisplay();

/** Takes a picture of a window as the X server shows it, with ImageMagick's "import
    -window", writes it to the PNG file and loads it. The message loop runs meanwhile, so
    the window keeps painting. An invalid image, and the reason in error, on failure. */
juce::Image takeWindowScreenshot (juce::Component& window, const juce::File& png, juce::String& error);
/** The same for any X window of the display, by its id. */
juce::Image takeWindowScreenshot (juce::uint64 windowId, const juce::File& png, juce::String& error);

/** Painting happens on the message loop: takes pictures of the window, 100 ms of the loop
    before each, until `ready` accepts one or 30 were taken, and prints where the last went.
    @param window a juce::Component or an X window id */
template <class Window>
juce::Image screenshotWhen (Window& window, const juce::File& png, const std::function<bool (const juce::Image&)>& ready,
                            juce::String& error)
{
    // A loaded machine can take seconds to map and paint a window that another program (a tray
    // panel, the window manager) hosts, so the wait is long; a window that is ready ends it at once.
    juce::Image shot;
    for (int attempt = 0; attempt < 200 && error.isEmpty(); ++attempt)
    {
        pumpMessagesFor (100);
        shot = takeWindowScreenshot (window, png, error);
        if (shot.isValid() && ready (shot))
            break;
    }
    if (shot.isValid())
        std::cout << "screenshot: " << png.getFullPathName() << std::endl;
    return shot;
}
} // namespace svtest

/** Skips the test without a display, but fails it in CI (CI=true), where one must be there. */
#define SV_REQUIRE_DISPLAY()                                                                                           \
    if (const auto svNoDisplay = svtest::whyNoDisplay(); svNoDisplay.isNotEmpty())                                     \
    {                                                                                                                  \
        if (juce::SystemStats::getEnvironmentVariable ("CI", {}) == "true")                                            \
            FAIL() << "no display in CI: " << svNoDisplay;                                                             \
        else                                                                                                           \
            GTEST_SKIP() << "no display: " << svNoDisplay;                                                             \
    }
