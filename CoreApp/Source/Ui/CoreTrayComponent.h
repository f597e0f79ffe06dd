#pragma once

#include "Ui/DesktopProbe.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

class CoreAboutWindow;
class CoreLookAndFeel;
class CoreUiServices;
class CoreUserNotifications;
class NotificationBusServer;
class SvDebugLogViewer;
class UiAppLauncher;

/** The core's menu-bar item: an icon in the desktop's system tray whose click opens the
    product's menu ("Open Stemvault", "Launch at Login", "About", "Quit", and with --debug a
    "Debug" submenu of developer actions). It owns the process's one look-and-feel, which it
    makes the framework's default, and the About window and log viewer it opens; those are
    hidden, never destroyed, until the item goes.

    Without a reachable display the core stays headless: the item says so once in the log
    and puts nothing on the desktop. Without a tray host it shows no icon (the framework
    would otherwise make it a bare window of its own); the menu's actions stay reachable
    through the core local API. Made by the application after the services; message thread. */
class CoreTrayComponent : public juce::SystemTrayIconComponent, private juce::Timer
{
public:
    enum MenuItemId
    {
        openStemvaultId = 1,
        launchAtLoginId = 2,
        aboutId = 3,
        quitId = 4,
        sendTestBusNotificationId = 100,
        sendTestUserNotificationId = 101,
        sendOverQuotaNotificationId = 102,
        sendOptionsReloadId = 103,
        showLogsId = 104,
        enableApiLoggingId = 105
    };

    static constexpr int iconSize = 88;
    /** The size the icon asks the tray for; the tray may scale it. */
    static constexpr int trayIconSize = 22;
    /** Long enough for the tray host to take the window in; see revealTrayIconWindow. */
    static constexpr int trayRevealDelayMs = 300;
    static constexpr int menuIconSize = 20;
    static constexpr int menuMinimumWidth = 267;
    static constexpr int menuOpenDelayMs = 50;

    /** What the item uses of the core, as seams for tests. */
    struct Services
    {
        CoreUiServices& ui;
        NotificationBusServer& bus;
        CoreUserNotifications& notifications;
        UiAppLauncher& launcher;
        /** Asks the application to quit as a system quit request would; empty: the application's. */
        std::function<void()> quit;
        /** What the desktop offers; empty: probeDesktop. */
        std::function<DesktopAvailability()> probe;
    };

    CoreTrayComponent (Services services, bool showDebugMenu);
    /** Resets the framework's default look-and-feel first, then destroys the About window,
        the log viewer, the menu icons and the look-and-feel. */
    ~CoreTrayComponent() override;

    bool showDebugMenu() const noexcept { return debugMenu; }
    /** Whether the icon was handed to a tray host. */
    bool isIconShown() const noexcept { return iconShown; }

    /** The menu as it opens now: ticks follow the stored settings. */
    juce::PopupMenu buildMenu();
    /** Carries out a menu choice; does nothing once the item is gone (null) or for 0 and
        unknown ids. */
    static void menuInvocationCallback (int itemId, CoreTrayComponent* item);
    /** The callback the menu is shown with; it holds the item weakly. */
    juce::ModalComponentManager::Callback* makeMenuCallback();

    void openStemvault();

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    /** The colour of the tile the mark is drawn on: the menu's background. */
    juce::Colour getTileColour() const;
    void timerCallback() override;

    CoreLookAndFeel& getLookAndFeelForMenu() noexcept { return *lookAndFeel; }
    SvDebugLogViewer* getLogViewer() noexcept { return logViewer.get(); }
    CoreAboutWindow* getAboutWindow() noexcept { return aboutWindow.get(); }

    /** The black mark and the copy shown (white in dark mode), each iconSize square,
        centred and scaled from the drawable's path bounds. Invalid images when the SVG does
        not parse. */
    struct IconImages
    {
        juce::Image black, shown;
    };
    static IconImages renderIconImages (const juce::String& svgText, bool darkMode);

    /** Posts what "Send Test User Notification" posts; the counter is the process's. */
    static void postTestUserNotification (CoreUserNotifications& notifications);
    static void resetTestNotificationCounterForTesting();

private:
    CoreTrayComponent (Services services, bool showDebugMenu, DesktopAvailability desktop);
    void perform (int itemId);
    void showLogs();
    void showAbout();

    Services services;
    const bool debugMenu;
    bool iconShown = false;
    std::unique_ptr<CoreLookAndFeel> lookAndFeel;
    std::unique_ptr<juce::Drawable> openIcon, quitIcon;
    juce::Image blackMark, whiteMark;
    std::unique_ptr<SvDebugLogViewer> logViewer;
    std::unique_ptr<CoreAboutWindow> aboutWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoreTrayComponent)
};
