#pragma once

#include <juce_core/juce_core.h>

/** Takes the product URLs ("stemvault://…") and files given to the core on its command line,
    at start or from a second launch, for the user-interface application. That application is
    not part of this system, so what would be handed over is logged as a warning instead; a
    keep-alive URL (empty host) needs nothing. Owned by the application in the core role;
    message thread. */
class CoreUrlReceiver
{
public:
    enum class Kind
    {
        nothing,
        keepAlive,
        productUrl,
        file,
        unknown
    };

    CoreUrlReceiver() = default;

    /** Classifies the first argument that is neither an option nor an option's value and
        hands it on. @returns what it was. */
    Kind handle (const juce::String& commandLine);

    /** The first argument that is neither an option nor an option's value, unquoted. */
    static juce::String findTarget (const juce::String& commandLine);
    static Kind classify (const juce::String& target);
};
