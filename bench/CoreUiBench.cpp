// Painting the core's windows off-screen: the About content with every row, and one popup
// menu of ten items (background and items, as the framework draws them), each into an image.
// The figures catch regressions in the look-and-feel's drawing; µs per paint.
// The developer log viewer: a full rebuild of twelve 512 KiB logs (about 60,000 entries, read,
// merged and stable-sorted), an incremental refresh of 100 appended lines, and painting the
// merged view's visible rows over 60,000 entries.
#include "../CoreApp/Tests/Fakes/FakeAccountInfo.h"
#include "../CoreApp/Tests/Ui/Support/FakeUiServices.h"
#include "PrivateBenchmarkHome.h"
#include "SvUiIdentifiers.h"
#include "Ui/CoreAboutWindow.h"
#include "Ui/CoreLookAndFeel.h"
#include "Ui/SvDebugLogModel.h"
#include "Ui/SvDebugLogViewer.h"
#include "Ui/SvDebugLogViewerTestAccess.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Times drawing and log handling without showing a window. The two paint benchmarks install a
// CoreLookAndFeel as the global default and draw straight into software images. The three log
// benchmarks each write their own set of log files through TwelveLogs and load them into a model,
// then time a rebuild from the start, a refresh after an append, or a snapshot of the list. The
// program runs them all inside a private home folder, where the log files are created too.
void aboutContentPaint (benchmark::State& state)
{
    CoreLookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    FakeAccountInfo account;
    // The cast keeps the shifts in 64 bits: 3 << 30 is 3,221,225,472, which a 32-bit int cannot
    // hold. The second size is 2,684,354,560 bytes.
    account.setValues ({"Ada Lovelace", 1200, juce::int64 (3) << 30, juce::int64 (5) << 29});
    svtest::FakeUiServices services (&account);
    services.state = loggedInOffline;
    CoreAboutWindow::ContentComponent content (services, laf.getColourScheme());
    // A software image keeps its pixels in main memory, so the platform's native image type does
    // not influence the figure.
    juce::Image image (juce::Image::ARGB, content.getWidth(), content.getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        // Calling paint directly draws this component alone; child components would need
        // paintEntireComponent.
        content.paint (g);
    }
    // The default is a raw pointer to a local object, so it must be cleared before laf goes out of
    // scope.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// Lays the menu out by hand: the width is that of the widest item, the heights are fixed, and an
// empty text stands for a separator.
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
        // Only the width is used; the ideal height in h is dropped in favour of the fixed heights
        // below.
        laf.getIdealPopupMenuItemSize (text, text.isEmpty(), 24, w, h);
        width = juce::jmax (width, w);
    }
    // Eight items of 36 and two separators of 9 give 306 pixels plus both borders. These numbers
    // must agree with the texts above and with itemHeight in the loop.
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
            // The index comparisons spread the item states over the menu: "About" is highlighted,
            // "Start at login" ticked, "Debug" has a submenu, "Logs" is disabled and "Quit" shows
            // a shortcut.
            laf.drawPopupMenuItem (g, {6, y, width - 12, itemHeight}, separator, i != 5, i == 0, i == 3, i == 4,
                                   texts[i], i == 9 ? "Ctrl+Q" : "", nullptr, nullptr);
            y += itemHeight;
        }
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
/** Twelve logs of 512 KiB of time-stamped lines in a folder of the private home, all selected. */
class TwelveLogs
{
public:
    static constexpr int numFiles = 12;
    static constexpr juce::int64 fileBytes = 512 * 1024;

    TwelveLogs() : folder (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("bench_logs"))
    {
        for (int f = 0; f < numFiles; ++f)
        {
            juce::MemoryOutputStream text;
            for (int line = 0; text.getDataSize() < (size_t) fileBytes; ++line)
                text << "2026-01-01T10:" << juce::String (line / 6000 % 60).paddedLeft ('0', 2) << ":"
                     << juce::String (line / 100 % 60).paddedLeft ('0', 2) << "."
                     << juce::String (line % 100 * 10 + f).paddedLeft ('0', 3)
                     << "+00:00 INFO worker " << f << ": processed item " << line << " of the nightly archive pass\n";
            fileFor (f).getParentDirectory().createDirectory();
            fileFor (f).replaceWithData (text.getData(), (size_t) fileBytes);
        }
    }

    ~TwelveLogs() { folder.deleteRecursively(); }

    juce::File fileFor (int f) const { return folder.getChildFile ("logs/worker" + juce::String (f) + ".log"); }

    /** Scanned, coloured, everything selected and merged. */
    void open (SvDebugLogModel& model) const
    {
        // The scan has to come first, since rebuild selects and rewinds the files that the model
        // lists.
        model.scanForLogFiles();
        model.assignColours();
        rebuild (model);
    }

    // Rewinds every file and empties the merged list together. With only one of the two, entries
    // would be duplicated or missing after the refresh.
    static void rebuild (SvDebugLogModel& model)
    {
        for (auto& file : model.getFiles())
        {
            file.selected = true;
            file.readPosition = 0;
        }
        model.resetMergedList();
        model.refreshLogContent();
    }

    const juce::File folder;
};

void logFullRebuild (benchmark::State& state)
{
    // Declared before the model, so the folder is deleted only after the model is gone.
    TwelveLogs logs;
    SvDebugLogModel model (logs.folder);
    logs.open (model);
    for (auto _ : state)
        TwelveLogs::rebuild (model);
    state.counters["entries"] = model.getNumEntries();
}

void logIncrementalRefresh (benchmark::State& state)
{
    TwelveLogs logs;
    SvDebugLogModel model (logs.folder);
    logs.open (model);
    juce::String hundredLines;
    // The stamps are later than all those in the generated logs, so the new lines belong at the
    // end of the merged list. All hundred share one stamp, which leaves their order to the stable
    // sort.
    for (int i = 0; i < 100; ++i)
        hundredLines << "2026-01-01T11:00:00.000+00:00 INFO appended line " << i << "\n";
    for (auto _ : state)
    {
        // Writing to the disk is kept out of the time; only the refresh is measured. The file and
        // the list keep growing by 100 lines per iteration.
        state.PauseTiming();
        logs.fileFor (3).appendText (hundredLines, false, false, nullptr);
        state.ResumeTiming();
        model.refreshLogContent();
    }
    state.counters["entries"] = model.getNumEntries();
}

void logViewPaint (benchmark::State& state)
{
    TwelveLogs logs;
    auto model = std::make_unique<SvDebugLogModel> (logs.folder);
    // The viewer takes over the model, so a plain pointer is kept for later access; it is valid as
    // long as the viewer lives.
    auto* raw = model.get();
    SvDebugLogViewer viewer (std::move (model));
    // Without this, the viewer's own timer could refresh the content between the steps here.
    SvDebugLogViewerTestAccess::stopTimer (viewer);
    TwelveLogs::rebuild (*raw);
    viewer.refreshLogContent();
    auto& view = SvDebugLogViewerTestAccess::getLogView (viewer);
    // Scrolling to the middle makes the paint fetch rows from deep inside the list instead of its
    // beginning.
    view.scrollToEnsureRowIsOnscreen (raw->getNumEntries() / 2);
    // A snapshot includes the child components and the creation of the image, so both are part of
    // the figure.
    for (auto _ : state)
        benchmark::DoNotOptimize (view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f));
    state.counters["entries"] = raw->getNumEntries();
}
} // namespace

BENCHMARK (logFullRebuild)->Unit (benchmark::kMillisecond);
BENCHMARK (logIncrementalRefresh)->Unit (benchmark::kMicrosecond);
BENCHMARK (logViewPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (aboutContentPaint)->Unit (benchmark::kMicrosecond);
BENCHMARK (tenItemMenuPaint)->Unit (benchmark::kMicrosecond);

// The variable is set before any benchmark runs, and the final 1 replaces a value inherited from
// the shell.
int main (int argc, char** argv)
{
    // The menu's tick icon comes from the build's support files.
    ::setenv ("XDG_DATA_DIRS", SV_APP_SHARE_DIR, 1);
    juce::File home;
    return runBenchmarksInPrivateHome (argc, argv, "sv_core_ui_bench", home);
}
