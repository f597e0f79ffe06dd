/*
 * Converts a property tree to the compact XML text that the payloads' encode methods return.
 */
#include "PayloadXml.h"

namespace NotificationBus::Payload
{
juce::String toSingleLineXml (const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    // An invalid tree, one without a type, gives no XML element.
    if (xml == nullptr)
        return {};
    return xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}
} // namespace NotificationBus::Payload
