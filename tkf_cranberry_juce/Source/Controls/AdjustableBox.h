#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace tkf
{
/** A compact numeric field that behaves like a slider without a track: drag anywhere on it
    (up or right increases; the pointer is hidden during the drag), turn the wheel over it,
    Alt-click it to a preset value, or double-click it to type a value.

    The value is clamped to the range and snapped to the interval instead of failing; it is
    shown as centred text with a suffix, or as a percentage. Listeners are called last-added
    first; a listener may delete the box. Message thread only.
*/
class AdjustableBox : public juce::TextEditor::Listener,
                      public juce::AsyncUpdater,
                      public juce::Value::Listener,
                      public juce::Component,
                      public juce::SettableTooltipClient
{
public:
    enum DragMode
    {
        notDragging = 0, ///< typed text, wheel
        absoluteDrag     ///< mouse drag
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sliderValueChanged (AdjustableBox*) = 0;
        virtual void sliderDragStarted (AdjustableBox*) {}
        virtual void sliderDragEnded (AdjustableBox*) {}
    };

    /** Sends the drag start when made and the drag end when destroyed. */
    class DragInProgress
    {
    public:
        explicit DragInProgress (AdjustableBox&);
        ~DragInProgress();

    private:
        friend class AdjustableBox;
        juce::Component::SafePointer<AdjustableBox> box;
        JUCE_DECLARE_NON_COPYABLE (DragInProgress)
    };

    AdjustableBox();
    ~AdjustableBox() override;

    // Settings without setters: set them directly.
    /** Replaces getTextFromValue's own formatting when set. */
    std::function<juce::String (double)> textFromValueFunction;
    /** Replaces getValueFromText's own parsing when set. */
    std::function<double (const juce::String&)> valueFromTextFunction;
    /** Drags change the value silently and notify once at mouse-up, when it changed. */
    bool notifyOnlyOnRelease = false;
    bool wheelEnabled = true;
    /** A percentage box shows "OFF" at its minimum. */
    bool zeroShowsOff = false;
    juce::Font font;

    /** Stores the range and interval, works out the decimal places from the interval and
        re-fits the value (without notification). Nothing when all three are unchanged. */
    void setRange (double newMin, double newMax, double newInterval);
    double getMinimum() const noexcept { return minimum; }
    double getMaximum() const noexcept { return maximum; }
    double getInterval() const noexcept { return interval; }
    double getSkewFactor() const noexcept { return skewFactor; }
    void setSkewFactor (double s) { skewFactor = s; }
    /** Makes mid sit at half the length; nothing when mid is not above the minimum or the
        range is empty or reversed. */
    void setSkewFactorFromMidPoint (double mid);
    int getNumDecimalPlacesToDisplay() const noexcept { return decimalPlaces; }

    void setDoubleClickReturnValue (bool enabled, double value);
    double getDoubleClickReturnValue() const noexcept { return doubleClickReturnValue; }
    bool isDoubleClickReturnEnabled() const noexcept { return doubleClickReturnEnabled; }
    bool canDoubleClickToValue() const;

    void setPercentageType (bool p) { percentageType = p; }
    bool isPercentageType() const noexcept { return percentageType; }
    void setTextValueSuffix (const juce::String&);
    juce::String getTextValueSuffix() const { return textSuffix; }

    /** Stores the flag, ends the modal state and deletes an open editor. */
    void setTextEditorEnabled (bool);
    bool isTextEditorEnabled() const noexcept { return textEditorEnabled; }
    /** Pixels of drag distance for the full range. */
    void setDragRange (double pixels) { dragRange = pixels; }
    double getDragRange() const noexcept { return dragRange; }

    void addListener (Listener*);
    void removeListener (Listener*);

    double getValue() const;
    /** Snaps to the interval, clamps to the range and, when the value changed, repaints and
        notifies as asked. */
    void setValue (double, juce::NotificationType = juce::sendNotificationAsync);
    juce::Value& getValueObject() noexcept { return value; }

    int getThumbIndexAt (const juce::MouseEvent&) { return 0; }
    double proportionOfLengthToValue (double proportion) const;
    double valueToProportionOfLength (double v) const;
    float getPositionOfValue (double v) const;
    float getLinearSliderPos (double v) const { return getPositionOfValue (v); }
    /** The value as setValue would store it, without storing it. */
    double constrainedValue (double v) const;
    /** Right and up increase; squared lengths, so equal right and down moves cancel. */
    static double convertOffsetVectorToDistance (juce::Point<float> offset);
    double getMouseWheelDelta (double currentValue, double wheelAmount) const;
    void triggerChangeMessage (juce::NotificationType);
    /** The value a drag to this event gives, before the clamp to the range. */
    double handleAbsoluteDrag (const juce::MouseEvent&) const;

    void showEditor();
    void hideEditor();
    juce::TextEditor* getCurrentEditor() const noexcept { return textEditor.get(); }
    void restoreMouseIfHidden();
    void sendDragStart();
    void sendDragEnd();
    void registerListeners();
    void labelTextChanged (juce::Label*);

    bool isDragging() const noexcept { return dragging; }

    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void resized() override;
    virtual juce::String getTextFromValue (double);
    virtual double getValueFromText (const juce::String&);
    void mouseDown (const juce::MouseEvent&) override;
    virtual void startedDragging() {}
    virtual void stoppedDragging() {}
    virtual void valueChanged() {}
    void paint (juce::Graphics&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void valueChanged (juce::Value&) override;
    void handleAsyncUpdate() override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void inputAttemptWhenModal() override;
    virtual double snapValue (double attemptedValue, DragMode) { return attemptedValue; }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void modifierKeysChanged (const juce::ModifierKeys&) override;

    /** The decimal places an interval asks for: 7 less one per trailing zero of
        interval x 10^7 as a 64-bit integer; 7 when that is 0, never below -18. */
    static int decimalPlacesForInterval (double interval);

private:
    std::unique_ptr<juce::TextEditor> createEditorComponent();
    /** Commits the editor's text, ends the modal state and deletes the editor. */
    void commitEditor();
    void deleteEditor();
    template <typename Callback> void callListeners (Callback&&);

    juce::ListenerList<Listener> listeners;
    juce::Value value;
    double lastValue = 0.0;
    double minimum = 0.0;
    double maximum = 10.0;
    double interval = 0.0;
    double doubleClickReturnValue = 0.0;
    double valueOnMouseDown = 0.0;
    double skewFactor = 1.0;
    int positionRegionStart = 0;
    int positionRegionSize = 1;
    juce::Time lastMouseWheelTime;
    std::unique_ptr<DragInProgress> currentDrag;
    juce::String textSuffix;
    int decimalPlaces = 7;
    bool doubleClickReturnEnabled = false;
    bool dragging = false;
    bool fineDrag = false;
    std::unique_ptr<juce::TextEditor> textEditor;
    double dragRange = 1000.0;
    bool percentageType = false;
    bool textEditorEnabled = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AdjustableBox)
};
} // namespace tkf
