#pragma once

#include "FakeTagManagerApi.h"
#include "Tags/TagManager.h"

namespace svsdktest
{
/** A tag manager with no server and no cache file, filled by the test; for tests of the
    classes that ask the tag tree questions. Message thread only. */
class TestTagTree
{
public:
    TestTagTree() : manager (api, {}, {}) {}

    juce::Uuid add (const juce::Uuid& id, const juce::String& name, const juce::Uuid& parent)
    {
        manager.addTagToMemoryCache ({id, parent, name, juce::Colours::orange, true}, false);
        return id;
    }

    juce::Uuid add (const juce::String& name, const juce::Uuid& parent) { return add (juce::Uuid(), name, parent); }

    /** Runs the manager's update at once, so that the key look-ups know the added tags. */
    void refresh()
    {
        manager.triggerAsyncUpdate();
        manager.handleUpdateNowIfNeeded();
    }

    svsdk::TagManager& get() noexcept { return manager; }
    operator const svsdk::TagManager&() const noexcept { return manager; }

private:
    FakeTagManagerApi api;
    svsdk::TagManager manager;
};
} // namespace svsdktest
