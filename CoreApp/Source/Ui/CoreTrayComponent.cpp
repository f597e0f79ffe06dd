/*
 * Shows the core's icon in the system tray, opens its menu and carries out the choices. A mouse
 * press starts a short timer; when it fires, the colours are reloaded, buildMenu makes a fresh
 * menu and it is shown asynchronously. The chosen id returns through menuInvocationCallback to
 * perform, which calls a service, flips a stored option or opens a window. The constructor puts up
 * the icon only where the probe found a display and a tray, but the menu and its actions work
 * either way. The look-and-feel made here is the framework's default, so it has to outlive the
 * windows that draw with it.
 */
#include "CoreTrayComponent.h"

#include "CoreUiData.h"
#include "Logging/CoreLogger.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "Ui/CoreAboutWindow.h"
#include "Ui/CoreLookAndFeel.h"
#include "Ui/SvDebugLogViewer.h"
#include "Ui/UiAppLauncher.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "notification_bus/NotificationBusServer.h"
#include "notification_bus/NotificationBusTopic.h"

#include <atomic>

namespace
{
std::atomic<int> testNotificationCounter{0};

juce::String embeddedText (const unsigned char* data, std::size_t size)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
}

/** Null when the text is not an SVG document. */
std::unique_ptr<juce::Drawable> parseSvg (const juce::String& svgText)
{
    const auto xml = juce::parseXML (svgText);
    return xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
}

juce::Image renderCentred (const juce::Drawable& drawable, int size)
{
    // Cleared to transparent on creation, because the drawable seldom covers the whole square and
    // the rest would otherwise hold undefined pixels.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    // drawWithin fits the drawable's own bounds (its paths), not the SVG's view box.
    drawable.drawWithin (g, juce::Rectangle<float> ((float) size, (float) size), juce::RectanglePlacement::centred,
                         1.0f);
    return image;
}

bool readOption (const juce::Identifier& key)
{
    return (bool) Sv::getAppOptions()[key];
}

// Flips the value stored at the moment of the choice, not the tick the menu showed: if the option
// was switched off while the menu was open, choosing it switches it on.
void toggleOption (const juce::Identifier& key)
{
    Sv::getAppOptions().setOption (key, ! readOption (key));
}

void requestApplicationQuit()
{
    // Without an application object there is nothing to ask, and the request is dropped.
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}
} // namespace

// The desktop is probed before the framework's tray component puts itself on it.
CoreTrayComponent::CoreTrayComponent (Services s, bool showDebugMenu)
    : CoreTrayComponent (s, showDebugMenu, s.probe != nullptr ? s.probe() : probeDesktop())
{
}

// The base class has put its window on the desktop by the time this body runs, so each path that
// shows no icon has to take it off again.
CoreTrayComponent::CoreTrayComponent (Services s, bool showDebugMenu, DesktopAvailability desktop)
    : services (std::move (s)), debugMenu (showDebugMenu), lookAndFeel (std::make_unique<CoreLookAndFeel>())
{
    // Filled in here so that perform can call quit without testing it.
    if (services.quit == nullptr)
        services.quit = requestApplicationQuit;

    if (! desktop.display || ! desktop.systemTray)
    {
        removeFromDesktop();
        if (! desktop.display)
            SV_CORE_LOG (info, juce::String ("CoreTrayComponent: no menu-bar item on this system (running headless") +
                                   (debugMenu ? ", debug menu requested" : "") + ")");
        else
            SV_CORE_LOG (info, "CoreTrayComponent: no system tray on this display; the menu-bar item is not shown");
    }
    else
    {
        // X11 has no template images: the colour image is what the tray shows.
        const auto svg =
            embeddedText (BinaryData::sv_tray_icon_template_svg, BinaryData::sv_tray_icon_template_svgSize);
        const auto images = renderIconImages (svg, juce::Desktop::getInstance().isDarkModeActive());
        blackMark = images.black;
        // Rendered whatever the dark-mode setting is, since paint chooses between the marks by the
        // tile's brightness and may need either.
        whiteMark = renderIconImages (svg, true).shown;
        if (images.shown.isValid())
        {
            setSize (trayIconSize, trayIconSize);
            // The framework's resize must reach the display before the tray properties do;
            // the pointer query is a round trip that sends it.
            [[maybe_unused]] const auto flushed = juce::Desktop::getMousePosition();
            // Has to come before setIconImage, which hands the window to the tray: the host must
            // already find it marked as not to be shown yet.
            prepareTrayIconWindow (getWindowHandle(), trayIconSize);
            setIconImage (images.shown, images.black);
            setIconTooltip ("Stemvault Core");
            // The delayed call cannot be cancelled. The safe pointer turns null if the item is
            // destroyed within the 300 ms, and the call then does nothing.
            juce::Timer::callAfterDelay (trayRevealDelayMs,
                                         [safe = juce::Component::SafePointer<CoreTrayComponent> (this)]
                                         {
                                             if (safe != nullptr)
                                                 revealTrayIconWindow (safe->getWindowHandle(), trayIconSize);
                                         });
            // Set at the hand-over, before the delayed reveal has run.
            iconShown = true;
        }
        else
        {
            removeFromDesktop();
            SV_CORE_LOG (warn, "CoreTrayComponent: the menu-bar icon does not parse; the menu-bar item is not shown");
        }
    }

    // Loaded with or without a tray icon, because buildMenu can be called in both cases. One that
    // does not parse stays null and its menu entry simply has no image.
    openIcon = parseSvg (embeddedText (BinaryData::core_menu_loop_logo_svg, BinaryData::core_menu_loop_logo_svgSize));
    quitIcon = parseSvg (embeddedText (BinaryData::core_menu_quit_svg, BinaryData::core_menu_quit_svgSize));
    // The framework does not take ownership, which is why the destructor withdraws it before
    // deleting the object.
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());
}

CoreTrayComponent::~CoreTrayComponent()
{
    // Keeps a press that is still waiting from opening a menu during the teardown.
    stopTimer();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // The window was built with a reference to the look-and-feel, so it goes before it.
    aboutWindow.reset();
    logViewer.reset();
    openIcon.reset();
    quitIcon.reset();
    lookAndFeel.reset();
}

CoreTrayComponent::IconImages CoreTrayComponent::renderIconImages (const juce::String& svgText, bool darkMode)
{
    auto drawable = parseSvg (svgText);
    if (drawable == nullptr)
        return {};
    IconImages images;
    // Rendered before the recolouring below, which changes the drawable itself; in the other order
    // both images would be white.
    images.black = renderCentred (*drawable, iconSize);
    if (darkMode)
    {
        drawable->replaceColour (juce::Colours::black, juce::Colours::white);
        images.shown = renderCentred (*drawable, iconSize);
    }
    else
    {
        // juce::Image shares its pixels on plain assignment; the copy lets either image be altered
        // without touching the other.
        images.shown = images.black.createCopy();
    }
    return images;
}

void CoreTrayComponent::paint (juce::Graphics& g)
{
    // A tray window on X11 has no alpha channel, so what the mark leaves clear would show
    // black: the mark is drawn on a tile of the menu's colour, in the colour that stands out.
    const auto tile = getTileColour();
    g.fillAll (tile);
    // A white tile has brightness 1.0 and gets the black mark, a near-black one gets the white
    // mark; exactly 0.5 counts as light.
    const auto& mark = tile.getPerceivedBrightness() < 0.5f ? whiteMark : blackMark;
    if (mark.isValid())
        g.drawImage (mark, getLocalBounds().toFloat().reduced (2.0f),
                     juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}

juce::Colour CoreTrayComponent::getTileColour() const
{
    return lookAndFeel->getColourScheme().getColour (CoreColourScheme::menuBg);
}

//==============================================================================
void CoreTrayComponent::mouseDown (const juce::MouseEvent&)
{
    // Does nothing on Linux; kept for the desktops where it brings the core forward.
    juce::Process::makeForegroundProcess();
    // Another press within the delay restarts the countdown, so a quick double press opens one
    // menu.
    startTimer (menuOpenDelayMs);
}

void CoreTrayComponent::timerCallback()
{
    // The timer repeats until stopped and would otherwise open a further menu every 50 ms.
    stopTimer();
    // Done before the menu is built and shown, so that edits to the scheme file appear at the next
    // opening without a restart.
    lookAndFeel->reloadColourScheme();
    // Read when the timer fires, not at the press: the menu opens where the pointer is by then,
    // against a one-pixel target.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    buildMenu().showMenuAsync (juce::PopupMenu::Options()
                                   .withMinimumWidth (menuMinimumWidth)
                                   .withTargetScreenArea (juce::Rectangle<int> (mouse.x, mouse.y, 1, 1)),
                               makeMenuCallback());
}

juce::PopupMenu CoreTrayComponent::buildMenu()
{
    juce::PopupMenu menu;
    juce::PopupMenu::Item open ("Open Stemvault");
    open.itemID = openStemvaultId;
    // Each menu item owns its image, so it gets a copy and the original serves the next menu.
    if (openIcon != nullptr)
        open.image = openIcon->createCopy();
    menu.addItem (std::move (open));
    menu.addItem (launchAtLoginId, "Launch at Login", true, readOption (Sv::optionStartCoreAtLogin));

    // The ids in this submenu start at 100, apart from those of the main menu, because perform
    // handles both in one switch.
    if (debugMenu)
    {
        juce::PopupMenu debug;
        debug.addItem (sendTestBusNotificationId, "Send Test Bus Notification");
        debug.addItem (sendTestUserNotificationId, "Send Test User Notification");
        debug.addItem (sendOverQuotaNotificationId, "Send Over-Quota Notification");
        debug.addItem (sendOptionsReloadId, "Send Options Reload");
        debug.addItem (showLogsId, "Show Logs");
        debug.addItem (enableApiLoggingId, "Enable API Logging", true, readOption (Sv::optionDebugLoggingApi));
        menu.addSubMenu ("Debug", debug);
    }

    menu.addSeparator();
    menu.addItem (aboutId, "About");
    juce::PopupMenu::Item quit ("Quit");
    quit.itemID = quitId;
    if (quitIcon != nullptr)
        quit.image = quitIcon->createCopy();
    menu.addItem (std::move (quit));
    return menu;
}

// The result is a raw pointer that showMenuAsync takes over and deletes; a caller that does not
// pass it on has to delete it.
juce::ModalComponentManager::Callback* CoreTrayComponent::makeMenuCallback()
{
    return juce::ModalCallbackFunction::forComponent (menuInvocationCallback, this);
}

void CoreTrayComponent::menuInvocationCallback (int itemId, CoreTrayComponent* item)
{
    if (item != nullptr)
        item->perform (itemId);
}

// Acts on the id alone, whether or not buildMenu offered that entry, so a debug id works without
// the debug menu.
void CoreTrayComponent::perform (int itemId)
{
    switch (itemId)
    {
        case openStemvaultId:
            openStemvault();
            break;
        case launchAtLoginId:
            // The services write or remove the autostart entry when the setting changes.
            toggleOption (Sv::optionStartCoreAtLogin);
            break;
        case aboutId:
            showAbout();
            break;
        case quitId:
            services.quit();
            break;
        case sendTestBusNotificationId:
            services.bus.broadcast (NotificationBus::Topic::tags, "test-123", {});
            break;
        case sendTestUserNotificationId:
            postTestUserNotification (services.notifications);
            break;
        case sendOverQuotaNotificationId:
            // Posts under the same key each time, unlike the test notification, whose key carries
            // a running number.
            services.notifications.post (
                UserNotifications::Type::cloudStorageOverQuota, UserNotifications::Severity::warning,
                "Cloud storage full",
                "Your Cloud Storage allowance is used up; new files stay on this computer until space is freed.",
                "DebugMenu", "cloudStorage.overQuota");
            break;
        case sendOptionsReloadId:
            services.bus.broadcast (NotificationBus::Topic::options, {}, {});
            break;
        case showLogsId:
            showLogs();
            break;
        case enableApiLoggingId:
            toggleOption (Sv::optionDebugLoggingApi);
            break;
        default:
            break; // dismissed (0) or unknown
    }
}

void CoreTrayComponent::openStemvault()
{
    services.launcher.launch ({});
}

void CoreTrayComponent::showLogs()
{
    // Made at the first request and reused afterwards, so later choices only bring it forward.
    if (logViewer == nullptr)
        logViewer = std::make_unique<SvDebugLogViewer>();
    logViewer->setVisible (true);
    logViewer->toFront (true);
}

void CoreTrayComponent::showAbout()
{
    // Comes before either branch, so a refreshed window and a new one both start from the current
    // colours.
    lookAndFeel->reloadColourScheme();
    if (aboutWindow != nullptr)
        aboutWindow->refresh();
    else
        aboutWindow = std::make_unique<CoreAboutWindow> (services.ui, *lookAndFeel);
    aboutWindow->setVisible (true);
    aboutWindow->toFront (true);
}

//==============================================================================
void CoreTrayComponent::postTestUserNotification (CoreUserNotifications& notifications)
{
    static const char* const titles[] = {"Info test", "Warning test", "Error test"};
    static const UserNotifications::Severity severities[] = {
        UserNotifications::Severity::info, UserNotifications::Severity::warning, UserNotifications::Severity::error};
    // fetch_add returns the value before the increment. With n = 4, k is 1, the title is "Warning
    // test #5" and the key ends in 4, so each post has its own key.
    const auto n = testNotificationCounter.fetch_add (1);
    const auto k = n % 3;
    notifications.post (UserNotifications::Type::simpleMessage, severities[k],
                        juce::String (titles[k]) + " #" + juce::String (n + 1),
                        "This is a test user notification dispatched from the Core debug menu.", "DebugMenu",
                        "debug.testNotification." + juce::String (n));
}

// The next post is then "Info test #1" again, with a key ending in 0.
void CoreTrayComponent::resetTestNotificationCounterForTesting()
{
    testNotificationCounter = 0;
}
