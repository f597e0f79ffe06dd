/*
 * Checks how a channel view turns a range of positions into requests to its data source and then
 * into drawing calls. The fixture ties one controller, one fake source and one view together. A
 * test changes the range, the source or the view, paints into a recording context, and reads the
 * requests the source logged or the shapes the recorder caught. Since columns are cached between
 * paints, the order of paints and changes within a test matters: a later request count builds on
 * the paints before it. The last tests put a vertical axis beside the same view and compare its
 * ticks with the lines drawn.
 */
#include "DataViews/DVSelectionController.h"
#include "DataViews/DataChannelVerticalAxis.h"
#include "DataViews/DataChannelView.h"
#include "DataViews/DataViewColours.h"
#include "DataViews/DataViewRuler.h"
#include "DataViews/TimeRulerModel.h"

#include "FakeDataViewSource.h"
#include "RecordingContext.h"
#include "RenderHelpers.h"

#include <gtest/gtest.h>

using Kind = tkftest::RecordingContext::Kind;

namespace
{
/** A 100 x 40 channel view over [0, 100] showing [0, 10). */
struct DataChannelViewTest : ::testing::Test
{
    DataChannelViewTest()
    {
        // The maximum is raised before the range is set, because the controller keeps the range
        // shown within its limits. With 10 positions over 100 pixels, a column covers 0.1
        // positions, the figure that the request checks below rely on.
        controller.setMaximumPosition (100);
        controller.setRangeShown (0, 10);
        view.setBounds (0, 0, 100, 40);
    }

    /** Paints the waveform with the clip given, recording the calls. */
    tkftest::RecordingContext paintWaveform (juce::Rectangle<int> clip = {0, 0, 100, 40})
    {
        // The clip belongs to the recorder, while the view still gets its full local bounds as the
        // area. A test can therefore narrow what needs drawing without changing the scale.
        tkftest::RecordingContext recorder (clip);
        juce::Graphics g (recorder);
        view.paintWaveform (g, view.getLocalBounds());
        return recorder;
    }

    tkf::DataViewController controller;
    tkftest::FakeDataViewSource source;
    // Declared last because it is built from the controller and the source; members are destroyed
    // in reverse order, so the view goes before them.
    tkf::DataChannelView view{controller, 2, &source};
};
} // namespace

TEST_F (DataChannelViewTest, isNamedAfterItsChannelAndLetsClicksThrough)
{
    EXPECT_EQ (view.getName(), "DataChannelView chan 2");
    // Both flags start as true, so reading false shows that the view had them set.
    bool self = true, children = true;
    view.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

TEST_F (DataChannelViewTest, sourceWithoutChangeCountIsAskedAgainOnlyWhenTheKeysChange)
{
    paintWaveform();
    paintWaveform();
    // The second paint has the same start, scale and width, so it is served from the cached
    // columns: one request for 100 columns of 10 / 100 = 0.1 positions.
    ASSERT_EQ (source.requests.size(), 1u);
    EXPECT_EQ (source.requests[0].count, 100);
    EXPECT_DOUBLE_EQ (source.requests[0].perColumn, 0.1);

    // Moving from [0, 10) to [1, 11) leaves the scale at 0.1. The next step keeps the start at 1
    // and doubles the scale to 0.2, and the last one changes the width, with a clip widened to
    // match. One request for the first paint and one for each of the three changes make four.
    controller.setRangeShown (1, 11); // start
    paintWaveform();
    controller.setRangeShown (1, 21); // positions per column
    paintWaveform();
    view.setSize (120, 40); // width
    paintWaveform ({0, 0, 120, 40});
    EXPECT_EQ (source.requests.size(), 4u);
}

// Mended: a source with a change count used to be asked again on every paint, and a partial
// refresh after a data change left the columns outside the clip stale.
TEST_F (DataChannelViewTest, changeCountIsRecordedAndAChangeRefreshesTheWholeWidth)
{
    // With the count unchanged between the two paints, the cached columns remain valid and the
    // second paint asks for nothing.
    source.changeCount = 7;
    paintWaveform();
    paintWaveform();
    EXPECT_EQ (source.requests.size(), 1u);

    source.changeCount = 8;
    paintWaveform ({10, 0, 5, 40}); // only a sliver is clipped, but the data changed
    ASSERT_EQ (source.requests.size(), 2u);
    // All 100 columns are asked for, although the clip holds 5. The old columns outside the clip
    // belong to the earlier count, so keeping them would mix two states of the data. The full
    // paint that follows finds everything up to date.
    EXPECT_EQ (source.requests[1].count, 100);
    paintWaveform();
    EXPECT_EQ (source.requests.size(), 2u);
}

TEST_F (DataChannelViewTest, partialRefreshAsksOnlyForTheClippedColumns)
{
    // This first full paint matters: a partial refresh needs a cache that already covers the
    // width.
    paintWaveform();
    controller.setRangeShown (1, 11);
    paintWaveform ({90, 0, 10, 40});
    ASSERT_EQ (source.requests.size(), 2u);
    // Columns 90 to 99 are clipped, so 10 are asked for, starting at position 1 + 90 * 0.1 = 10.
    EXPECT_EQ (source.requests[1].count, 10);
    EXPECT_DOUBLE_EQ (source.requests[1].start, 1 + 90 * 0.1);

    // A clip outside the view draws nothing and asks nothing.
    controller.setRangeShown (2, 12);
    // The start has moved to 2, which would normally cause a request, but the clip begins at x 200
    // and the view ends at 100.
    auto recorder = paintWaveform ({200, 0, 10, 40});
    EXPECT_EQ (source.requests.size(), 2u);
    EXPECT_TRUE (recorder.calls.empty());
}

TEST_F (DataChannelViewTest, shortSourceIsDrawnWithWhatItGave)
{
    // Of the 100 points asked for, 40 arrive, so the path has to end at column 40; the extra 0.5
    // leaves room for half a pixel.
    source.shortBy = 60;
    auto recorder = paintWaveform();
    auto fills = recorder.callsOf (Kind::fillPath);
    ASSERT_EQ (fills.size(), 1u);
    EXPECT_LE (fills[0].bounds.getRight(), 40.5f);

    // A cache that does not cover the width is refreshed in full, even for a small clip.
    controller.setRangeShown (1, 11);
    paintWaveform ({50, 0, 10, 40});
    EXPECT_EQ (source.requests.back().count, 100);

    // A complete paint restores a cache of full width first. Otherwise the small clip below would
    // lead to another request for 100 points instead of 10.
    source.shortBy = 0;
    controller.setRangeShown (2, 12);
    paintWaveform();
    source.shortBy = 5; // a partial refresh that gets fewer points than asked
    controller.setRangeShown (3, 13);
    paintWaveform ({50, 0, 10, 40});
    EXPECT_EQ (source.requests.back().count, 10);
}

TEST_F (DataChannelViewTest, gradientHasHardStopsAtColourChanges)
{
    view.setSize (100, 40);
    // Columns 0 to 39 are red and 40 to 99 blue, with the same values throughout, so colour is the
    // one thing that changes along the width.
    source.pointAt = [] (double, int i) {
        return tkf::DataViewSource::DataPoint{-0.5f, 0.5f, i < 40 ? juce::Colours::red : juce::Colours::blue};
    };
    paintWaveform();
    const auto gradient = view.getRenderer().buildColourGradient (view.getLocalBounds());
    // Two stops are the ends of the gradient and two sit at the change. Blue starts at 40 / 100 =
    // 0.4 and red is held until 0.0001 before it, which leaves no visible blend between them.
    ASSERT_EQ (gradient.getNumColours(), 4);
    EXPECT_NEAR (gradient.getColourPosition (1), 0.3999, 1e-9);
    EXPECT_EQ (gradient.getColour (1), juce::Colours::red);
    EXPECT_NEAR (gradient.getColourPosition (2), 0.4, 1e-9);
    EXPECT_EQ (gradient.getColour (2), juce::Colours::blue);
}

TEST_F (DataChannelViewTest, zoomedInFillsOncePerColourRun)
{
    // Three columns in one colour form a single run, and hence a single fill.
    source.zoomedIn = true;
    view.setSize (3, 40);
    controller.setRangeShown (0, 10);
    EXPECT_EQ (paintWaveform ({0, 0, 3, 40}).callsOf (Kind::fillPath).size(), 1u);

    source.pointAt = [] (double, int i) {
        return tkf::DataViewSource::DataPoint{-0.5f, 0.2f * (float) i,
                                              i == 0 ? juce::Colours::red : juce::Colours::green};
    };
    // The source has no change count here, so a new point function alone would go unnoticed.
    // Moving the end from 10 to 11 changes the positions per column and makes the view ask again.
    controller.setRangeShown (0, 11);
    const auto fills = paintWaveform ({0, 0, 3, 40}).callsOf (Kind::fillPath);
    // Column 0 is red and columns 1 and 2 are green, which makes two runs, filled from left to
    // right.
    ASSERT_EQ (fills.size(), 2u);
    EXPECT_EQ (fills[0].colour(), juce::Colours::red);
    EXPECT_EQ (fills[1].colour(), juce::Colours::green);
    // Point 2 was given a maximum of 0.2 * 2 = 0.4. Column 3 lies past the 3 pixel width and reads
    // as zero.
    EXPECT_DOUBLE_EQ (view.getMaximumValueAtX (2), 0.4f);
    EXPECT_EQ (view.getMaximumValueAtX (3), 0.0);
}

// Mended: a value range of zero divided by zero and rounded the infinity to an int.
TEST_F (DataChannelViewTest, zeroValueRangeDrawsNothing)
{
    source.minimum = source.maximum = 0.5;
    for (bool zoomedIn : {false, true})
    {
        source.zoomedIn = zoomedIn;
        // The two modes show different ranges, so the second paint asks the source again and
        // cannot pass on the columns cached by the first.
        controller.setRangeShown (zoomedIn ? 1 : 2, zoomedIn ? 11 : 12);
        EXPECT_TRUE (paintWaveform().callsOf (Kind::fillPath).empty());
    }
    // The axis takes its values from the same view, so a range of zero has to leave it without
    // ticks as well.
    tkf::DataChannelVerticalAxis axis (view);
    axis.setSize (40, 200);
    EXPECT_TRUE (axis.getTicks().isEmpty());
}

TEST_F (DataChannelViewTest, selectionIsALightBandWithTheRestDimmed)
{
    // With a clear background and no waveform in sight, a pixel's colour comes from the selection
    // drawing alone.
    view.setColour (tkf::dataViewBackgroundColourId, juce::Colours::transparentBlack);
    source.minimum = 10; // the waveform lies below the view
    source.maximum = 20;
    auto band = [this] (int x) { return tkftest::renderComponent (view).getPixelAt (x, 20); };
    EXPECT_TRUE (band (10).isTransparent()); // no selection: no dimming

    controller.getSelection().setSelectedRange ({2, 4}, true);
    // At 10 pixels per position, [2, 4) covers pixels 20 to 39. The samples at 19, 20, 39 and 40
    // therefore test both borders to the pixel.
    const auto image = tkftest::renderComponent (view);
    for (int x : {20, 30, 39})
        EXPECT_TRUE (tkftest::coloursMatch (image.getPixelAt (x, 20), juce::Colours::white.withAlpha (0.2f), 2)) << x;
    for (int x : {2, 19, 40, 99})
        EXPECT_TRUE (tkftest::coloursMatch (image.getPixelAt (x, 20), juce::Colours::black.withAlpha (0.15f), 2)) << x;
}

TEST_F (DataChannelViewTest, gridLinesComeFromTheActiveRulersTicks)
{
    tkf::TimeRulerModel model;
    tkf::DataViewRuler ruler (controller, model);
    ruler.setBounds (0, 0, 100, 20); // one interval of 10 s: ticks every 2.5 s
    // Collects the centres of grey rectangles and of drawn lines, since a grid line may reach the
    // context as either call.
    auto lines = [this]
    {
        tkftest::RecordingContext recorder;
        juce::Graphics g (recorder);
        view.drawWithin (g, view.getLocalBounds());
        std::vector<float> xs;
        for (auto& call : recorder.callsOf (Kind::fillRect))
            if (call.colour() == juce::Colours::grey)
                xs.push_back (call.bounds.getCentreX());
        for (auto& call : recorder.callsOf (Kind::drawLine))
            xs.push_back (call.bounds.getCentreX());
        return xs;
    };
    EXPECT_TRUE (lines().empty());
    controller.setActiveRuler (&ruler);
    // Ticks at 0, 2.5, 5 and 7.5 fall on pixels 0, 25, 50 and 75; the centre of a line one pixel
    // wide is half a pixel further on.
    EXPECT_EQ (lines(), (std::vector<float>{0.5f, 25.5f, 50.5f, 75.5f}));
}

TEST_F (DataChannelViewTest, verticalAxisPlacesRoundValues)
{
    tkf::DataChannelVerticalAxis axis (view);
    axis.setSize (40, 200);
    std::vector<int> rows;
    for (auto& tick : axis.getTicks())
        rows.push_back (tick.y);
    // Rows 40 pixels apart stand for steps of 0.4, so 200 pixels cover a value range of 2. The top
    // row, at 20, is 0.8 and the middle one, at 100, is 0.
    EXPECT_EQ (rows, (std::vector<int>{20, 60, 100, 140, 180}));
    EXPECT_NEAR (axis.getTicks()[2].label.getDoubleValue(), 0.0, 1e-9);
    // An even split of 2.0 into 6 would be 0.333, which goes up to the rounder 0.4. The multiples
    // of 0.4 around 1.0 are 0.8 and 1.2, and rounding up picks 1.2.
    EXPECT_DOUBLE_EQ (axis.getTickInterval (6, 2.0), 0.4);
    EXPECT_DOUBLE_EQ (axis.roundUpToNearest (1.0, 0.4), 1.2);

    axis.setSize (40, 29); // no room for a tick
    EXPECT_TRUE (axis.getTicks().isEmpty());

    // Highlighting draws the axis' lines across the view.
    axis.setSize (40, 200);
    // The view takes the height of the axis, so a tick's row means the same in both.
    view.setSize (100, 200);
    tkf::TimeRulerModel model;
    tkf::DataViewRuler ruler (controller, model);
    controller.setActiveRuler (&ruler);
    view.highlight (&axis);
    tkftest::RecordingContext recorder;
    juce::Graphics g (recorder);
    view.drawWithin (g, view.getLocalBounds());
    // Counts calls that are nearly as wide as the view and about one pixel high, whatever their
    // kind. Five matches the five ticks found above.
    int across = 0;
    for (auto& call : recorder.calls)
        across += call.bounds.getWidth() >= 99.0f && call.bounds.getHeight() <= 1.5f ? 1 : 0;
    EXPECT_EQ (across, 5);
    // The axis is local to this test and the view belongs to the fixture, so the highlight is
    // taken away while the axis still exists.
    view.removeHighlight();
}

TEST_F (DataChannelViewTest, verticalAxisDrawsLinesMarksAndLabelsPerTick)
{
    tkf::DataChannelVerticalAxis axis (view);
    axis.setSize (40, 200);
    tkftest::RecordingContext recorder;
    {
        juce::Graphics g (recorder);
        axis.paint (g);
    }
    std::vector<float> across, marks;
    for (auto& call : recorder.callsOf (Kind::fillPath))
    {
        // The axis is 40 pixels wide: a path of 39 or more is a line across it, while one of at
        // most 4.5 near the right side is a tick mark. Paths of other sizes are left out.
        if (call.bounds.getWidth() >= 39.0f)
            across.push_back (call.bounds.getCentreY());
        else if (call.bounds.getWidth() <= 4.5f && call.bounds.getX() >= 35.5f)
            marks.push_back (call.bounds.getCentreY());
    }
    EXPECT_EQ (across, (std::vector<float>{20.5f, 60.5f, 100.5f, 140.5f, 180.5f}));
    EXPECT_EQ (marks, across);
    int firstLabelGlyphs = 0; // "0.8" in the 12 px row 2 px below its line at 20.5
    for (auto& call : recorder.callsOf (Kind::glyph))
        firstLabelGlyphs += call.bounds.getY() >= 22.0f && call.bounds.getBottom() <= 35.0f ? 1 : 0;
    // The three glyphs are the zero, the point and the eight. The labels of the later rows start
    // below y 60, outside the window counted.
    EXPECT_EQ (firstLabelGlyphs, 3);
}
