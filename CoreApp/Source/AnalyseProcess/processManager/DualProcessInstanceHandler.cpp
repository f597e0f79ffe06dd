/*
 * Decides whether this process is the one that keeps running, and passes its command line over the
 * broadcast channel when it isn't. sendCommandLineToPreexistingInstance tries the file lock, then
 * the application lock, and either subscribes to the channel or broadcasts on it. In the running
 * instance the message arrives in actionListenerCallback, which strips the application name and
 * hands on the rest.
 */
#include "AnalyseProcess/processManager/DualProcessInstanceHandler.h"

#include "InterProcess/InterProcessBroadcaster.h"
#include "InterProcess/InterProcessMutex.h"

DualProcessInstanceHandler::DualProcessInstanceHandler (const juce::String& name,
                                                        std::function<void (const juce::String&)> commandLineReceiver,
                                                        std::shared_ptr<tkf::InterProcessBroadcaster> broadcastChannel)
    : applicationName (name), receiver (std::move (commandLineReceiver)), lock (CoreInstanceLock::fileFor (name)),
      appLock (tkf::InterProcessMutex::create ("juceAppLock_" + name)),
      channel (broadcastChannel != nullptr ? std::move (broadcastChannel)
                                           : tkf::InterProcessBroadcaster::getForThisExecutable())
{
}

DualProcessInstanceHandler::~DualProcessInstanceHandler()
{
    if (isListening)
        channel->removeActionListener (this);
    if (holdsAppLock)
        appLock->exit();
}

CoreInstanceLock::Result DualProcessInstanceHandler::sendCommandLineToPreexistingInstance()
{
    const auto result = lock.tryToAcquire();
    // With an unusable lock file the application lock alone decides, and the caller still gets
    // couldNotBeTaken. If the file lock is acquired but enter (0) fails, this launch counts as the
    // second one.
    if (result != CoreInstanceLock::heldByAnotherProcess && ! holdsAppLock)
        holdsAppLock = appLock->enter (0).wasOk();

    if (result != CoreInstanceLock::heldByAnotherProcess && holdsAppLock)
    {
        if (! isListening)
            channel->addActionListener (this);
        isListening = true;
        return result;
    }

    if (auto* app = juce::JUCEApplicationBase::getInstance())
        handOverResult = channel->broadcastMessage (app->getApplicationName() + "/" + app->getCommandLineParameters());
    return CoreInstanceLock::heldByAnotherProcess;
}

juce::Array<juce::File> DualProcessInstanceHandler::getLockFiles() const
{
    juce::Array<juce::File> files{lock.getFile()};
    if (const auto appLockFile = appLock->getLockFile(); appLockFile != juce::File())
        files.add (appLockFile);
    return files;
}

void DualProcessInstanceHandler::actionListenerCallback (const juce::String& message)
{
    const auto prefix = applicationName + "/";
    if (! message.startsWith (prefix))
        return; // settings broadcasts and other programs' messages share the channel

    // With the name "Core", "Core/--open a.wav" gives "--open a.wav". The slash in the prefix
    // keeps out a message that starts with "Core2/".
    const auto commandLine = message.substring (prefix.length());
    if (receiver)
        receiver (commandLine);
    else if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->anotherInstanceStarted (commandLine);
}
