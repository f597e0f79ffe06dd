#pragma once

#include "Tags/TagManagerApiInterface.h"

namespace svtest
{
/** A cloud client that never signs in: tests fill the tag manager themselves. */
struct OfflineTagManagerApi : svsdk::TagManagerApiInterface
{
    bool isTagManagerApiEnabled() override { return false; }
    int getTagsXml (juce::XmlElement**) override { return doNotRetry; }
};
} // namespace svtest
