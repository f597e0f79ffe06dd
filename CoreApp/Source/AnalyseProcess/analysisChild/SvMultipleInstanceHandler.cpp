/*
 * Takes a named inter-process lock at most once per object and gives it back on destruction.
 */
#include "SvMultipleInstanceHandler.h"

#include "InterProcess/InterProcessMutex.h"

SvMultipleInstanceHandler::SvMultipleInstanceHandler (const juce::String& name)
    : applicationName (name), lock (tkf::InterProcessMutex::create ("juceAppLock_" + name))
{
}

SvMultipleInstanceHandler::~SvMultipleInstanceHandler()
{
    if (held)
        lock->exit();
}

bool SvMultipleInstanceHandler::tryToEnterLock()
{
    // Entering only when not held keeps one enter matched by the single exit in the destructor.
    if (! held)
        held = lock->enter (0).wasOk();
    return held;
}

void SvMultipleInstanceHandler::actionListenerCallback (const juce::String& message)
{
    // For the name "App", the message "App/-x" passes on "-x".
    const auto prefix = applicationName + "/";
    if (! message.startsWith (prefix))
        return;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->anotherInstanceStarted (message.substring (prefix.length()));
}
