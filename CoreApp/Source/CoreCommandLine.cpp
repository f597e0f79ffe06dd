/*
 * Splits the command line into arguments once and answers questions about them. Quotes stay on the
 * stored arguments, so a quoted option does not match in has, while getValueOf strips them.
 */
#include "CoreCommandLine.h"

CoreCommandLine::CoreCommandLine (const juce::String& commandLine)
    : arguments (juce::StringArray::fromTokens (commandLine, true))
{
}

bool CoreCommandLine::has (const juce::String& option) const
{
    return arguments.contains (option);
}

juce::String CoreCommandLine::getValueOf (const juce::String& prefix) const
{
    for (const auto& argument : arguments)
    {
        // For --suite="core" this drops the closing quote, the prefix cut leaves "core with its
        // opening quote, and the trims below give core.
        const auto unquoted = argument.unquoted();
        if (unquoted.startsWith (prefix))
            return unquoted.substring (prefix.length())
                .upToFirstOccurrenceOf (" ", false, false)
                .trimCharactersAtStart ("\"'")
                .trimCharactersAtEnd ("\"'");
    }
    return {};
}
