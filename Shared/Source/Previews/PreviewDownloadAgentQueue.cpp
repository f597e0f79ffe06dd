#include "PreviewDownloadAgentQueue.h"

#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"

#include <algorithm>

namespace
{
void debugReport (SvDebugLogger& log, const juce::String& message, const juce::Uuid& uuid, const juce::String& data)
{
    auto report = SvError (message);
    if (! uuid.isNull())
        report.withUuid (uuid);
    log.debug (report.withAdditionalData (data).toString());
}
} // namespace

PreviewDownloadAgentQueue::PreviewDownloadAgentQueue (juce::Thread& thread, SvDebugLogger& debugLog)
    : agentThread (thread), log (debugLog)
{
}

void PreviewDownloadAgentQueue::requestPreviewFile (const juce::Uuid& uuid, const juce::String& hash, bool exclusive,
                                                    bool)
{
    requestPreviewFile (uuid, hash, exclusive);
}

void PreviewDownloadAgentQueue::requestPreviewFile (const juce::Uuid& uuid, const juce::String& hash, bool exclusive)
{
    const juce::ScopedLock guard (lock);

    // A view that re-requests in a loop would keep one preview downloading for ever.
    if (uuid == lastAccepted)
    {
        if (repeatCount++ >= maxRepeatedRequests)
        {
            SvError ("stopping preview download request loop", __FILE__, __LINE__, SvStructuredLogger::warning)
                .withUuid (uuid)
                .raise();
            return;
        }
    }
    else
    {
        repeatCount = 0;
    }
    lastAccepted = uuid;

    debugReport (log, "request_preview", uuid, hash);
    debugReport (log, "download queue size", juce::Uuid::null(), juce::String ((int) entries.size()));

    if (exclusive)
    {
        if (! entries.empty() && entries.front().uuid == uuid)
            return;
        entries.clear();
    }
    else
    {
        const auto queued = find (uuid);
        if (queued != entries.end())
        {
            ++queued->requestCount;
            debugReport (log, "download was already queued", uuid, hash);
            return;
        }
    }

    entries.push_back ({uuid, hash, 1});
    agentThread.notify();
}

void PreviewDownloadAgentQueue::cancelRequestFor (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    if (entries.empty() || entries.front().uuid == uuid)
        return;
    const auto queued = find (uuid);
    if (queued == entries.end())
        return;
    if (queued->requestCount-- > 1)
        return;
    debugReport (log, "queued download was cancelled", uuid, queued->hash);
    entries.erase (queued);
}

void PreviewDownloadAgentQueue::releaseRequest (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    const auto queued = find (uuid);
    if (queued != entries.end() && queued->requestCount-- <= 1)
        entries.erase (queued);
}

bool PreviewDownloadAgentQueue::remove (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    const auto queued = find (uuid);
    if (queued == entries.end())
        return false;
    entries.erase (queued);
    return true;
}

bool PreviewDownloadAgentQueue::contains (const juce::Uuid& uuid) const
{
    const juce::ScopedLock guard (lock);
    return std::any_of (entries.begin(), entries.end(), [&] (const auto& entry) { return entry.uuid == uuid; });
}

bool PreviewDownloadAgentQueue::isEmpty() const
{
    const juce::ScopedLock guard (lock);
    return entries.empty();
}

int PreviewDownloadAgentQueue::size() const
{
    const juce::ScopedLock guard (lock);
    return (int) entries.size();
}

PreviewDownloadAgentQueue::QueueEntry PreviewDownloadAgentQueue::peekFirst() const
{
    const juce::ScopedLock guard (lock);
    jassert (! entries.empty());
    return entries.empty() ? QueueEntry{} : entries.front();
}

void PreviewDownloadAgentQueue::markFirstComplete (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    if (! entries.empty() && entries.front().uuid == uuid)
        entries.pop_front();
}

std::deque<PreviewDownloadAgentQueue::QueueEntry> PreviewDownloadAgentQueue::getEntries() const
{
    const juce::ScopedLock guard (lock);
    return entries;
}

std::deque<PreviewDownloadAgentQueue::QueueEntry>::iterator PreviewDownloadAgentQueue::find (const juce::Uuid& uuid)
{
    return std::find_if (entries.begin(), entries.end(), [&] (const auto& entry) { return entry.uuid == uuid; });
}
