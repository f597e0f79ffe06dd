#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

class CloudItemNotifier;

/** Hears the changes of one item (by uuid) from a CloudItemNotifier, on the message thread,
    with the change flags ORed since the previous call (CloudItemNotifier::dataChanged,
    structureChanged; all bits: anything may have changed). The notifier that holds the
    listener is its owner; destroying the listener removes it from the owner. */
class CloudItemListener
{
public:
    CloudItemListener() = default;
    virtual ~CloudItemListener();

    virtual void cloudItemChanged (juce::uint32 flags) = 0;

    /** Listens for another item; tells the owner when the uuid changes. Returns whether it changed. */
    bool listenForUuid (const juce::Uuid& uuid);
    const juce::Uuid& getListenerUuid() const noexcept { return uuid; }

    /** Sets the owner only; CloudItemNotifier::addListener and removeListener call it. */
    void setListenerOwner (CloudItemNotifier* notifier) noexcept { owner = notifier; }
    CloudItemNotifier* getListenerOwner() const noexcept { return owner; }

private:
    juce::Uuid uuid = juce::Uuid::null();
    std::atomic<CloudItemNotifier*> owner{nullptr};

    JUCE_DECLARE_NON_COPYABLE (CloudItemListener)
};
