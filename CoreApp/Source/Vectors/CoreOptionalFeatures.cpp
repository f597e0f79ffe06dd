/*
 * Works out which optional features this run of the core can use and why the others are missing.
 * The constructor asks for each feature's unavailable reason, lets the withheld names override it,
 * and stores the outcome in a list that the query methods search. The withheld names can be parsed
 * from the command line beforehand by withheldByCommandLine. The reminder is posted to the user
 * notifications when at least one feature in the list is unavailable.
 */
#include "CoreOptionalFeatures.h"

#include "CoreCommandLine.h"
#include "Logging/CoreLogger.h"
#include "Stems/TonalStemSeparator.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "VectorEngineFactory.h"

const juce::String CoreOptionalFeatures::withheldReason{"withheld by --without-engines"};

CoreOptionalFeatures::CoreOptionalFeatures (const VectorEngineFactory& factory, const juce::StringArray& withheldNames,
                                            const StemSplitterLibrary& stemSplitter)
{
    using Engine = VectorEngineFactory::Engine;
    add ("tonal-stems", TonalStemSeparator::getUnavailableReason (stemSplitter), withheldNames);
    add (VectorEngineFactory::nameOf (Engine::soundMatch), factory.getUnavailableReason (Engine::soundMatch),
         withheldNames);
    add (VectorEngineFactory::nameOf (Engine::zezevaru), factory.getUnavailableReason (Engine::zezevaru),
         withheldNames);

    juce::StringArray records;
    for (const auto& feature : features)
        records.add (feature.id + (feature.available ? " yes" : " no (" + feature.reason + ")"));
    SV_CORE_LOG (debug, "CoreOptionalFeatures: " + records.joinIntoString (", "));
}

void CoreOptionalFeatures::add (const juce::String& id, const juce::String& reason,
                                const juce::StringArray& withheldNames)
{
    // A withheld feature is unavailable even when its library works.
    const auto why = withheldNames.contains (id) ? withheldReason : reason;
    // An empty reason is what makes a feature available, so the flag and the text cannot disagree.
    features.push_back ({id, why.isEmpty(), why});
}

juce::StringArray CoreOptionalFeatures::withheldByCommandLine (const juce::String& commandLine)
{
    const CoreCommandLine parsed (commandLine);
    const auto& arguments = parsed.getArguments();
    juce::StringArray names;
    const auto option = arguments.indexOf ("--without-engines");
    if (option < 0)
        return names;

    // Names may be split by commas, by blanks or both, up to the next option: "--without-engines
    // a,,b c --x" gives a, b and c.
    for (int i = option + 1; i < arguments.size() && ! arguments[i].startsWith ("--"); ++i)
    {
        juce::StringArray listed;
        listed.addTokens (arguments[i].unquoted(), ",", {});
        // Trimming comes before the removal of empty strings, so that an item made of blanks is
        // dropped as well.
        listed.trim();
        listed.removeEmptyStrings();
        names.addArray (listed);
    }
    return names;
}

juce::String CoreOptionalFeatures::getUnavailableReason (const juce::String& id) const
{
    for (const auto& feature : features)
        if (feature.id == id)
            return feature.reason;
    // An unknown id gives the same empty text as an available feature, so an empty answer does not
    // prove that the feature exists.
    return {};
}

bool CoreOptionalFeatures::isAnyMissing() const
{
    return std::any_of (features.begin(), features.end(), [] (const Feature& feature) { return ! feature.available; });
}

void CoreOptionalFeatures::postReminderIfAnyMissing (CoreUserNotifications& userNotifications) const
{
    if (! isAnyMissing())
        return;

    const auto title = getReminderTitle();
    SV_CORE_LOG (debug, "CoreOptionalFeatures: posting '" + title + "'");
    // The fixed key makes a repeated call replace the reminder instead of adding a second one.
    userNotifications.post (UserNotifications::Type::simpleMessage, UserNotifications::Severity::info, title,
                            getReminderMessage(), "macos-support", "macos-support.reduced-features");
}

juce::String CoreOptionalFeatures::describeMacOSVersion (const juce::String& operatingSystemName)
{
    // Takes the text after the last blank, or the whole name if it has none. "Mac OSX 10.15.7"
    // gives "10.15.7" and finally "macOS 10.15".
    const auto version = operatingSystemName.fromLastOccurrenceOf (" ", false, false);
    juce::StringArray parts;
    parts.addTokens (version, ".", {});
    // Keeps the major and minor numbers. The count may exceed what is left, because removeRange
    // clamps it, and a version with a single part stays as it is.
    parts.removeRange (2, parts.size());
    return "macOS " + parts.joinIntoString (".");
}
