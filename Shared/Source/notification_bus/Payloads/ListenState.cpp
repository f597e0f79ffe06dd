/*
 * Copies a recorder's report into a childless property tree for toSingleLineXml; the state goes
 * out as its plain number, with no range check.
 */
#include "ListenState.h"

#include "PayloadXml.h"

namespace NotificationBus::Payload
{
juce::String ListenState::encode() const
{
    juce::ValueTree tree ("ListenState");
    tree.setProperty ("sessionId", sessionId, nullptr);
    tree.setProperty ("state", state, nullptr);
    tree.setProperty ("savedFolder", savedFolder, nullptr);
    tree.setProperty ("barCount", barCount, nullptr);
    return toSingleLineXml (tree);
}
} // namespace NotificationBus::Payload
