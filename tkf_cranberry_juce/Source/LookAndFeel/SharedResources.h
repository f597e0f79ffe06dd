#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace tkf
{
/** The embedded typefaces and logos, held once for every look-and-feel of the kit.

    Shared through juce::SharedResourcePointer<SharedResources>: built when the first holder
    is made, deleted with the last. Data that does not decode leaves an empty typeface
    pointer, a null image or no logo drawable; nothing is reported. Message thread only.
*/
class SharedResources
{
public:
    /** Where the embedded data come from; a test can hand in other (broken) bytes. */
    struct Sources
    {
        juce::MemoryBlock fontAwesomeOtf, entypoOtf, whiteVeskarPng, whiteRuvPng, ruvSvg, veskarSvg;

        /** The data compiled into the library. */
        static Sources embedded();
    };

    SharedResources();
    explicit SharedResources (Sources);
    ~SharedResources();

    const juce::Image& getWhiteVeskarLogoImage() const noexcept { return whiteVeskarLogo; }
    const juce::Image& getWhiteRuvLogoImage() const noexcept { return whiteRuvLogo; }
    juce::Typeface::Ptr getFontAwesomeTypeface() const noexcept { return fontAwesome; }
    juce::Typeface::Ptr getEntypoTypeface() const noexcept { return entypo; }

    /** A copy of the RUV logo, parsed on first call; null when the SVG does not parse. */
    std::unique_ptr<juce::Drawable> getRuvLogo();
    /** A copy of the Veskar logo with its black parts made white; null when it does not parse. */
    std::unique_ptr<juce::Drawable> getVeskarLogo();

private:
    Sources sources;
    juce::Image whiteVeskarLogo, whiteRuvLogo;
    juce::Typeface::Ptr fontAwesome, entypo;
    std::unique_ptr<juce::Drawable> ruvLogo, veskarLogo;
    bool ruvParsed = false, veskarParsed = false;

    JUCE_DECLARE_NON_COPYABLE (SharedResources)
};
} // namespace tkf
