#pragma once

#include "DataViews/DataViewSource.h"

#include <functional>
#include <vector>

namespace tkftest
{
/** A data source with settable points, colours, change count and value range, which counts
    what it is asked. Point i of a request is pointAt (start + i × positionsPerColumn). */
struct FakeDataViewSource : tkf::DataViewSource
{
    void getDataPoints (double start, double perColumn, std::vector<DataPoint>& points, int count) override
    {
        requests.push_back ({start, perColumn, count});
        const int given = shortBy > 0 ? std::max (0, count - shortBy) : count;
        for (int i = 0; i < given; ++i)
            points.push_back (pointAt (start + i * perColumn, i));
    }
    bool isZoomedIn (double) override { return zoomedIn; }
    int getChangeCount() override { return changeCount; }
    juce::String getName() override { return name; }
    double getMaximumValue() override { return maximum; }
    double getMinimumValue() override { return minimum; }

    struct Request
    {
        double start, perColumn;
        int count;
    };

    int columnsAsked() const
    {
        int n = 0;
        for (auto& r : requests)
            n += r.count;
        return n;
    }

    std::function<DataPoint (double position, int index)> pointAt = [] (double, int) {
        return DataPoint{-0.5f, 0.5f, juce::Colours::orange};
    };
    std::vector<Request> requests;
    bool zoomedIn = false;
    int changeCount = -1;
    int shortBy = 0; ///< how many points fewer than asked the source gives
    juce::String name = "level";
    double minimum = -1.0, maximum = 1.0;
};
} // namespace tkftest
