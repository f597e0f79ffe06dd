/*
 * Runs CoreTrayComponent on a real display. One test picks menu entries straight through the
 * static callback and follows the log viewer and the About window as they are opened, closed and
 * reopened. The other takes the whole path from outside: a tray host is started, the icon docks in
 * its panel, an xdotool click opens the popup menu, and screenshots are judged by counting pixels
 * near the expected colours. Other processes take part there, so its steps wait by polling, and
 * the host has to be running before the tray component is made.
 */
#include "Ui/CoreTrayComponent.h"

#include "Support/TrayHost.h"
#include "Support/TrayTestWorld.h"
#include "Ui/CoreAboutWindow.h"
#include "Ui/CoreLookAndFeel.h"
#include "Ui/SvDebugLogViewer.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
using Item = CoreTrayComponent::MenuItemId;

/** The framework's popup menu window on the desktop, or null. */
juce::Component* findMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    // A JUCE submenu window carries the same name, so with one open this returns whichever comes
    // first in desktop order.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
            return c;
    return nullptr;
}

class CoreTrayComponentDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override { SV_REQUIRE_DISPLAY(); }

    // googletest calls this even when SetUp failed or skipped, so it has to cope with a null tray.
    // Open menus are dismissed first, while the component still exists.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        tray.reset();
    }

    // Declared before tray so that it is destroyed after it; the component is built from this
    // world.
    svtest::TrayTestWorld world;
    std::unique_ptr<CoreTrayComponent> tray;
};

TEST_F (CoreTrayComponentDisplayTest, showLogsAndAboutReuseTheirOneWindowEach)
{
    // The availability says a display but no system tray, so windows can open while no icon is
    // docked.
    tray = world.makeTray (true, [] { return DesktopAvailability{true, false}; });
    EXPECT_EQ (tray->getLogViewer(), nullptr);
    CoreTrayComponent::menuInvocationCallback (Item::showLogsId, tray.get());
    auto* viewer = tray->getLogViewer();
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->isVisible());
    viewer->closeButtonPressed();
    EXPECT_FALSE (viewer->isVisible());
    CoreTrayComponent::menuInvocationCallback (Item::showLogsId, tray.get());
    // The same pointer shows that the close button only hid the window and that the second choice
    // brought it back instead of building another.
    EXPECT_EQ (tray->getLogViewer(), viewer);
    EXPECT_TRUE (viewer->isVisible());

    CoreTrayComponent::menuInvocationCallback (Item::aboutId, tray.get());
    auto* about = tray->getAboutWindow();
    ASSERT_NE (about, nullptr);
    EXPECT_TRUE (about->isVisible());
    EXPECT_EQ (&about->getLookAndFeel(), &tray->getLookAndFeelForMenu());
    about->closeButtonPressed();
    world.ui.state = loggedInOffline; // seen only after a refresh
    CoreTrayComponent::menuInvocationCallback (Item::aboutId, tray.get());
    EXPECT_EQ (tray->getAboutWindow(), about);
    EXPECT_TRUE (about->isVisible());
    // One matching row is enough, wherever it stands. The state changed while the window was
    // hidden, so a window shown again with its old rows would leave this false.
    bool offlineShown = false;
    for (const auto& row : about->getContent().getRows())
        offlineShown = offlineShown || row.value == "Offline (cached data)";
    EXPECT_TRUE (offlineShown) << "the About window was refreshed";
}

TEST_F (CoreTrayComponentDisplayTest, theIconDocksInTheTrayAndItsClickOpensTheMenu)
{
    SV_REQUIRE_TRAY_HOST();
    svtest::TrayHost host;
    ASSERT_TRUE (host.started()) << "trayer did not take the tray selection";
    const auto panel = svtest::TrayHost::findPanelWindow();
    ASSERT_NE (panel, 0u);

    tray = world.makeTray (false, {});
    ASSERT_TRUE (tray->isIconShown());
    auto* peer = tray->getPeer();
    ASSERT_NE (peer, nullptr);
    // The native handle is a pointer type holding the X11 window id, so it passes through a
    // pointer-sized integer before it is widened to 64 bits.
    const auto iconWindow = (juce::uint64) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto panelBounds = svtest::screenBoundsOfWindow (panel);
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&]
        {
            const auto icon = svtest::screenBoundsOfWindow (iconWindow);
            return panelBounds.contains (icon.getCentre()) && icon.getWidth() >= CoreTrayComponent::trayIconSize;
        },
        10000))
        << "the icon did not dock into trayer's panel at its size: " << svtest::screenBoundsOfWindow (iconWindow).toString();

    // The mark on its tile, in trayer's panel.
    const auto tile = tray->getTileColour();
    // A tile of brightness 0.3 expects a white mark, one of exactly 0.5 a black one.
    const auto markColour = tile.getPerceivedBrightness() < 0.5f ? juce::Colours::white : juce::Colours::black;
    const auto trayPng = juce::File (SV_UI_SCREENSHOT_DIR).getChildFile ("tray-icon.png");
    juce::String error;
    // Taken once the tile and its mark are both painted: on a loaded machine a shot may catch
    // the mark before the whole tile.
    auto trayShot = svtest::screenshotWhen (
        panel, trayPng,
        [&] (const juce::Image& image)
        {
            // The tile needs more than 220 pixels within tolerance 4; the mark needs more than 20,
            // with a tolerance of 40 that also takes in pixels blended at its edges.
            return svtest::countPixelsNear (image, image.getBounds(), markColour, 40) > 20 &&
                   svtest::countPixelsNear (image, image.getBounds(), tile, 4) > 22 * 10;
        },
        error);
    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_TRUE (trayShot.isValid());
    EXPECT_GT (svtest::countPixelsNear (trayShot, trayShot.getBounds(), tile, 4), 22 * 10) << "the tile";
    EXPECT_GT (svtest::countPixelsNear (trayShot, trayShot.getBounds(), markColour, 40), 20) << "the mark";

    const auto icon = svtest::screenBoundsOfWindow (iconWindow);
    svtest::runTool ({"xdotool", "mousemove", juce::String (icon.getCentreX()), juce::String (icon.getCentreY()),
                      "click", "1"});
    // The click arrives as an X event handled by this process's message loop, so a plain sleep
    // would never see the menu open.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([] { return findMenuWindow() != nullptr; }, 5000))
        << "no menu opened on the click";
    auto* menu = findMenuWindow();
    EXPECT_GE (menu->getWidth(), CoreTrayComponent::menuMinimumWidth);

    const auto& scheme = tray->getLookAndFeelForMenu().getColourScheme();
    const auto menuBg = scheme.getColour (CoreColourScheme::menuBg);
    const auto menuPng = juce::File (SV_UI_SCREENSHOT_DIR).getChildFile ("tray-menu.png");
    const auto menuShot = svtest::screenshotWhen (
        *menu, menuPng, [&] (const juce::Image& image)
        { return svtest::countPixelsNear (image, image.getBounds(), menuBg, 4) > image.getWidth() * 40; },
        error);
    ASSERT_TRUE (error.isEmpty()) << error;
    ASSERT_TRUE (menuShot.isValid());
    // Four rows of 36 pixels make 144, a floor that leaves separator and borders uncounted.
    EXPECT_GE (menuShot.getHeight(), 4 * 36) << "the five entries' area";
    EXPECT_GT (svtest::countPixelsNear (menuShot, menuShot.getBounds(), menuBg, 4),
               menuShot.getWidth() * menuShot.getHeight() / 3)
        << "the menu's background colour";
}
} // namespace
