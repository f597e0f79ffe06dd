/*
 * Copies the sync state into a childless property tree and has toSingleLineXml write it; progress
 * is written as given, without limiting it to its range.
 */
#include "SyncStatus.h"

#include "PayloadXml.h"

namespace NotificationBus::Payload
{
juce::String SyncStatus::encode() const
{
    juce::ValueTree tree ("SyncStatus");
    tree.setProperty ("completedFirstSync", completedFirstSync, nullptr);
    tree.setProperty ("progress", progress, nullptr);
    tree.setProperty ("timestamp", timestamp, nullptr);
    tree.setProperty ("statusMessage", statusMessage, nullptr);
    return toSingleLineXml (tree);
}
} // namespace NotificationBus::Payload
