#pragma once

#include <juce_graphics/juce_graphics.h>

/** The product's embedded typefaces of the family "StemvaultVietnam" (regular, medium,
    semibold, bold, italic, bold italic), made from the data built into the program. Shared
    through juce::SharedResourcePointer: created by its first holder, destroyed with its
    last. Message thread; the typefaces themselves may be drawn with on any thread. */
class BeVietnamProFont
{
public:
    BeVietnamProFont();

    /** The typeface for the font's style name, compared exactly: "Bold Italic", "Italic",
        "Bold", "Semibold", "Medium"; any other style gets the regular one. */
    juce::Typeface::Ptr getTypefaceFor (const juce::Font& font) const;

private:
    juce::Typeface::Ptr regular, medium, semibold, bold, italic, boldItalic;

    JUCE_DECLARE_NON_COPYABLE (BeVietnamProFont)
};
