#pragma once

#include "Tags/TagManagerApiInterface.h"

/** A cloud client that never signs in: benchmarks fill the tag manager themselves. */
struct OfflineTagManagerApi : svsdk::TagManagerApiInterface
{
    bool isTagManagerApiEnabled() override { return false; }
    int getTagsXml (juce::XmlElement**) override { return doNotRetry; }
};
