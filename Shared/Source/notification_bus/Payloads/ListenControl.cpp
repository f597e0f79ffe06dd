/*
 * Copies a listen command into a property tree and has toSingleLineXml write it; the attributes
 * follow the order of the setProperty calls, and empty fields are written too.
 */
#include "ListenControl.h"

#include "PayloadXml.h"

namespace NotificationBus::Payload
{
juce::String ListenControl::encode() const
{
    juce::ValueTree tree ("ListenControl");
    tree.setProperty ("targetSessionId", targetSessionId, nullptr);
    tree.setProperty ("command", command, nullptr);
    tree.setProperty ("bars", bars, nullptr);
    tree.setProperty ("syncMode", syncMode, nullptr);
    tree.setProperty ("origin", origin, nullptr);
    return toSingleLineXml (tree);
}
} // namespace NotificationBus::Payload
