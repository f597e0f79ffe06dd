// Painting the widget kit off-screen: a 60 x 60 knob (new knob, same size again, a new size
// each time, in both finishes) and a 200 px horizontal slider.
#include "Controls/Knob.h"
#include "Controls/KnobLaf.h"
#include "LookAndFeel/LookAndFeelTK.h"

#include <benchmark/benchmark.h>

namespace
{
void paintKnob (tkf::Knob& knob, juce::Image& image, int side)
{
    juce::Graphics g (image);
    const auto p = knob.getRotaryParameters();
    knob.getKnobLaf()->drawRotarySlider (g, 0, 0, side, side, 0.6f, p.startAngleRadians, p.endAngleRadians, knob);
}

tkf::Knob& makeKnob (std::unique_ptr<tkf::Knob>& holder, bool flat)
{
    holder = std::make_unique<tkf::Knob>();
    holder->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    holder->setFlat (flat);
    return *holder;
}

// A new knob each time: geometry, and for the 3D finish the blurred shadow, built from scratch.
void knobFirstPaint (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    std::unique_ptr<tkf::Knob> knob;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto& k = makeKnob (knob, state.range (0) != 0);
        state.ResumeTiming();
        paintKnob (k, image, 60);
    }
}

// The same size again: geometry and shadow come from the knob's cache.
void knobCachedPaint (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    std::unique_ptr<tkf::Knob> holder;
    auto& knob = makeKnob (holder, state.range (0) != 0);
    paintKnob (knob, image, 60);
    for (auto _ : state)
        paintKnob (knob, image, 60);
}

// A new size every paint (cycling through more sizes than the shadow cache keeps).
void knobNewSizeEachPaint (benchmark::State& state)
{
    juce::Image image (juce::Image::ARGB, 120, 120, true);
    std::unique_ptr<tkf::Knob> holder;
    auto& knob = makeKnob (holder, state.range (0) != 0);
    int side = 40;
    for (auto _ : state)
    {
        paintKnob (knob, image, side);
        side = side >= 119 ? 40 : side + 1;
    }
}

void horizontalSliderPaint (benchmark::State& state)
{
    auto laf = std::make_unique<tkf::LookAndFeelTK>();
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (laf.get());
    slider.setBounds (0, 0, 200, 24);
    juce::Image image (juce::Image::ARGB, 200, 24, true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        slider.paintEntireComponent (g, false);
    }
    slider.setLookAndFeel (nullptr);
}
} // namespace

// Argument: 1 = flat finish, 0 = three-dimensional finish.
BENCHMARK (knobFirstPaint)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (knobCachedPaint)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (knobNewSizeEachPaint)->Arg (1)->Arg (0)->Unit (benchmark::kMicrosecond);
BENCHMARK (horizontalSliderPaint)->Unit (benchmark::kMicrosecond);
