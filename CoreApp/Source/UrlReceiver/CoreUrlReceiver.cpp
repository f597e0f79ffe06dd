#include "CoreUrlReceiver.h"

#include "CoreCommandLine.h"
#include "Logging/CoreLogger.h"

namespace
{
const juce::String scheme{"stemvault://"};

/** Options followed by one value of their own. */
bool takesValue (const juce::String& option)
{
    return option == "--server" || option == "--uuid";
}

bool isEngineName (const juce::String& text)
{
    return text == "zezevaru" || text == "sound-match";
}
} // namespace

juce::String CoreUrlReceiver::findTarget (const juce::String& commandLine)
{
    const CoreCommandLine options (commandLine);
    const auto& arguments = options.getArguments();
    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (takesValue (argument))
        {
            ++i;
            continue;
        }
        if (argument == "--without-engines")
        {
            while (i + 1 < arguments.size() && isEngineName (arguments[i + 1]))
                ++i;
            continue;
        }
        if (argument.startsWith ("-"))
            continue;
        return argument.unquoted();
    }
    return {};
}

CoreUrlReceiver::Kind CoreUrlReceiver::classify (const juce::String& target)
{
    if (target.isEmpty())
        return Kind::nothing;
    if (target.startsWithIgnoreCase (scheme))
    {
        const auto host = target.substring (scheme.length()).upToFirstOccurrenceOf ("/", false, false);
        return host.isEmpty() ? Kind::keepAlive : Kind::productUrl;
    }
    if (juce::File::isAbsolutePath (target) && juce::File (target).exists())
        return Kind::file;
    return Kind::unknown;
}

CoreUrlReceiver::Kind CoreUrlReceiver::handle (const juce::String& commandLine)
{
    const auto target = findTarget (commandLine);
    const auto kind = classify (target);
    switch (kind)
    {
    case Kind::productUrl:
        SV_CORE_LOG (warn, "CoreUrlReceiver: no user-interface application on this system to open " + target);
        break;
    case Kind::file:
        SV_CORE_LOG (warn, "CoreUrlReceiver: no user-interface application on this system to open the file " + target);
        break;
    case Kind::unknown:
        SV_CORE_LOG (debug, "CoreUrlReceiver: ignoring " + target);
        break;
    case Kind::keepAlive:
    case Kind::nothing:
        break;
    }
    return kind;
}
