#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TerminationSignalWatcher;

/** The core process's application object: created by the framework's runner, it sets up
    the process role on the message thread and tears everything down in reverse. */
class StemvaultCoreApplication : public juce::JUCEApplication
{
public:
    StemvaultCoreApplication();
    ~StemvaultCoreApplication() override;

    const juce::String getApplicationName() override { return "Stemvault Core"; }
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<TerminationSignalWatcher> signalWatcher;
};
