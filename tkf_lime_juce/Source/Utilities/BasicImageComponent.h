#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tkf
{
/** Shows one drawable, fitted and centred in its bounds with its proportions kept; nothing
    when it has none. Owns the drawable. Message thread only. */
class BasicImageComponent : public juce::Component
{
public:
    BasicImageComponent() = default;
    explicit BasicImageComponent (std::unique_ptr<juce::Drawable>);

    /** Replaces (or with null removes) the drawable and repaints. */
    void setDrawable (std::unique_ptr<juce::Drawable>);
    juce::Drawable* getDrawable() const noexcept { return drawable.get(); }

    /** Recolours the drawable, when there is one. */
    void replaceColour (const juce::Colour& from, const juce::Colour& to);

    void paint (juce::Graphics&) override;

private:
    std::unique_ptr<juce::Drawable> drawable;
};
} // namespace tkf
