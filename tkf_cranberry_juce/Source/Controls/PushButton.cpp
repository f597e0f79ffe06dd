/*
 * Draws a shaped push button with an optional indicator light. resized() builds the paths,
 * gradients and content area from the current shape, light style and body colour; paintButton()
 * lays them over one another and picks the light and text colours from the toggle, forced and
 * blink states. Because of that split, the paths show a new shape or light style only after
 * resized() has run. resized() also starts or stops the blink timer, whose ticks do no more than
 * flip the phase and ask for a repaint.
 */
#include "Controls/PushButton.h"

#include "LookAndFeel/Theme.h"

namespace tkf
{
namespace
{
// Time per phase, so a full bright and dim cycle takes twice this, 500 ms.
constexpr int blinkPeriodMs = 250;
constexpr float cornerRounding = 2.0f;
constexpr float outlineStretch = 1.04f;
constexpr float dimBrightness = 0.05f;
constexpr float bevelOpacity = 0.13f;
constexpr float glowAlpha = 0.05f;

/** The content bounds of a shape: the part of the body the label may use. */
juce::Rectangle<float> contentBoundsOf (int shape, juce::Rectangle<float> b)
{
    const float w = b.getWidth();
    switch (shape)
    {
    case PushButton::triangleLeft:
        // The left tip is too narrow for text: of a 100 wide body the left 33 go, and the right
        // edge stays. The mirrored shapes keep x and lose width instead.
        return b.withTrimmedLeft (0.33f * w);
    case PushButton::triangleRight:
        return b.withWidth (w - 0.33f * w);
    case PushButton::tagLeft:
    case PushButton::curvedTagLeft:
        return b.withTrimmedLeft (0.2f * w);
    case PushButton::tagRight:
    case PushButton::curvedTagRight:
        return b.withWidth (w - 0.2f * w);
    default:
        return b;
    }
}

void addPolygon (juce::Path& p, std::initializer_list<juce::Point<float>> points)
{
    auto it = points.begin();
    p.startNewSubPath (*it);
    for (++it; it != points.end(); ++it)
        p.lineTo (*it);
    p.closeSubPath();
}
} // namespace

PushButton::PushButton (const juce::String& name)
    : juce::Button (name), overTextColour (Theme::fgBright), textColour (Theme::fgNormal), lightColour (Theme::accent),
      font (13.0f, juce::Font::bold)
{
}

PushButton::~PushButton()
{
    stopTimer();
}

void PushButton::setLightForcedOn (bool on)
{
    if (on == lightForcedOn)
        return;
    lightForcedOn = on;
    repaint();
}

juce::Path PushButton::createShapeOutline (int shapeIndex, juce::Rectangle<float> b)
{
    const float x = b.getX(), y = b.getY(), h = b.getHeight();
    // g is half the height, which makes the tag tips 45 degree slopes: 20 high means shoulders 10
    // in from the tip.
    const float r = b.getRight(), bottom = b.getBottom(), g = h / 2.0f;
    juce::Path p;
    switch (shapeIndex)
    {
    case rectangle:
        p.addRectangle (b);
        break;
    case roundedRectangle:
        p.addRoundedRectangle (b, h / 12.0f);
        break;
    case triangleLeft:
        addPolygon (p, {{x, y + g}, {r, y}, {r, bottom}});
        break;
    case triangleRight:
        addPolygon (p, {{r, y + g}, {x, y}, {x, bottom}});
        break;
    case tagLeft:
        addPolygon (p, {{r, y}, {x + g, y}, {x, y + g}, {x + g, bottom}, {r, bottom}});
        break;
    case tagRight:
        addPolygon (p, {{x, y}, {r - g, y}, {r, y + g}, {r - g, bottom}, {x, bottom}});
        break;
    case curvedTagLeft:
        p.startNewSubPath (r, y);
        p.lineTo (x + g, y);
        // The edge midpoint is a control point that the curve only approaches: with g = 10 it
        // turns at x + 5.
        p.quadraticTo (x, y + g, x + g, bottom);
        p.lineTo (r, bottom);
        p.closeSubPath();
        break;
    case curvedTagRight:
        p.startNewSubPath (x, y);
        p.lineTo (r - g, y);
        p.quadraticTo (r, y + g, r - g, bottom);
        p.lineTo (x, bottom);
        p.closeSubPath();
        break;
    default:
        break;
    }
    return p;
}

void PushButton::resized()
{
    shapeBounds = juce::Rectangle<float> (1.0f, 1.0f, (float) juce::jmax (getWidth() - 2, 0),
                                          (float) juce::jmax (getHeight() - 2, 0));
    const float x = shapeBounds.getX(), y = shapeBounds.getY();
    const float w = shapeBounds.getWidth(), h = shapeBounds.getHeight();
    // The gradients run along (aspectRatio, 1), roughly at right angles to the rising diagonal of
    // the face; a 100 by 20 face gives 0.2, then 0.18. Zero width gives 0 and avoids the division.
    aspectRatio = w > 0.0f ? h / w : 0.0f;
    if (aspectRatio < 1.0f)
        aspectRatio *= 0.9f;
    const auto centre = shapeBounds.getCentre();
    const float cx = centre.x, cy = centre.y;

    contentBounds = contentBoundsOf (shape, shapeBounds);
    outlinePath = createShapeOutline (shape, shapeBounds).createPathWithRoundedCorners (cornerRounding);

    // Both gradients change colour across about a pixel: a lighter upper-left and a darker
    // lower-right half of the face.
    lightGradient = juce::ColourGradient (juce::Colours::white, cx - 0.5f * aspectRatio, cy - 0.5f,
                                          bodyColour.withBrightness (0.5f), cx + 0.5f * aspectRatio, cy + 0.5f, false);
    darkGradient = juce::ColourGradient (juce::Colour (0xff808080), cx - aspectRatio, cy - 1.0f, juce::Colours::black,
                                         cx + aspectRatio, cy + 1.0f, false);

    const auto shrink = w > 0.0f && h > 0.0f ? juce::AffineTransform::scale ((w - 2.0f) / w, (h - 2.0f) / h, cx, cy)
                                             : juce::AffineTransform();
    // Each shrink takes about one pixel off every side, so the face lies about two inside the
    // outline. Both copies are taken before the triangle stretch below, which thus touches the
    // outline alone.
    innerPath = outlinePath;
    innerPath.applyTransform (shrink);
    facePath = innerPath;
    facePath.applyTransform (shrink);

    if (shape == triangleLeft)
        outlinePath.applyTransform (juce::AffineTransform::scale (outlineStretch, 1.0f, w, 0.0f));
    else if (shape == triangleRight)
        outlinePath.applyTransform (juce::AffineTransform::scale (outlineStretch, 1.0f, 0.0f, 0.0f));

    lightPath.clear();
    if (lightStyle == dotLight)
    {
        lightPath.addEllipse (10.0f, y + h / 2.0f - 3.0f, 5.0f, 6.0f);
        contentBounds = contentBounds.withTrimmedLeft (14.0f);
    }
    else if (lightStyle == barLight)
    {
        // The bar is 0.07 of the height: 20 high gives 1.4, starting 3 below the top, and the text
        // area starts 6 below it.
        const float barHeight = juce::jmax (0.85f * h - 0.78f * h, 0.0f);
        lightPath.addRoundedRectangle (x + 0.2f * w, y + 0.15f * h, juce::jmax (w - 0.4f * w, 0.0f), barHeight,
                                       barHeight / 2.0f);
        const float drop = 0.3f * h;
        contentBounds = contentBounds.withY (contentBounds.getY() + drop)
                            .withHeight (juce::jmax (contentBounds.getHeight() - drop, 0.0f));
    }

    // Comes after the paths are final: the stroke follows the stretched outline, and the glow
    // takes its centre and radius from the light.
    buildFills();

    if (blink)
    {
        // A running timer is left alone, so that frequent resizes do not keep postponing the next
        // blink.
        if (! isTimerRunning())
            startTimer (blinkPeriodMs);
    }
    else
    {
        stopTimer();
    }
}

void PushButton::buildFills()
{
    juce::PathStrokeType (1.5f).createStrokedPath (outlineStroke, outlinePath);
    lightFill = juce::FillType (lightGradient);
    darkFill = juce::FillType (darkGradient);
    const auto local = getLocalBounds().toFloat();
    faceFill = juce::FillType (juce::ColourGradient (bodyColour, 0.0f, local.getY(), bodyColour.withBrightness (0.8f),
                                                     0.0f, local.getBottom(), false));

    // Lit text has no light shape to glow from; a gradient of no radius would be degenerate.
    const auto lightArea = lightPath.getBounds();
    const auto centre = lightArea.getCentre();
    glowFill = lightArea.getWidth() > 0.0f
                   ? juce::FillType (juce::ColourGradient (lightColour.withAlpha (glowAlpha), centre.x, centre.y,
                                                           lightColour.withAlpha (0.0f),
                                                           centre.x + lightArea.getWidth(), centre.y, true))
                   : juce::FillType();
}

bool PushButton::isLit() const
{
    return lightStyle != noLight && (getToggleState() || lightForcedOn);
}

void PushButton::paintBackground (juce::Graphics& g, bool isDown)
{
    g.setColour (outlineColour);
    g.fillPath (outlinePath);
    g.setColour (outlineColour.withAlpha (0.2f));
    g.fillPath (outlineStroke);

    g.setColour (bodyColour);
    g.fillPath (innerPath);

    g.beginTransparencyLayer (bevelOpacity);
    g.setFillType (isDown ? darkFill : lightFill);
    g.fillPath (innerPath);
    g.endTransparencyLayer();

    // With an opaque body colour the face covers the middle of the bevel, which leaves the shading
    // visible only as a thin rim.
    g.setFillType (faceFill);
    g.fillPath (facePath);
}

void PushButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isDown)
{
    const bool dimPhase = (blinkCounter % 2) != 0;
    const auto plainTextColour = isMouseOver ? overTextColour : textColour;
    paintBackground (g, isDown);

    // An unlit button ignores the blink phase: the light is a nearly black shade of its colour,
    // and there is no glow.
    if (! isLit())
    {
        g.setColour (lightColour.withBrightness (dimBrightness));
        g.fillPath (lightPath);
        g.setColour (plainTextColour);
        paintButtonContent (g, contentBounds);
        return;
    }

    g.setColour (dimPhase ? lightColour.withBrightness (dimBrightness) : lightColour);
    g.fillPath (lightPath);
    // In the dim phase lit text falls back to the plain colour, so it blinks without vanishing.
    g.setColour (lightStyle == litText && ! dimPhase ? lightColour : plainTextColour);
    paintButtonContent (g, contentBounds);
    if (dimPhase || ! glowFill.isGradient())
        return;
    // The rectangle covers the whole button, but the gradient is clear beyond one light width from
    // the light's centre.
    g.setFillType (glowFill);
    g.fillRect (getLocalBounds());
}

void PushButton::paintButtonContent (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    // The label's layout is kept while text, area and font stay the same, so a repaint of a
    // sized button lays nothing out again.
    const auto& text = getButtonText();
    // Colour is not part of the comparison because draw() uses the colour set by the caller, so
    // hover and blink keep the layout.
    if (text != labelLayout.text || area != labelLayout.area || font != labelLayout.font)
    {
        labelLayout.text = text;
        labelLayout.area = area;
        labelLayout.font = font;
        labelLayout.glyphs.clear();
        auto addLine = [this] (const juce::String& line, juce::Rectangle<float> box)
        {
            // Lines are laid out at the origin and then moved; starting at first keeps the second
            // line from shifting the first.
            const int first = labelLayout.glyphs.getNumGlyphs();
            labelLayout.glyphs.addCurtailedLineOfText (font, line, 0.0f, 0.0f, 1.0e10f, false);
            labelLayout.glyphs.justifyGlyphs (first, labelLayout.glyphs.getNumGlyphs() - first, box.getX(), box.getY(),
                                              box.getWidth(), box.getHeight(), juce::Justification::centred);
        };
        // Only the first space breaks the text, so "Play All Now" becomes "Play" over "All Now".
        // The two boxes put the line centres 9 pixels apart: 10 and 19 in an area 30 high.
        const int space = text.indexOfChar (' ');
        if (space < 0)
        {
            addLine (text, area);
        }
        else
        {
            addLine (text.substring (0, space), area.withHeight (juce::jmax (area.getHeight() - 10.0f, 0.0f)));
            addLine (text.substring (space + 1),
                     area.withTrimmedTop (8.0f).withHeight (juce::jmax (area.getHeight() - 8.0f, 0.0f)));
        }
    }
    labelLayout.glyphs.draw (g);
}

void PushButton::timerCallback()
{
    ++blinkCounter;
    repaint();
}
} // namespace tkf
