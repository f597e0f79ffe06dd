/*
 * Turns drags, wheel turns and typed text into one number that is fitted to a range and reported
 * to listeners. Drag and wheel movements are added to the value's proportion of the skewed range
 * and converted back, while typed text is parsed; both routes end in setValue(), which constrains,
 * stores, repaints and notifies. The juce::Value holds the number, and lastValue remembers what
 * was last accepted, so that an echo from the Value's own listener stops there. DragInProgress
 * brackets changes with start and end messages. Listeners may delete the box, so code that runs
 * after a callback has to check for that first.
 */
#include "Controls/AdjustableBox.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tkf
{
namespace
{
constexpr int maxDecimalPlaces = 7;
constexpr int minDecimalPlaces = -18;
// A Ctrl drag needs five times the distance: with a dragRange of 1000, 5000 pixels cover the full
// range.
constexpr double fineDragFactor = 5.0;
// Proportion of the range's length moved by a wheel amount of 1.0.
constexpr double wheelStep = 0.15;

/** |x| rounded to a 64-bit integer, saturating at 10^18 (the largest power of ten it holds),
    so that a huge interval still counts as a round one. */
std::int64_t roundedMagnitude (double x)
{
    constexpr double limit = 1.0e18;
    const double m = std::abs (x);
    if (! (m < limit)) // NaN and infinities saturate too
        return (std::int64_t) limit;
    return std::llround (m);
}

juce::String integerText (double x)
{
    // Kept below 2^63, about 9.22e18, because llround has no defined result for a number that does
    // not fit in 64 bits.
    constexpr double limit = 9.0e18;
    return juce::String ((juce::int64) std::llround (juce::jlimit (-limit, limit, x)));
}
} // namespace

AdjustableBox::DragInProgress::DragInProgress (AdjustableBox& b) : box (&b)
{
    b.sendDragStart();
}

AdjustableBox::DragInProgress::~DragInProgress()
{
    // The pointer is null when a listener deleted the box during the drag, or when the box's
    // destructor cleared it; the end message is then dropped.
    if (box != nullptr)
        box->sendDragEnd();
}

AdjustableBox::AdjustableBox()
{
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);
    value.addListener (this);
}

AdjustableBox::~AdjustableBox()
{
    // A drag still open when the box goes ends without telling anyone: listeners must not
    // see a half-destroyed box.
    if (currentDrag != nullptr)
    {
        restoreMouseIfHidden();
        currentDrag->box = nullptr;
        currentDrag.reset();
    }
    if (isCurrentlyModal (false))
        exitModalState (0);
    deleteEditor();
    value.removeListener (this);
}

// Counts trailing zeros of the interval scaled by 10^7. For 0.25 that is 2500000, whose five zeros
// leave 7 - 5 = 2 places; for 1.0 the seven zeros leave 0; for 10 the result is -1, which
// getTextFromValue() shows as a whole number.
int AdjustableBox::decimalPlacesForInterval (double newInterval)
{
    if (newInterval == 0.0)
        return maxDecimalPlaces;
    auto v = roundedMagnitude (newInterval * 10000000.0);
    // An interval such as 1e-8 rounds to zero here. Zero stays divisible by ten, so without this
    // exit the loop would run down to minDecimalPlaces.
    if (v == 0)
        return maxDecimalPlaces;
    int places = maxDecimalPlaces;
    while (v % 10 == 0 && places > minDecimalPlaces)
    {
        v /= 10;
        --places;
    }
    return places;
}

void AdjustableBox::setRange (double newMin, double newMax, double newInterval)
{
    if (newMin == minimum && newMax == maximum && newInterval == interval)
        return;
    minimum = newMin;
    maximum = newMax;
    interval = newInterval;
    decimalPlaces = decimalPlacesForInterval (newInterval);
    // Passing the current value back in makes setValue() snap and clamp it to the new limits.
    setValue (getValue(), juce::dontSendNotification);
}

// Solves proportion^skew = 0.5 for the skew. With a range of 0 to 100 and mid 25, the proportion
// is 0.25 and the skew log(0.5) / log(0.25) = 0.5, so 25 lands at 0.25^0.5 = 0.5.
void AdjustableBox::setSkewFactorFromMidPoint (double mid)
{
    // mid at or below the minimum would take the log of a non-positive number.
    if (maximum > minimum && mid > minimum)
    {
        const double proportion = (mid - minimum) / (maximum - minimum);
        // A mid equal to the maximum would divide by log(1) = 0; the old skew is kept instead.
        if (proportion != 1.0)
            skewFactor = std::log (0.5) / std::log (proportion);
    }
}

void AdjustableBox::setDoubleClickReturnValue (bool enabled, double v)
{
    doubleClickReturnEnabled = enabled;
    doubleClickReturnValue = v;
}

bool AdjustableBox::canDoubleClickToValue() const
{
    return doubleClickReturnEnabled && minimum <= doubleClickReturnValue && doubleClickReturnValue <= maximum;
}

void AdjustableBox::setTextValueSuffix (const juce::String& suffix)
{
    if (suffix == textSuffix)
        return;
    textSuffix = suffix;
    repaint();
}

void AdjustableBox::setTextEditorEnabled (bool enabled)
{
    textEditorEnabled = enabled;
    // An open editor is discarded whichever way the flag goes, and its text is not committed.
    if (isCurrentlyModal (false))
        exitModalState (0);
    deleteEditor();
}

void AdjustableBox::addListener (Listener* l)
{
    if (l != nullptr && ! listeners.contains (l))
        listeners.add (l);
}

void AdjustableBox::removeListener (Listener* l)
{
    listeners.remove (l);
}

double AdjustableBox::getValue() const
{
    return (double) value.getValue();
}

double AdjustableBox::constrainedValue (double v) const
{
    // The grid starts at the minimum, not at zero: with minimum 1 and interval 2, 3.9 becomes 3
    // and the halfway value 4 goes up to 5.
    if (interval > 0.0)
        v = minimum + interval * std::floor ((v - minimum) / interval + 0.5);
    // Clamping follows snapping, so the maximum can be stored even when it is off the grid: in 0
    // to 10 with interval 4, 10 snaps to 12 and is cut back to 10. An empty or reversed range
    // gives the minimum.
    if (v <= minimum || maximum <= minimum)
        return minimum;
    return juce::jmin (v, maximum);
}

void AdjustableBox::setValue (double newValue, juce::NotificationType notification)
{
    newValue = constrainedValue (newValue);
    if (newValue == lastValue)
        return;
    // Set before the Value is written, so that the listener call this write causes finds nothing
    // changed and returns.
    lastValue = newValue;
    if ((double) value.getValue() != newValue)
        value = newValue;
    repaint();
    // Must stay last: a synchronous listener may have deleted the box by the time this returns.
    triggerChangeMessage (notification);
}

// The valueChanged() hook runs at once for both kinds of notification; only the listener call is
// deferred. Several deferred changes before the message loop runs merge into one call.
void AdjustableBox::triggerChangeMessage (juce::NotificationType notification)
{
    if (notification == juce::dontSendNotification)
        return;
    valueChanged();
    if (notification == juce::sendNotificationSync)
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

template <typename Callback> void AdjustableBox::callListeners (Callback&& callback)
{
    // Stops the iteration once a listener has deleted the box.
    juce::Component::BailOutChecker checker (this);
    listeners.callChecked (checker, [this, &callback] (Listener& l) { callback (l, this); });
}

void AdjustableBox::handleAsyncUpdate()
{
    // When called directly for a synchronous notification, this drops an update still queued, so
    // listeners are not told a second time.
    cancelPendingUpdate();
    callListeners ([] (Listener& l, AdjustableBox* b) { l.sliderValueChanged (b); });
}

void AdjustableBox::sendDragStart()
{
    startedDragging();
    callListeners ([] (Listener& l, AdjustableBox* b) { l.sliderDragStarted (b); });
}

void AdjustableBox::sendDragEnd()
{
    stoppedDragging();
    callListeners ([] (Listener& l, AdjustableBox* b) { l.sliderDragEnded (b); });
}

// Takes in changes made from outside through getValueObject(). They are constrained like others,
// but listeners of the box are not told.
void AdjustableBox::valueChanged (juce::Value& v)
{
    if (v.refersToSameSourceAs (value))
        setValue ((double) value.getValue(), juce::dontSendNotification);
}

void AdjustableBox::registerListeners()
{
    // Removing first keeps a repeated call from registering the box twice.
    value.removeListener (this);
    value.addListener (this);
}

// Inverse of valueToProportionOfLength(): with skew 0.5 and a range of 0 to 100, 0.5 becomes 0.5^2
// = 0.25 and so 25. Proportion 0 skips the logarithm and maps straight to the minimum.
double AdjustableBox::proportionOfLengthToValue (double proportion) const
{
    if (skewFactor != 1.0 && proportion > 0.0)
        proportion = std::exp (std::log (proportion) / skewFactor);
    return minimum + (maximum - minimum) * proportion;
}

// Needs a non-empty range, and v not below the minimum when a skew is set: otherwise it divides by
// zero or raises a negative number to a fraction. Callers here check the range first.
double AdjustableBox::valueToProportionOfLength (double v) const
{
    const double n = (v - minimum) / (maximum - minimum);
    return skewFactor == 1.0 ? n : std::pow (n, skewFactor);
}

float AdjustableBox::getPositionOfValue (double v) const
{
    double proportion;
    if (minimum >= maximum)
        proportion = 0.5;
    else if (v < minimum)
        proportion = 0.0;
    else if (v > maximum)
        proportion = 1.0;
    else
        proportion = valueToProportionOfLength (v);
    return (float) (positionRegionStart + positionRegionSize * proportion);
}

double AdjustableBox::convertOffsetVectorToDistance (juce::Point<float> offset)
{
    const double dx = offset.x, dy = offset.y;
    // Squares that keep their sign; y is subtracted because it grows downwards on screen. An
    // offset of (3, -4) gives 9 + 16 = 25 and a distance of 5, while (10, 10) gives 0.
    const double q = dx * std::abs (dx) - dy * std::abs (dy);
    return (q > 0.0 ? 1.0 : (q < 0.0 ? -1.0 : 0.0)) * std::sqrt (std::abs (q));
}

// Measures from the press point and the value held then, not from the previous event, so snapping
// errors do not add up. In a linear 0 to 10 range from 5, 100 pixels right with dragRange 1000
// gives 0.5 + 0.1 = 0.6, hence 6; with Ctrl it gives 5.2.
double AdjustableBox::handleAbsoluteDrag (const juce::MouseEvent& e) const
{
    const double distance = convertOffsetVectorToDistance (e.position - e.mouseDownPosition);
    const double range = fineDrag ? dragRange * fineDragFactor : dragRange;
    const double p = juce::jlimit (0.0, 1.0, valueToProportionOfLength (valueOnMouseDown) + distance / range);
    return proportionOfLengthToValue (p);
}

double AdjustableBox::getMouseWheelDelta (double currentValue, double wheelAmount) const
{
    // The step is taken in proportions so that it follows the skew, then returned as a difference
    // in value. In a linear 0 to 10 range at 5, an amount of 0.2 adds 0.03 and returns 0.3.
    return proportionOfLengthToValue (
               juce::jlimit (0.0, 1.0, valueToProportionOfLength (currentValue) + wheelStep * wheelAmount)) -
           currentValue;
}

juce::String AdjustableBox::getTextFromValue (double x)
{
    if (textFromValueFunction)
        return textFromValueFunction (x);

    if (percentageType)
    {
        // An empty range has no proportion: it shows its one value as zero.
        const double q = maximum > minimum ? (x - minimum) / (maximum - minimum) : 0.0;
        if (q == 0.0 && zeroShowsOff)
            return "OFF";
        // Rounds to the nearest whole percent: 0.256 gives 26.1, cut to 26. The suffix is not used
        // in this mode.
        return integerText (std::trunc (q * 100.0 + 0.5)) + "%";
    }

    if (decimalPlaces < 1)
        return integerText (x) + textSuffix;
    return juce::String (x, decimalPlaces) + textSuffix;
}

double AdjustableBox::getValueFromText (const juce::String& text)
{
    if (valueFromTextFunction)
        return valueFromTextFunction (text);

    auto t = text.trimStart();
    // Reading stops at the percent sign, so "50%" in a range of 0 to 4 gives 2. "OFF" has no
    // number, reads as 0 and so returns the minimum.
    if (percentageType)
        return minimum + (t.getDoubleValue() / 100.0) * (maximum - minimum);

    if (textSuffix.isNotEmpty() && t.endsWith (textSuffix))
        t = t.dropLastCharacters (textSuffix.length());
    // The plus sign is not in the character set below, so one left in front would make the number
    // read as 0.
    while (t.startsWithChar ('+'))
        t = t.substring (1).trimStart();
    return t.initialSectionContainingOnly ("0123456789.,-").getDoubleValue();
}

void AdjustableBox::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    // Ends a drag still open from an earlier press, sending its end message before a new one can
    // start.
    currentDrag.reset();
    if (! isEnabled())
        return;

    // Read once per press; pressing or releasing Ctrl during the drag does not change its speed.
    fineDrag = e.mods.isCtrlDown();
    // The comparison is exact: Alt together with another modifier starts an ordinary drag.
    if (canDoubleClickToValue() && e.mods.withoutMouseButtons() == juce::ModifierKeys (juce::ModifierKeys::altModifier))
    {
        setValue (doubleClickReturnValue, juce::sendNotificationAsync);
        return;
    }

    if (maximum > minimum)
    {
        dragging = true;
        valueOnMouseDown = getValue();
        e.source.enableUnboundedMouseMovement (true);
        juce::Component::SafePointer<AdjustableBox> self (this);
        currentDrag = std::make_unique<DragInProgress> (*this);
        if (self != nullptr)
            mouseDrag (e);
    }
}

void AdjustableBox::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging || maximum <= minimum)
        return;
    // The clamp comes before snapValue(), so an override receives a value within the range;
    // setValue() constrains whatever it returns.
    const double newValue = snapValue (juce::jlimit (minimum, maximum, handleAbsoluteDrag (e)), absoluteDrag);
    setValue (newValue, notifyOnlyOnRelease ? juce::dontSendNotification : juce::sendNotificationSync);
}

void AdjustableBox::mouseUp (const juce::MouseEvent&)
{
    if (isEnabled() && dragging && maximum > minimum)
    {
        restoreMouseIfHidden();
        // The drag changed the value silently, so the one notification is made here. It is queued,
        // so listeners get the drag end below before sliderValueChanged().
        if (notifyOnlyOnRelease && getValue() != valueOnMouseDown)
        {
            valueChanged();
            triggerAsyncUpdate();
        }
    }
    // Cleared before the end message, so listeners asking isDragging() already get false.
    dragging = false;
    currentDrag.reset();
}

void AdjustableBox::restoreMouseIfHidden()
{
    for (auto source : juce::Desktop::getInstance().getMouseSources())
    {
        if (source.isUnboundedMouseMovementEnabled())
        {
            source.enableUnboundedMouseMovement (false);
            // The hidden pointer may have travelled far from the box, so it reappears at the
            // centre.
            source.setScreenPosition (localPointToGlobal (getLocalBounds().getCentre()).toFloat());
        }
    }
}

// Any modifier change brings the pointer back, but the drag itself stays open.
void AdjustableBox::modifierKeysChanged (const juce::ModifierKeys&)
{
    restoreMouseIfHidden();
}

void AdjustableBox::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // An event with the same time as the last one is dropped, so a wheel message delivered twice
    // moves the value once.
    if (! wheelEnabled || e.eventTime == lastMouseWheelTime)
        return;
    lastMouseWheelTime = e.eventTime;
    if (maximum <= minimum || e.mods.isAnyMouseButtonDown())
        return;

    // The axis with the larger movement decides; the horizontal one counts with its sign turned
    // round.
    double amount = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        amount = -amount;

    const double current = getValue();
    const double delta = getMouseWheelDelta (current, amount);
    // At the end of the range there is nothing to move, so no drag messages are sent either.
    if (delta == 0.0)
        return;

    // Each wheel event moves at least one interval.
    const double newValue = current + (delta < 0.0 ? -1.0 : 1.0) * juce::jmax (std::abs (delta), interval);
    // Both calls below reach listeners. If one deletes the box, self becomes null and the
    // remaining steps are skipped.
    juce::Component::SafePointer<AdjustableBox> self (this);
    sendDragStart();
    if (self == nullptr)
        return;
    setValue (snapValue (newValue, notDragging), juce::sendNotificationSync);
    if (self != nullptr)
        sendDragEnd();
}

void AdjustableBox::mouseDoubleClick (const juce::MouseEvent&)
{
    if (textEditorEnabled)
        showEditor();
}

std::unique_ptr<juce::TextEditor> AdjustableBox::createEditorComponent()
{
    auto editor = std::make_unique<juce::TextEditor> (getName());
    editor->applyFontToAllText (font);
    copyAllExplicitColoursTo (*editor);
    return editor;
}

void AdjustableBox::showEditor()
{
    if (textEditor != nullptr)
        return;
    textEditor = createEditorComponent();
    addAndMakeVisible (*textEditor);
    textEditor->setText (juce::String (getValue()), false);
    // Added after the initial text is set, so filling the editor is not taken for typing.
    textEditor->addListener (this);
    textEditor->grabKeyboardFocus();
    textEditor->selectAll();
    // The editor did not exist at the last layout; this call gives it its bounds.
    resized();
    repaint();
    // While modal, a click elsewhere arrives at inputAttemptWhenModal(), which commits the text.
    enterModalState (false);
    textEditor->grabKeyboardFocus();
}

void AdjustableBox::deleteEditor()
{
    if (textEditor == nullptr)
        return;
    // Unregistered first, so that losing focus while being destroyed does not lead back into
    // commitEditor().
    textEditor->removeListener (this);
    textEditor.reset();
    repaint();
}

// Closes without storing the text, which is what Escape needs. The modal state ends before the
// editor goes.
void AdjustableBox::hideEditor()
{
    if (isCurrentlyModal (false))
        exitModalState (0);
    deleteEditor();
}

void AdjustableBox::commitEditor()
{
    // Makes a second commit harmless, for example a focus loss following the Return key.
    if (textEditor == nullptr)
        return;
    const auto text = textEditor->getText();
    // Listeners are notified asynchronously, so they run after the editor has been removed.
    setValue (getValueFromText (text), juce::sendNotificationAsync);
    hideEditor();
}

void AdjustableBox::labelTextChanged (juce::Label* label)
{
    if (label == nullptr)
        return;
    const double newValue = snapValue (getValueFromText (label->getText()), notDragging);
    if (newValue != getValue())
    {
        // Lives to the end of the block, so the synchronous value change falls between drag start
        // and drag end.
        DragInProgress drag (*this);
        setValue (newValue, juce::sendNotificationSync);
    }
}

void AdjustableBox::textEditorTextChanged (juce::TextEditor&)
{
    // During typing the editor, a child of the box, has the focus and nothing happens. The commit
    // comes once focus has left, unless another modal component is what blocks the box.
    if (! hasKeyboardFocus (true) && ! isCurrentlyBlockedByAnotherModalComponent())
        commitEditor();
}

void AdjustableBox::textEditorReturnKeyPressed (juce::TextEditor&)
{
    commitEditor();
}

void AdjustableBox::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    hideEditor();
}

void AdjustableBox::textEditorFocusLost (juce::TextEditor& editor)
{
    textEditorTextChanged (editor);
}

void AdjustableBox::inputAttemptWhenModal()
{
    commitEditor();
    // commitEditor() returns early without an editor; this still ends a modal state in that case.
    hideEditor();
}

void AdjustableBox::resized()
{
    // getPositionOfValue() spreads the range over the height, so it has to follow each resize.
    positionRegionSize = getHeight();
    if (textEditor != nullptr)
        textEditor->setBounds (getLocalBounds());
}

void AdjustableBox::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds();
    g.setColour (juce::Colour (0xff808080));
    g.fillRoundedRectangle (area.toFloat(), 1.0f);
    g.setColour (juce::Colours::black);
    g.setFont (font);
    // The text is rebuilt at each paint through the virtual getTextFromValue(), so an override is
    // shown too. Text that is too wide gets no ellipsis.
    g.drawText (getTextFromValue (getValue()), area, juce::Justification::centred, false);
}
} // namespace tkf
