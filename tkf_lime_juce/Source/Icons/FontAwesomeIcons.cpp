/*
 * Draws icons as single characters of an embedded font. getTypeface() makes the shared typeface on
 * first use, iconFont() sizes it and textOf() turns a code point into text; the drawing functions,
 * the cursor image and the drawable are all built from these. IconComponent paints through
 * drawIcon over its whole bounds.
 */
#include "Icons/FontAwesomeIcons.h"

#include "FontAwesomeData.h"

namespace tkf::FontAwesomeIcons
{
namespace
{
/** The process-wide holder of the icon typeface, deleted by the shutdown sweep. */
class TypefaceHolder : public juce::DeletedAtShutdown
{
public:
    TypefaceHolder()
        : typeface (juce::Typeface::createSystemTypefaceFor (FontAwesomeData::FontAwesome_otf,
                                                             FontAwesomeData::FontAwesome_otfSize))
    {
    }

    ~TypefaceHolder() override
    {
        // Resets the pointer so that a later getTypeface() makes a new holder instead of using a
        // deleted one.
        if (instance == this)
            instance = nullptr;
    }

    static TypefaceHolder* instance;
    juce::Typeface::Ptr typeface;
};

TypefaceHolder* TypefaceHolder::instance = nullptr;

juce::Font iconFont (float height)
{
    return juce::Font (getTypeface()).withHeight (height);
}

juce::String textOf (int codePoint)
{
    return juce::String::charToString ((juce::juce_wchar) codePoint);
}
} // namespace

juce::Typeface::Ptr getTypeface()
{
    if (TypefaceHolder::instance == nullptr)
        TypefaceHolder::instance = new TypefaceHolder();
    return TypefaceHolder::instance->typeface;
}

void drawIcon (juce::Graphics& g, int codePoint, const juce::Rectangle<float>& area)
{
    // Restores the caller's font when the function returns.
    juce::Graphics::ScopedSaveState state (g);
    g.setFont (iconFont (area.getHeight()));
    // The false turns off the ellipsis, which could otherwise take the place of an icon wider than
    // its area.
    g.drawText (textOf (codePoint), area, juce::Justification::centred, false);
}

void drawIconRotated (juce::Graphics& g, int codePoint, const juce::Rectangle<float>& area, float angle)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (iconFont (area.getHeight()), textOf (codePoint), area.getX(), area.getY(), area.getWidth(),
                          area.getHeight(), juce::Justification::centred, 1, 0.0f);
    juce::Graphics::ScopedSaveState state (g);
    // The pivot is the middle of the area: for an area at (10, 20) of 40 x 40 it is (30, 40).
    glyphs.draw (g, juce::AffineTransform::rotation (angle, area.getX() + area.getWidth() * 0.5f,
                                                     area.getY() + area.getHeight() * 0.5f));
}

juce::Image createCursorImage (int codePoint, int size)
{
    if (size <= 0)
        return {};
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);
    drawIcon (g, codePoint, {0.0f, 0.0f, (float) size, (float) size});
    // The white icon lies over the black one, inset by 2 pixels on each side: a size of 32 gives a
    // white icon of 28. At 4 or less nothing would be left for it.
    if (size > 4)
    {
        g.setColour (juce::Colours::white);
        drawIcon (g, codePoint, {2.0f, 2.0f, (float) size - 4.0f, (float) size - 4.0f});
    }
    return image;
}

juce::MouseCursor getMouseCursor (int codePoint, int size, juce::Point<int> hotSpot)
{
    auto image = createCursorImage (codePoint, size);
    // An empty image, from a size of 0 or less, gives the default cursor.
    if (! image.isValid())
        return {};
    return juce::MouseCursor (image, hotSpot.x, hotSpot.y);
}

std::unique_ptr<juce::DrawableText> createDrawable (int codePoint, float height, juce::Colour colour)
{
    auto drawable = std::make_unique<juce::DrawableText>();
    drawable->setText (textOf (codePoint));
    drawable->setColour (colour);
    // The true makes the drawable take its text height from the font as well.
    drawable->setFont (iconFont (height), true);
    drawable->setJustification (juce::Justification::centred);
    // The box does not follow the height: a height of 40 still gets a box of 20 x 20, so callers
    // scale the drawable themselves.
    drawable->setBoundingBox (juce::Parallelogram<float> (juce::Rectangle<float> (0.0f, 0.0f, 20.0f, 20.0f)));
    return drawable;
}

IconComponent::IconComponent (int icon, const juce::Colour& c) : codePoint (icon), colour (c) {}

void IconComponent::paint (juce::Graphics& g)
{
    // The colour is read through the reference, so a changed colour shows at the next repaint.
    g.setColour (colour);
    drawIcon (g, codePoint, getLocalBounds().toFloat());
}
} // namespace tkf::FontAwesomeIcons
