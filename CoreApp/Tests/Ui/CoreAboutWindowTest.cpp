/*
 * Opens a real About window and checks that it follows changes to the sign-in state, the account
 * information and the app options, and that it lets go of them when destroyed. A test prepares the
 * fakes, calls openWindow(), changes one source and reads the rows back through valueOf(). Account
 * and option changes are awaited by pumping the message loop, while a changed sign-in state is
 * expected to show at once. The last test compares a screenshot of the window with the colours of
 * its scheme.
 */
#include "Ui/CoreAboutWindow.h"

#include "Fakes/FakeAccountInfo.h"
#include "Settings/SvOptions.h"
#include "Support/FakeUiServices.h"
#include "Support/UiTestWorld.h"
#include "SvOptionKeys.h"
#include "Ui/CoreLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
/** The About window on the X display, over fake services and account information. */
class CoreAboutWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SV_REQUIRE_DISPLAY();
        Sv::getAppOptions().setOption (Sv::optionUsername, "ada@example.com");
        laf = std::make_unique<CoreLookAndFeel>();
    }

    // The window goes first because it was built on the look-and-feel that is destroyed last. If
    // SetUp ends before creating that object, laf is still null here.
    void TearDown() override
    {
        window.reset();
        // JUCE keeps a pointer to the default look-and-feel, so it must be taken back before the
        // object dies; passing null restores JUCE's own default.
        if (laf != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == laf.get())
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        laf.reset();
    }

    void openWindow() { window = std::make_unique<CoreAboutWindow> (services, *laf); }

    // Needs an open window. A missing row gives "<no row>", which a test can tell apart from a row
    // with an empty value.
    juce::String valueOf (const juce::String& label) const
    {
        for (const auto& row : window->getContent().getRows())
            if (row.label == label)
                return row.value;
        return "<no row>";
    }

    svtest::UiTestWorld world;
    FakeAccountInfo account;
    svtest::FakeUiServices services{&account};
    std::unique_ptr<CoreLookAndFeel> laf;
    std::unique_ptr<CoreAboutWindow> window;
};
} // namespace

TEST_F (CoreAboutWindowTest, isATitledFixedSizeWindowThatRefreshesOnEveryKindOfChange)
{
    services.state = loggedIn;
    openWindow();
    EXPECT_EQ (window->getName(), "About");
    EXPECT_TRUE (window->isVisible());
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isResizable());
    EXPECT_EQ (window->getContentComponent(), &window->getContent());
    EXPECT_EQ (window->getContent().getBounds().getWidth(), 370);
    // Signed in, but the fake account has no values yet, so the account rows are still missing.
    EXPECT_EQ (valueOf ("Display Name"), "<no row>");

    account.setValues ({"Ada", 50, juce::int64 (1) << 30, juce::int64 (1) << 20});
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return valueOf ("Display Name") == "Ada"; }, 2000));
    EXPECT_EQ (valueOf ("Storage"), "1 MB / 1.0 GB");
    EXPECT_EQ (window->getContent().getHeight(), 393);

    // No messages are pumped before the checks, so the window has to refresh within this call. The
    // offline status is the seventh row, which raises the height from 393 to 412.
    services.setAuthState (loggedInOffline);
    EXPECT_EQ (valueOf ("Status"), "Offline (cached data)");
    EXPECT_EQ (window->getContent().getHeight(), 412);

    Sv::getAppOptions().setOption (Sv::optionServerSelection, 2);
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return valueOf ("Server") == "development"; }, 3000));

    // A scheme change reloads the look-and-feel's colours before the refresh.
    Sv::getAppOptions().setOption (Sv::optionColourScheme, "Light");
    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([&] { return window->getBackgroundColour() == juce::Colour (0xFFF7F7F7); }, 3000));
    // The window works on the test's own look-and-feel object, so the reloaded colours are visible
    // through laf as well.
    EXPECT_EQ (laf->getColourScheme().getColour (CoreColourScheme::menuBg).getARGB(), 0xFFF7F7F7u);
}

// Closing must leave the window alive and registered: the changes made while it is hidden have to
// show up in its rows, and it can be shown again afterwards.
TEST_F (CoreAboutWindowTest, closingHidesTheWindowWhichGoesOnRefreshing)
{
    services.state = notAuthenticated;
    openWindow();
    auto* peerWindow = window.get();
    window->closeButtonPressed();
    EXPECT_FALSE (window->isVisible());
    EXPECT_EQ (window.get(), peerWindow);

    services.setAuthState (loggedIn);
    account.setValues ({"Ada", 1, 0, 0});
    // The points row needs both changes above, the signed-in state and the account values, so
    // seeing it proves that the hidden window took in both. The "Connecting..." status row has to
    // be gone by then.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return valueOf ("Points") == "1"; }, 2000));
    EXPECT_EQ (valueOf ("Status"), "<no row>");

    window->refresh();
    window->setVisible (true);
    EXPECT_TRUE (window->isVisible());
}

TEST_F (CoreAboutWindowTest, aDestroyedWindowIsRegisteredNowhere)
{
    // The app options are global and may already have listeners, so their count is compared with
    // this starting value; the fakes belong to the test and are compared with plain numbers.
    const auto settingsListeners = Sv::getAppOptions().getNumListeners();
    openWindow();
    EXPECT_EQ (Sv::getAppOptions().getNumListeners(), settingsListeners + 1);
    EXPECT_EQ (services.listeners.size(), 1u);
    EXPECT_EQ (account.getNumListeners(), 1);

    window.reset();
    EXPECT_EQ (Sv::getAppOptions().getNumListeners(), settingsListeners);
    EXPECT_TRUE (services.listeners.empty());
    EXPECT_EQ (account.getNumListeners(), 0);

    // Changes after that reach nobody.
    account.setValues ({"Ada", 1, 0, 0});
    services.setAuthState (loggedIn);
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 1);
    // Gives notifications that are delivered through the message loop the time to arrive. A
    // registration left behind would be called here on the destroyed window.
    svtest::pumpMessagesFor (50);

    // Without account information the window registers with the rest only.
    svtest::FakeUiServices noAccount;
    CoreAboutWindow alone (noAccount, *laf);
    EXPECT_EQ (noAccount.listeners.size(), 1u);
}

// The offline state with a ready account gives the tallest layout, 370 by 412 with seven rows; 5
// << 29 bytes used is 2.5 GB of the 3.0 GB.
TEST_F (CoreAboutWindowTest, screenshotShowsTheWindowInItsColours)
{
    // Set before the window is created, and taken back in TearDown, which recognises that the
    // default is this object.
    juce::LookAndFeel::setDefaultLookAndFeel (laf.get());
    services.state = loggedInOffline;
    account.setValues ({"Ada Lovelace", 1200, juce::int64 (3) << 30, juce::int64 (5) << 29});
    svtest::pumpMessagesFor (10);
    openWindow();
    window->toFront (false);
    const auto expected = window->getContent().getContentSize();
    ASSERT_EQ (expected, juce::Point<int> (370, 412));

    const auto& scheme = laf->getColourScheme();
    const auto bg = scheme.getColour (CoreColourScheme::coreAboutBg);
    const auto png = juce::File (SV_UI_SCREENSHOT_DIR).getChildFile ("about-window.png");
    juce::Image shot;
    juce::String error;
    // Painting happens on the message loop; take pictures until the window shows its content.
    for (int attempt = 0; attempt < 30; ++attempt)
    {
        svtest::pumpMessagesFor (100);
        shot = svtest::takeWindowScreenshot (*window, png, error);
        ASSERT_TRUE (error.isEmpty()) << error;
        // A valid picture may still be blank or half painted, so background and value text must
        // both be there before the loop ends.
        if (shot.isValid() &&
            svtest::countPixelsNear (shot, shot.getBounds(), bg, 2) > shot.getWidth() * shot.getHeight() / 2 &&
            svtest::countPixelsNear (shot, {0, 80, 370, 300}, scheme.getColour (CoreColourScheme::coreAboutValue), 24) >
                20)
            break;
    }
    ASSERT_TRUE (shot.isValid());
    std::cout << "screenshot: " << png.getFullPathName() << std::endl;

    // The picture has exactly the size of the content, without a title bar, so the rectangles
    // below are in content coordinates.
    EXPECT_EQ (shot.getWidth(), expected.x);
    EXPECT_EQ (shot.getHeight(), expected.y);
    const auto total = shot.getWidth() * shot.getHeight();
    // Stricter than the loop's half: of 370 * 412 = 152440 pixels, more than 114330 must be
    // background.
    EXPECT_GT (svtest::countPixelsNear (shot, shot.getBounds(), bg, 2), total * 3 / 4) << "mostly background";
    EXPECT_GT (
        svtest::countPixelsNear (shot, {64, 20, 286, 32}, scheme.getColour (CoreColourScheme::coreAboutHeading), 24),
        20)
        << "the title";
    EXPECT_GT (
        svtest::countPixelsNear (shot, {120, 88, 250, 300}, scheme.getColour (CoreColourScheme::coreAboutValue), 24),
        20)
        << "the values";
    EXPECT_GT (
        svtest::countPixelsNear (shot, {20, 88, 90, 300}, scheme.getColour (CoreColourScheme::coreAboutLabel), 24), 20)
        << "the labels";
    // The logo's square has 32 * 32 = 1024 pixels, of which more than 100 must be close to this
    // near-white.
    EXPECT_GT (svtest::countPixelsNear (shot, {20, 20, 32, 32}, juce::Colour (0xFFF5F5F5), 8), 100) << "the logo";
}
