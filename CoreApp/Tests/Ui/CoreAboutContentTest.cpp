/*
 * Checks which rows the About content shows, how large it makes itself and what it paints, without
 * opening a window. A test sets the global app options and the two fakes first and then constructs
 * the content, whose rows and size are read straight afterwards. Nothing here pumps messages, so
 * the constructor alone has to produce the result. Painting is checked by rendering into an image
 * and counting pixels near the scheme's colours in fixed rectangles.
 */
#include "Ui/CoreAboutWindow.h"

#include "Fakes/FakeAccountInfo.h"
#include "Settings/SvOptions.h"
#include "Support/FakeUiServices.h"
#include "Support/UiTestWorld.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"
#include "SvUiIdentifiers.h"
#include "Ui/CoreColourScheme.h"
#include "Ui/CoreLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using Row = CoreAboutWindow::ContentComponent::Row;

/** The About content over fake services, without a window. */
class CoreAboutContentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Sv::getAppOptions().setOption (Sv::optionUsername, "ada@example.com");
        Sv::getAppOptions().setOption (Sv::optionServerSelection, 3);
    }

    juce::StringArray rowTexts (const CoreAboutWindow::ContentComponent& content) const
    {
        juce::StringArray texts;
        for (const auto& row : content.getRows())
            texts.add (row.label + "=" + row.value);
        return texts;
    }

    // Members are built in this order and destroyed in reverse, so the world exists before the
    // fakes and outlives them, and account exists before services takes its address.
    svtest::UiTestWorld world;
    CoreColourScheme scheme;
    FakeAccountInfo account;
    svtest::FakeUiServices services{&account};
};

const juce::String version = "Version=" + Sv::appVersion;
} // namespace

TEST_F (CoreAboutContentTest, rowsAndHeightFollowTheSignInState)
{
    // The third value is the storage quota and the fourth the storage used: 3 << 30 bytes and 0
    // give "0 B / 3.0 GB".
    const FakeAccountInfo::Values values{"Ada", 1200, juce::int64 (3) << 30, 0};
    struct Case
    {
        AuthState state;
        bool accountReady;
        juce::StringArray rows;
        int height;
    };
    const auto accountRows = juce::StringArray{"Display Name=Ada", "Points=1200", "Storage=0 B / 3.0 GB"};
    auto with = [] (juce::StringArray rows, const juce::StringArray& more)
    {
        rows.addArray (more);
        return rows;
    };
    const juce::StringArray fixed{version, "Server=local", "Account=ada@example.com"};
    // Account rows need both a signed-in state (online or offline) and ready account information;
    // with notAuthenticated they stay away although the values are there. The height is 393 for up
    // to six rows and grows to 412 for seven, which happens when the offline status row and the
    // three account rows come together.
    const Case cases[] = {
        {loggedOut, true, {version, "Server=local", "Account=Not logged in"}, 393},
        {loggedIn, true, with (fixed, accountRows), 393},
        {loggedIn, false, fixed, 393},
        {loggedInOffline, true, with (with (fixed, {"Status=Offline (cached data)"}), accountRows), 412},
        {loggedInOffline, false, with (fixed, {"Status=Offline (cached data)"}), 393},
        {notAuthenticated, true, with (fixed, {"Status=Connecting..."}), 393},
        {authenticationFailed, true, with (fixed, {"Status=Authentication failed"}), 393},
    };
    for (const auto& c : cases)
    {
        services.state = c.state;
        // The fake account lives through the whole loop, so values from an earlier case have to be
        // cleared explicitly where the account is not ready.
        if (c.accountReady)
            account.setValues (values);
        else
            account.clearValues();
        CoreAboutWindow::ContentComponent content (services, scheme);
        EXPECT_EQ (rowTexts (content), c.rows) << getAuthStateName (c.state) << " ready " << c.accountReady;
        // Without account rows there are at most four rows: three fixed ones and a status. The
        // three account rows bring the count to at least six, so more than four means that they
        // are shown.
        EXPECT_EQ (content.isShowingAccount(), c.rows.size() > 4) << getAuthStateName (c.state);
        EXPECT_EQ (content.getContentSize(), juce::Point<int> (370, c.height)) << getAuthStateName (c.state);
        EXPECT_EQ (content.getHeight(), c.height);
        EXPECT_TRUE (content.hasLogo());
    }

    // Signed in without a stored user name, and without any account information at all.
    Sv::getAppOptions().setOption (Sv::optionUsername, "");
    // This fake is given no account information, so the content has to cope with its absence even
    // in the loggedIn state, where it would otherwise show account rows.
    svtest::FakeUiServices bare;
    bare.state = loggedIn;
    CoreAboutWindow::ContentComponent content (bare, scheme);
    EXPECT_EQ (rowTexts (content), (juce::StringArray{version, "Server=local", "Account=Not logged in"}));
}

// The expected width is computed here with the same fonts as the content, so the test does not
// depend on the metrics of the installed fonts.
TEST_F (CoreAboutContentTest, aLongDisplayNameWidensTheContent)
{
    services.state = loggedIn;
    const auto longName = juce::String::repeatedString ("W", 200);
    account.setValues ({longName, 7, 0, 0});
    CoreAboutWindow::ContentComponent content (services, scheme);

    const auto labelFont = CoreLookAndFeel::getDesignFont (14.0f, Sv::Fonts::medium);
    const auto valueFont = CoreLookAndFeel::getDesignFont (14.0f, Sv::Fonts::regular);
    // The label column is as wide as its widest label, rounded up to whole pixels, but at least
    // 80.
    auto labelWidth = 80;
    for (const auto* label : {"Version", "Server", "Account", "Status", "Display Name", "Points", "Storage"})
        labelWidth = juce::jmax (labelWidth, (int) std::ceil (labelFont.getStringWidthFloat (label)));
    const auto valueWidth = (int) std::ceil (valueFont.getStringWidthFloat (longName));
    // The usual width of 370 less the 20 added below is 350. A smaller sum would leave the content
    // at its usual width, and the test would say nothing about widening.
    ASSERT_GT (labelWidth + valueWidth + 44, 350);
    EXPECT_EQ (content.getContentSize().x, labelWidth + valueWidth + 44 + 20);

    // Painting the wide content, and the same name in a narrow one, works.
    svtest::renderImage (content.getWidth(), content.getHeight(), [&] (juce::Graphics& g) { content.paint (g); });
    // The size is forced below what the name needs, so paint has to handle a value that does not
    // fit its row.
    content.setSize (370, 393);
    svtest::renderImage (370, 393, [&] (juce::Graphics& g) { content.paint (g); });
}

TEST_F (CoreAboutContentTest, serverSelectionNames)
{
    // Numbers outside 0 to 3 are "unknown", on the negative side too, while an empty var counts as
    // 0 and gives "live".
    const std::pair<juce::var, const char*> cases[] = {
        {0, "live"},    {1, "staging"},  {2, "development"},    {3, "local"},
        {7, "unknown"}, {-1, "unknown"}, {juce::var(), "live"},
    };
    for (const auto& [value, name] : cases)
    {
        Sv::getAppOptions().setOption (Sv::optionServerSelection, value);
        CoreAboutWindow::ContentComponent content (services, scheme);
        // Row 1 is the server row; it follows the version in every sign-in state.
        EXPECT_EQ (content.getRows()[1].value, name) << value.toString();
    }
}

TEST_F (CoreAboutContentTest, formatStorage)
{
    // The unit is chosen from the byte count before rounding: 1073741823 is one byte short of a
    // GiB, so it stays in MB and rounds up to "1024 MB". Zero and negative counts give "0 B", but
    // a single byte already counts in MB and rounds to "0 MB".
    const std::pair<juce::int64, const char*> cases[] = {
        {0, "0 B"},
        {-5, "0 B"},
        {std::numeric_limits<juce::int64>::min(), "0 B"},
        {1, "0 MB"},
        {524288, "0 MB"}, // half a MiB rounds to the even 0
        {524289, "1 MB"},
        {1572864, "2 MB"}, // one and a half rounds to the even 2
        {2621440, "2 MB"}, // two and a half rounds to the even 2
        {1073741823, "1024 MB"},
        {1073741824, "1.0 GB"},
        {2684354560, "2.5 GB"},
        {3221225472, "3.0 GB"},
        {std::numeric_limits<juce::int64>::max(), "8589934592.0 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ (CoreAboutWindow::formatStorage (bytes), text) << bytes;
}

TEST_F (CoreAboutContentTest, paintsTheSchemeColoursWhereTheRowsAre)
{
    // The offline state adds the status row, which makes four rows above the divider; the ready
    // account puts its rows below it.
    services.state = loggedInOffline;
    account.setValues ({"Ada", 1200, juce::int64 (3) << 30, juce::int64 (1) << 29});
    CoreAboutWindow::ContentComponent content (services, scheme);
    const auto image =
        svtest::renderImage (content.getWidth(), content.getHeight(), [&] (juce::Graphics& g) { content.paint (g); });

    const auto bg = scheme.getColour (CoreColourScheme::coreAboutBg);
    // The tolerance is 0 here because the background is a flat fill. Text is looked for below with
    // a tolerance of 24 and low counts, since anti-aliased glyph edges blend into the background.
    EXPECT_GT (svtest::countPixelsNear (image, image.getBounds(), bg, 0), image.getWidth() * image.getHeight() / 2);
    // The divider: one line after the four fixed rows (88 + 4 * 32 - 12 + 12).
    const auto dividerY = 88 + 4 * 20 + 3 * 12 + 12;
    EXPECT_EQ (image.getPixelAt (100, dividerY), scheme.getColour (CoreColourScheme::coreAboutDivider));
    EXPECT_EQ (image.getPixelAt (100, dividerY - 1), bg);
    EXPECT_EQ (image.getPixelAt (100, dividerY + 1), bg);
    // Labels in the label colour, values in the value colour, the title and the build id.
    EXPECT_GT (
        svtest::countPixelsNear (image, {20, 88, 80, 20}, scheme.getColour (CoreColourScheme::coreAboutLabel), 24), 5);
    EXPECT_GT (
        svtest::countPixelsNear (image, {130, 88, 200, 20}, scheme.getColour (CoreColourScheme::coreAboutValue), 24),
        5);
    EXPECT_GT (
        svtest::countPixelsNear (image, {64, 20, 250, 32}, scheme.getColour (CoreColourScheme::coreAboutHeading), 24),
        5);
    // A build without an id has nothing painted there to look for. The rectangle is measured from
    // the bottom edge because the height depends on the number of rows.
    if (Sv::getBuildId().isNotEmpty())
    {
        EXPECT_GT (svtest::countPixelsNear (image, {19, image.getHeight() - 27, 300, 15},
                                            scheme.getColour (CoreColourScheme::coreAboutBuildId), 24),
                   2);
    }
}
