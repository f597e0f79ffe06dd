#include "CoreStatusRecord.h"

void CoreStatusRecord::change (const std::function<void (NotificationBus::Payload::CoreStatus&)>& edit)
{
    const std::lock_guard<std::mutex> guard (lock);
    edit (status);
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
