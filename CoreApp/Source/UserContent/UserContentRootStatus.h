#pragma once

#include <juce_core/juce_core.h>

/** Records whether a user-content root's folder can be reached: the user library's ancestor
    online cache, as the core local API sees it. Any thread; writes may be queued. */
class UserContentRootStatus
{
public:
    virtual ~UserContentRootStatus() = default;

    virtual void setOnlineStatus (const juce::Uuid& root, bool online) = 0;
};
