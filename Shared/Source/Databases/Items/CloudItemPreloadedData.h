#pragma once

#include "Databases/CloudItemFlags.h"

#include <juce_core/juce_core.h>

/** One CLOUDITEMS row as a query read it, so that an item handle can be built without reading
    the row again. The empty record (no row found) has every field at its default. A plain
    value; any thread. */
struct CloudItemPreloadedData
{
    juce::String name;
    double bpm = 0.0;
    juce::Uuid uuid = juce::Uuid::null();
    juce::Uuid parentUuid = juce::Uuid::null();
    bool isDirectory = false;
    CloudItemFlags flags;
    juce::int64 rowId = 0;
};
