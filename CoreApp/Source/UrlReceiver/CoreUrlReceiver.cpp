#include "CoreUrlReceiver.h"

#include "Logging/CoreLogger.h"
#include "Ui/UiAppLocator.h"

namespace
{
const juce::String scheme{"stemvault://"};

/** Flags followed by a value of their own, which is never a target: the server selection,
    the analysis child's uuid, and the list of engines to withhold. */
bool takesValue (const juce::String& flag)
{
    return flag == "--server" || flag == "--uuid" || flag == "--without-engines";
}

/** Engine names a withheld-engines list may also give as separate tokens. */
bool isEngineName (const juce::String& token)
{
    return token == "zezevaru" || token == "sound-match";
}

/** The host of a "stemvault://" URL: after the scheme and any further slashes, up to the
    next "/" or ":"; the query, from the first "?", is no part of it. */
juce::String hostOf (const juce::String& url)
{
    auto rest = url.substring (scheme.length()).upToFirstOccurrenceOf ("?", false, false);
    while (rest.startsWithChar ('/'))
        rest = rest.substring (1);
    const auto end = rest.indexOfAnyOf ("/:");
    return end < 0 ? rest : rest.substring (0, end);
}
} // namespace

CoreUrlReceiver::CoreUrlReceiver() : CoreUrlReceiver (UiAppLocator::launch) {}

CoreUrlReceiver::CoreUrlReceiver (ForwardFunction forwardFunction) : forward (std::move (forwardFunction)) {}

void CoreUrlReceiver::handle (const juce::String& commandLine) const
{
    act (parse (commandLine));
}

void CoreUrlReceiver::dispatchUrl (const juce::String& url) const
{
    act (classify (url));
}

CoreUrlReceiver::Parsed CoreUrlReceiver::parse (const juce::String& commandLine)
{
    auto tokens = juce::StringArray::fromTokens (commandLine, true);
    // Runs of blanks would otherwise give empty tokens, and an empty token would pass for a
    // target and launch the application.
    tokens.removeEmptyStrings (false);

    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];
        if (! token.startsWithChar ('-'))
        {
            auto target = token;
            if (target.length() >= 2 && target.startsWithChar ('"') && target.endsWithChar ('"'))
                target = target.substring (1, target.length() - 1);
            return classify (target);
        }
        if (takesValue (token))
            ++i;
        if (token == "--without-engines")
            while (i + 1 < tokens.size() && isEngineName (tokens[i + 1]))
                ++i;
    }
    return {};
}

CoreUrlReceiver::Parsed CoreUrlReceiver::classify (const juce::String& text)
{
    if (text.startsWithIgnoreCase (scheme))
        return {hostOf (text).isEmpty() ? Action::keepAlive : Action::forwardUrl, text};
    return {Action::forwardOther, text};
}

void CoreUrlReceiver::act (const Parsed& parsed) const
{
    switch (parsed.action)
    {
    case Action::forwardUrl:
    case Action::forwardOther:
        SV_CORE_LOG (debug, "CoreUrlReceiver: forwarding to UI (" + parsed.text + ")");
        if (forward)
            forward (parsed.text);
        break;
    case Action::keepAlive:
        SV_CORE_LOG (debug, "CoreUrlReceiver: keepalive URL received (" + parsed.text + ")");
        break;
    case Action::none:
        break;
    }
}
