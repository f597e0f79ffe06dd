#pragma once

#include <juce_events/juce_events.h>

/** Deleter for objects that must die on the message thread (a collection's item database):
    deletes at once on the message thread or when there is no message loop, otherwise posts
    the deletion to the message thread. Use it as the deleter of a std::unique_ptr. */
struct MessageThreadDeleter
{
    template <typename Object> void operator() (Object* object) const
    {
        if (object == nullptr)
            return;

        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
        if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        {
            delete object;
            return;
        }

        // A loop that no longer takes calls would never run the deletion: do it here then.
        if (! juce::MessageManager::callAsync ([object] { delete object; }))
            delete object;
    }
};
