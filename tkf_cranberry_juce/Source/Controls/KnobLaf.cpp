/*
 * Paints one knob in layers, from the dial markings and cast shadow up to the value ring.
 * drawRotarySlider() first stores the knob, colours, hover state and square in members, then calls
 * knobResized() if the size differs from the last paint, and only then the paint helpers, which
 * read those members and so rely on that order. The body, shadow, highlight and grip shapes are
 * kept between repaints, while angle, colours and opacity are read afresh. invalidateGeometry() is
 * how a changed setting reaches the kept part.
 */
#include "Controls/KnobLaf.h"

#include "Controls/Knob.h"

#include <cmath>

namespace tkf
{
namespace
{
// Quarter multiples of 3.141, not pi: the knob's look was tuned with these.
constexpr float A45 = 0.78525f;
constexpr float A135 = 2.35575f;
constexpr float A225 = 3.92625f;
constexpr float A315 = 5.49675f;
// One full turn past A45, so that an arc from A225 up to here runs clockwise over the upper left
// instead of back through the lower right.
constexpr float A405 = 7.06725f;
const juce::Colour darkGrey (0xff555555);

/** The point at the angle (clockwise from twelve o'clock) and distance from a centre. */
juce::Point<float> P (juce::Point<float> c, float R, float a)
{
    return {c.x + R * std::sin (a), c.y - R * std::cos (a)};
}

juce::Rectangle<float> insetNotBelowZero (juce::Rectangle<float> r, float inset)
{
    return {r.getX() + inset, r.getY() + inset, juce::jmax (r.getWidth() - 2 * inset, 0.0f),
            juce::jmax (r.getHeight() - 2 * inset, 0.0f)};
}

/** The angle of the tangent point on the body circle seen from p, or the fallback when p is
    inside the circle (the arc cosine is undefined there). */
float tangentAngle (juce::Point<float> c, float r, juce::Point<float> p, float side, float fallback)
{
    const float distance = c.getDistanceFrom (p);
    if (! (distance > 0.0f) || r / distance > 1.0f)
        return fallback;
    // base is the direction from p to the centre. Half a turn more points from the centre to p,
    // and the tangent points lie acos (r / distance) to either side of that. With r = 10 and
    // distance = 20 they are 60 degrees off, and side picks which one.
    const float base = std::atan2 (c.x - p.x, p.y - c.y);
    return base + side * (juce::MathConstants<float>::pi - std::acos (r / distance));
}
} // namespace

KnobLaf::KnobLaf() = default;

KnobLaf::~KnobLaf() = default;

void KnobLaf::invalidateGeometry()
{
    // A painted size is positive, so -1 cannot match and the next paint rebuilds. The shadows are
    // keyed by size alone and would otherwise be reused with the old shape.
    lastWidth = lastHeight = -1;
    cachedShadows.clear();
}

void KnobLaf::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                float startAngle, float endAngle, juce::Slider& slider)
{
    knob = dynamic_cast<Knob*> (&slider);
    if (knob == nullptr)
        return;

    const int side = juce::jmin (width, height) - 2;
    if (side <= 0) // nothing to draw, and no geometry to divide by
        return;

    bodyColour = knob->getBodyColour();
    geometry.D = (float) side;
    geometry.L = (float) x + 1.0f + (float) (width - side) / 2.0f;
    geometry.T = (float) y + 1.0f + (float) (height - side) / 2.0f;

    hover = knob->isMouseOverOrDragging (false) && knob->isEnabled();
    fillColour = knob->findColour (juce::Slider::rotarySliderFillColourId).withAlpha (hover ? 1.0f : 0.8f);

    if (width != lastWidth || height != lastHeight)
    {
        knobResized();
        lastWidth = width;
        lastHeight = height;
    }

    const auto& G = geometry;
    angle = startAngle + sliderPos * (endAngle - startAngle);
    const float centreAngle = startAngle + (endAngle - startAngle) / 2.0f;

    paintDialMarkings (g, startAngle, endAngle, angle, knob->isCentreOrigin());
    paintShadow (g);

    const auto bodyEdge = bodyColour.withMultipliedBrightness (0.2f);
    // The grip star goes under the body, whose ellipse covers all but its points; it takes the
    // place of the thin edge line.
    if (knob->hasGrip())
    {
        g.setColour (bodyEdge);
        g.fillPath (gripPath);
    }
    g.setColour (bodyColour);
    g.fillEllipse (G.bodyBounds);
    if (! knob->hasGrip())
    {
        g.setColour (bodyEdge);
        g.drawEllipse (insetNotBelowZero (G.bodyBounds, G.t / 2.0f), G.t);
    }

    // The raised pointer is drawn before the highlight and lighting so that they shade it; the
    // flat one comes after them at half opacity and starts at 0.4 of the radius.
    if (! knob->isFlat())
    {
        const auto tip = P (G.C, G.r, angle);
        g.setColour (pointerColour);
        g.drawLine ({G.C, tip}, G.pointerThickness);
        g.setColour (pointerColour.withMultipliedBrightness (0.5f));
        g.drawLine ({tip, P (G.C, G.r - 2.0f, angle)}, G.pointerThickness);
    }

    g.beginTransparencyLayer (0.75f);
    g.setGradientFill (highlightGradient);
    g.fillPath (highlightPath);
    g.endTransparencyLayer();

    paintLighting (g);

    if (! knob->isFlat())
    {
        paintShadowOverlay (g, (int) G.D, (int) G.D);
    }
    else
    {
        paintFlatOverlay (g);
        g.setColour (pointerColour.withAlpha (0.5f));
        g.drawLine ({P (G.C, 0.4f * G.r, angle), P (G.C, G.r - 1.5f, angle)}, G.pointerThickness);
    }

    if (knob->hasRing())
        paintSurroundingRing (g, startAngle, endAngle, knob->isCentreOrigin() ? centreAngle : startAngle, angle);
}

void KnobLaf::knobResized()
{
    ++resizeCount;
    auto& G = geometry;
    G.C = {G.L + G.D / 2.0f, G.T + G.D / 2.0f};
    G.u = G.D / 30.0f;
    G.t = juce::jmin (G.u, 3.0f);
    G.pointerThickness = knob->getPointerThicknessFactor() * G.u;
    G.ringSpace = knob->hasRing() ? (G.D / 2.0f) * knob->getRingProportion() * knob->getRingSpacing() : 0.0f;
    G.knobArea = {G.L, G.T, G.D, G.D};

    const float margin = 2.4f * G.u; // room for the shadow
    const float inset = knob->getBodyInset();
    // A 60 pixel knob with the default settings has u = 2, margin = 4.8 and ringSpace = 30 * 0.12
    // * 1.2 = 4.32, so S = 50.4, the body is 41.76 wide and r = 20.88. The ring itself is 0.12 *
    // 25.2, about 3 thick, which leaves a gap of about 1.3 to the body. Each subtraction is
    // clamped, so a large inset gives an empty body, not a negative one.
    const float S = juce::jmax (juce::jmax (G.D - 2.0f * margin, 0.0f) - 2.0f * inset, 0.0f);
    G.ringBounds = {G.L + margin + inset, G.T + margin + inset, S, S};
    G.bodyBounds = insetNotBelowZero (G.ringBounds, G.ringSpace);
    G.r = G.bodyBounds.getWidth() / 2.0f;

    calculateHighlightPath();
    calcuateShadowPath();
    // calculateGripPath() may return without setting a path, and a star of an earlier size must
    // not remain.
    gripPath.clear();
    if (knob->hasGrip())
        calculateGripPath();
}

void KnobLaf::paintDialMarkings (juce::Graphics& g, float start, float end, float current, bool centreOrigin)
{
    const auto M = knob->getMarkingsColour();
    const auto dim = M.withAlpha (0.5f);
    // Only a flat, enabled knob shows the fill colour in its dots; otherwise lit equals dim and
    // the dots no longer tell the value.
    const auto lit = knob->isFlat() && knob->isEnabled() ? fillColour : dim;
    const auto& area = geometry.knobArea;
    const float dotDiameter = juce::jmin (geometry.bodyBounds.getWidth(), geometry.bodyBounds.getHeight()) / 10.0f;

    auto dot = [&] (float theta, float R, juce::Colour colour)
    {
        const auto centre = P (area.getCentre(), R, theta);
        g.setColour (colour);
        g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (centre));
    };

    for (int i = 0; i <= 20; ++i)
    {
        // Steps are a twentieth of the sweep: from 4 to 8, mark 10 falls on 6. The first dot stays
        // lit unless the value grows from the centre, where it lights only within 0.001 of the
        // start; the last one needs the exact end angle.
        const float theta = start + (float) i * (end - start) / 20.0f;
        if (i == 0)
            dot (theta, area.getWidth() / 1.95f, centreOrigin && current - start >= 0.001f ? dim : lit);
        else if (i == 20)
            dot (theta, area.getWidth() / 1.95f, current == end ? lit : dim);
        else if (i == 10 && centreOrigin)
            dot (theta, area.getWidth() / 2.0f, lit);
        else
        {
            juce::Path tick;
            tick.addPieSegment (area, theta - 0.01f, theta + 0.01f, 0.91f);
            g.setColour (i % 2 == 0 ? M : dim);
            g.fillPath (tick);
        }
    }
}

void KnobLaf::paintShadow (juce::Graphics& g)
{
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.45f), geometry.C,
                                             juce::Colours::black.withAlpha (0.125f), {geometry.D, geometry.D}, false));
    g.fillPath (shadowPath);
}

void KnobLaf::calcuateShadowPath()
{
    const auto& G = geometry;
    // The shadow's far ends lie on a line across c2, which is about 1.06 r from the centre towards
    // the lower right. With r = 20 and k = 0.75, s is about (25.6, 4.4) and e about (4.4, 25.6)
    // from the centre. Both stay outside the body for any k, so the tangent fallbacks come into
    // play only when r is 0.
    const auto c2 = G.C + juce::Point<float> (0.75f * G.r, 0.75f * G.r);
    const float k = knob->getShadowLength();
    const auto s = P (c2, k * G.r, A45);
    const auto e = P (c2, k * G.r, A225);
    const auto q = P (c2, G.r, A135);

    shadowPath.clear();
    shadowPath.startNewSubPath (s);
    shadowPath.quadraticTo (q, e);
    // The straight edges leave the body at its tangent points, so the shadow seems to grow out of
    // the rim; the A225 and A45 points close it beneath the body.
    shadowPath.lineTo (P (G.C, G.r, tangentAngle (G.C, G.r, e, -1.0f, 1.0f)));
    shadowPath.lineTo (P (G.C, G.r, A225));
    shadowPath.lineTo (P (G.C, G.r, A45));
    shadowPath.lineTo (P (G.C, G.r, tangentAngle (G.C, G.r, s, 1.0f, 2.0f)));
    shadowPath.closeSubPath();
}

void KnobLaf::calculateHighlightPath()
{
    const auto& G = geometry;
    const float d = G.r - G.t;
    highlightGradient = juce::ColourGradient (juce::Colours::white.withAlpha (0.6f), P (G.C, d, A315),
                                              juce::Colours::transparentWhite, {0.0f, 0.0f}, true);

    const auto E1 = insetNotBelowZero (G.bodyBounds, G.t);
    // Shifted and enlarged by a quarter unit, so the way back along E2 leaves a thin crescent that
    // is widest at the upper left.
    const juce::Rectangle<float> E2 (E1.getX() + G.u / 4.0f, E1.getY() + G.u / 4.0f, E1.getWidth() + G.u / 4.0f,
                                     E1.getHeight() + G.u / 4.0f);

    highlightPath.clear();
    highlightPath.startNewSubPath (P (G.C, d, A225));
    highlightPath.addArc (E1.getX(), E1.getY(), E1.getWidth(), E1.getHeight(), A225, A405, false);
    highlightPath.addArc (E2.getX(), E2.getY(), E2.getWidth(), E2.getHeight(), A405, A225, false);
    highlightPath.closeSubPath();
}

void KnobLaf::calculateGripPath()
{
    const auto& G = geometry;
    // About one point per 4 pixels of body width: 41.76 gives 10. Fewer than two make no star, and
    // gripPath stays empty.
    const int points = juce::roundToInt (G.bodyBounds.getWidth() / 4.0f);
    if (points < 2)
        return;
    juce::Path star;
    star.addStar (G.C, points, G.r, G.r + 2.0f * G.u, 0.0f);
    gripPath = star.createPathWithRoundedCorners (G.u);
}

void KnobLaf::paintLighting (juce::Graphics& g)
{
    const auto inner = insetNotBelowZero (geometry.bodyBounds, geometry.t);
    // White sits 30 percent in from the upper left and black the same distance from the lower
    // right: an inner width of 40 runs from 12 to 28.
    const float h = 0.3f * inner.getWidth();
    g.beginTransparencyLayer (knob->getLightingOpacity());
    g.setGradientFill (juce::ColourGradient (juce::Colours::white, inner.getX() + h, inner.getY() + h,
                                             juce::Colours::black,
                                             inner.getX() + h + juce::jmax (inner.getWidth() - 2 * h, 0.0f),
                                             inner.getY() + h + juce::jmax (inner.getHeight() - 2 * h, 0.0f), true));
    g.fillEllipse (inner);
    g.endTransparencyLayer();
}

juce::Image KnobLaf::CachedShadow::createDropShadowFor (const juce::Path& path, int width, int height)
{
    juce::Image image (juce::Image::ARGB, juce::jmax (width, 1), juce::jmax (height, 1), true);
    juce::Graphics g (image);
    g.beginTransparencyLayer (0.5f);
    juce::DropShadow (juce::Colours::black, 36, {}).drawForPath (g, path);
    g.endTransparencyLayer();
    return image;
}

void KnobLaf::paintShadowOverlay (juce::Graphics& g, int w, int h)
{
    for (auto it = cachedShadows.rbegin(); it != cachedShadows.rend(); ++it)
        if (it->width == w && it->height == h)
        {
            g.drawImageAt (it->image, 0, 0);
            return;
        }

    ++shadowBuildCount;
    // Room is made before the append, so the count goes from 40 to 35 and then 36. Order is by
    // creation; a hit does not move an entry.
    if ((int) cachedShadows.size() >= maxCachedShadows)
        cachedShadows.erase (cachedShadows.begin(), cachedShadows.begin() + shadowsDroppedWhenFull);
    cachedShadows.push_back ({CachedShadow::createDropShadowFor (shadowPath, w, h), w, h});
    g.drawImageAt (cachedShadows.back().image, 0, 0);
}

void KnobLaf::paintFlatOverlay (juce::Graphics& g)
{
    const auto& body = geometry.bodyBounds;
    const int W = (int) body.getWidth(), H = (int) body.getHeight();
    if (W < 1 || H < 1)
        return;

    juce::Image image (juce::Image::ARGB, W, H, true);
    {
        juce::Graphics ig (image);
        const float s = body.getWidth() / 8.0f;
        const auto dark = bodyColour.withMultipliedBrightness (0.2f);
        const auto light = bodyColour.withMultipliedBrightness (2.5f);
        const juce::Rectangle<float> whole (0.0f, 0.0f, (float) W, (float) H);

        ig.setColour (bodyColour.withMultipliedBrightness (0.9f).withAlpha (0.8f));
        ig.fillEllipse (insetNotBelowZero (whole, 1.25f * s));

        juce::Path bevel;
        bevel.addEllipse (insetNotBelowZero (whole, s));
        bevel.addEllipse (insetNotBelowZero (whole, 1.25f * s));
        // Even-odd filling leaves only the band between the ellipses: a body 40 wide has s = 5, so
        // the band lies 5 to 6.25 pixels in.
        bevel.setUsingNonZeroWinding (false);
        ig.setGradientFill (juce::ColourGradient (dark.withAlpha (0.8f), 3 * s, 3 * s, light.withAlpha (0.3f),
                                                  (float) W + 2 * s, (float) H + 2 * s, false));
        ig.fillPath (bevel);
    }
    juce::ImageConvolutionKernel blur (3);
    blur.createGaussianBlur (0.5f);
    blur.applyToImage (image, image, image.getBounds());

    g.drawImageAt (image, (int) body.getX(), (int) body.getY());
}

void KnobLaf::paintSurroundingRing (juce::Graphics& g, float start, float end, float from, float to)
{
    const auto& ring = geometry.ringBounds;
    const float innerProportion = 1.0f - knob->getRingProportion();

    juce::Path background;
    background.addPieSegment (ring, start, end, innerProportion);
    g.setColour (darkGrey);
    g.fillPath (background);

    if (knob->isEnabled())
    {
        juce::Path value;
        // With a centre origin, to may be smaller than from; the segment then sweeps back from the
        // middle.
        value.addPieSegment (ring, from, to, innerProportion);
        g.setColour (fillColour);
        g.fillPath (value);
    }

    juce::Path outline;
    outline.addPieSegment (ring, start, end, innerProportion);
    outline.closeSubPath();
    g.setColour (knob->findColour (juce::Slider::rotarySliderOutlineColourId));
    g.strokePath (outline, juce::PathStrokeType (hover ? 1.7f : 1.2f));
}
} // namespace tkf
