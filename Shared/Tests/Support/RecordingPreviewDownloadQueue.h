#pragma once

#include "Previews/PreviewDownloadQueue.h"

#include <vector>

namespace svtest
{
/** A preview queue that only remembers what it was asked for. One thread. */
class RecordingPreviewDownloadQueue : public PreviewDownloadQueue
{
public:
    struct Request
    {
        juce::Uuid item;
        juce::String hash;
        bool foreground = false;
        bool isMidi = false;
    };

    void requestPreviewFile (const juce::Uuid& item, const juce::String& hash, bool foreground, bool isMidi) override
    {
        requests.push_back ({item, hash, foreground, isMidi});
    }

    std::vector<Request> requests;
};
} // namespace svtest
