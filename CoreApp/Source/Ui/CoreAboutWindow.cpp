/*
 * Shows the version, server and account state in a window whose size follows its text. The window
 * listens to the settings, the sign-in state and the account information, and these callbacks all
 * end in the same refresh(), which makes the content read its values again, resize and repaint.
 * The same row lists are measured in getContentSize() and drawn in paint(), so a change to the
 * spacing in one has to be matched in the other.
 */
#include "CoreAboutWindow.h"

#include "CoreUiData.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"
#include "SvUiIdentifiers.h"
#include "Ui/CoreColourScheme.h"
#include "Ui/CoreLookAndFeel.h"
#include "Ui/CoreUiServices.h"

#include <cstdio>

namespace
{
constexpr int margin = 20;
constexpr int headerHeight = 32;
constexpr int rowsTop = 88;
constexpr int rowHeight = 20;
constexpr int rowGap = 12;
constexpr int labelValueGap = 24;
constexpr int footerHeight = 35;
const juce::String notLoggedIn{"Not logged in"};

juce::Font labelFont()
{
    return CoreLookAndFeel::getDesignFont (14.0f, Sv::Fonts::medium);
}

juce::Font valueFont()
{
    return CoreLookAndFeel::getDesignFont (14.0f, Sv::Fonts::regular);
}

int widthOf (const juce::Font& font, const juce::String& text)
{
    // Rounded up, because a column even a fraction of a pixel too narrow would make drawText()
    // shorten the text: 80.2 gives 81.
    return (int) std::ceil (font.getStringWidthFloat (text));
}

// Any number outside 0 to 3, negative ones included, shows as "unknown".
juce::String serverName (int selection)
{
    switch (selection)
    {
    case 0:
        return "live";
    case 1:
        return "staging";
    case 2:
        return "development";
    case 3:
        return "local";
    default:
        return "unknown";
    }
}

std::unique_ptr<juce::Drawable> parseLogo()
{
    const auto xml =
        juce::parseXML (juce::String::fromUTF8 (reinterpret_cast<const char*> (BinaryData::core_about_loop_logo_svg),
                                                (int) BinaryData::core_about_loop_logo_svgSize));
    // A null result is allowed: paint() then leaves the logo's square empty.
    return xml != nullptr && xml->hasTagName ("svg") ? juce::Drawable::createFromSVG (*xml) : nullptr;
}
} // namespace

juce::String CoreAboutWindow::formatStorage (juce::int64 bytes)
{
    constexpr juce::int64 mebibyte = 1 << 20;
    constexpr juce::int64 gibibyte = juce::int64 (1) << 30;
    // Negative counts end here too, so the remainder arithmetic below sees positive values only.
    if (bytes < 1)
        return "0 B";
    // 1610612736 bytes are 1.5 times 2^30 and give "1.5 GB".
    if (bytes >= gibibyte)
    {
        char text[48];
        std::snprintf (text, sizeof (text), "%.1f", (double) bytes / (double) gibibyte);
        return juce::String (text) + " GB";
    }
    auto whole = bytes / mebibyte;
    const auto rest = bytes % mebibyte;
    // Rounds to the nearest whole number, an exact half to the even one: 2.5 MiB stays at 2, 3.5
    // MiB becomes 4. Values just under the GiB limit can therefore read "1024 MB", and a single
    // byte reads "0 MB".
    if (rest > mebibyte / 2 || (rest == mebibyte / 2 && (whole % 2) == 1))
        ++whole;
    return juce::String (whole) + " MB";
}

//==============================================================================
CoreAboutWindow::ContentComponent::ContentComponent (CoreUiServices& servicesToShow, const CoreColourScheme& colours)
    : services (servicesToShow), scheme (colours), logo (parseLogo())
{
    // Gives the content its size before the window adopts it.
    refresh();
}

CoreAboutWindow::ContentComponent::~ContentComponent() = default;

void CoreAboutWindow::ContentComponent::refresh()
{
    auto& options = Sv::getAppOptions();
    version = Sv::appVersion;
    server = serverName (static_cast<int> (options[Sv::optionServerSelection]));

    const auto state = services.getAuthState();
    const auto userName = options[Sv::optionUsername].toString();
    // Both are reset first, so a status or account block from the previous state does not survive
    // into one that sets neither.
    status = {};
    showAccount = false;
    // A user name still stored in the settings is ignored while logged out.
    if (state == loggedOut)
    {
        account = notLoggedIn;
    }
    else
    {
        account = userName.isNotEmpty() ? userName : notLoggedIn;
        if (state == loggedIn || state == loggedInOffline)
        {
            if (state == loggedInOffline)
                status = "Offline (cached data)";
            const auto* info = services.getAccountInfo();
            // The information can be absent or still empty after sign-in; the account rows then
            // stay hidden until a later change notice brings another refresh.
            showAccount = info != nullptr && info->isReady();
            if (showAccount)
            {
                displayName = info->getUserName();
                points = juce::String (info->getPoints());
                storage = formatStorage (info->getStorageUsed()) + " / " + formatStorage (info->getStorageLimit());
            }
        }
        else if (state == notAuthenticated)
        {
            status = "Connecting...";
        }
        else if (state == authenticationFailed)
        {
            status = "Authentication failed";
        }
    }

    // Measured only after all the values are set, since the size depends on them. setSize() does
    // nothing when the size is unchanged, so repaint() is needed for new text that fits the old
    // size.
    const auto size = getContentSize();
    setSize (size.x, size.y);
    repaint();
}

std::vector<CoreAboutWindow::ContentComponent::Row> CoreAboutWindow::ContentComponent::getFixedRows() const
{
    std::vector<Row> rows{{"Version", version}, {"Server", server}, {"Account", account}};
    if (status.isNotEmpty())
        rows.push_back ({"Status", status});
    return rows;
}

std::vector<CoreAboutWindow::ContentComponent::Row> CoreAboutWindow::ContentComponent::getAccountRows() const
{
    // The three strings may still hold values from an earlier state, so the flag decides, not
    // their content.
    if (! showAccount)
        return {};
    return {{"Display Name", displayName}, {"Points", points}, {"Storage", storage}};
}

std::vector<CoreAboutWindow::ContentComponent::Row> CoreAboutWindow::ContentComponent::getRows() const
{
    auto rows = getFixedRows();
    for (auto& row : getAccountRows())
        rows.push_back (std::move (row));
    return rows;
}

int CoreAboutWindow::ContentComponent::getLabelColumnWidth() const
{
    // "Status" counts whether or not its row shows, so the column does not jump with the state.
    auto width = 80;
    for (const auto* label : {"Version", "Server", "Account", "Status"})
        width = juce::jmax (width, widthOf (labelFont(), label));
    // These labels count only while their rows show, so unlike "Status" they may widen the column
    // when they appear.
    for (const auto& row : getAccountRows())
        width = juce::jmax (width, widthOf (labelFont(), row.label));
    return width;
}

juce::Point<int> CoreAboutWindow::ContentComponent::getContentSize() const
{
    auto valueWidth = 0;
    for (const auto& row : getRows())
        valueWidth = juce::jmax (valueWidth, widthOf (valueFont(), row.value));
    // The 44 is the 24 between label and value plus one 20 margin; the other margin is added
    // below. With a label column of 80 and a value of 300, needed is 424 and the width 444, which
    // leaves paint() exactly 300 for the value. Up to 350 the minimum of 370 applies.
    const auto needed = getLabelColumnWidth() + valueWidth + 44;
    const auto width = needed <= 350 ? 370 : needed + 20;

    // Three rows of 20 with two gaps of 12 between them make 84; the status row adds one more gap
    // and row, 32.
    auto rowsHeight = 84;
    if (status.isNotEmpty())
        rowsHeight += 32;
    // A gap of 12 and the 1 pixel divider make 13, followed by three rows that each bring their
    // own gap.
    if (showAccount)
        rowsHeight += 13 + 32 * 3;
    // With status and account shown the rows need 84 + 32 + 109 = 225, so the height is 412.
    // Without the status they need 193, and the minimum of 393 holds.
    return {width, 187 + juce::jmax (206, rowsHeight)};
}

void CoreAboutWindow::ContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (scheme.getColour (CoreColourScheme::coreAboutBg));

    auto header = getLocalBounds().reduced (margin).removeFromTop (headerHeight);
    // The header's height serves as the width too, so the logo gets a square.
    const auto logoArea = header.removeFromLeft (headerHeight);
    if (logo != nullptr)
        logo->drawWithin (g, logoArea.toFloat(), juce::RectanglePlacement::centred, 1.0f);
    header.removeFromLeft (12);
    g.setColour (scheme.getColour (CoreColourScheme::coreAboutHeading));
    g.setFont (CoreLookAndFeel::getDesignFont (20.0f, Sv::Fonts::semibold));
    g.drawText ("Stemvault Core", header, juce::Justification::centredLeft, true);

    auto rows = getLocalBounds().withTrimmedTop (rowsTop).reduced (margin, 0);
    const auto labelWidth = getLabelColumnWidth();
    auto first = true;
    // Each call cuts its row off the top of the remaining area, with a gap before every row but
    // the very first. Both loops share the state, so the first account row also gets a gap below
    // the divider.
    const auto drawRow = [&] (const Row& row)
    {
        if (! first)
            rows.removeFromTop (rowGap);
        first = false;
        auto line = rows.removeFromTop (rowHeight);
        g.setColour (scheme.getColour (CoreColourScheme::coreAboutLabel));
        g.setFont (labelFont());
        g.drawText (row.label, line.removeFromLeft (labelWidth), juce::Justification::centredLeft, true);
        line.removeFromLeft (labelValueGap);
        g.setColour (scheme.getColour (CoreColourScheme::coreAboutValue));
        g.setFont (valueFont());
        g.drawText (row.value, line, juce::Justification::centredLeft, true);
    };
    for (const auto& row : getFixedRows())
        drawRow (row);
    if (showAccount)
    {
        rows.removeFromTop (rowGap);
        g.setColour (scheme.getColour (CoreColourScheme::coreAboutDivider));
        g.fillRect (rows.removeFromTop (1));
        for (const auto& row : getAccountRows())
            drawRow (row);
    }

    const auto footer = getLocalBounds().removeFromBottom (footerHeight);
    g.setColour (scheme.getColour (CoreColourScheme::coreAboutBuildId));
    g.setFont (CoreLookAndFeel::getDesignFont (12.0f, Sv::Fonts::medium));
    g.drawText (Sv::getBuildId(), juce::Rectangle<int> (19, footer.getY() + 8, getWidth() - 19, 15),
                juce::Justification::centredLeft, true);
}

//==============================================================================
CoreAboutWindow::CoreAboutWindow (CoreUiServices& servicesToShow, CoreLookAndFeel& laf)
    : juce::DocumentWindow ("About", laf.getColourScheme().getColour (CoreColourScheme::coreAboutBg),
                            juce::DocumentWindow::closeButton, true),
      services (servicesToShow), lookAndFeel (laf), accountInfo (servicesToShow.getAccountInfo()),
      content (std::make_unique<ContentComponent> (servicesToShow, laf.getColourScheme()))
{
    setUsingNativeTitleBar (true);
    // The window does not own the content, which the unique_ptr deletes; the true makes the window
    // follow the content's later size changes.
    setContentNonOwned (content.get(), true);
    setResizable (false, false);
    const auto size = content->getContentSize();
    centreWithSize (size.x, size.y);
    refresh();
    setVisible (true);

    // Registered last, because each callback uses the content.
    Sv::getAppOptions().addListener (this);
    services.addAuthStateListener (this);
    if (accountInfo != nullptr)
        accountInfo->addListener (this);
}

CoreAboutWindow::~CoreAboutWindow()
{
    // Taken from the pointer stored at construction, so the listener leaves the same object it
    // joined; that object has to outlive the window.
    if (accountInfo != nullptr)
        accountInfo->removeListener (this);
    services.removeAuthStateListener (this);
    // The settings may already be gone at shutdown, and this accessor allows for that.
    if (auto* options = Sv::getAppOptionsIfExists())
        options->removeListener (this);
    // The window lets go of its plain pointer before the content is deleted.
    clearContentComponent();
    content.reset();
}

void CoreAboutWindow::refresh()
{
    // The content sizes itself; the window follows it (resize-to-fit content).
    content->refresh();
    setBackgroundColour (lookAndFeel.getColourScheme().getColour (CoreColourScheme::coreAboutBg));
}

void CoreAboutWindow::closeButtonPressed()
{
    setVisible (false);
}

void CoreAboutWindow::optionsChanged (const juce::Identifier& key)
{
    // The reload has to come first, because refresh() and the repaint it causes take their colours
    // from the scheme.
    if (key == Sv::optionColourScheme)
        lookAndFeel.reloadColourScheme();
    refresh();
}

// The state passed in is not used; the content asks the services for the current one.
void CoreAboutWindow::authStateChanged (AuthState)
{
    refresh();
}

void CoreAboutWindow::accountInfoChanged()
{
    refresh();
}
