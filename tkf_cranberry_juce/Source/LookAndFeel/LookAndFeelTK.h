#pragma once

#include "LookAndFeel/SharedResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tkf
{
/** The kit's look-and-feel: a dark colour scheme on the theme colours, a small standard font,
    the embedded icon typeface, and its own drawing of the framework's standard controls.

    Allocate it with new (it is a DeletedAtShutdown object, deleted at framework shutdown if
    still alive) or keep it in a std::unique_ptr. All instances share one SharedResources and
    one tooltip window (700 ms delay), made with the first instance and deleted with the last.
    Message thread only. A colour set on a component overrides the scheme.
*/
class LookAndFeelTK : public juce::LookAndFeel_V3, public juce::DeletedAtShutdown
{
public:
    /** The text box of sliders other than vertical bars: a wheel turn over it does nothing. */
    class SliderLabelComp : public juce::Label
    {
    public:
        SliderLabelComp() : juce::Label ({}, {}) {}
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    };

    LookAndFeelTK();
    ~LookAndFeelTK() override;

    /** Sets the scheme's 24 colours. */
    void setColourScheme();

    juce::Font getStandardFont() const;
    static juce::Font getStandardFontWithRelativeSize (float relativeSize);

    /** The kit's slider text box; the caller owns it. */
    static juce::Label* createTkStyleSliderTextBox (juce::Slider&);

    /** A bevelled frame of the given size, drawn at the origin (x and y are not used). */
    void drawEmbossedRect (juce::Graphics&, float x, float y, float w, float h);

    SharedResources& getSharedResources() { return *resources; }

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool isMouseOver,
                               bool isDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool isMouseOver, bool isDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool isMouseOver, bool isDown) override;

    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType, int numButtons,
                                          juce::Component* associatedComponent) override;
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;
    int getAlertBoxWindowFlags() override;
    int getAlertWindowButtonHeight() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area, juce::Colour, bool isOpen,
                                   bool isMouseOver) override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isDown, int buttonX, int buttonY, int buttonW,
                       int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                     float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                     juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                                float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                                juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

    void drawPropertyPanelSectionHeader (juce::Graphics&, const juce::String& name, bool isOpen, int width,
                                         int height) override;
    void drawPropertyComponentBackground (juce::Graphics&, int width, int height, juce::PropertyComponent&) override;
    void drawPropertyComponentLabel (juce::Graphics&, int width, int height, juce::PropertyComponent&) override;
    juce::Rectangle<int> getPropertyComponentContentPosition (juce::PropertyComponent&) override;

private:
    struct SharedTooltipWindow;

    juce::SharedResourcePointer<SharedResources> resources;
    juce::SharedResourcePointer<SharedTooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE (LookAndFeelTK)
};
} // namespace tkf
