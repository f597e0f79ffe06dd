/*
 * Turns font, bitmap and SVG bytes into ready-to-use objects, taken from the embedded data unless
 * the caller supplies its own sources. Typefaces and bitmaps are decoded in the constructor, while
 * each SVG is parsed on first request and handed out as copies. Data that is empty or cannot be
 * decoded leaves a null typeface, drawing or image, so users have to check.
 */
#include "LookAndFeel/SharedResources.h"

#include "EmbeddedData.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace tkf
{
namespace
{
/** True when FreeType can open the bytes as a font. The framework's typeface-from-memory
    does not check this and crashes on bytes that are not a font. */
bool isLoadableFont (const juce::MemoryBlock& data)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;
    // Stays null if the font cannot be opened, which tells the cleanup whether there is a face to
    // release. The face goes before the library that owns it.
    FT_Face face = nullptr;
    const bool ok = FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data.getData()), (FT_Long) data.getSize(),
                                        0, &face) == 0;
    if (face != nullptr)
        FT_Done_Face (face);
    FT_Done_FreeType (library);
    return ok;
}

juce::Typeface::Ptr makeTypeface (const juce::MemoryBlock& data)
{
    if (data.isEmpty() || ! isLoadableFont (data))
        return {};
    auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    return typeface != nullptr && typeface->getName().isNotEmpty() ? typeface : juce::Typeface::Ptr();
}

juce::Image decodeImage (const juce::MemoryBlock& data)
{
    if (data.isEmpty())
        return {};
    // The false makes the stream read the block in place, so the block must outlive the decoding.
    juce::MemoryInputStream in (data, false);
    return juce::ImageFileFormat::loadFrom (in);
}

std::unique_ptr<juce::Drawable> parseOnce (const juce::MemoryBlock& data, bool& parsed,
                                           std::unique_ptr<juce::Drawable>& kept)
{
    if (! parsed)
    {
        // Set before the attempt, so data that fails to parse is not tried again on later calls.
        parsed = true;
        if (data.getSize() > 0)
            kept = juce::Drawable::createFromImageData (data.getData(), data.getSize());
    }
    return kept != nullptr ? kept->createCopy() : nullptr;
}

juce::MemoryBlock blockOf (const unsigned char* data, std::size_t size)
{
    return {data, size};
}
} // namespace

SharedResources::Sources SharedResources::Sources::embedded()
{
    using namespace EmbeddedData;
    return {blockOf (FontAwesome_otf, FontAwesome_otfSize), blockOf (Entypo_otf, Entypo_otfSize),
            blockOf (WhiteVeskar_png, WhiteVeskar_pngSize), blockOf (WhiteRUV_png, WhiteRUV_pngSize),
            blockOf (logoruv_svg, logoruv_svgSize),         blockOf (logoveskar_svg, logoveskar_svgSize)};
}

SharedResources::SharedResources() : SharedResources (Sources::embedded()) {}

SharedResources::SharedResources (Sources s) : sources (std::move (s))
{
    entypo = makeTypeface (sources.entypoOtf);
    fontAwesome = makeTypeface (sources.fontAwesomeOtf);
    whiteVeskarLogo = decodeImage (sources.whiteVeskarPng);
    whiteRuvLogo = decodeImage (sources.whiteRuvPng);
}

SharedResources::~SharedResources() = default;

std::unique_ptr<juce::Drawable> SharedResources::getRuvLogo()
{
    return parseOnce (sources.ruvSvg, ruvParsed, ruvLogo);
}

std::unique_ptr<juce::Drawable> SharedResources::getVeskarLogo()
{
    if (! veskarParsed)
    {
        // The returned copy is dropped; the call is made to fill veskarLogo. Recolouring that kept
        // drawing once turns black to white in every copy made from it.
        parseOnce (sources.veskarSvg, veskarParsed, veskarLogo);
        if (veskarLogo != nullptr)
            veskarLogo->replaceColour (juce::Colours::black, juce::Colours::white);
    }
    return veskarLogo != nullptr ? veskarLogo->createCopy() : nullptr;
}
} // namespace tkf
