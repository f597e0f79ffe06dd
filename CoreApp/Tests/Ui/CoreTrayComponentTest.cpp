/*
 * Exercises CoreTrayComponent without putting an icon on the desktop. Most tests hand an item id
 * to the static callback, as a closing menu would, and read the effect from the fixture's world:
 * its notifications, bus, launcher and quit counter, or from the stored options. Others flatten
 * the built menu into comparable lines, check the log lines written at construction, or count
 * pixels in the rendered icon. The app options are shared beyond the fixture, so tests that depend
 * on one set it first.
 */
#include "Ui/CoreTrayComponent.h"

#include "CoreUiData.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "Settings/SvOptions.h"
#include "Support/TrayTestWorld.h"
#include "SvOptionKeys.h"
#include "Ui/CoreLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using Item = CoreTrayComponent::MenuItemId;

// One menu item reduced to what the tests compare. The submenu is only a flag here and the item's
// image is left out, so both are checked separately.
struct MenuLine
{
    int id;
    juce::String text;
    bool ticked, submenu;
    bool operator== (const MenuLine& o) const
    {
        return id == o.id && text == o.text && ticked == o.ticked && submenu == o.submenu;
    }
};

// Lets googletest print a readable line when a comparison fails: the Debug entry comes out as 0
// 'Debug' submenu.
std::ostream& operator<< (std::ostream& out, const MenuLine& line)
{
    return out << line.id << " '" << line.text << "'" << (line.ticked ? " ticked" : "")
               << (line.submenu ? " submenu" : "");
}

/** The menu's items in order, separators as id 0 without text. */
std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    // The iterator does not descend into submenus by default, so a submenu adds one line, not its
    // entries. next() has to succeed before getItem() may be called.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back ({item.itemID, item.text, item.isTicked, item.subMenu != nullptr});
    }
    return lines;
}

// The result points into an item owned by the menu, so the menu must outlive it. Null when no item
// has that text or the item has no submenu.
const juce::PopupMenu* debugSubmenuOf (const juce::PopupMenu& menu)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text == "Debug")
            return it.getItem().subMenu.get();
    return nullptr;
}

class CoreTrayComponentTest : public ::testing::Test
{
protected:
    // Acts as if the menu had closed with this result; after tray.reset() the callback gets a null
    // component.
    void choose (int id) { CoreTrayComponent::menuInvocationCallback (id, tray.get()); }

    // The order of these members matters: the logger exists before the tray is made and so catches
    // its construction lines, and the tray, built from the world, is destroyed before it.
    svtest::RecordingCoreLogger logger;
    svtest::TrayTestWorld world;
    std::unique_ptr<CoreTrayComponent> tray = world.makeTray (true, svtest::TrayTestWorld::headless());
};

TEST_F (CoreTrayComponentTest, theMenuHasItsFiveEntriesAndTheDebugSubmenuOnlyWithDebug)
{
    Sv::getAppOptions().setOption (Sv::optionStartCoreAtLogin, true);
    Sv::getAppOptions().setOption (Sv::optionDebugLoggingApi, false);
    auto plain = world.makeTray (false, svtest::TrayTestWorld::headless());
    EXPECT_FALSE (plain->showDebugMenu());
    const std::vector<MenuLine> expected = {{Item::openStemvaultId, "Open Stemvault", false, false},
                                            {Item::launchAtLoginId, "Launch at Login", true, false},
                                            {0, "", false, false},
                                            {Item::aboutId, "About", false, false},
                                            {Item::quitId, "Quit", false, false}};
    const auto menu = plain->buildMenu();
    EXPECT_EQ (linesOf (menu), expected);
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_NE (it.getItem().image, nullptr) << "Open Stemvault has its icon";

    // The fixture's tray was built before these two calls, yet its menu must show the new values:
    // the ticks come from the options as they stand when buildMenu() runs.
    Sv::getAppOptions().setOption (Sv::optionStartCoreAtLogin, false);
    Sv::getAppOptions().setOption (Sv::optionDebugLoggingApi, true);
    const auto debugMenu = tray->buildMenu();
    auto withDebug = expected;
    withDebug[1].ticked = false;
    // Index 2 puts Debug between "Launch at Login" and the separator. It shares id 0 with the
    // separator, so only the text and the submenu flag tell them apart.
    withDebug.insert (withDebug.begin() + 2, {0, "Debug", false, true});
    EXPECT_EQ (linesOf (debugMenu), withDebug);
    const auto* debug = debugSubmenuOf (debugMenu);
    ASSERT_NE (debug, nullptr);
    EXPECT_EQ (linesOf (*debug), (std::vector<MenuLine>{
                                     {Item::sendTestBusNotificationId, "Send Test Bus Notification", false, false},
                                     {Item::sendTestUserNotificationId, "Send Test User Notification", false, false},
                                     {Item::sendOverQuotaNotificationId, "Send Over-Quota Notification", false, false},
                                     {Item::sendOptionsReloadId, "Send Options Reload", false, false},
                                     {Item::showLogsId, "Show Logs", false, false},
                                     {Item::enableApiLoggingId, "Enable API Logging", true, false}}));
}

TEST_F (CoreTrayComponentTest, settingEntriesToggleTheStoredSettingAndTwiceRestoreIt)
{
    for (const auto& [id, key] : {std::pair{(int) Item::launchAtLoginId, Sv::optionStartCoreAtLogin},
                                  std::pair{(int) Item::enableApiLoggingId, Sv::optionDebugLoggingApi}})
    {
        // A known start makes both directions visible: the first choice must turn the setting on,
        // the second off again.
        Sv::getAppOptions().setOption (key, false);
        choose (id);
        EXPECT_TRUE ((bool) Sv::getAppOptions()[key]) << key.toString();
        choose (id);
        EXPECT_FALSE ((bool) Sv::getAppOptions()[key]) << key.toString();
    }
}

TEST_F (CoreTrayComponentTest, testUserNotificationsCycleTheirSeverityAndEachIsNew)
{
    for (int i = 0; i < 4; ++i)
        choose (Item::sendTestUserNotificationId);
    const auto list = world.notifications.snapshot();
    ASSERT_EQ (list.size(), 4u);
    // Severity repeats with period three, so the fourth post is info again. Titles count from 1
    // but the keys below from 0: "Info test #4" goes with key debug.testNotification.3.
    const char* titles[] = {"Info test #1", "Warning test #2", "Error test #3", "Info test #4"};
    const UserNotifications::Severity severities[] = {
        UserNotifications::Severity::info, UserNotifications::Severity::warning, UserNotifications::Severity::error,
        UserNotifications::Severity::info};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (list[i].title, titles[i]);
        EXPECT_EQ (list[i].severity, severities[i]);
        EXPECT_EQ (list[i].type, UserNotifications::Type::simpleMessage);
        EXPECT_EQ (list[i].dedupKey, "debug.testNotification." + juce::String ((int) i));
        EXPECT_EQ (list[i].source, "DebugMenu");
        EXPECT_EQ (list[i].body, "This is a test user notification dispatched from the Core debug menu.");
    }
}

TEST_F (CoreTrayComponentTest, repeatedOverQuotaPostsLeaveOneNotification)
{
    // Every post carries the same dedupKey, unlike the test notifications above, and three posts
    // end as one entry.
    for (int i = 0; i < 3; ++i)
        choose (Item::sendOverQuotaNotificationId);
    const auto list = world.notifications.snapshot();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].type, UserNotifications::Type::cloudStorageOverQuota);
    EXPECT_EQ (list[0].severity, UserNotifications::Severity::warning);
    EXPECT_EQ (list[0].title, "Cloud storage full");
    EXPECT_EQ (list[0].dedupKey, "cloudStorage.overQuota");
    EXPECT_EQ (list[0].source, "DebugMenu");
    EXPECT_TRUE (list[0].body.isNotEmpty());
}

TEST_F (CoreTrayComponentTest, busEntriesBroadcastTheirTopicsAndPayloads)
{
    // Anything recorded earlier would break the exact topic list compared below.
    world.bus.clear();
    choose (Item::sendTestBusNotificationId);
    choose (Item::sendOptionsReloadId);
    EXPECT_EQ (world.bus.getTopics(), juce::StringArray ({"tags", "options"}));
    // A StringArray made from one string has one element, so this also proves that the topic was
    // sent exactly once.
    EXPECT_EQ (world.bus.getPayloads ("tags"), juce::StringArray ("test-123"));
    EXPECT_EQ (world.bus.getPayloads ("options"), juce::StringArray (""));
}

TEST_F (CoreTrayComponentTest, openAndQuitGoThroughTheLauncherAndTheApplicationsQuitPath)
{
    choose (Item::openStemvaultId);
    EXPECT_EQ (world.launcher.arguments, juce::StringArray (""));
    EXPECT_EQ (world.quitRequests, 0);
    choose (Item::quitId);
    EXPECT_EQ (world.quitRequests, 1);
}

TEST_F (CoreTrayComponentTest, dismissalUnknownIdsAndResultsAfterTheItemIsGoneDoNothing)
{
    // Made while the tray still exists, to be fired after it is gone, as when a menu closes late.
    // The raw pointer is owned here because no modal manager takes it.
    std::unique_ptr<juce::ModalComponentManager::Callback> late (tray->makeMenuCallback());
    // JUCE reports 0 for a menu dismissed without a choice; 99 stands for an id that no entry
    // uses.
    choose (0);
    choose (99);
    tray.reset();
    late->modalStateFinished (Item::quitId);
    CoreTrayComponent::menuInvocationCallback (Item::sendTestUserNotificationId, nullptr);
    EXPECT_EQ (world.quitRequests, 0);
    EXPECT_TRUE (world.notifications.snapshot().empty());
    EXPECT_TRUE (world.bus.getTopics().isEmpty());
}

TEST_F (CoreTrayComponentTest, headlessOrWithoutATrayItPutsNothingOnTheDesktopAndSaysSoOnce)
{
    // The fixture's tray has already logged its own line at construction; taking the lines here
    // leaves the log empty for the first case.
    tray.reset();
    logger.takeLines();
    struct Case
    {
        DesktopAvailability desktop;
        bool debug;
        juce::String line;
    };
    // The first flag false means headless, and only then does the debug request change the
    // wording. With a display, the missing tray is what gets reported.
    const Case cases[] = {
        {{false, false}, true, "INFO CoreTrayComponent: no menu-bar item on this system (running headless, debug menu requested)"},
        {{false, false}, false, "INFO CoreTrayComponent: no menu-bar item on this system (running headless)"},
        {{true, false}, false, "INFO CoreTrayComponent: no system tray on this display; the menu-bar item is not shown"},
    };
    for (const auto& c : cases)
    {
        auto item = world.makeTray (c.debug, [&c] { return c.desktop; });
        EXPECT_FALSE (item->isOnDesktop()) << c.line;
        EXPECT_FALSE (item->isIconShown()) << c.line;
        EXPECT_EQ (logger.takeLines(), juce::StringArray (c.line));
    }
}

TEST_F (CoreTrayComponentTest, itsLookAndFeelIsTheDefaultWhileItLives)
{
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &tray->getLookAndFeelForMenu());
    tray.reset();
    // getDefaultLookAndFeel() returns a reference and so always yields some object; the failed
    // cast shows that it is no longer a CoreLookAndFeel.
    EXPECT_EQ (dynamic_cast<CoreLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (CoreTrayComponentTest, theIconIsTheMarkCentredAndScaledWithAWhiteCopyForDarkMode)
{
    // A mark whose paths fill only part of a large view box: the paths decide the fit.
    const juce::String mark = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 100\">"
                              "<rect x=\"10\" y=\"40\" width=\"20\" height=\"10\" fill=\"#000000\"/></svg>";
    const auto light = CoreTrayComponent::renderIconImages (mark, false);
    const auto dark = CoreTrayComponent::renderIconImages (mark, true);
    for (const auto& image : {light.black, light.shown, dark.black, dark.shown})
    {
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (88, 88));
    }
    // 20 x 10 scaled to 88 x 44, centred vertically: rows 22 to 65.
    const auto black = juce::Colours::black, white = juce::Colours::white;
    // The scale is the smaller of 88/20 and 88/10, so 4.4, and the top edge is (88 - 44) / 2 = 22.
    // The probes sit one pixel inside the filled area and the two below it two rows outside, clear
    // of blended edges. Had the view box decided the fit, the scale would be 0.88 and pixel (1,
    // 23) would be empty.
    EXPECT_TRUE (svtest::coloursClose (light.black.getPixelAt (1, 23), black, 2));
    EXPECT_TRUE (svtest::coloursClose (light.black.getPixelAt (86, 64), black, 2));
    EXPECT_EQ (light.black.getPixelAt (44, 20).getAlpha(), 0);
    EXPECT_EQ (light.black.getPixelAt (44, 67).getAlpha(), 0);
    EXPECT_EQ (svtest::countPixelsNear (light.shown, light.shown.getBounds(), black, 2),
               svtest::countPixelsNear (light.black, light.black.getBounds(), black, 2));
    // In dark mode only the shown image turns white; the black one stays black, and equal counts
    // mean that the shape is the same.
    EXPECT_EQ (svtest::countPixelsNear (dark.shown, dark.shown.getBounds(), white, 2),
               svtest::countPixelsNear (dark.black, dark.black.getBounds(), black, 2));
    EXPECT_EQ (svtest::countPixelsNear (dark.shown, dark.shown.getBounds(), black, 2), 0);

    const auto product = CoreTrayComponent::renderIconImages (
        juce::String::fromUTF8 (reinterpret_cast<const char*> (BinaryData::sv_tray_icon_template_svg),
                                (int) BinaryData::sv_tray_icon_template_svgSize),
        false);
    ASSERT_TRUE (product.black.isValid());
    // More than 774 of the 7744 pixels must be solid black, so a nearly empty rendering fails.
    EXPECT_GT (svtest::countPixelsNear (product.black, product.black.getBounds(), black, 2), 88 * 88 / 10);

    for (const juce::String broken : {"", "<svg", "not xml at all", "<html/>"})
    {
        const auto none = CoreTrayComponent::renderIconImages (broken, false);
        // Either outcome passes: no image at all, or an image without black pixels. "<html/>" is
        // well-formed XML but no SVG, so parsing alone does not rule it out.
        EXPECT_FALSE (none.black.isValid() && svtest::countPixelsNear (none.black, none.black.getBounds(), black, 2) > 0)
            << broken;
    }
}
} // namespace
