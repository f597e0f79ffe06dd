/*
 * Turns the drawing calls of a paint routine into records. The setters only change the current
 * state; the drawing methods move their geometry by its transform and let makeCall add the fill,
 * opacity and font. Saved states lie on a stack that transparency layers share, so saves and
 * layers must be closed in the reverse order of their opening.
 */
#include "RecordingContext.h"

namespace tkftest
{
RecordingContext::RecordingContext (juce::Rectangle<int> clip)
{
    state.clip = clip;
}

std::vector<RecordingContext::Call> RecordingContext::callsOf (Kind kind) const
{
    std::vector<Call> result;
    for (auto& c : calls)
        if (c.kind == kind)
            result.push_back (c);
    return result;
}

void RecordingContext::setOrigin (juce::Point<int> o)
{
    addTransform (juce::AffineTransform::translation ((float) o.x, (float) o.y));
}

void RecordingContext::addTransform (const juce::AffineTransform& t)
{
    // The new transform acts first and the older ones after it. After an origin of (10, 0), a
    // scale of 2 takes x = 3 to 6 and then to 16; the other order would give 26.
    state.transform = t.followedBy (state.transform);
}

bool RecordingContext::clipToRectangle (const juce::Rectangle<int>& r)
{
    // Kept only for getClipBounds; recorded drawing is never cut.
    state.clip = state.clip.getIntersection (r.toFloat().transformedBy (state.transform).getSmallestIntegerContainer());
    return ! state.clip.isEmpty();
}

juce::Rectangle<int> RecordingContext::getClipBounds() const
{
    // The clip is stored in the context's own coordinates, while callers expect theirs, hence the
    // inverse. A clip of (0, 0, 100, 100) after an origin of (10, 20) reads (-10, -20, 100, 100).
    return state.clip.toFloat().transformedBy (state.transform.inverted()).getSmallestIntegerContainer();
}

void RecordingContext::saveState()
{
    stack.push_back (state);
}

void RecordingContext::restoreState()
{
    // A restore without a matching save is ignored, as back() on an empty vector is undefined.
    if (! stack.empty())
    {
        state = stack.back();
        stack.pop_back();
    }
}

void RecordingContext::beginTransparencyLayer (float opacity)
{
    saveState();
    auto c = makeCall (Kind::beginLayer, {});
    // Only this record gets the layer's opacity. Calls inside the layer keep their own, so a test
    // that wants the final strength has to multiply the two.
    c.opacity = opacity;
    calls.push_back (c);
}

void RecordingContext::endTransparencyLayer()
{
    // Recorded before the restore, so the record still carries the fill and font in use inside the
    // layer.
    calls.push_back (makeCall (Kind::endLayer, {}));
    restoreState();
}

void RecordingContext::setFill (const juce::FillType& f)
{
    state.fill = f;
}

void RecordingContext::setOpacity (float o)
{
    state.opacity = o;
}

void RecordingContext::fillRect (const juce::Rectangle<int>& r, bool)
{
    fillRect (r.toFloat());
}

void RecordingContext::fillRect (const juce::Rectangle<float>& r)
{
    calls.push_back (makeCall (Kind::fillRect, r.transformedBy (state.transform)));
}

void RecordingContext::fillRectList (const juce::RectangleList<float>& list)
{
    for (auto& r : list)
        fillRect (r);
}

void RecordingContext::fillPath (const juce::Path& p, const juce::AffineTransform& t)
{
    auto full = t.followedBy (state.transform);
    auto c = makeCall (Kind::fillPath, p.getBoundsTransformed (full));
    c.path = p;
    // The caller's path is const, so the copy in the record is the one that is moved.
    c.path.applyTransform (full);
    calls.push_back (c);
}

void RecordingContext::drawImage (const juce::Image& image, const juce::AffineTransform& t)
{
    auto c = makeCall (Kind::drawImage, image.getBounds().toFloat().transformedBy (t.followedBy (state.transform)));
    c.image = image;
    calls.push_back (c);
}

void RecordingContext::drawLine (const juce::Line<float>& line)
{
    auto s = line.getStart().transformedBy (state.transform);
    auto e = line.getEnd().transformedBy (state.transform);
    // The rectangle is built from two corners in any order, so the line's direction is lost, and a
    // level line has a height of zero.
    calls.push_back (makeCall (Kind::drawLine, juce::Rectangle<float> (s, e)));
}

void RecordingContext::setFont (const juce::Font& f)
{
    state.font = f;
}

const juce::Font& RecordingContext::getFont()
{
    return state.font;
}

void RecordingContext::drawGlyph (int glyphNumber, const juce::AffineTransform& t)
{
    // Only the glyph's origin is kept, as a rectangle of no size; its outline is not measured.
    auto origin = juce::Point<float>().transformedBy (t.followedBy (state.transform));
    auto c = makeCall (Kind::glyph, {origin.x, origin.y, 0.0f, 0.0f});
    c.glyph = glyphNumber;
    c.font = state.font;
    calls.push_back (c);
}

RecordingContext::Call RecordingContext::makeCall (Kind kind, juce::Rectangle<float> bounds) const
{
    // The values are given by position and must follow the order of the fields in Call.
    Call c{kind, bounds, state.fill, state.opacity, {}, {}, 0, state.font};
    // A gradient's points are in the caller's coordinates, so its transform must follow the
    // drawing's; a plain colour has no position to move.
    if (state.fill.isGradient())
        c.fill.transform = c.fill.transform.followedBy (state.transform);
    return c;
}
} // namespace tkftest
