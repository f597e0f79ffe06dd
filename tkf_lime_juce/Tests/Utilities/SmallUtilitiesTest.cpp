/*
 * Exercises a group of small helpers that do not depend on each other: file name rules, layout,
 * activity tracking, a thread wrapper, an image component, the clipboard and window minimising.
 * Each test builds what it needs and replaces timers, the clipboard or the window system by direct
 * calls or a fake. The clipboard and minimise hooks are static, so the tests that set them reset
 * them to null at the end.
 */
#include "Utilities/ApplicationActivtyMonitor.h"
#include "Utilities/BasicImageComponent.h"
#include "Utilities/CentreComponentsVertically.h"
#include "Utilities/LightweightThread.h"
#include "Utilities/OsVersionProvider.h"
#include "Utilities/TClipboard.h"
#include "Utilities/WindowMinimiserHelper.h"
#include "Utilities/WindowsNameRules.h"

#include <gtest/gtest.h>

#include <atomic>

TEST (WindowsNameRules, FileNames)
{
    // Reserved device names are refused in either case, but only as the whole name: "nul" fails
    // while "prn.txt" and "CONSOLE" pass. The digit counts too, as "com1" fails but "COM0" and
    // "COM10" do not.
    const std::pair<const char*, bool> cases[] = {
        {"Lpt9", false},   {"nul", false},  {"x?y", false},        {"tab\there", false},
        {"name.", false},  {"com1", false}, {"a<b", false},        {"a:b", false},
        {"COM0", true},    {"COM10", true}, {"prn.txt", true},     {"CONSOLE", true},
        {"CON.txt", true}, {"", true},      {"kick 01.wav", true}, {"\xc3\xa9t\xc3\xa9", true},
    };
    for (auto& [name, valid] : cases)
        EXPECT_EQ (tkf::isValidWindowsFilename (juce::String::fromUTF8 (name)), valid) << name;
}

TEST (WindowsNameRules, PathLengthLimitIsInclusive)
{
    // The leading slash counts towards the length, so n = 260 is one slash and 259 letters. The
    // files need not exist.
    auto pathOfLength = [] (int n) { return juce::File ("/" + juce::String::repeatedString ("a", n - 1)); };
    EXPECT_TRUE (tkf::isValidWindowsPathLength (pathOfLength (259)));
    EXPECT_TRUE (tkf::isValidWindowsPathLength (pathOfLength (260)));
    EXPECT_FALSE (tkf::isValidWindowsPathLength (pathOfLength (261)));
}

TEST (CentreComponentsVertically, MovesTheGroupIntoTheArea)
{
    struct Case
    {
        int h1, h2, areaY, areaHeight, expectedShift;
    };
    // The group is as tall as its tallest member, since both start at 0. In the first case (70 -
    // 30) / 2 = 20 plus the area's top of 50 gives 70; in the second (100 - 40) / 2 + 100 gives
    // 130.
    for (auto c : {Case{10, 30, 50, 70, 70}, Case{20, 40, 100, 100, 130},
                   Case{10, 30, 50, 20, 0}}) // an area shorter than the group: nothing moves
    {
        juce::Component a, b;
        a.setBounds (5, 0, 10, c.h1);
        b.setBounds (40, 0, 10, c.h2);
        tkf::centreComponentsVertically ({&a, &b}, {0, c.areaY, 300, c.areaHeight});
        // Both components move by the same amount, so their tops stay aligned instead of each
        // being centred alone, and their x positions are kept.
        EXPECT_EQ (a.getPosition(), juce::Point<int> (5, c.expectedShift)) << c.h1 << "/" << c.areaHeight;
        EXPECT_EQ (b.getPosition(), juce::Point<int> (40, c.expectedShift));
    }
    tkf::centreComponentsVertically ({}, {0, 0, 10, 10}); // an empty list is fine
}

TEST (ApplicationActivtyMonitor, TurnsInactiveAndBackOnTicks)
{
    for (int limit : {0, 1, 2, 3})
    {
        tkf::ApplicationActivtyMonitor monitor (limit);
        monitor.stopTimer(); // driven by hand
        int becameActive = 0;
        monitor.onApplicationBecomesActive ([&] { ++becameActive; });

        monitor.timerCallback(); // the tick that sees the last move
        // A limit of 0 behaves like 1. With a limit of 3, two idle ticks leave the monitor active
        // and the third turns it inactive.
        const int ticksToInactive = juce::jmax (limit, 1);
        for (int tick = 1; tick < ticksToInactive; ++tick)
        {
            monitor.timerCallback();
            EXPECT_TRUE (monitor.isApplicationRecentlyActive()) << limit << " tick " << tick;
        }
        monitor.timerCallback();
        EXPECT_FALSE (monitor.isApplicationRecentlyActive()) << limit;
        // A further idle tick while inactive must not call the callback either.
        monitor.timerCallback();
        EXPECT_EQ (becameActive, 0);

        // The move is only noted here; the state changes at the next tick, which is why the
        // monitor still reports inactive right after it.
        monitor.mouseMove (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                             0.0f, 0.0f, 0.0f, nullptr, nullptr, juce::Time(), {}, juce::Time(), 0,
                                             false));
        EXPECT_FALSE (monitor.isApplicationRecentlyActive());
        monitor.timerCallback();
        EXPECT_TRUE (monitor.isApplicationRecentlyActive());
        // One more tick shows that the callback runs once for the change, not on every active
        // tick.
        monitor.timerCallback();
        EXPECT_EQ (becameActive, 1) << limit;
    }
}

TEST (LightweightThread, RunsItsFunctionOnItsOwnThreadAndStopsIt)
{
    // Atomic because the thread writes them while the test owns them.
    std::atomic<bool> ranOnNamedThread{false}, sawExitRequest{false};
    juce::WaitableEvent started;
    {
        tkf::LightweightThread thread (
            [&] (juce::Thread* t)
            {
                ranOnNamedThread =
                    t == juce::Thread::getCurrentThread() && t->getThreadName() == "sv lightweight thread";
                started.signal();
                while (! t->threadShouldExit())
                    juce::Thread::sleep (1);
                sawExitRequest = true;
            },
            5000);
        // Makes sure the function is really running before the scope ends; the destructor then
        // asks the thread to exit, which ends the loop above.
        ASSERT_TRUE (started.wait (5000));
    }
    EXPECT_TRUE (ranOnNamedThread);
    EXPECT_TRUE (sawExitRequest);

    // With no function to run, the thread has to finish by itself.
    tkf::LightweightThread empty ({}, 1000);
    empty.waitForThreadToExit (5000);
    EXPECT_FALSE (empty.isThreadRunning());
}

TEST (BasicImageComponent, DrawsItsDrawableFittedAndCentred)
{
    auto square = std::make_unique<juce::DrawableRectangle>();
    square->setRectangle (juce::Parallelogram<float> (juce::Rectangle<float> (0, 0, 10, 10)));
    square->setFill (juce::Colours::red);

    tkf::BasicImageComponent component (std::move (square));
    component.setSize (60, 20);
    // Draws into a new, cleared image each time, so nothing from an earlier render can show
    // through.
    auto render = [&component]
    {
        juce::Image image (juce::Image::ARGB, 60, 20, true);
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    };
    auto image = render();
    // The 10 x 10 square is scaled by 2 to fit the height of 20 and centred in the width of 60, so
    // it covers x from 20 to 40: 21 is inside, 18 and 42 are outside.
    EXPECT_EQ (image.getPixelAt (30, 10), juce::Colours::red); // centred 20 x 20 square
    EXPECT_EQ (image.getPixelAt (21, 10), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (18, 10).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (42, 10).getAlpha(), 0);

    component.replaceColour (juce::Colours::red, juce::Colours::blue);
    EXPECT_EQ (render().getPixelAt (30, 10), juce::Colours::blue);

    component.setDrawable (nullptr);
    EXPECT_EQ (render().getPixelAt (30, 10).getAlpha(), 0);
    component.replaceColour (juce::Colours::red, juce::Colours::blue); // nothing to recolour: fine
}

namespace
{
struct FakeClipboard : tkf::ClipboardBackEnd
{
    // A reference, so the test can still read the content after handing the fake over; the string
    // has to outlive the back end.
    juce::String& content;
    bool accepts;
    FakeClipboard (juce::String& c, bool a) : content (c), accepts (a) {}
    // A refusing clipboard leaves the content untouched and reports false.
    bool replaceText (const juce::String& text) override
    {
        if (accepts)
            content = text;
        return accepts;
    }
};
} // namespace

TEST (TClipboard, WritesFileUrlsAndKeepsTheOldContentOnFailure)
{
    juce::String content ("what the user copied");
    tkf::TClipboard::setBackEnd (std::make_unique<FakeClipboard> (content, true));
    ASSERT_TRUE (tkf::TClipboard::copyFilesToClipboard ({"/tmp/a b.wav", "/tmp/c.wav"}).wasOk());
    // Paths become file URLs with the space escaped, separated by a newline with none at the end.
    EXPECT_EQ (content, "file:///tmp/a%20b.wav\nfile:///tmp/c.wav");
    ASSERT_TRUE (tkf::TClipboard::copyFileToClipboard (juce::File ("/tmp/d.wav")).wasOk());
    EXPECT_EQ (content, "file:///tmp/d.wav");

    content = "what the user copied";
    tkf::TClipboard::setBackEnd (std::make_unique<FakeClipboard> (content, false));
    auto result = tkf::TClipboard::copyFileToClipboard (juce::File ("/tmp/d.wav"));
    EXPECT_EQ (result.getErrorMessage(), "Copy to clipboard operation failed");
    EXPECT_EQ (content, "what the user copied");
    // Lets go of the fake before the string it refers to goes out of scope.
    tkf::TClipboard::setBackEnd (nullptr);
}

TEST (WindowMinimiserHelper, LeavesComponentsWithoutAWindowAlone)
{
    int requests = 0;
    // Counts requests instead of minimising. Neither a component that is not on the desktop nor a
    // null pointer has a window to pass on, so the count stays 0.
    tkf::WindowMinimiserHelper::setMinimiseAction ([&] (juce::ComponentPeer&) { ++requests; });
    juce::Component offScreen;
    tkf::WindowMinimiserHelper::doMinimise (&offScreen);
    tkf::WindowMinimiserHelper::doMinimise (nullptr);
    EXPECT_EQ (requests, 0);
    // The action refers to the local counter, so it must not stay installed after the test.
    tkf::WindowMinimiserHelper::setMinimiseAction (nullptr);
}

TEST (OsVersionProvider, HasNoVersionListOnLinux)
{
    EXPECT_EQ (tkf::OsVersionProvider::getOSXVersion(), "");
}
