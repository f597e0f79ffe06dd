// The data views' costs: painting a 2,000-column channel view from its cache, the partial
// refresh after scrolling by 10 columns, and updating a marker bar that shows 200 markers.
#include "DataViews/DataChannelView.h"
#include "DataViews/DataViewMarker.h"
#include "DataViews/DataViewMarkerBar.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
// Feeds the data views from synthetic sources and reads counters that show how much work the
// caches save. ChannelFixture joins a controller, a counting source, a channel view and an image;
// its first paint fills the cache before timing starts, and the counters report only what was
// asked for after that. The marker benchmark needs no painting: it gives a bar a fixed set of
// markers and repeats its update.
constexpr int columns = 2000;

/** A sine source that counts the columns it is asked for. */
struct CountingSource : tkf::DataViewSource
{
    // Appends count points without clearing the vector. Column i lies at start + i * perColumn;
    // the colour depends on i within the request, changing after every 250 columns.
    void getDataPoints (double start, double perColumn, std::vector<DataPoint>& points, int count) override
    {
        ++calls;
        columnsAsked += count;
        for (int i = 0; i < count; ++i)
        {
            const auto v = (float) std::sin ((start + i * perColumn) * 0.05);
            points.push_back (
                {-std::abs (v), std::abs (v), i % 500 < 250 ? juce::Colours::orange : juce::Colours::teal});
        }
    }
    bool isZoomedIn (double) override { return false; }
    // A constant count tells the view that the data never changes, so cached columns stay usable.
    int getChangeCount() override { return -1; }
    juce::String getName() override { return "bench"; }
    double getMaximumValue() override { return 1.0; }
    double getMinimumValue() override { return -1.0; }

    long long calls = 0, columnsAsked = 0;
};

struct ChannelFixture
{
    // Showing 2,000 units in 2,000 pixels makes one column one unit wide. The large maximum leaves
    // room for 99,800 scroll steps of 10.
    ChannelFixture()
    {
        controller.setMaximumPosition (1.0e6);
        controller.setRangeShown (0, columns);
        view.setBounds (0, 0, columns, 100);
    }
    // The whole bounds are always passed on, so the clip region alone tells the view which columns
    // are needed. A new Graphics per call keeps one clip from narrowing the next.
    void paint (juce::Rectangle<int> clip)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        view.paintWaveform (g, view.getLocalBounds());
    }

    // The view is built from the controller and the source, so both must be declared before it.
    tkf::DataViewController controller;
    CountingSource source;
    tkf::DataChannelView view{controller, 0, &source};
    juce::Image image{juce::Image::ARGB, columns, 100, true};
};

void BM_PaintCachedColumns (benchmark::State& state)
{
    ChannelFixture f;
    f.paint (f.view.getLocalBounds()); // fills the cache
    const auto callsBefore = f.source.calls;
    for (auto _ : state)
        f.paint (f.view.getLocalBounds());
    // Zero means that every paint was served from the cache.
    state.counters["sourceCallsPerPaint"] = (double) (f.source.calls - callsBefore) / (double) state.iterations();
}

void BM_PartialRefreshAfterScroll (benchmark::State& state)
{
    ChannelFixture f;
    f.paint (f.view.getLocalBounds());
    const auto columnsBefore = f.source.columnsAsked;
    double start = 0;
    for (auto _ : state)
    {
        start += 10;
        f.controller.setRangeShown (start, start + columns);
        f.paint ({columns - 10, 0, 10, 100}); // only the columns scrolled into view
    }
    // Ten means that only the new columns were fetched; 2,000 would mean the whole view was
    // fetched again.
    state.counters["columnsAskedPerScroll"] =
        (double) (f.source.columnsAsked - columnsBefore) / (double) state.iterations();
}

struct BenchMarker : tkf::DataViewMarker
{
    BenchMarker (tkf::DataViewMarkerModel& m, double p) : DataViewMarker (m), position (p) {}
    juce::String getText() override { return "marker"; }
    void setPosition (double p) override { position = p; }
    double getPosition() override { return position; }
    double position;
};

struct BenchMarkers : tkf::DataViewMarkerModel
{
    void markerChanged (tkf::DataViewMarker*) override {}
    void deleteMarker (tkf::DataViewMarker*) override {}
    void addMarker (double) override {}
    // Ignores the range shown and returns every marker. The pointers stay owned by the markers
    // vector.
    std::set<tkf::DataViewMarker*> getVisibleMarkers (tkf::DataViewController&) override
    {
        std::set<tkf::DataViewMarker*> all;
        for (auto& m : markers)
            all.insert (m.get());
        return all;
    }
    std::vector<std::unique_ptr<BenchMarker>> markers;
};

void BM_UpdateMarkerBarOfTwoHundred (benchmark::State& state)
{
    tkf::DataViewController controller;
    controller.setMaximumPosition (1000);
    controller.setRangeShown (0, 1000);
    BenchMarkers model;
    // Positions run from 0 to 995 in steps of 5, so all of them lie within the range shown.
    for (int i = 0; i < 200; ++i)
        model.markers.push_back (std::make_unique<BenchMarker> (model, i * 5.0));
    tkf::DataViewMarkerBar bar (controller, model);
    bar.setBounds (0, 0, 1000, 20);
    for (auto _ : state)
        bar.markersChanged(); // what every range change and marker change runs
    state.counters["shown"] = bar.getMarkerComponents().size();
}
} // namespace

BENCHMARK (BM_PaintCachedColumns)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_PartialRefreshAfterScroll)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UpdateMarkerBarOfTwoHundred)->Unit (benchmark::kMicrosecond);
