#include "StemvaultCoreApplication.h"

#include "AnalyseProcess/analysisChild/SvLargeAllocations.h"
#include "AnalyseProcess/processManager/DualProcessManager.h"
#include "TerminationSignalWatcher.h"
#include "Ui/DisplayConnection.h"

#include <openssl/crypto.h>

// The framework's START_JUCE_APPLICATION, with what must come before the application object.
int main (int argc, char* argv[])
{
    // OpenSSL frees its global state from an exit handler unless told not to; a thread still in
    // it when the process ends (a request a plug-in API worker is hashing) would then use freed
    // memory. The system takes the memory back at exit anyway.
    OPENSSL_init_crypto (OPENSSL_INIT_NO_ATEXIT, nullptr);
    // Before any thread starts: each of the loopback servers' many workers gets a heap of its
    // own, and with the C library's dynamic thresholds each would keep the largest request
    // body it ever parsed. The analysis child sets its own when its role begins.
    SvLargeAllocations::returnToTheSystemWhenFreed (SvLargeAllocations::coreHeapKeepsBytes);

    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase*
    { return new StemvaultCoreApplication(); };
    const juce::ScopedJuceInitialiser_GUI framework;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    const bool child = DualProcessManager::isGoingToBeChild (arguments.joinIntoString (" "));
    // A stop request during the start (the display's check may take seconds) is kept for the
    // orderly stop; the analysis child is stopped by the core and keeps the usual handling.
    if (! child)
        TerminationSignalWatcher::installHandlers();
    // The analysis child shows nothing: it never connects to a display.
    DisplayConnection::open (! child);

    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
