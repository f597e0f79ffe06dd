/*
 * Shows three time rulers over two controllers: a plain and an overlay ruler that follow a slowly
 * scrolling range, and a third on a fixed, closely zoomed one. A timer moves the scrolling
 * controller's range, and PositionBars listens to that controller and repaints, so the bars travel
 * with their ruler. resized() places the children and records the caption rectangles that paint()
 * draws later.
 */
#include "Sections.h"

#include "DataViews/DataViewColours.h"
#include "DataViews/DataViewController.h"
#include "DataViews/DataViewRuler.h"
#include "DataViews/TimeRulerModel.h"
#include "LookAndFeel/Theme.h"

namespace gallery
{
namespace
{
/** A band of bars under the overlay ruler, placed by the controller's positions so that it
    scrolls with the rulers. */
class PositionBars : public juce::Component, private tkf::DataViewController::Listener
{
public:
    // Registration is paired with the removal in the destructor, so the controller must outlive
    // this component. Rulers ensures that by declaring its controllers before the bars.
    explicit PositionBars (tkf::DataViewController& c) : controller (c) { controller.addListener (this); }
    ~PositionBars() override { controller.removeListener (this); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (tkf::Theme::bgDarker);
        const auto shown = controller.getRangeShown();
        // jmax() avoids a division by zero while the component has no width.
        const double perPixel = shown.getLength() / juce::jmax (1, getWidth());
        g.setColour (tkf::Theme::accent.withAlpha (0.8f));
        // Bars 2 px wide at steps of 3 leave a gap of 1 px. Their height depends on the time at x,
        // not on x itself, which makes them scroll: 20 s over 400 px is 0.05 s per pixel, so x =
        // 30 shows the level 1.5 s after the start.
        for (int x = 0; x < getWidth(); x += 3)
        {
            const double t = shown.getStart() + perPixel * x;
            // The factor 0.4 around 0.5 keeps the level between 0.1 and 0.9, so a bar neither
            // vanishes nor overflows.
            const float level = (float) (0.5 + 0.4 * std::sin (t * 1.7) * std::cos (t * 0.31));
            const float h = level * (float) getHeight();
            g.fillRect ((float) x, ((float) getHeight() - h) / 2.0f, 2.0f, h);
        }
    }

private:
    void dataViewEndPointsChanged() override { repaint(); }

    tkf::DataViewController& controller;
};

/** Rulers over a controller that a timer scrolls slowly: a plain ruler, an overlay ruler over
    content, and a ruler zoomed in far enough for millisecond labels. */
class Rulers : public juce::Component, private juce::Timer
{
public:
    Rulers()
    {
        scrolling.setMaximumPosition (600);
        scrolling.setRangeShown (0, 20);
        zoomedIn.setMaximumPosition (600);
        zoomedIn.setMinimumZoomDelta (0.01);
        // A span of only 0.3 s, placed across the one-minute mark.
        zoomedIn.setRangeShown (59.85, 60.15);
        overlay.setOverlayMode (true);
        for (auto* ruler : {&plain, &overlay, &fine})
            scrolling.addSnapProvider (ruler);
        // Children added later are drawn on top, so the overlay has to follow the bars.
        addAndMakeVisible (plain);
        addAndMakeVisible (bars);
        addAndMakeVisible (overlay);
        addAndMakeVisible (fine);
        startTimerHz (30);
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        // resized() can run many times; without this the captions would pile up.
        captions.clear();
        // Takes a 16 px caption, the component and an 8 px gap off the top of area, so the order
        // of the calls is the order on screen.
        auto place = [&] (juce::Component& c, int height, const juce::String& caption)
        {
            captions.add ({caption, area.removeFromTop (16)});
            c.setBounds (area.removeFromTop (height));
            area.removeFromTop (8);
        };
        place (plain, 28, "scrolling: drag up/down to zoom, sideways to pan");
        place (bars, 90, "overlay on content");
        // getBounds() returns a copy, so cutting the lower 42 px from it leaves the bars at their
        // full 90 px, with the overlay covering their lower part.
        overlay.setBounds (bars.getBounds().removeFromBottom (42));
        place (fine, 28, "zoomed in: milliseconds");
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (tkf::Theme::fgNormal);
        g.setFont (12.0f);
        for (auto& [text, area] : captions)
            g.drawText (text, area, juce::Justification::centredLeft);
    }

private:
    void timerCallback() override
    {
        // Moves both ends by 0.1 s per tick, about 3 s each second at 30 Hz. Once the end reaches
        // 600 it jumps back to zero and keeps the length, so a zoom made by the user survives.
        const auto shown = scrolling.getRangeShown();
        if (shown.getEnd() >= scrolling.getMaximumPosition())
            scrolling.setRangeShown (0, shown.getLength());
        else
            scrolling.setRangeShown (shown + 0.1);
    }

    juce::UndoManager undo;
    tkf::DataViewController scrolling{&undo}, zoomedIn{&undo};
    tkf::TimeRulerModel model;
    tkf::DataViewRuler plain{scrolling, model}, overlay{scrolling, model}, fine{zoomedIn, model};
    PositionBars bars{scrolling};
    juce::Array<std::pair<juce::String, juce::Rectangle<int>>> captions;
};
} // namespace

GallerySection rulersSection()
{
    return {"rulers", [] { return std::make_unique<Rulers>(); }};
}
} // namespace gallery
