#pragma once

#include "ServerQueue/ServerQueueAction.h"
#include "ServerQueue/ServerQueueWriter.h"

#include <memory>
#include <mutex>
#include <vector>

namespace svtest
{
/** A server queue that keeps every action it is given, in order, for the test to read. */
class RecordingServerQueueWriter : public ServerQueueWriter
{
public:
    void enqueue (ServerQueueAction* action) override
    {
        std::unique_ptr<ServerQueueAction> owned (action);
        if (owned == nullptr)
            return;
        const std::lock_guard<std::mutex> guard (lock);
        actions.push_back (std::move (owned));
    }

    /** The actions of one class, in the order they came. */
    template <typename Action>
    std::vector<const Action*> actionsOfType() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<const Action*> found;
        for (const auto& action : actions)
            if (const auto* typed = dynamic_cast<const Action*> (action.get()))
                found.push_back (typed);
        return found;
    }

    /** The type ids of every action, in the order they came. */
    std::vector<int> typeIds() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::vector<int> ids;
        for (const auto& action : actions)
            ids.push_back (action->getTypeId());
        return ids;
    }

    size_t size() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return actions.size();
    }

private:
    mutable std::mutex lock;
    std::vector<std::unique_ptr<ServerQueueAction>> actions;
};
} // namespace svtest
