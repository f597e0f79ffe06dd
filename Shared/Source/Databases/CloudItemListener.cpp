/*
 * Keeps a listener's registration in step with its life and its uuid: destruction unregisters it,
 * and a changed uuid moves it within the notifier.
 */
#include "Databases/CloudItemListener.h"

#include "Databases/CloudItemNotifier.h"

CloudItemListener::~CloudItemListener()
{
    if (auto* notifier = owner.load())
        notifier->removeListener (this);
}

bool CloudItemListener::listenForUuid (const juce::Uuid& newUuid)
{
    if (newUuid == uuid)
        return false;

    const auto oldUuid = uuid;
    uuid = newUuid;
    if (auto* notifier = owner.load())
        notifier->listenerUuidChanged (this, oldUuid, newUuid);
    return true;
}
