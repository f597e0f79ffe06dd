#pragma once

#include "Tags/TagState.h"
#include "Threads/LockingAsyncUpdater.h"

#include <juce_data_structures/juce_data_structures.h>

#include <map>
#include <memory>
#include <vector>

namespace svsdk
{
/** The states of the tags in one search, by tag id. Listeners hear of each change at once
    (singleTagChanged, on the changing thread) and of any changes together later on the
    message thread (tagStateUpdated). Owned by its search query; the states are confined to
    the query's thread, the listener list may be used from any thread. */
class TagStateHolder
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void tagStateUpdated() = 0;
        virtual void singleTagChanged (const juce::Uuid& tag, bool selected);
    };

    /** Ordered by the id's bytes, the order of their hexadecimal text. Never holds none. */
    using States = std::map<juce::Uuid, TagState>;

    TagStateHolder();
    /** Cancels a pending update, waiting for one that is running. */
    ~TagStateHolder();

    /** none removes the tag; an unchanged state changes nothing. */
    void set (const juce::Uuid& tag, TagState state);
    void remove (const juce::Uuid& tag);

    /** none when the tag has no state. */
    TagState get (const juce::Uuid& tag) const;

    /** The ids whose state equals the argument, in id order. */
    std::vector<juce::Uuid> getVectorOfSelectedTags (TagState state) const;

    const States& getStates() const noexcept { return states; }
    bool empty() const noexcept { return states.empty(); }

    /** Takes the given states, without per-tag calls, and schedules the update in any case. */
    void replaceStates (const States& newStates);

    /** A tree "TagStateHolder" with one "node" (uuid, state) per state, in id order. */
    juce::ValueTree toValueTree() const;

    /** Reads every child of the tree, whatever its type; states other than 1 to 3 are skipped. */
    static std::unique_ptr<TagStateHolder> fromValueTree (const juce::ValueTree& tree);

    /** A listener is added at most once. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    bool hasListener (Listener* listener) const;

    void triggerUpdate() { asyncUpdater.triggerAsyncUpdate(); }
    void cancelPendingUpdate() { asyncUpdater.cancelPendingUpdate(); }
    /** Runs a pending update now, on the calling thread. */
    void handleUpdateNowIfNeeded() { asyncUpdater.handleUpdateNowIfNeeded(); }

private:
    void callSingleTagChanged (const juce::Uuid& tag, bool selected);

    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    States states;
    LockingAsyncUpdater asyncUpdater;

    JUCE_DECLARE_NON_COPYABLE (TagStateHolder)
};
} // namespace svsdk
