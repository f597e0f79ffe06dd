// The push button and the adjustable box: painting 50 sized push buttons (paths cached by
// their last resize), with and without blinking, counting heap allocations per paint; and
// converting 10^6 values to text and back through an adjustable box.
#include "Controls/AdjustableBox.h"
#include "Controls/PushButton.h"
#include "HeapAllocationCounter.h"

#include <benchmark/benchmark.h>


namespace
{
constexpr int buttonCount = 50;

/** A context that draws nothing: what is left to count is what the button's own code allocates. */
class NullContext : public juce::LowLevelGraphicsContext
{
public:
    bool isVectorDevice() const override { return false; }
    void setOrigin (juce::Point<int>) override {}
    void addTransform (const juce::AffineTransform&) override {}
    float getPhysicalPixelScaleFactor() override { return 1.0f; }
    // The clip calls answer that something is visible, here and in clipRegionIntersects and
    // isClipEmpty, so that drawing code does not skip work because its area seems to be clipped
    // away.
    bool clipToRectangle (const juce::Rectangle<int>&) override { return true; }
    bool clipToRectangleList (const juce::RectangleList<int>&) override { return true; }
    void excludeClipRectangle (const juce::Rectangle<int>&) override {}
    void clipToPath (const juce::Path&, const juce::AffineTransform&) override {}
    void clipToImageAlpha (const juce::Image&, const juce::AffineTransform&) override {}
    bool clipRegionIntersects (const juce::Rectangle<int>&) override { return true; }
    // The same 152 by 32 as the buttons and the image, so both kinds of context offer the same
    // area.
    juce::Rectangle<int> getClipBounds() const override { return {0, 0, 152, 32}; }
    bool isClipEmpty() const override { return false; }
    void saveState() override {}
    void restoreState() override {}
    void beginTransparencyLayer (float) override {}
    void endTransparencyLayer() override {}
    void setFill (const juce::FillType&) override {}
    void setOpacity (float) override {}
    void setInterpolationQuality (juce::Graphics::ResamplingQuality) override {}
    void fillRect (const juce::Rectangle<int>&, bool) override {}
    void fillRect (const juce::Rectangle<float>&) override {}
    void fillRectList (const juce::RectangleList<float>&) override {}
    void fillPath (const juce::Path&, const juce::AffineTransform&) override {}
    void drawImage (const juce::Image&, const juce::AffineTransform&) override {}
    void drawLine (const juce::Line<float>&) override {}
    // getFont returns a reference, so the font last set has to be stored in the context.
    void setFont (const juce::Font& f) override { font = f; }
    const juce::Font& getFont() override { return font; }
    void drawGlyph (int, const juce::AffineTransform&) override {}

private:
    juce::Font font;
};

struct ButtonPanel
{
    juce::OwnedArray<tkf::PushButton> buttons;
    // One image serves all the buttons; each paints over the one before, since only the cost
    // matters.
    juce::Image image{juce::Image::ARGB, 152, 32, true};

    NullContext nullContext;

    explicit ButtonPanel (bool blink)
    {
        for (int i = 0; i < buttonCount; ++i)
        {
            auto* b = buttons.add (new tkf::PushButton());
            // Text, shape and light style all follow from i and repeat every 8 buttons: 5 and 13
            // both get "Stop", shape 5 and light style 1. Fifty buttons make six full rounds and
            // two more.
            b->setButtonText (i % 2 == 0 ? "Record Take" : "Stop");
            b->setShape (i % 8);
            b->setLightStyle (i % 4);
            b->setBlink (blink);
            b->setToggleState (true, juce::dontSendNotification);
            // Sized last, so that the paths cached on resize are built with the shape and light
            // style already set.
            b->setSize (152, 32);
        }
    }

    void paintAll (bool intoImage)
    {
        for (auto* b : buttons)
        {
            // Calling the timer's callback by hand moves the blinking on one step per paint,
            // without waiting for a running message loop.
            if (b->isBlinking())
                b->timerCallback();
            if (intoImage)
            {
                // A Graphics made from an image creates its own software context on the heap,
                // inside the counted stretch, so the image counts include it. The other branch
                // wraps the context that already exists.
                juce::Graphics g (image);
                b->paintButton (g, false, false);
            }
            else
            {
                juce::Graphics g (nullContext);
                b->paintButton (g, false, false);
            }
        }
    }
};

void paintPushButtons (benchmark::State& state)
{
    ButtonPanel panel (state.range (0) != 0);
    const bool intoImage = state.range (1) != 0;
    panel.paintAll (intoImage); // label layouts and glyph caches warm
    long long allocated = 0;
    for (auto _ : state)
    {
        // The difference is taken around each pass, so allocations made while building the panel
        // or warming it up are left out.
        const auto before = heapAllocationCount();
        panel.paintAll (intoImage);
        allocated += heapAllocationCount() - before;
    }
    // Averaged over passes and buttons: 100 allocations in each pass of 50 buttons would show as
    // 2.
    state.counters["allocs/button"] =
        benchmark::Counter ((double) allocated / (double) (state.iterations() * buttonCount));
    state.SetItemsProcessed (state.iterations() * buttonCount);
}
// image 1: the software renderer into an image; image 0: a context that draws nothing.
BENCHMARK (paintPushButtons)
    ->ArgsProduct ({{0, 1}, {0, 1}})
    ->ArgNames ({"blink", "image"})
    ->Unit (benchmark::kMicrosecond);

void adjustableBoxTextRoundTrip (benchmark::State& state)
{
    tkf::AdjustableBox box;
    box.setRange (-60.0, 12.0, 0.01);
    box.setTextValueSuffix (" dB");
    box.setPercentageType (state.range (0) != 0);
    constexpr int conversions = 1000000;
    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < conversions; ++i)
        {
            // Steps through the range in 72 / 7200 = 0.01, the box's own interval: i = 0 gives
            // -60, 3600 gives -24 and 7199 gives 11.99, after which it starts again. The top
            // value, 12, is not reached.
            const double v = -60.0 + 72.0 * (double) (i % 7200) / 7200.0;
            sum += box.getValueFromText (box.getTextFromValue (v));
        }
        // Using the sum keeps the compiler from dropping conversions whose results nobody reads.
        benchmark::DoNotOptimize (sum);
    }
    // One item is a full round trip, value to text and back.
    state.SetItemsProcessed (state.iterations() * conversions);
}
BENCHMARK (adjustableBoxTextRoundTrip)->Arg (0)->Arg (1)->ArgNames ({"percent"})->Unit (benchmark::kMillisecond);
} // namespace
