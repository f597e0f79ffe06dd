/*
 * Holds preview requests for a thread that takes them from the front, one after another. A request
 * first passes a repeat check, then joins the deque, raises the count of the entry already there
 * or, when exclusive, replaces the contents; a new entry wakes the agent thread. The deque keeps
 * the order and the set answers membership, and both change together under one lock. The front
 * entry counts as in progress, so cancelling passes it over and completion checks its uuid.
 */
#include "PreviewDownloadAgentQueue.h"

#include "Logging/SvDebugLogger.h"
#include "Logging/SvError.h"

#include <algorithm>

namespace
{
void debugReport (SvDebugLogger& log, const juce::String& message, const juce::Uuid& uuid, const juce::String& data)
{
    // Requests come in bursts from views; the text is not built for a log that writes nothing.
    if (! log.isActive())
        return;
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
        // Counts repeats after the first request: with a limit of 10, the first call and ten
        // repeats pass, and the twelfth call in a row is refused. A request for another uuid
        // starts the count again.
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
        // The front entry may already be downloading, so an exclusive request for it changes
        // nothing and wakes nobody.
        if (! entries.empty() && entries.front().uuid == uuid)
            return;
        // This may drop the entry being downloaded; markFirstComplete then finds another uuid at
        // the front and leaves the new entry alone.
        entries.clear();
        queued.clear();
    }
    else if (queued.count (uuid) > 0)
    {
        ++find (uuid)->requestCount;
        debugReport (log, "download was already queued", uuid, hash);
        return;
    }

    entries.push_back ({uuid, hash, 1});
    queued.insert (uuid);
    agentThread.notify();
}

void PreviewDownloadAgentQueue::cancelRequestFor (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    if (entries.empty() || entries.front().uuid == uuid)
        return;
    const auto entry = find (uuid);
    if (entry == entries.end())
        return;
    // The test sees the count before it drops: 2 becomes 1 and the entry stays, while 1 falls
    // through and the entry is erased.
    if (entry->requestCount-- > 1)
        return;
    debugReport (log, "queued download was cancelled", uuid, entry->hash);
    erase (entry);
}

void PreviewDownloadAgentQueue::releaseRequest (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    const auto entry = find (uuid);
    if (entry != entries.end() && entry->requestCount-- <= 1)
        erase (entry);
}

bool PreviewDownloadAgentQueue::remove (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    const auto entry = find (uuid);
    if (entry == entries.end())
        return false;
    erase (entry);
    return true;
}

bool PreviewDownloadAgentQueue::contains (const juce::Uuid& uuid) const
{
    const juce::ScopedLock guard (lock);
    return queued.count (uuid) > 0;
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
    // The fallback entry cannot be recognised by a null uuid: the default constructor of
    // juce::Uuid makes a new random one. Its hash is empty.
    return entries.empty() ? QueueEntry{} : entries.front();
}

void PreviewDownloadAgentQueue::markFirstComplete (const juce::Uuid& uuid)
{
    const juce::ScopedLock guard (lock);
    if (! entries.empty() && entries.front().uuid == uuid)
        erase (entries.begin());
}

std::deque<PreviewDownloadAgentQueue::QueueEntry> PreviewDownloadAgentQueue::getEntries() const
{
    const juce::ScopedLock guard (lock);
    return entries;
}

void PreviewDownloadAgentQueue::erase (std::deque<QueueEntry>::iterator entry)
{
    // The caller must hold the lock. The set goes first because entry->uuid is gone once the deque
    // has erased the element.
    queued.erase (entry->uuid);
    entries.erase (entry);
}

std::deque<PreviewDownloadAgentQueue::QueueEntry>::iterator PreviewDownloadAgentQueue::find (const juce::Uuid& uuid)
{
    if (queued.count (uuid) == 0)
        return entries.end();
    return std::find_if (entries.begin(), entries.end(), [&] (const auto& entry) { return entry.uuid == uuid; });
}
