#include "CoreOptionalFeatures.h"

#include "UserNotifications/CoreUserNotifications.h"
#include "VectorEngineFactory.h"

const juce::String CoreOptionalFeatures::withheldReason{"withheld by --without-engines"};

namespace
{
CoreOptionalFeatures::Feature engineFeature (const VectorEngineFactory& factory, const juce::StringArray& withheld,
                                             int engineId, const juce::String& missingReason)
{
    const auto name = VectorEngineFactory::getEngineName (engineId);
    if (withheld.contains (name))
        return {name, false, CoreOptionalFeatures::withheldReason};
    if (factory.create (engineId) == nullptr)
        return {name, false, missingReason};
    return {name, true, {}};
}
} // namespace

CoreOptionalFeatures::CoreOptionalFeatures (const VectorEngineFactory& factory, const juce::StringArray& withheldNames)
{
    // The stem splitter is loaded at run time with the engines; no build here carries it yet.
    features.push_back ({"tonal-stems", false, "The stem splitter is not available in this build"});
    features.push_back (engineFeature (factory, withheldNames, VectorEngineFactory::soundMatchEngine,
                                       "The sound-match engine is not available in this build"));
    features.push_back (engineFeature (factory, withheldNames, VectorEngineFactory::soundSignatureEngine,
                                       "The sound-signature engine is not available in this build"));
}

juce::StringArray CoreOptionalFeatures::withheldByCommandLine (const juce::String& commandLine)
{
    juce::StringArray arguments;
    arguments.addTokens (commandLine, true);
    const auto index = arguments.indexOf ("--without-engines");
    juce::StringArray names;
    if (index >= 0 && index + 1 < arguments.size())
    {
        names.addTokens (arguments[index + 1].unquoted(), ",", {});
        names.trim();
        names.removeEmptyStrings();
    }
    return names;
}

juce::String CoreOptionalFeatures::getUnavailableReason (const juce::String& id) const
{
    for (const auto& feature : features)
        if (feature.id == id && ! feature.available)
            return feature.reason;
    return {};
}

void CoreOptionalFeatures::postReminderIfAnyMissing (CoreUserNotifications& userNotifications) const
{
    juce::StringArray missing;
    for (const auto& feature : features)
        if (! feature.available)
            missing.add (feature.id + ": " + feature.reason);

    if (! missing.isEmpty())
        userNotifications.post (UserNotifications::Type::simpleMessage, UserNotifications::Severity::warning,
                                "Some optional features are unavailable", missing.joinIntoString ("\n"),
                                "optional-features", "optional-features.missing");
}
