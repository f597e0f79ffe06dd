#pragma once

#include "AppOptions.h"
#include "AuthStateListener.h"
#include "Ui/CoreAccountInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class CoreColourScheme;
class CoreLookAndFeel;
class CoreUiServices;

/** The core's About window: the version, the server, the account with its sign-in status
    and, once the account information is ready, the display name, points and storage. It
    refreshes itself on every settings change, sign-in state change and account change,
    shown or hidden. Created by the menu-bar item on the first "About" and kept until the
    menu-bar item goes; closing only hides it. Message thread. */
class CoreAboutWindow : public juce::DocumentWindow,
                        public tkf::AppOptions::Listener,
                        public AuthStateListener,
                        public CoreAccountInfo::Listener
{
public:
    class ContentComponent;

    /** Builds, centres and shows the window and registers with the settings, the services
        and their account information. */
    CoreAboutWindow (CoreUiServices& services, CoreLookAndFeel& lookAndFeel);
    ~CoreAboutWindow() override;

    /** Refreshes the values, the background colour and the size. */
    void refresh();

    /** Hides the window; it is not destroyed. */
    void closeButtonPressed() override;

    /** A change of "colour_scheme_2" reloads the look-and-feel's colours first. */
    void optionsChanged (const juce::Identifier& key) override;
    void authStateChanged (AuthState state) override;
    void accountInfoChanged() override;

    ContentComponent& getContent() noexcept { return *content; }

    /** "0 B" below one byte; from 1 GiB the GiB with one decimal and " GB"; else whole MiB
        (halves to the even neighbour) and " MB". */
    static juce::String formatStorage (juce::int64 bytes);

private:
    CoreUiServices& services;
    CoreLookAndFeel& lookAndFeel;
    CoreAccountInfo* const accountInfo;
    std::unique_ptr<ContentComponent> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CoreAboutWindow)
};

/** The window's content: the logo and title, one row per value, the build identifier.
    Paints with the look-and-feel's colour scheme and design fonts. Message thread. */
class CoreAboutWindow::ContentComponent : public juce::Component
{
public:
    struct Row
    {
        juce::String label, value;
    };

    ContentComponent (CoreUiServices& services, const CoreColourScheme& scheme);
    ~ContentComponent() override;

    /** Reads the values again, resizes to getContentSize() and repaints. */
    void refresh();

    /** The rows shown, in drawing order. */
    std::vector<Row> getRows() const;
    bool isShowingAccount() const noexcept { return showAccount; }
    bool hasLogo() const noexcept { return logo != nullptr; }

    /** The size the values need: at least 370 wide and 393 high. */
    juce::Point<int> getContentSize() const;

    void paint (juce::Graphics& g) override;

private:
    std::vector<Row> getFixedRows() const;
    std::vector<Row> getAccountRows() const;
    int getLabelColumnWidth() const;

    CoreUiServices& services;
    const CoreColourScheme& scheme;
    std::unique_ptr<juce::Drawable> logo;
    juce::String version, server, account, status, displayName, points, storage;
    bool showAccount = false;
};
