// Painting the core's windows off-screen: the About content with every row, and one popup
// menu of ten items (background and items, as the framework draws them), each into an image.
// The figures catch regressions in the look-and-feel's drawing; µs per paint.
#include "../CoreApp/Tests/Fakes/FakeAccountInfo.h"
#include "../CoreApp/Tests/Ui/Support/FakeUiServices.h"
#include "PrivateBenchmarkHome.h"
#include "SvUiIdentifiers.h"
#include "Ui/CoreAboutWindow.h"
#include "Ui/CoreLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
void aboutContentPaint (benchmark::State& state)
{
    CoreLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    FakeAccountInfo account;
    account.setValues ({"Ada Lovelace", 1200, juce::int64 (3) << 30, juce::int64 (5) << 29});
    svtest::FakeUiServices services (&account);
    services.state = loggedInOffline;
    CoreAboutWindow::ContentComponent content (services, laf.getColourScheme());
    juce::Image image (juce::Image::ARGB, content.getWidth(), content.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        content.paint (g);
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void tenItemMenuPaint (benchmark::State& state)
{
    CoreLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    const juce::StringArray texts{"About", "Open Stemvault",    "", "Start at login", "Debug",
                                  "Logs",  "Check for updates", "", "Account",        "Quit"};
    int width = 0;
    for (const auto& text : texts)
    {
        int w = 0, h = 0;
        laf.getIdealPopupMenuItemSize (text, text.isEmpty(), 24, w, h);
        width = juce::jmax (width, w);
    }
    const auto height = 8 * 36 + 2 * 9 + 2 * laf.getPopupMenuBorderSize();
    width += 2 * laf.getPopupMenuBorderSize();
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        laf.drawPopupMenuBackground (g, width, height);
        auto y = laf.getPopupMenuBorderSize();
        for (int i = 0; i < texts.size(); ++i)
        {
            const auto separator = texts[i].isEmpty();
            const auto itemHeight = separator ? 9 : 36;
            laf.drawPopupMenuItem (g, {6, y, width - 12, itemHeight}, separator, i != 5, i == 0, i == 3, i == 4,
                                   texts[i], i == 9 ? "Ctrl+Q" : "", nullptr, nullptr);
            y += itemHeight;
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace

BENCHMARK (aboutContentPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (tenItemMenuPaint)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    // The menu's tick icon comes from the build's support files.
    ::setenv ("XDG_DATA_DIRS", SV_APP_SHARE_DIR, 1);
    juce::File home;
    return runBenchmarksInPrivateHome (argc, argv, "sv_core_ui_bench", home);
}
