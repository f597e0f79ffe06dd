/*
 * Hands out scripted preview links and records requests under one mutex, so a test can set links
 * and read the record while another thread is asking. A single-link request is recorded before it
 * waits, which lets a test see that it has arrived while it is still held. Batch requests ignore
 * both the stored links and the hold: they make up a link for each id, or fail when told to.
 */
#pragma once

#include "Network/CloudApiInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace svtest
{
/** A preview API that hands out the links a test sets, records what it was asked for and can
    hold the first single-link request until released. Any thread. */
class FakePreviewApi : public PreviewApiInterface
{
public:
    struct Link
    {
        SvURL url;
        bool noised = false;
    };

    void setLink (const juce::Uuid& item, const SvURL& url, bool noised = false)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Keyed by the dashed form, so a single-link request finds the link only if it passes its
        // id in that form.
        links[item.toDashedString()] = {url, noised};
    }

    /** Single-link requests wait until release() while held. */
    void hold()
    {
        const std::lock_guard<std::mutex> guard (lock);
        held = true;
    }

    void release()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            held = false;
        }
        wake.notify_all();
    }

    ServerOutcome requestPreviewLink (const juce::String& id, SvURL* link, bool* noised) override
    {
        std::unique_lock<std::mutex> guard (lock);
        singleRequests.add (id);
        // Waiting gives up the lock, so links can be set and the record read meanwhile; the
        // predicate guards against spurious wake-ups.
        wake.wait (guard, [this] { return ! held; });
        const auto found = links.find (id);
        if (found == links.end())
            return ServerOutcome::rejected;
        *link = found->second.url;
        *noised = found->second.noised;
        return ServerOutcome::completed;
    }

    ServerOutcome requestPreviewLinks (const juce::StringArray& ids,
                                       std::vector<PreviewLinkResponse>& responses) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        batches.push_back (ids);
        if (failBatches)
            return ServerOutcome::connectionError;
        // The batch is already in the list, so the first one gives sig=1 and a later fetch of the
        // same id gives a different link.
        for (const auto& id : ids)
            responses.push_back (
                {id, SvURL ("http://127.0.0.1:1/previews/" + id + ".ogg?sig=" + juce::String (batches.size())), false});
        return ServerOutcome::completed;
    }

    std::vector<juce::StringArray> getBatches() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return batches;
    }

    juce::StringArray getSingleRequests() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return singleRequests;
    }

    // Read at each batch request; a batch that fails is still recorded.
    std::atomic<bool> failBatches{false};

private:
    mutable std::mutex lock;
    std::condition_variable wake;
    bool held = false;
    std::map<juce::String, Link> links;
    std::vector<juce::StringArray> batches;
    juce::StringArray singleRequests;
};
} // namespace svtest
