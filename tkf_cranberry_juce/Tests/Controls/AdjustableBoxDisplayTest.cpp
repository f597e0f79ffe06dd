/*
 * Drives a numeric box with made-up mouse events and key presses and checks its value, its
 * listener calls and its text editor. The fixture puts the box in a desktop window beside a second
 * text editor that can take the focus, and counts the notifications. Gestures call the mouse
 * handlers directly, so the real pointer does not have to move. Value changes reach the listener
 * through the message queue, so tests pump messages before they expect one to be counted.
 */
#include "Controls/AdjustableBox.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

// Drags hide the pointer (unbounded movement) and the editor takes keyboard focus and a modal
// state: these need a desktop, so they run under scripts/with-xvfb.
namespace
{
struct CountingListener : tkf::AdjustableBox::Listener
{
    int values = 0, starts = 0, ends = 0;
    void sliderValueChanged (tkf::AdjustableBox*) override { ++values; }
    void sliderDragStarted (tkf::AdjustableBox*) override { ++starts; }
    void sliderDragEnded (tkf::AdjustableBox*) override { ++ends; }
};

struct AdjustableBoxOnScreen : ::testing::Test
{
    juce::Component window;
    tkf::AdjustableBox box;
    juce::TextEditor other;
    CountingListener listener;

    AdjustableBoxOnScreen()
    {
        window.setBounds (100, 100, 300, 200);
        box.setBounds (20, 20, 80, 24);
        other.setBounds (20, 100, 80, 24);
        window.addAndMakeVisible (box);
        window.addAndMakeVisible (other);
        window.addToDesktop (0);
        window.setVisible (true);
        box.addListener (&listener);
        // Lets the window system show the window before a test needs focus or a modal state.
        svtest::pumpMessagesFor (100);
    }

    ~AdjustableBoxOnScreen() override
    {
        // listener is declared after box and so destroyed before it; without this call the box
        // would be left with a pointer to a dead object.
        box.removeListener (&listener);
        window.removeFromDesktop();
    }

    // The offset is measured from a press at (40, 12), the middle of the 80 by 24 box. A zero
    // offset also marks the event as one without dragging.
    juce::MouseEvent event (juce::Point<float> offset, juce::ModifierKeys mods, int clicks = 1)
    {
        const juce::Point<float> down (40.0f, 12.0f);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), down + offset, mods, 0.0f, 0.0f,
                                 0.0f, 0.0f, 0.0f, &box, &box, now, down, now, clicks, ! offset.isOrigin());
    }

    /** A whole drag gesture: press, one move by the offset, release. */
    void drag (juce::Point<float> offset, juce::ModifierKeys extra = {})
    {
        const auto pressed = extra.withFlags (juce::ModifierKeys::leftButtonModifier);
        box.mouseDown (event ({}, pressed));
        box.mouseDrag (event (offset, pressed));
        box.mouseUp (event (offset, extra));
    }
};
} // namespace

TEST_F (AdjustableBoxOnScreen, dragsMoveTheValueByDistanceOverRange)
{
    struct Case
    {
        juce::Point<float> offset;
        bool ctrl;
        double expected;
    };
    // Right and up count as positive, and 1000 pixels span the range of 10: 200 to the right adds
    // 2, while 100 right and 100 down cancel out. With Ctrl the span is 5000 pixels, so 250 up
    // adds 0.5. The two moves of 9000 run past the ends and stop at 0 and 10.
    const std::vector<Case> cases{
        {{200.0f, 0.0f}, false, 7.0},   {{0.0f, -100.0f}, false, 6.0},  {{100.0f, 0.0f}, false, 6.0},
        {{100.0f, 100.0f}, false, 5.0}, {{-50.0f, -50.0f}, false, 5.0}, {{0.0f, -250.0f}, true, 5.5},
        {{0.0f, -100.0f}, true, 5.2},   {{0.0f, 9000.0f}, false, 0.0},  {{9000.0f, 0.0f}, false, 10.0},
    };
    for (auto& c : cases)
    {
        // Each case starts from 5 again, so no result builds on the one before.
        box.setValue (5.0, juce::dontSendNotification);
        drag (c.offset, c.ctrl ? juce::ModifierKeys::ctrlModifier : 0);
        EXPECT_NEAR (box.getValue(), c.expected, 1e-9) << c.offset.toString() << (c.ctrl ? " ctrl" : "");
        // Unbounded movement must end with the gesture, otherwise it would carry over into the
        // next case.
        EXPECT_FALSE (juce::Desktop::getInstance().getMainMouseSource().isUnboundedMouseMovementEnabled());
    }
}

TEST_F (AdjustableBoxOnScreen, plainClickIsOneDragAndAltClickSetsTheReturnValue)
{
    box.setValue (5.0, juce::dontSendNotification);
    box.setDoubleClickReturnValue (true, 2.0);
    box.mouseDown (event ({}, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (box.isDragging());
    box.mouseUp (event ({}, {}));
    // A press and release without movement still reports one start and one end.
    EXPECT_EQ (listener.starts, 1);
    EXPECT_EQ (listener.ends, 1);
    EXPECT_EQ (box.getValue(), 5.0);

    // Alt with anything else is a drag.
    box.mouseDown (event ({}, juce::ModifierKeys::altModifier | juce::ModifierKeys::shiftModifier |
                                  juce::ModifierKeys::leftButtonModifier));
    box.mouseUp (event ({}, {}));
    EXPECT_EQ (box.getValue(), 5.0);
    EXPECT_EQ (listener.starts, 2);

    box.mouseDown (event ({}, juce::ModifierKeys::altModifier | juce::ModifierKeys::leftButtonModifier));
    // The press alone sets the return value and opens no drag, so no release is sent and the count
    // of starts stays at 2.
    EXPECT_FALSE (box.isDragging());
    EXPECT_EQ (box.getValue(), 2.0);
    EXPECT_EQ (listener.values, 0) << "the notification is asynchronous";
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (listener.values, 1);
    EXPECT_EQ (listener.starts, 2);
}

TEST_F (AdjustableBoxOnScreen, dragDoesNothingOnAnEmptyOrDisabledBox)
{
    // A range with equal ends leaves 3 as the only possible value.
    box.setRange (3.0, 3.0, 0.0);
    drag ({200.0f, 0.0f});
    EXPECT_EQ (box.getValue(), 3.0);
    EXPECT_EQ (listener.starts, 0);
    // The wider range keeps the value at 3, so what follows depends on the disabled state alone.
    box.setRange (0.0, 10.0, 0.0);
    box.setEnabled (false);
    drag ({200.0f, 0.0f});
    EXPECT_EQ (box.getValue(), 3.0);
    EXPECT_EQ (listener.starts, 0);
}

TEST_F (AdjustableBoxOnScreen, notifyOnlyOnReleaseSendsOneChangeAtRelease)
{
    box.notifyOnlyOnRelease = true;
    box.setValue (5.0, juce::dontSendNotification);
    const auto pressed = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    box.mouseDown (event ({}, pressed));
    box.mouseDrag (event ({100.0f, 0.0f}, pressed));
    box.mouseDrag (event ({200.0f, 0.0f}, pressed));
    // A change sent during the drag would be delivered here, so a count of zero afterwards shows
    // that none was sent.
    svtest::pumpMessagesFor (30);
    EXPECT_EQ (box.getValue(), 7.0);
    EXPECT_EQ (listener.values, 0);
    box.mouseUp (event ({200.0f, 0.0f}, {}));
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (listener.values, 1);

    // Back where it started: no change, no notification.
    box.mouseDown (event ({}, pressed));
    box.mouseDrag (event ({100.0f, 0.0f}, pressed));
    // Movement is measured from the press, so an offset of zero brings back the 7 that the box
    // held then.
    box.mouseDrag (event ({0.0f, 0.0f}, pressed));
    box.mouseUp (event ({}, {}));
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (listener.values, 1);
}

TEST_F (AdjustableBoxOnScreen, editorCommitsOnReturnAndFocusLossAndKeepsTheValueOnEscape)
{
    box.setRange (0.0, 10.0, 1.0);
    box.setValue (3.0, juce::dontSendNotification);

    box.mouseDoubleClick (event ({}, {}, 2));
    auto* editor = box.getCurrentEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getText(), "3");
    // With the whole text selected, typing replaces the old number.
    EXPECT_EQ (editor->getHighlightedRegion(), juce::Range<int> (0, editor->getTotalNumChars()));
    EXPECT_TRUE (box.isCurrentlyModal (false));
    EXPECT_EQ (editor->getBounds(), box.getLocalBounds());
    editor->setText ("7");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    svtest::pumpMessagesFor (50); // the editor tells its listeners through a message
    EXPECT_EQ (box.getCurrentEditor(), nullptr);
    EXPECT_FALSE (box.isCurrentlyModal (false));
    EXPECT_EQ (box.getValue(), 7.0);
    EXPECT_EQ (listener.values, 1);

    box.showEditor();
    // The editor is fetched again because the pointer taken above belongs to the one that Return
    // closed.
    box.getCurrentEditor()->setText ("9");
    box.getCurrentEditor()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (box.getCurrentEditor(), nullptr);
    // The 9 is dropped and the 7 committed by Return stays.
    EXPECT_EQ (box.getValue(), 7.0);

    box.showEditor();
    box.getCurrentEditor()->setText ("4");
    box.exitModalState (0); // the other editor may take focus only outside the modal state
    // Return is not pressed this time; the 4 has to be committed as the focus moves away.
    other.grabKeyboardFocus();
    svtest::pumpMessagesFor (50);
    EXPECT_EQ (box.getCurrentEditor(), nullptr);
    EXPECT_EQ (box.getValue(), 4.0);
}

TEST_F (AdjustableBoxOnScreen, disablingTheEditorClosesItAndStopsDoubleClicks)
{
    box.showEditor();
    ASSERT_NE (box.getCurrentEditor(), nullptr);
    // The editor must go within this call, since no messages are pumped before the checks.
    box.setTextEditorEnabled (false);
    EXPECT_EQ (box.getCurrentEditor(), nullptr);
    // A box left modal would keep input from the rest of the window.
    EXPECT_FALSE (box.isCurrentlyModal (false));
    box.mouseDoubleClick (event ({}, {}, 2));
    EXPECT_EQ (box.getCurrentEditor(), nullptr);
}

TEST_F (AdjustableBoxOnScreen, clickOutsideWhileEditingCommits)
{
    box.showEditor();
    box.getCurrentEditor()->setText ("6");
    // JUCE calls this when the user clicks outside a modal component. Calling it directly takes
    // the place of that click, and the value must be committed before it returns.
    box.inputAttemptWhenModal();
    EXPECT_EQ (box.getCurrentEditor(), nullptr);
    EXPECT_EQ (box.getValue(), 6.0);
}
