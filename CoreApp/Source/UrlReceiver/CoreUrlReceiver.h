#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Hands the product's URLs ("stemvault://…") and file paths to the user-interface
    application, which shows them; the core shows none itself. It reads a whole command line
    (the core's own at start, or one a second launch passes on) or one URL the plug-in API
    built, decides what it is, and forwards it as the application's one argument. A
    "stemvault://" URL without a host is a keep-alive: it only makes sure a core runs and is
    consumed here.

    Owned by the application, which destroys it after the services. Its only member is fixed
    at construction, so handle (message thread) and dispatchUrl (plug-in API request threads)
    take no lock. */
class CoreUrlReceiver
{
public:
    enum class Action
    {
        none = 0,        ///< nothing to do
        keepAlive = 1,   ///< a "stemvault://" URL without a host
        forwardUrl = 2,  ///< a "stemvault://" URL with a host
        forwardOther = 3 ///< any other text: a file path, a URL of another scheme
    };

    struct Parsed
    {
        Action action = Action::none;
        /** The target exactly as it is forwarded; empty for none. */
        juce::String text;
    };

    /** Hands the text on; the result says whether the hand-over was accepted. */
    using ForwardFunction = std::function<bool (const juce::String&)>;

    /** Forwards through UiAppLocator::launch. */
    CoreUrlReceiver();
    explicit CoreUrlReceiver (ForwardFunction forward);

    /** parse, then act. */
    void handle (const juce::String& commandLine) const;
    /** classify on the text as it stands (no splitting, no quote stripping), then act. */
    void dispatchUrl (const juce::String& url) const;

    /** The target of a command line: the first token that is neither a flag nor a flag's
        value, with one pair of surrounding double quotes removed, classified. */
    static Parsed parse (const juce::String& commandLine);
    /** The action for one target; the text is the input unchanged. */
    static Parsed classify (const juce::String& text);

    /** Forwards or consumes, logging each at DEBUG. The forward's result is not used:
        nothing is retried and nothing is reported to the user. */
    void act (const Parsed& parsed) const;

private:
    const ForwardFunction forward;
};
