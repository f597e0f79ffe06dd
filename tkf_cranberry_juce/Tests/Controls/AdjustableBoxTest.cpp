/*
 * Exercises tkf::AdjustableBox through its public calls: range and interval, text conversion,
 * skew, wheel input, listeners and a shared juce::Value. Tests based on AdjustableBoxFixture each
 * start with a new 60 by 20 box in its default state, while the AdjustableBoxStatic ones call
 * static helpers or build their own box. Notification tests attach a RecordingListener, act on the
 * box and compare the log, so both the number and the order of the calls count. Asynchronous
 * changes show up only after svtest::pumpMessagesFor has let the message loop run.
 */
#include "Controls/AdjustableBox.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace
{
/** Records the order of the notifications it gets. */
struct RecordingListener : tkf::AdjustableBox::Listener
{
    // The log is held by reference, so several listeners can write to one vector and reveal their
    // order relative to each other. The vector has to outlive the listeners.
    RecordingListener (std::vector<juce::String>& log, juce::String n) : events (log), name (std::move (n)) {}
    void sliderValueChanged (tkf::AdjustableBox*) override { events.push_back (name + " value"); }
    void sliderDragStarted (tkf::AdjustableBox*) override { events.push_back (name + " start"); }
    void sliderDragEnded (tkf::AdjustableBox*) override { events.push_back (name + " end"); }

    std::vector<juce::String>& events;
    juce::String name;
};

// One time stamp serves as both the event time and the mouse-down time. Callers choose it
// themselves because the box ignores a wheel event whose time repeats the previous one.
juce::MouseEvent wheelEvent (tkf::AdjustableBox& box, juce::Time time, juce::ModifierKeys mods = {})
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f}, mods, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &box, &box, time, {5.0f, 5.0f}, time, 0, false);
}

juce::MouseWheelDetails wheelDelta (float dx, float dy)
{
    // The struct's members have no useful defaults, so each one is set here; a field left out
    // would reach the box with an indeterminate value.
    juce::MouseWheelDetails d;
    d.deltaX = dx;
    d.deltaY = dy;
    d.isReversed = false;
    d.isSmooth = false;
    d.isInertial = false;
    return d;
}

struct AdjustableBoxFixture : ::testing::Test
{
    tkf::AdjustableBox box;
    AdjustableBoxFixture() { box.setSize (60, 20); }
};
} // namespace

// The result counts the decimals needed to write the interval: 0.125 needs 3. Trailing zeros of
// whole numbers count negatively, so 100 gives -2, and the sign of the interval plays no part, so
// -0.5 gives 1 like 0.5. An interval of 0 means continuous values and gives the maximum of 7.
TEST (AdjustableBoxStatic, decimalPlacesFollowTheInterval)
{
    const std::vector<std::pair<double, int>> cases{
        {0.0, 7}, {0.001, 3}, {0.125, 3}, {0.5, 1}, {10.0, -1}, {0.01, 2}, {1.0, 0}, {100.0, -2}, {0.25, 2}, {-0.5, 1},
    };
    for (auto [interval, places] : cases)
        EXPECT_EQ (tkf::AdjustableBox::decimalPlacesForInterval (interval), places) << interval;
}

TEST (AdjustableBoxStatic, tinyIntervalEndsWithSevenPlacesInsteadOfLoopingForEver)
{
    // A guard thread, not a timed assertion: if setRange never returns, the program ends with
    // a message instead of hanging the suite.
    std::mutex m;
    // These three are declared before the thread because its lambda captures them by reference;
    // they must exist until the join below.
    std::condition_variable cv;
    bool finished = false;
    std::thread guard (
        [&]
        {
            std::unique_lock<std::mutex> lock (m);
            // The predicate covers the case where the main thread finishes before the guard starts
            // to wait: finished is then already true and the wait returns at once. It also ignores
            // spurious wake-ups.
            if (! cv.wait_for (lock, std::chrono::seconds (30), [&] { return finished; }))
            {
                std::fputs ("setRange with a tiny interval never returned\n", stderr);
                // The main thread would still be stuck inside setRange, so the process is ended
                // directly, without running destructors or waiting for other threads.
                std::_Exit (1);
            }
        });

    tkf::AdjustableBox box;
    box.setRange (0.0, 1.0, 1e-9);
    const int places = box.getNumDecimalPlacesToDisplay();
    {
        // The inner scope releases the mutex before notify_one, so the woken guard can take it
        // straight away. Writing the flag under the lock keeps the guard from missing the change
        // between its check and its wait.
        std::lock_guard<std::mutex> lock (m);
        finished = true;
    }
    cv.notify_one();
    // Joining comes before the expectation because a std::thread that is still joinable when
    // destroyed terminates the program.
    guard.join();
    EXPECT_EQ (places, 7);
}

TEST (AdjustableBoxStatic, hugeIntervalsGiveAFiniteNumberOfPlacesWithoutOverflow)
{
    // Infinity is included since dividing it by ten never makes it smaller; the result must still
    // be a bounded count, from -18 to 0.
    for (double interval : {1e12, 1e30, -1e300, std::numeric_limits<double>::infinity()})
    {
        const int places = tkf::AdjustableBox::decimalPlacesForInterval (interval);
        EXPECT_GE (places, -18) << interval;
        EXPECT_LT (places, 1) << interval;
    }
    tkf::AdjustableBox box;
    box.setRange (0.0, 1e13, 1e12);
    // With steps of 1e12, 4.4e12 is 4.4 steps and snaps to 4, giving 4e12. Its 13 digits exceed a
    // 32-bit integer, so the text also shows that no narrowing takes place.
    box.setValue (4.4e12);
    EXPECT_EQ (box.getValue(), 4e12);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "4000000000000");
}

// No range is set here, so the default interval of 0 applies and the text gets the full 7
// decimals.
TEST_F (AdjustableBoxFixture, startsWithSevenPlacesOnZeroToTen)
{
    box.setValue (5.0);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "5.0000000");
}

TEST_F (AdjustableBoxFixture, valuesAreSnappedClampedAndShownWithTheirPlaces)
{
    box.setRange (0.0, 1.0, 0.001);
    box.setValue (0.25);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "0.250");

    box.setRange (0.0, 100.0, 10.0);
    // 37 is 3.7 steps of 10 and rounds to 4 steps, 40. The interval's -1 places still print as a
    // whole number, without a decimal point.
    box.setValue (37.0);
    EXPECT_EQ (box.getValue(), 40.0);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "40");
    box.setValue (1000.0);
    EXPECT_EQ (box.getValue(), 100.0);
    box.setValue (-5.0);
    EXPECT_EQ (box.getValue(), 0.0);

    box.setTextValueSuffix ("ms");
    box.setRange (0.0, 100.0, 1.0);
    // 42.6 snaps to 43 before it is formatted, and the suffix is appended exactly as given, with
    // no space added.
    box.setValue (42.6);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "43ms");

    // An empty range holds its one value.
    box.setRange (3.0, 3.0, 0.0);
    box.setValue (7.0);
    EXPECT_EQ (box.getValue(), 3.0);
}

TEST_F (AdjustableBoxFixture, textIsReadBackWithSuffixSignsAndCommas)
{
    box.setTextValueSuffix (" dB");
    // Leading blanks and plus signs are skipped, the suffix is removed, and reading stops at the
    // first character that cannot belong to a number. The comma is therefore no decimal separator:
    // "2,75" gives 2. Text without a number gives 0.
    const std::vector<std::pair<juce::String, double>> cases{
        {"  +  -3.5 dB", -3.5}, {"2,75", 2.0}, {"12 dB", 12.0}, {"++4", 4.0}, {"abc", 0.0}, {"", 0.0}, {" dB", 0.0},
    };
    for (auto& [text, expected] : cases)
        EXPECT_DOUBLE_EQ (box.getValueFromText (text), expected) << text;
}

TEST_F (AdjustableBoxFixture, percentageTypeShowsAndReadsPercentOfTheRange)
{
    box.setPercentageType (true);
    // On a range of 0 to 4, the value 1 is a quarter and shows as 25%, while the text 75 reads
    // back as 0.75 * 4 = 3.
    box.setRange (0.0, 4.0, 0.0);
    EXPECT_EQ (box.getTextFromValue (1.0), "25%");
    EXPECT_DOUBLE_EQ (box.getValueFromText ("75"), 3.0);
    EXPECT_EQ (box.getTextFromValue (0.0), "0%");
    box.zeroShowsOff = true;
    EXPECT_EQ (box.getTextFromValue (0.0), "OFF");
    EXPECT_EQ (box.getTextFromValue (4.0), "100%");
}

TEST_F (AdjustableBoxFixture, percentageOfAnEmptyRangeIsZeroOrOff)
{
    box.setPercentageType (true);
    // A range of zero length offers nothing to divide by, so the percentage is fixed at 0 even for
    // 5.0, which lies outside it. The OFF text then follows from that zero, not from the value 2.
    box.setRange (2.0, 2.0, 0.0);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "0%");
    EXPECT_EQ (box.getTextFromValue (5.0), "0%");
    box.zeroShowsOff = true;
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "OFF");
}

TEST_F (AdjustableBoxFixture, hooksReplaceTheOwnFormatting)
{
    box.textFromValueFunction = [] (double v) { return "v=" + juce::String (v); };
    // The expected 4 counts the leading space, which shows that the hook receives the text
    // untrimmed.
    box.valueFromTextFunction = [] (const juce::String& t) { return (double) t.length(); };
    EXPECT_EQ (box.getTextFromValue (2.0), "v=2");
    EXPECT_EQ (box.getValueFromText (" abc"), 4.0);
}

TEST_F (AdjustableBoxFixture, skewFromMidPointIgnoresMidpointsAtOrBelowTheMinimum)
{
    // On 0 to 10 the midpoint 2.5 lies at proportion 0.25, and log(0.5) / log(0.25) = 0.5. Going
    // back, 0.5 to the power 1 / 0.5 is 0.25, which is 2.5 again.
    box.setSkewFactorFromMidPoint (2.5);
    EXPECT_NEAR (box.getSkewFactor(), 0.5, 1e-12);
    EXPECT_NEAR (box.proportionOfLengthToValue (0.5), 2.5, 1e-9);
    // Midpoints of 0 and -1 would need the logarithm of zero or of a negative number, so the
    // earlier factor of 0.5 has to stay in place.
    for (double mid : {0.0, -1.0})
    {
        box.setSkewFactorFromMidPoint (mid);
        EXPECT_NEAR (box.getSkewFactor(), 0.5, 1e-12) << mid;
    }
    box.setRange (1.0, 1.0, 0.0);
    box.setSkewFactorFromMidPoint (1.5);
    EXPECT_NEAR (box.getSkewFactor(), 0.5, 1e-12);
}

TEST_F (AdjustableBoxFixture, positionOfValueCoversTheRegion)
{
    box.setSize (60, 40);
    // 5 is halfway through 0 to 10 and lands at 20 of 40. Values outside the range are held at the
    // ends, and an empty range is placed in the middle.
    EXPECT_EQ (box.getPositionOfValue (5.0), 20.0f);
    EXPECT_EQ (box.getPositionOfValue (-1.0), 0.0f);
    EXPECT_EQ (box.getPositionOfValue (11.0), 40.0f);
    box.setRange (1.0, 1.0, 0.0);
    EXPECT_EQ (box.getPositionOfValue (1.0), 20.0f);
}

TEST (AdjustableBoxStatic, dragDistanceCountsRightAndUpBySquaredLengths)
{
    EXPECT_DOUBLE_EQ (tkf::AdjustableBox::convertOffsetVectorToDistance ({200.0f, 0.0f}), 200.0);
    // Screen y grows downwards, so an upward drag has a negative y and still counts as positive.
    // Left and up by equal amounts cancel out.
    EXPECT_DOUBLE_EQ (tkf::AdjustableBox::convertOffsetVectorToDistance ({0.0f, -100.0f}), 100.0);
    EXPECT_DOUBLE_EQ (tkf::AdjustableBox::convertOffsetVectorToDistance ({-50.0f, -50.0f}), 0.0);
    EXPECT_DOUBLE_EQ (tkf::AdjustableBox::convertOffsetVectorToDistance ({100.0f, 100.0f}), 0.0);
    EXPECT_DOUBLE_EQ (tkf::AdjustableBox::convertOffsetVectorToDistance ({0.0f, 30.0f}), -30.0);
}

TEST_F (AdjustableBoxFixture, wheelMovesAtLeastOneIntervalAndIgnoresRepeats)
{
    std::vector<juce::String> log;
    RecordingListener listener (log, "l");
    box.addListener (&listener);
    box.setRange (0.0, 10.0, 2.0);
    box.setValue (4.0, juce::dontSendNotification);

    // Later events use times 10 ms apart, so that a refusal comes from the condition under test
    // and not from a repeated time stamp.
    const auto t = juce::Time (1000000);
    box.mouseWheelMove (wheelEvent (box, t), wheelDelta (0.0f, 0.1f));
    EXPECT_EQ (box.getValue(), 6.0);
    EXPECT_EQ (log, (std::vector<juce::String>{"l start", "l value", "l end"}));

    box.mouseWheelMove (wheelEvent (box, t), wheelDelta (0.0f, 0.1f));
    EXPECT_EQ (box.getValue(), 6.0) << "a repeated time stamp is ignored";

    box.mouseWheelMove (wheelEvent (box, juce::Time (1000010), juce::ModifierKeys::leftButtonModifier),
                        wheelDelta (0.0f, 0.1f));
    EXPECT_EQ (box.getValue(), 6.0) << "nothing while a button is held";

    // The larger of the two deltas decides: 0.5 sideways outweighs 0.1 upwards, and its direction
    // is reversed, so the value falls by one interval from 6 to 4.
    box.mouseWheelMove (wheelEvent (box, juce::Time (1000020)), wheelDelta (0.5f, 0.1f));
    EXPECT_EQ (box.getValue(), 4.0) << "a sideways turn to the right decreases";

    box.wheelEnabled = false;
    box.mouseWheelMove (wheelEvent (box, juce::Time (1000030)), wheelDelta (0.0f, 0.1f));
    EXPECT_EQ (box.getValue(), 4.0);

    box.wheelEnabled = true;
    box.setRange (5.0, 5.0, 0.0);
    box.mouseWheelMove (wheelEvent (box, juce::Time (1000040)), wheelDelta (0.0f, 0.1f));
    EXPECT_EQ (box.getValue(), 5.0) << "an empty range does nothing";
    // The box is a fixture member and outlives this local listener, so the listener is taken out
    // before it goes out of scope.
    box.removeListener (&listener);
}

TEST_F (AdjustableBoxFixture, listenersAreCalledLastAddedFirst)
{
    std::vector<juce::String> log;
    RecordingListener a (log, "a"), b (log, "b");
    box.addListener (&a);
    box.addListener (&b);
    box.addListener (&a); // already present: ignored
    box.addListener (nullptr);
    box.setValue (3.0, juce::sendNotificationSync);
    EXPECT_EQ (log, (std::vector<juce::String>{"b value", "a value"}));

    log.clear();
    box.setValue (3.0, juce::sendNotificationSync);
    EXPECT_TRUE (log.empty()) << "an unchanged value sends nothing";

    box.setValue (4.0, juce::sendNotificationAsync);
    // Still empty because the asynchronous notice waits in the message queue until the next line
    // pumps it.
    EXPECT_TRUE (log.empty());
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (log, (std::vector<juce::String>{"b value", "a value"}));

    log.clear();
    box.setValue (5.0, juce::dontSendNotification);
    svtest::pumpMessagesFor (20);
    EXPECT_TRUE (log.empty());
    box.removeListener (&a);
    box.removeListener (&b);
}

TEST (AdjustableBoxStatic, listenerThatDeletesTheBoxEndsTheLoop)
{
    // The box is on the heap so that a listener can destroy it in the middle of its own setValue
    // call.
    auto box = std::make_unique<tkf::AdjustableBox>();
    std::vector<juce::String> log;
    RecordingListener first (log, "first");
    struct Deleter : tkf::AdjustableBox::Listener
    {
        std::unique_ptr<tkf::AdjustableBox>& owner;
        explicit Deleter (std::unique_ptr<tkf::AdjustableBox>& o) : owner (o) {}
        void sliderValueChanged (tkf::AdjustableBox*) override { owner.reset(); }
    } deleter (box);
    box->addListener (&first);
    // Added last, the deleter is called first. The empty log then shows that the loop stopped once
    // the box was gone and did not go on to the first listener.
    box->addListener (&deleter);
    box->setValue (2.0, juce::sendNotificationSync);
    EXPECT_EQ (box, nullptr);
    EXPECT_TRUE (log.empty());
}

TEST_F (AdjustableBoxFixture, sharedValueDrivesTheBoxSilently)
{
    std::vector<juce::String> log;
    RecordingListener listener (log, "l");
    box.addListener (&listener);
    juce::Value shared;
    // After referTo both Value objects share one source. The change reaches the box through a
    // message, hence the pumping before the value is read.
    shared.referTo (box.getValueObject());
    shared = 7.0;
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (box.getValue(), 7.0);
    EXPECT_EQ (box.getTextFromValue (box.getValue()), "7.0000000");
    EXPECT_TRUE (log.empty());
    box.removeListener (&listener);
}

TEST_F (AdjustableBoxFixture, doubleClickReturnNeedsAValueInRange)
{
    // The return value 0 equals the minimum, so the ends of the range count as inside. 11 lies
    // beyond 10 and switches the feature off even though true was passed.
    box.setDoubleClickReturnValue (true, 0.0);
    EXPECT_TRUE (box.canDoubleClickToValue());
    box.setDoubleClickReturnValue (true, 11.0);
    EXPECT_FALSE (box.canDoubleClickToValue());
    box.setDoubleClickReturnValue (false, 1.0);
    EXPECT_FALSE (box.canDoubleClickToValue());
}
