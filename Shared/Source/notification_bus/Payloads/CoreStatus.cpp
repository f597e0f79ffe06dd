/*
 * Builds the status as a property tree and lets toSingleLineXml write it out. The plain values
 * become attributes of the root, while the features become children of one nested element, in the
 * order of the vector.
 */
#include "CoreStatus.h"

#include "PayloadXml.h"

namespace NotificationBus::Payload
{
juce::String CoreStatus::encode() const
{
    juce::ValueTree tree ("CoreStatus");
    tree.setProperty ("authState", authState, nullptr);
    tree.setProperty ("startupSettled", startupSettled, nullptr);
    tree.setProperty ("account", account, nullptr);
    tree.setProperty ("server", server, nullptr);
    tree.setProperty ("localApi", localApi, nullptr);
    if (diskFull) // only then: the usual text stays as readers know it
        tree.setProperty ("diskFull", true, nullptr);

    // Appended even when there are no features, so a reader finds this element in every status.
    juce::ValueTree optionalFeatures ("OptionalFeatures");
    for (const auto& feature : features)
    {
        juce::ValueTree child ("Feature");
        child.setProperty ("id", feature.id, nullptr);
        child.setProperty ("available", feature.available, nullptr);
        child.setProperty ("reason", feature.reason, nullptr);
        optionalFeatures.appendChild (child, nullptr);
    }
    tree.appendChild (optionalFeatures, nullptr);
    return toSingleLineXml (tree);
}
} // namespace NotificationBus::Payload
