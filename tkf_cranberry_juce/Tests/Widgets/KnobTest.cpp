/*
 * Checks how the knob is painted by calling its look-and-feel directly, mostly into a
 * RecordingContext, so that positions, colours and the order of fills can be compared with exact
 * numbers. Painting is also what fills the geometry and the shadow cache, so tests paint first and
 * read those afterwards. The last test renders the whole component and counts pixels instead.
 */
#include "Controls/Knob.h"
#include "Controls/KnobLaf.h"

#include "RecordingContext.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

#include <cmath>

using tkftest::RecordingContext;

namespace
{
using Kind = RecordingContext::Kind;

/** A knob with no text box, painted straight through its look-and-feel. */
struct KnobFixture : ::testing::Test
{
    // The framework builds a new fixture for each test, so flags set on the knob do not carry over
    // to the next one.
    tkf::Knob knob;

    KnobFixture()
    {
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob.setRange (0.0, 1.0);
    }

    tkf::KnobLaf& laf() { return *knob.getKnobLaf(); }

    void paint (juce::Graphics& g, int w, int h, float proportion)
    {
        // The angles come from the knob itself, so the drawing spans the same arc as in normal
        // use.
        const auto p = knob.getRotaryParameters();
        laf().drawRotarySlider (g, 0, 0, w, h, proportion, p.startAngleRadians, p.endAngleRadians, knob);
    }

    // Hands back the recorder by value with all its calls, so that paintings at different values
    // can be kept side by side.
    RecordingContext record (int w, int h, float proportion)
    {
        RecordingContext recorder;
        juce::Graphics g (recorder);
        paint (g, w, h, proportion);
        return recorder;
    }

    /** The dial markings: every fill before the cast shadow's gradient. */
    static std::vector<RecordingContext::Call> markings (const RecordingContext& recorder)
    {
        std::vector<RecordingContext::Call> result;
        for (auto& c : recorder.callsOf (Kind::fillPath))
        {
            // Relies on the paint order: marks have plain colours and come before the first
            // gradient. A gradient drawn earlier would cut this list short.
            if (c.fill.isGradient())
                break;
            result.push_back (c);
        }
        return result;
    }
};

void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), 1e-3);
    EXPECT_NEAR (actual.getY(), expected.getY(), 1e-3);
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1e-3);
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1e-3);
}
} // namespace

// Expected values worked out by hand from the geometry rules (D = min(w, h) - 2,
// L = x + 1 + (w - D) / 2, u = D / 30, ring space (D / 2) * 0.12 * 1.2, margin 2.4 u).
TEST_F (KnobFixture, GeometryForASquareAndAWideSize)
{
    struct Case
    {
        int w, h;
        float D, L, T, u, pointer, ringX, ringY, S, bodyX, bodyY, body, r;
    };
    // Second row traced: D = 40 - 2 = 38 and L = 1 + (100 - 38) / 2 = 32. The margin 2.4 * 38 / 30
    // = 3.04 puts the ring at 35.04 with a size of 38 - 6.08 = 31.92. The ring space 19 * 0.144 =
    // 2.736 puts the body at 37.776 with a size of 31.92 - 5.472 = 26.448.
    const Case cases[] = {
        {62, 62, 60, 2, 2, 2, 2.4f, 6.8f, 6.8f, 50.4f, 11.12f, 11.12f, 41.76f, 20.88f},
        {100, 40, 38, 32, 2, 38.0f / 30, 1.52f, 35.04f, 5.04f, 31.92f, 37.776f, 7.776f, 26.448f, 13.224f},
    };
    for (auto& c : cases)
    {
        // The value 0.5 plays no part here; the paint is needed because it computes the geometry
        // read next.
        record (c.w, c.h, 0.5f);
        const auto& G = laf().getGeometry();
        EXPECT_FLOAT_EQ (G.D, c.D);
        EXPECT_FLOAT_EQ (G.L, c.L);
        EXPECT_FLOAT_EQ (G.T, c.T);
        EXPECT_NEAR (G.u, c.u, 1e-5);
        EXPECT_NEAR (G.t, c.u, 1e-5);
        EXPECT_NEAR (G.pointerThickness, c.pointer, 1e-5);
        EXPECT_NEAR (G.C.x, c.L + c.D / 2, 1e-5);
        EXPECT_NEAR (G.C.y, c.T + c.D / 2, 1e-5);
        expectRect (G.ringBounds, {c.ringX, c.ringY, c.S, c.S});
        expectRect (G.bodyBounds, {c.bodyX, c.bodyY, c.body, c.body});
        EXPECT_NEAR (G.r, c.r, 1e-4);
        EXPECT_EQ (knob.getKnobArea(), juce::Rectangle<float> (c.L, c.T, c.D, c.D).getSmallestIntegerContainer());
    }
}

TEST_F (KnobFixture, TwentyOneDialMarks)
{
    const auto fill = juce::Colour (0xffffff00).withAlpha (0.8f);
    const auto grey = juce::Colour (0xff808080);

    auto atMinimum = markings (record (62, 62, 0.0f));
    ASSERT_EQ (atMinimum.size(), 21u);
    EXPECT_EQ (atMinimum.front().colour(), fill); // first dot lit
    EXPECT_EQ (atMinimum.back().colour(), grey.withAlpha (0.5f));
    // Between the end dots the marks alternate: even ones are solid grey and odd ones half
    // transparent.
    for (int i = 1; i < 20; ++i)
        EXPECT_EQ (atMinimum[(size_t) i].colour(), i % 2 == 0 ? grey : grey.withAlpha (0.5f)) << i;
    // End dots: diameter body / 10, centred body-independent at area width / 1.95.
    EXPECT_NEAR (atMinimum.front().bounds.getWidth(), 4.176f, 1e-3);
    // The dial's middle is L + D / 2 = 2 + 30 = 32 both ways, and the dot lies about 30.77 from
    // it. Its width above is 41.76 / 10.
    EXPECT_NEAR (atMinimum.front().bounds.getCentre().getDistanceFrom ({32.0f, 32.0f}), 60.0f / 1.95f, 1e-3);

    auto atMaximum = markings (record (62, 62, 1.0f));
    EXPECT_EQ (atMaximum.front().colour(), fill);
    EXPECT_EQ (atMaximum.back().colour(), fill);

    // With a centre origin the value grows from the middle, so mark 10 of 0 to 20 is lit and the
    // first dot goes dark.
    knob.setCentreOrigin (true);
    auto centred = markings (record (62, 62, 0.5f));
    ASSERT_EQ (centred.size(), 21u);
    EXPECT_EQ (centred.front().colour(), grey.withAlpha (0.5f));
    EXPECT_EQ (centred[10].colour(), fill); // the centre dot
}

TEST_F (KnobFixture, DisabledKnobDrawsNoValueSegment)
{
    const auto fill = juce::Colour (0xffffff00).withAlpha (0.8f);
    // Looks at all path fills and not just the markings, so that the value segment is counted
    // wherever it comes in the paint order.
    auto countFillColour = [&] (const RecordingContext& r)
    {
        int n = 0;
        for (auto& c : r.callsOf (Kind::fillPath))
            n += c.colour() == fill ? 1 : 0;
        return n;
    };
    EXPECT_EQ (countFillColour (record (62, 62, 0.7f)), 2); // the first dot and the value segment
    knob.setEnabled (false);
    auto disabled = record (62, 62, 0.7f);
    EXPECT_EQ (countFillColour (disabled), 0);
    for (auto& c : markings (disabled))
        EXPECT_NE (c.colour(), fill);
}

TEST_F (KnobFixture, ShadowCacheDropsTheOldestWhenFull)
{
    knob.setFlat (false);
    // Sizes 20 to 59 are 40 different ones, each with a shadow of its own, which fills the cache
    // exactly.
    for (int size = 20; size < 20 + 40; ++size)
        record (size, size, 0.3f);
    EXPECT_EQ (laf().getCachedShadowCount(), 40);
    record (100, 100, 0.3f);
    // One more size makes the full cache give up five entries and take one: 40 - 5 + 1 = 36. The
    // build count never goes down, so it reads 41.
    EXPECT_EQ (laf().getCachedShadowCount(), 36);
    EXPECT_EQ (laf().getShadowBuildCount(), 41);
}

TEST_F (KnobFixture, RepaintsOfOneSizeReuseGeometryAndShadow)
{
    knob.setFlat (false);
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    for (int i = 0; i < 1000; ++i)
    {
        juce::Graphics g (image);
        // The value runs from 0 to 0.99 again and again while the size stays at 60 x 60; neither
        // geometry nor shadow may depend on the value.
        paint (g, 60, 60, (float) (i % 100) / 100.0f);
    }
    EXPECT_EQ (laf().getResizeCount(), 1);
    EXPECT_EQ (laf().getShadowBuildCount(), 1);
}

TEST_F (KnobFixture, ZeroOrNegativeSizesPaintNothing)
{
    // D is the smaller side less 2, so 2 x 50 gives 0 and the negative sizes give less; none of
    // them leaves room for a dial.
    for (auto [w, h] : {std::pair{0, 0}, {2, 50}, {-5, 10}, {50, -1}})
    {
        EXPECT_TRUE (record (w, h, 0.5f).calls.empty()) << w << "x" << h;
    }
    // The smallest sizes that do paint compute finite geometry.
    for (int side : {3, 4, 5})
    {
        // The grip is switched on so that its drawing is tried at these sizes too; a side of 3
        // leaves D = 1.
        knob.setGrip (true);
        auto recorder = record (side, side, 0.5f);
        EXPECT_FALSE (recorder.calls.empty());
        for (auto& c : recorder.calls)
            EXPECT_TRUE (std::isfinite (c.bounds.getX()) && std::isfinite (c.bounds.getWidth())) << side;
    }
}

TEST (KnobLaf, DrawsNothingForOtherSliders)
{
    tkf::KnobLaf laf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    RecordingContext recorder;
    juce::Graphics g (recorder);
    // The size would do for a knob, so the empty record is due to the slider's type alone.
    laf.drawRotarySlider (g, 0, 0, 60, 60, 0.5f, 0.0f, 5.0f, slider);
    EXPECT_TRUE (recorder.calls.empty());
}

TEST_F (KnobFixture, PaintsItsFinishes)
{
    for (bool flat : {true, false})
    {
        knob.setFlat (flat);
        knob.setGrip (! flat);
        knob.setValue (0.75);
        knob.setBounds (0, 0, 80, 80);
        // Goes through the component's own paint, unlike the tests above, so the step from value
        // to drawing is covered as well.
        auto image = tkftest::renderComponent (knob, juce::Colours::black);
        // The value segment lies over the ring's dark grey background.
        const auto value = juce::Colour (0xff555555).overlaidWith (juce::Colour (0xffffff00).withAlpha (0.8f));
        // The blend comes to about (221, 221, 17). The wider tolerance of 12 takes in pixels that
        // shading or smoothing shifts a little.
        EXPECT_GT (tkftest::countPixels (image, image.getBounds(), value, 12), 100) << flat;
        // A flat fill would give only a few colours; more than 50 shows that smoothed edges or
        // shading were really drawn.
        EXPECT_GT (tkftest::countDistinctColours (image, image.getBounds()), 50) << flat;
    }
}
