/*
 * Assembles a waveform editor from the kit's data views and feeds it a computed signal, so no
 * audio file is needed. One controller carries the shown range and the selection, and the
 * thumbnail, ruler, marker bar and track are all built on it. Each channel view gets its points
 * from a GeneratedWaveform, while GalleryMarkers owns the markers and announces each change to
 * them. The shared objects are declared ahead of the views that use them, and resized() must lay
 * out the track before it can align the axes.
 */
#include "Sections.h"

#include "DataViews/DVSelectionController.h"
#include "DataViews/DataChannelVerticalAxis.h"
#include "DataViews/DataChannelView.h"
#include "DataViews/DataTrackView.h"
#include "DataViews/DataViewColours.h"
#include "DataViews/DataViewMarkerBar.h"
#include "DataViews/DataViewRuler.h"
#include "DataViews/DataViewThumbnail.h"
#include "DataViews/TimeRulerModel.h"
#include "LookAndFeel/Theme.h"

#include <cmath>
#include <memory>

namespace gallery
{
namespace
{
constexpr double lengthSeconds = 30.0;

/** A generated two-tone signal: a decaying tone every two seconds, coloured by half. */
class GeneratedWaveform : public tkf::DataViewSource
{
public:
    explicit GeneratedWaveform (int c) : channel (c) {}

    // Appends one point per column with the lowest and highest of eight samples spread evenly over
    // it. With start 10 and perColumn 0.08, column 1 is sampled at 10.08, 10.09 and so on up to
    // 10.15. Existing points are kept.
    void getDataPoints (double start, double perColumn, std::vector<DataPoint>& points, int count) override
    {
        constexpr int samplesPerColumn = 8;
        for (int i = 0; i < count; ++i)
        {
            // Starting from zero makes each column's span include the zero line, even where all
            // eight samples have the same sign.
            float lo = 0.0f, hi = 0.0f;
            for (int s = 0; s < samplesPerColumn; ++s)
            {
                const float v = valueAt (start + (i + s / (double) samplesPerColumn) * perColumn);
                lo = std::min (lo, v);
                hi = std::max (hi, v);
            }
            const double t = start + i * perColumn;
            // The column's start time picks the colour: the accent before 15 s, blue from there
            // on.
            points.push_back ({lo, hi, t < lengthSeconds / 2 ? tkf::Theme::accent : juce::Colour (0xff4fa3d1)});
        }
    }
    bool isZoomedIn (double perColumn) override { return perColumn < 0.002; }
    // The signal depends only on time and channel, so there is never a change to count.
    int getChangeCount() override { return 0; }
    juce::String getName() override { return channel == 0 ? "left" : "right"; }
    double getMaximumValue() override { return 1.0; }
    double getMinimumValue() override { return -1.0; }

private:
    // Gives silence outside 0 to 30 s. Inside, the result stays within -1 to 1, as
    // getMinimumValue() and getMaximumValue() report, because the envelope never exceeds 1.
    float valueAt (double t) const
    {
        if (t < 0 || t > lengthSeconds)
            return 0.0f;
        // Time since the last hit, which repeats every 2 s. Channel 1 runs a quarter second ahead:
        // it hits at 1.75 s where channel 0 hits at 2 s. One second after a hit the envelope is
        // down to about 0.08.
        const double sinceHit = std::fmod (t + channel * 0.25, 2.0);
        return (float) (std::exp (-2.5 * sinceHit) * std::sin (2 * juce::MathConstants<double>::pi * 55 * t));
    }

    int channel;
};

using NamedMarker = tkf::NamedDataViewMarker;

/** The gallery's markers: a few named ones; "Add Marker" adds numbered ones. */
class GalleryMarkers : public tkf::DataViewMarkerModel
{
public:
    GalleryMarkers()
    {
        for (auto [position, name] : {std::pair{2.0, "intro"}, {8.0, "verse"}, {16.0, "chorus"}, {24.0, "outro"}})
            markers.push_back (std::make_unique<NamedMarker> (*this, position, name));
    }
    void markerChanged (tkf::DataViewMarker*) override { sendMarkersChanged(); }
    // Finds the marker by address and destroys it, so the pointer is dangling afterwards. The
    // notification comes after the erase, so that listeners see the shortened list; it is also
    // sent if nothing matched.
    void deleteMarker (tkf::DataViewMarker* marker) override
    {
        markers.erase (
            std::remove_if (markers.begin(), markers.end(), [marker] (auto& m) { return m.get() == marker; }),
            markers.end());
        sendMarkersChanged();
    }
    void addMarker (double position) override
    {
        // The name is the current count plus one, so with the four initial markers the next is
        // "5". It is not a running counter.
        markers.push_back (std::make_unique<NamedMarker> (*this, position, juce::String ((int) markers.size() + 1)));
        sendMarkersChanged();
    }
    // The set holds plain pointers; ownership stays with the vector.
    std::set<tkf::DataViewMarker*> getVisibleMarkers (tkf::DataViewController& c) override
    {
        return tkf::markersInShownRange (markers, c);
    }

private:
    std::vector<std::unique_ptr<NamedMarker>> markers;
};

/** The whole editor: thumbnail, ruler, marker bar, and a two-channel track view with its
    vertical axes, a selection and a cursor. */
class Editor : public juce::Component
{
public:
    Editor()
    {
        controller.setMaximumPosition (lengthSeconds);
        controller.setMinimumZoomDelta (0.01);
        // The selection from 9 to 12.5 and the cursor at 14.25 lie inside this range, so both are
        // in view at the start. Of the initial markers only those at 8 and 16 are.
        controller.setRangeShown (4, 20);
        controller.addSnapProvider (&ruler);
        controller.setActiveRuler (&ruler);
        controller.getSelection().setSelectedRange ({9, 12.5}, true);
        auto& cursor = cursors.getOrCreateCursorWithId (0);
        cursor.setColour (juce::Colours::white);
        cursor.setPos (14.25, 0);

        for (int channel = 0; channel < 2; ++channel)
        {
            // Views and axes are added in step, so index i means the same channel in both;
            // resized() relies on this.
            auto* view = new tkf::DataChannelView (controller, channel, &sources[channel]);
            track.add (view);
            addAndMakeVisible (axes.add (new tkf::DataChannelVerticalAxis (*view)));
        }
        // The list type is spelled out because the four addresses have different types and would
        // not deduce to a common one.
        for (juce::Component* c : std::initializer_list<juce::Component*>{&thumbnail, &ruler, &markerBar, &track})
            addAndMakeVisible (c);
    }

    // The ruler is destroyed before the controller, as members go in reverse order, so the
    // controller must let go of it first.
    ~Editor() override { controller.setActiveRuler (nullptr); }

    void resized() override
    {
        auto area = getLocalBounds().reduced (4);
        auto axisColumn = area.removeFromLeft (44);
        thumbnail.setBounds (area.removeFromTop (22));
        axisColumn.removeFromTop (22 + 4);
        area.removeFromTop (4);
        ruler.setBounds (area.removeFromTop (24));
        markerBar.setBounds (area.removeFromTop (16));
        axisColumn.removeFromTop (40);
        track.setBounds (area);
        // Runs after track.setBounds() because the view positions are read from the track. They
        // are relative to the track while the axes are children of the editor, hence the added
        // track.getY(): with the track at 70 and a view at 100, the axis goes to 170.
        for (int i = 0; i < axes.size(); ++i)
        {
            auto* view = track.getChannelView (i);
            axes[i]->setBounds (axisColumn.getX(), track.getY() + view->getY(), axisColumn.getWidth(),
                                view->getHeight());
        }
    }

private:
    // Declaration order matters here: the controller needs the undo manager, and the views need
    // the controller, cursors, model and markers. Reverse destruction then removes the views
    // first.
    juce::UndoManager undo;
    tkf::DataViewController controller{&undo};
    tkf::DataViewCursors cursors{controller};
    GeneratedWaveform sources[2]{GeneratedWaveform (0), GeneratedWaveform (1)};
    tkf::TimeRulerModel model;
    GalleryMarkers markers;
    tkf::DataViewThumbnail thumbnail{controller};
    tkf::DataViewRuler ruler{controller, model};
    tkf::DataViewMarkerBar markerBar{controller, markers};
    tkf::DataTrackView track{controller, &cursors};
    juce::OwnedArray<tkf::DataChannelVerticalAxis> axes;
};
} // namespace

GallerySection editorSection()
{
    return {"waveform editor", [] { return std::make_unique<Editor>(); }, 2};
}
} // namespace gallery
