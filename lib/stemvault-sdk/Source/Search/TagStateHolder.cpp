/*
 * Keeps a map from tag id to state and turns each edit into two notices. set and remove change the
 * map, call the listeners at once with the tag, then trigger asyncUpdater, whose callback tells
 * them later that something changed. An edit that leaves the map as it was sends neither. Reading
 * a tree goes through the same set and remove, so it follows the same rules.
 */
#include "Search/TagStateHolder.h"

#include "Text/UuidText.h"

namespace svsdk
{
namespace
{
const juce::Identifier holderType ("TagStateHolder");
const juce::Identifier nodeType ("node");
const juce::Identifier uuidProperty ("uuid");
const juce::Identifier stateProperty ("state");

// Relies on the storable states being consecutive values, with none outside them.
bool isStorableState (int state)
{
    return state >= (int) TagState::selected && state <= (int) TagState::excluded;
}
} // namespace

void TagStateHolder::Listener::singleTagChanged (const juce::Uuid&, bool) {}

TagStateHolder::TagStateHolder() : asyncUpdater ([this] { listeners.call ([] (Listener& l) { l.tagStateUpdated(); }); })
{
}

TagStateHolder::~TagStateHolder()
{
    // The callback captures this and walks the listeners, so it must not run once the members are
    // being destroyed.
    asyncUpdater.cancelPendingUpdate();
}

void TagStateHolder::set (const juce::Uuid& tag, TagState state)
{
    if (state == TagState::none)
    {
        remove (tag);
        return;
    }

    const auto found = states.find (tag);
    if (found != states.end() && found->second == state)
        return;

    states[tag] = state;
    // The flag is true for selected alone: going from selected to excluded reports false, just as
    // a removal does, and a listener must call get to tell them apart. The map already holds the
    // new state by then.
    callSingleTagChanged (tag, state == TagState::selected);
    asyncUpdater.triggerAsyncUpdate();
}

void TagStateHolder::remove (const juce::Uuid& tag)
{
    if (states.erase (tag) == 0)
        return;

    callSingleTagChanged (tag, false);
    asyncUpdater.triggerAsyncUpdate();
}

TagState TagStateHolder::get (const juce::Uuid& tag) const
{
    const auto found = states.find (tag);
    return found != states.end() ? found->second : TagState::none;
}

std::vector<juce::Uuid> TagStateHolder::getVectorOfSelectedTags (TagState state) const
{
    std::vector<juce::Uuid> result;
    for (const auto& [tag, tagState] : states)
        if (tagState == state)
            result.push_back (tag);
    return result;
}

void TagStateHolder::replaceStates (const States& newStates)
{
    // Copied without filtering, so the given map must not hold none.
    states = newStates;
    asyncUpdater.triggerAsyncUpdate();
}

juce::ValueTree TagStateHolder::toValueTree() const
{
    juce::ValueTree tree (holderType);
    for (const auto& [tag, state] : states)
    {
        juce::ValueTree node (nodeType);
        node.setProperty (uuidProperty, tag.toDashedString(), nullptr);
        node.setProperty (stateProperty, (int) state, nullptr);
        tree.appendChild (node, nullptr);
    }
    return tree;
}

std::unique_ptr<TagStateHolder> TagStateHolder::fromValueTree (const juce::ValueTree& tree)
{
    auto holder = std::make_unique<TagStateHolder>();
    // Nodes apply in order, so the last usable one for a repeated uuid wins: selected followed by
    // none leaves the tag without a state.
    for (const auto& node : tree)
    {
        const auto tag = uuidFromText (node[uuidProperty].toString());
        const auto state = (int) node[stateProperty];

        // An unknown state would be kept and written back without meaning anything.
        if (state == (int) TagState::none)
            holder->remove (tag);
        else if (isStorableState (state))
            holder->set (tag, (TagState) state);
    }
    return holder;
}

void TagStateHolder::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void TagStateHolder::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

bool TagStateHolder::hasListener (Listener* listener) const
{
    return listeners.contains (listener);
}

void TagStateHolder::callSingleTagChanged (const juce::Uuid& tag, bool selected)
{
    listeners.call ([&] (Listener& l) { l.singleTagChanged (tag, selected); });
}
} // namespace svsdk
