/*
 * Keeps one status record and its encoded text behind a single mutex, with a version number
 * linking the two. Writers raise the version; encodedSnapshot compares it with the version its
 * stored text was made from and encodes again only when that or the API state differs.
 */
#include "CoreStatusRecord.h"

void CoreStatusRecord::change (const std::function<void (NotificationBus::Payload::CoreStatus&)>& edit)
{
    const std::lock_guard<std::mutex> guard (lock);
    // The mutex is not recursive, so the edit must not call back into this record.
    edit (status);
    ++version;
}

void CoreStatusRecord::setDiskFull (bool full)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Setting the same value again leaves the version alone, so the stored text stays usable.
    if (status.diskFull != full)
    {
        status.diskFull = full;
        ++version;
    }
}

NotificationBus::Payload::CoreStatus CoreStatusRecord::snapshot (int localApiServerState) const
{
    NotificationBus::Payload::CoreStatus copy;
    {
        const std::lock_guard<std::mutex> guard (lock);
        copy = status;
    }
    copy.localApi = localApiStatusFor (localApiServerState);
    return copy;
}

juce::String CoreStatusRecord::encodedSnapshot (int localApiServerState) const
{
    const int localApi = localApiStatusFor (localApiServerState);
    NotificationBus::Payload::CoreStatus copy;
    juce::uint64 copied = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (encoded.isNotEmpty() && encodedVersion == version && encodedLocalApi == localApi)
            return encoded;
        copy = status;
        copied = version;
    }
    copy.localApi = localApi;
    auto text = copy.encode(); // outside the lock: a change may come meanwhile

    const std::lock_guard<std::mutex> guard (lock);
    // With a copy taken at version 7 and a change to 8 during encoding, the text is returned but
    // not stored, so it cannot replace a newer one.
    if (copied == version)
    {
        encoded = text;
        encodedVersion = copied;
        encodedLocalApi = localApi;
    }
    return text;
}

int CoreStatusRecord::localApiStatusFor (int localApiServerState) noexcept
{
    switch (localApiServerState)
    {
    case 0:
        return 3; // idle
    case 1:
        return 2; // retrying
    case 2:
        return 1; // listening
    case 3:
        return 3; // gave up
    default:
        return 1;
    }
}
