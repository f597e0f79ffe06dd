/*
 * Points UI tests at the build's support files, paints and compares images in memory, and captures
 * real X windows through a child process. A component's screenshot is resolved to its native
 * window id and then taken by the overload for ids. Failures come back as text: the error string
 * is written only on failure and not cleared on success, so callers pass in an empty one.
 */
#include "UiTestWorld.h"

#include "Processes/ChildProcessRunner.h"

#include <gtest/gtest.h>

namespace svtest
{
// The variable gets the parent folder, since programs look for their own subfolder, here
// Stemvault, under each XDG data directory.
UiTestWorld::UiTestWorld() : dataDirs ("XDG_DATA_DIRS", getBuildSupportFiles().getParentDirectory().getFullPathName())
{
}

juce::File UiTestWorld::getBuildSupportFiles()
{
    return juce::File (SV_APP_SHARE_DIR).getChildFile ("Stemvault");
}

juce::Image renderImage (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        // The inner scope ends the graphics context before the image is returned, so no drawing is
        // still pending.
        juce::Graphics g (image);
        paint (g);
    }
    return image;
}

bool coloursClose (juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha counts too: with tolerance 5, alphas 250 and 255 match, but with 4 they differ.
    return std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance &&
           std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance &&
           std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance &&
           std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    auto count = 0;
    // Clipping keeps reads inside the image: an area from x = -5 and 10 wide counts columns 0 to
    // 4, and one wholly outside gives 0.
    const auto clipped = area.getIntersection (image.getBounds());
    for (auto y = clipped.getY(); y < clipped.getBottom(); ++y)
        for (auto x = clipped.getX(); x < clipped.getRight(); ++x)
            if (coloursClose (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

juce::String whyNoDisplay()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return "DISPLAY is not set (run under scripts/with-xvfb)";
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "the X server named by DISPLAY cannot be reached";
    return {};
}

juce::Image takeWindowScreenshot (juce::Component& window, const juce::File& png, juce::String& error)
{
    auto* peer = window.getPeer();
    if (peer == nullptr)
    {
        error = "the window is not on the desktop";
        return {};
    }
    // On X11 the native handle is the window's id.
    return takeWindowScreenshot ((juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle(), png, error);
}

juce::Image takeWindowScreenshot (juce::uint64 windowId, const juce::File& png, juce::String& error)
{
    // A picture left by an earlier attempt at the same path must not pass for the new one.
    png.deleteFile();
    png.getParentDirectory().createDirectory();

    juce::ChildProcess import;
    if (! import.start (withDisplay ({"import", "-window", juce::String (windowId), png.getFullPathName()},
                                     juce::SystemStats::getEnvironmentVariable ("DISPLAY", {})),
                        juce::ChildProcess::wantStdErr))
    {
        error = "cannot start ImageMagick's import (Debian package imagemagick)";
        return {};
    }
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    while (import.isRunning() && juce::Time::getMillisecondCounter() < deadline)
        pumpMessagesFor (20);
    if (import.isRunning())
    {
        import.kill();
        error = "import did not finish within 20 s";
        return {};
    }
    // Read only after the exit, because this call blocks and would hold up the message loop.
    const auto output = import.readAllProcessOutput();
    if (import.getExitCode() != 0)
    {
        error = "import failed: " + output;
        return {};
    }
    auto image = juce::ImageFileFormat::loadFrom (png);
    if (! image.isValid())
        error = "import wrote no readable PNG to " + png.getFullPathName();
    return image;
}
} // namespace svtest
