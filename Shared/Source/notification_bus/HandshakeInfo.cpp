/*
 * Turns a process identity into one line of JSON and back, and compares two identities for the
 * handshake. Both directions share the same keys, so changing one makes builds with the old key
 * read that field as empty.
 */
#include "HandshakeInfo.h"
#include "Data/SvOutsideDocument.h"

namespace NotificationBus
{
namespace
{
const juce::Identifier versionKey{"version"};
const juce::Identifier buildIdKey{"buildId"};
const juce::Identifier osUsernameKey{"osUsername"};
const juce::Identifier processTypeKey{"processType"};
} // namespace

juce::String HandshakeInfo::toJson() const
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (versionKey, version);
    object->setProperty (buildIdKey, buildId);
    object->setProperty (osUsernameKey, osUsername);
    object->setProperty (processTypeKey, processType);
    // The var takes over the reference-counted object, so release() leaks nothing.
    return juce::JSON::toString (juce::var (object.release()), true);
}

HandshakeInfo HandshakeInfo::fromJson (const juce::String& json)
{
    juce::var parsed;
    if (Sv::parseOutsideJson (json, parsed).failed())
        return {};
    auto* object = parsed.getDynamicObject();
    if (object == nullptr)
        return {};

    // A missing key yields a void var, whose text is empty: {"version": 5} gives version "5" and
    // three empty fields.
    const auto text = [object] (const juce::Identifier& key) { return object->getProperty (key).toString(); };
    return {text (versionKey), text (buildIdKey), text (osUsernameKey), text (processTypeKey)};
}

juce::String HandshakeInfo::describe() const
{
    return version + " (build " + buildId + ", " + processType + ")";
}

bool HandshakeInfo::operator== (const HandshakeInfo& other) const
{
    return version == other.version && buildId == other.buildId && osUsername == other.osUsername &&
           processType == other.processType;
}

HandshakeVerdict getHandshakeVerdict (const HandshakeInfo& local, const HandshakeInfo& remote)
{
    // Version 1.0 build 7 against 1.0 build 8 is a versionMismatch for one user, but wrongUser for
    // two.
    if (local.osUsername != remote.osUsername)
        return HandshakeVerdict::wrongUser;
    if (local.version != remote.version || local.buildId != remote.buildId)
        return HandshakeVerdict::versionMismatch;
    return HandshakeVerdict::ok;
}
} // namespace NotificationBus
