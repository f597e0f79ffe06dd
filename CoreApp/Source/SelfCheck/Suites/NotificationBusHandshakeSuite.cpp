/*
 * Each step wraps a function that returns an empty string on success and the failure text
 * otherwise. One group puts identity records through JSON and the bus decoding and compares the
 * fields; the other passes two records to the verdict function held by the suite. Both start from
 * the same reference record, so a verdict step shows in its braces just what differs from it.
 */
#include "NotificationBusHandshakeSuite.h"

#include "SelfCheck/CheckStep.h"
#include "notification_bus/Notification.h"
#include "notification_bus/NotificationBusTopic.h"

using NotificationBus::HandshakeInfo;
using NotificationBus::HandshakeVerdict;

namespace
{
const juce::String user = "stemvault-self-check";
const juce::String otherUser = "someone-else";

// The baseline identity, filled in the order version, build id, user name, process type. The
// verdict steps use it with "core" as the local side.
HandshakeInfo reference (const juce::String& processType)
{
    return {"8.0.0", "abc123def456", user, processType};
}

// Compares the process type as well: the verdict ignores it, but an encoding must still keep it.
bool sameFields (const HandshakeInfo& a, const HandshakeInfo& b)
{
    return a.version == b.version && a.buildId == b.buildId && a.osUsername == b.osUsername &&
           a.processType == b.processType;
}

juce::String jsonRoundTrip()
{
    const auto info = reference ("core");
    const auto parsed = HandshakeInfo::fromJson (info.toJson());
    return sameFields (parsed, info) ? juce::String() : "round trip mismatch: " + parsed.describe();
}

// The four known values all differ from one another, so a parser that mixed up two fields would
// fail here too.
juce::String unknownFieldsAreIgnored()
{
    const auto parsed = HandshakeInfo::fromJson (
        R"({"version":"8.0.0","buildId":"b","osUsername":"u","processType":"app","futureField":42})");
    return sameFields (parsed, {"8.0.0", "b", "u", "app"}) ? juce::String()
                                                           : "fields lost when payload contains unknown extras";
}

juce::String malformedJsonGivesEmptyInfo()
{
    // The text cannot be parsed, yet fromJson still has to return a record; empty version and user
    // name are what marks it as unusable.
    const auto parsed = HandshakeInfo::fromJson ("not json at all");
    return parsed.version.isEmpty() && parsed.osUsername.isEmpty() ? juce::String()
                                                                   : "expected empty fields from malformed payload";
}

juce::String helloSurvivesBusEncoding()
{
    const auto info = reference ("app");
    juce::MemoryOutputStream block;
    // Lays the message out by hand as three texts, each ended by a zero byte: topic, payload, then
    // an empty one that adds just its zero. getNumBytesAsUTF8 leaves the terminator out, so
    // "hello" writes 5 bytes and writeByte supplies the sixth.
    for (const auto& text : {NotificationBus::Topic::hello, info.toJson(), juce::String()})
    {
        block.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        block.writeByte (0);
    }

    const auto decoded = NotificationBus::decode (block.getMemoryBlock());
    // Compared with the literal, not with the constant written above, so changing the constant's
    // text would fail the step.
    if (decoded.topic != "hello")
        return "topic lost in transit";
    if (! sameFields (HandshakeInfo::fromJson (decoded.payload), info))
        return "payload lost in transit: " + decoded.payload;
    return {};
}
} // namespace

NotificationBusHandshakeSuite::NotificationBusHandshakeSuite()
    : NotificationBusHandshakeSuite (NotificationBus::getHandshakeVerdict)
{
}

NotificationBusHandshakeSuite::NotificationBusHandshakeSuite (Verdict verdictFunction)
    : verdict (std::move (verdictFunction))
{
}

TestSuite::Steps NotificationBusHandshakeSuite::createSteps()
{
    const auto expectVerdict = [this] (HandshakeInfo remote, HandshakeVerdict expected, juce::String failure)
    {
        // Captures the record, the expected verdict and the text by value, because these
        // parameters are gone by the time the step runs. The verdict function is reached through
        // this, so the suite must outlive its steps.
        return [this, remote, expected, failure]
        { return verdict (reference ("core"), remote) == expected ? juce::String() : failure; };
    };

    Steps steps;
    const auto add = [&steps] (const char* stepName, CheckStep::CheckFunction check)
    { steps.push_back (std::make_unique<CheckStep> (stepName, std::move (check))); };

    add ("json round trip", jsonRoundTrip);
    // Differs from the local record in process type alone, "app" against "core".
    add ("identical peers compare ok", expectVerdict (reference ("app"), HandshakeVerdict::ok,
                                                      "expected ok (processType must not affect the verdict)"));
    add ("build id difference is a version mismatch",
         expectVerdict ({"8.0.0", "fff000fff000", user, "core"}, HandshakeVerdict::versionMismatch,
                        "expected versionMismatch for differing build ids"));
    add ("version difference is a version mismatch",
         expectVerdict ({"8.0.1", "abc123def456", user, "core"}, HandshakeVerdict::versionMismatch,
                        "expected versionMismatch for differing versions"));
    // Version, build id and user all differ here, so both wrongUser and versionMismatch would fit;
    // only a verdict that tests the user first gives the expected one.
    add ("username check wins over version check",
         expectVerdict ({"9.9.9", "other", otherUser, "core"}, HandshakeVerdict::wrongUser,
                        "expected wrongUser to take precedence"));
    add ("unknown json fields are ignored", unknownFieldsAreIgnored);
    add ("malformed json yields empty info", malformedJsonGivesEmptyInfo);
    add ("hello survives bus encoding", helloSurvivesBusEncoding);
    return steps;
}
