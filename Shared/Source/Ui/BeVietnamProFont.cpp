/*
 * Turns six blocks of font data built into the program into typefaces once, on construction, and
 * afterwards only hands out the stored pointers. A lookup compares the font's style name with the
 * known ones and falls through to a default, so callers get a typeface without any loading at draw
 * time.
 */
#include "BeVietnamProFont.h"

#include "SvDesignFontData.h"
#include "SvUiIdentifiers.h"

namespace
{
juce::Typeface::Ptr makeTypeface (const unsigned char* data, std::size_t size)
{
    return juce::Typeface::createSystemTypefaceFor (data, size);
}
} // namespace

BeVietnamProFont::BeVietnamProFont()
    : regular (makeTypeface (BinaryData::StemvaultVietnamRegular_ttf, BinaryData::StemvaultVietnamRegular_ttfSize)),
      medium (makeTypeface (BinaryData::StemvaultVietnamMedium_ttf, BinaryData::StemvaultVietnamMedium_ttfSize)),
      semibold (makeTypeface (BinaryData::StemvaultVietnamSemiBold_ttf, BinaryData::StemvaultVietnamSemiBold_ttfSize)),
      bold (makeTypeface (BinaryData::StemvaultVietnamBold_ttf, BinaryData::StemvaultVietnamBold_ttfSize)),
      italic (makeTypeface (BinaryData::StemvaultVietnamItalic_ttf, BinaryData::StemvaultVietnamItalic_ttfSize)),
      boldItalic (
          makeTypeface (BinaryData::StemvaultVietnamBoldItalic_ttf, BinaryData::StemvaultVietnamBoldItalic_ttfSize))
{
}

juce::Typeface::Ptr BeVietnamProFont::getTypefaceFor (const juce::Font& font) const
{
    // The style name alone decides: the font's family and height are not looked at.
    const auto style = font.getTypefaceStyle();
    if (style == Sv::Fonts::boldItalic)
        return boldItalic;
    if (style == Sv::Fonts::italic)
        return italic;
    if (style == Sv::Fonts::bold)
        return bold;
    if (style == Sv::Fonts::semibold)
        return semibold;
    if (style == Sv::Fonts::medium)
        return medium;
    // A fallback, not a match: "bold" in lower case ends here too.
    return regular;
}
