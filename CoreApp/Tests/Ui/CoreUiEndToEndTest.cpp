// scripts/run-core --debug on the test's private display with trayer as the tray host, used
// as a person would: the icon docks, a click opens the menu, "About" and "Show Logs" open
// their windows, a test notification reaches the local API and "Quit" ends the core.
#include "Network/RawHttpClient.h"
#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/RunCoreScript.h"
#include "Support/TrayHost.h"
#include "Support/UiTestWorld.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace svtest;

namespace
{
constexpr int menuBorder = 6, itemHeight = 36, separatorHeight = 9, menuSettleMs = 500;

/** The visible top-level windows with this exact title, oldest first. */
juce::Array<juce::uint64> windowsNamed (const juce::String& title)
{
    juce::Array<juce::uint64> ids;
    for (const auto& id :
         juce::StringArray::fromLines (runTool ({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})))
        if (id.trim().isNotEmpty())
            ids.add ((juce::uint64) id.trim().getLargeIntValue());
    return ids;
}

/** The icon window docked in the panel: the panel's innermost child at least as wide as the icon asks. */
juce::uint64 findDockedIcon (juce::uint64 panel)
{
    juce::uint64 found = 0;
    for (const auto& line : juce::StringArray::fromLines (runTool ({"xwininfo", "-tree", "-id", juce::String (panel)})))
    {
        const auto trimmed = line.trim();
        if (! trimmed.startsWith ("0x"))
            continue;
        const auto id = (juce::uint64) trimmed.upToFirstOccurrenceOf (" ", false, false).getHexValue64();
        if (screenBoundsOfWindow (id).getWidth() >= 22)
            found = id;
    }
    return found;
}

void clickAt (juce::Point<int> p)
{
    runTool ({"xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1"});
}

void hoverAt (juce::Point<int> p)
{
    runTool ({"xdotool", "mousemove", juce::String (p.x), juce::String (p.y)});
}

bool noMenuIsOpen()
{
    return windowsNamed ("menu").isEmpty();
}

/** Clicks a menu item as a person does: the pointer rests on it first, and a click that the
    menu let pass is made again. The framework's menu triggers the item it has highlighted, and
    highlights from its own polling of the pointer, so a click can reach it before the item under
    the pointer is lit, or within the moment after it opened when it ignores clicks; either way
    the menu stays open. A triggered item closes every menu window. */
void chooseMenuItemAt (juce::Point<int> p)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        hoverAt (p);
        juce::Thread::sleep (200);
        clickAt (p);
        if (waitUntil (noMenuIsOpen, 5000))
            return;
    }
    ADD_FAILURE() << "the menu did not take the click at " << p.toString();
}

/** Centre of a menu item by its row among the items above it (separators counted apart). */
juce::Point<int> itemCentre (juce::Rectangle<int> menu, int itemsAbove, int separatorsAbove)
{
    return {menu.getX() + menu.getWidth() / 2,
            menu.getY() + menuBorder + itemsAbove * itemHeight + separatorsAbove * separatorHeight + itemHeight / 2};
}

bool isBlank (const juce::Image& image)
{
    const auto corner = image.getPixelAt (0, 0);
    return countPixelsNear (image, image.getBounds(), corner, 8) > image.getWidth() * image.getHeight() - 20;
}

/** Takes pictures of an X window until one is not blank, like a person waiting for it to paint. */
juce::Image screenshotOf (juce::uint64 window, const juce::String& name)
{
    juce::String error;
    const auto png = juce::File (SV_UI_SCREENSHOT_DIR).getChildFile (name);
    auto shot = screenshotWhen (window, png, [] (const juce::Image& image) { return ! isBlank (image); }, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return shot;
}

class CoreUiEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SV_REQUIRE_DISPLAY();
        home.createDirectory();
    }

    juce::File filesFile (const juce::String& name) const { return environment.getFilesFolder().getChildFile (name); }
    juce::String coreLog() const { return filesFile ("logs/core/core.log").loadFileAsString(); }

    /** Clicks the docked icon and waits for the menu window; its screen bounds. */
    juce::Rectangle<int> openMenu (juce::uint64 icon)
    {
        // A click on the icon while the last menu is still closing would only close that menu.
        EXPECT_TRUE (waitUntil (noMenuIsOpen, 10000)) << "the last menu did not close";
        // A click that the icon let pass (on a loaded machine, the last menu's close may still be
        // under way inside the framework) is made again, as a person would.
        bool opened = false;
        for (int attempt = 0; attempt < 3 && ! opened; ++attempt)
        {
            clickAt (screenBoundsOfWindow (icon).getCentre());
            opened = waitUntil ([] { return windowsNamed ("menu").size() == 1; }, 5000);
        }
        EXPECT_TRUE (opened) << "no menu on the click";
        // The framework's menu ignores a click that comes right after it opened.
        juce::Thread::sleep (menuSettleMs);
        const auto menus = windowsNamed ("menu");
        return menus.isEmpty() ? juce::Rectangle<int>() : screenBoundsOfWindow (menus[0]);
    }

    /** Opens the menu, hovers "Debug" and clicks the submenu's item at that row. */
    void chooseDebugItem (juce::uint64 icon, int row)
    {
        const auto menu = openMenu (icon);
        hoverAt (itemCentre (menu, 2, 0));
        ASSERT_TRUE (waitUntil ([] { return windowsNamed ("menu").size() == 2; }, 10000)) << "no Debug submenu";
        juce::Thread::sleep (menuSettleMs);
        // The submenu is the other menu window; near the screen's edge it opens to the left.
        auto sub = screenBoundsOfWindow (windowsNamed ("menu")[1]);
        if (sub == menu)
            sub = screenBoundsOfWindow (windowsNamed ("menu")[0]);
        // Into the submenu along its first row, so the pointer crosses no other main item.
        hoverAt ({sub.getCentreX(), itemCentre (sub, 0, 0).y});
        chooseMenuItemAt (itemCentre (sub, row, 0));
    }

    SharedTestEnvironment environment;
    juce::File home = environment.getTemporaryFolder().getChildFile ("home");
};

TEST_F (CoreUiEndToEndTest, aPersonUsesTheTrayIconItsMenuAndItsWindowsAndQuits)
{
    SV_REQUIRE_TRAY_HOST();
    TrayHost host;
    ASSERT_TRUE (host.started());
    const auto panel = TrayHost::findPanelWindow();
    ASSERT_NE (panel, 0u);

    auto command = runCoreCommand (environment);
    command.add ("--debug");
    ChildProcessRunner script (command, testDisplay());
    const auto endpoints = waitForEndpoints (environment, 60000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");

    juce::uint64 icon = 0;
    ASSERT_TRUE (waitUntil ([&] { return (icon = findDockedIcon (panel)) != 0; }, 15000)) << "the icon did not dock";
    EXPECT_FALSE (isBlank (screenshotOf (panel, "e2e-tray.png")));

    // The menu, then "About" (the fourth item, below the separator).
    const auto menu = openMenu (icon);
    ASSERT_FALSE (menu.isEmpty());
    EXPECT_FALSE (isBlank (screenshotOf (windowsNamed ("menu")[0], "e2e-tray-menu.png")));
    chooseMenuItemAt (itemCentre (menu, 3, 1));
    ASSERT_TRUE (waitUntil ([] { return windowsNamed ("About").size() == 1; }, 10000)) << "About did not open";
    const auto about = screenshotOf (windowsNamed ("About")[0], "e2e-about.png");
    EXPECT_FALSE (isBlank (about));
    EXPECT_EQ (about.getWidth(), 370);
    EXPECT_GE (about.getHeight(), 393);

    // "Launch at Login" twice: the autostart entry comes and goes again.
    const auto autostart =
        juce::File::getSpecialLocation (juce::File::userHomeDirectory)
            .getChildFile (".config/autostart/com.harrowlight.StemvaultCore.desktop");
    chooseMenuItemAt (itemCentre (openMenu (icon), 1, 0));
    EXPECT_TRUE (waitUntil ([&] { return autostart.existsAsFile(); }, 10000)) << autostart.getFullPathName();
    chooseMenuItemAt (itemCentre (openMenu (icon), 1, 0));
    EXPECT_TRUE (waitUntil ([&] { return ! autostart.exists(); }, 10000));

    // "Show Logs" (fifth in "Debug"): the viewer lists the core's own log among its files;
    // clicking the first rows selects them, and the selection is saved under their names.
    chooseDebugItem (icon, 4);
    ASSERT_TRUE (waitUntil ([] { return windowsNamed ("Debug Log Viewer").size() == 1; }, 10000))
        << "the log viewer did not open";
    const auto viewer = windowsNamed ("Debug Log Viewer")[0];
    EXPECT_FALSE (isBlank (screenshotOf (viewer, "e2e-log-viewer.png")));
    const auto viewerBounds = screenBoundsOfWindow (viewer);
    for (int row = 0; row < 6; ++row)
        clickAt ({viewerBounds.getX() + 100, viewerBounds.getY() + 4 + row * 24 + 12});
    EXPECT_TRUE (waitUntil ([&] { return filesFile ("developer_prefs.xml").loadFileAsString().contains ("\"core/core\""); },
                            5000))
        << filesFile ("developer_prefs.xml").loadFileAsString();

    // "Send Test User Notification" (second in "Debug") reaches the local API.
    chooseDebugItem (icon, 1);
    EXPECT_TRUE (waitUntil (
        [&]
        {
            return sendHttp (endpoints.apiPort, "GET", "/api/v1/userNotifications/list", {bearer (endpoints.apiToken)})
                .body.contains ("Info test #1");
        },
        10000));

    // "Quit", the last item: the core and the script end well, the core in its shutdown order.
    chooseMenuItemAt (itemCentre (openMenu (icon), 4, 1));
    EXPECT_EQ (script.waitForExit (60000), 0) << script.getLines().joinIntoString ("\n");
    const auto log = coreLog();
    const char* steps[] = {"StemvaultCoreApplication: shutting down", "StemvaultCoreApplication: services stopped",
                           "StemvaultCoreApplication: analysis child stopped",
                           "StemvaultCoreApplication: settings closed"};
    int at = 0;
    for (const auto* step : steps)
    {
        const auto found = log.indexOf (at, step);
        EXPECT_GE (found, 0) << step << " missing or out of order";
        at = juce::jmax (at, found);
    }
}

TEST_F (CoreUiEndToEndTest, withoutADisplayTheCoreRunsHeadlessAndServesItsApi)
{
    auto command = runCoreCommand (environment, {"DISPLAY="});
    command.add ("--debug");
    ChildProcessRunner script (command);
    const auto endpoints = waitForEndpoints (environment, 60000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    EXPECT_EQ (sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status, 200);
    const juce::String headless =
        "CoreTrayComponent: no menu-bar item on this system (running headless, debug menu requested)";
    EXPECT_TRUE (waitUntil ([&] { return coreLog().contains (headless); }, 10000)) << coreLog();
    EXPECT_EQ (coreLog().indexOf (headless), coreLog().lastIndexOf (headless)) << "logged once";
    ::kill (endpoints.processId, SIGTERM);
    EXPECT_EQ (script.waitForExit (60000), 0) << script.getLines().joinIntoString ("\n");
}
} // namespace
