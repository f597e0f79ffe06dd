// sv_dbtool info <file> [seconds]: opens an item database file the way the program opens a
// collection - an older schema is brought up to date, a newer one refused - waits up to the
// given time (default 30 s) for it to become ready, and prints what it found. It runs in a
// private settings home, so the product's own settings and logs are never touched.
#include "Databases/LocalSampleDatabase.h"
#include "Settings/SvOptions.h"
#include "SvProcessInstance.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: sv_dbtool info <file> [seconds to wait for readiness]\n";
    return 2;
}

int printInfo (const juce::File& file, int waitSeconds)
{
    if (! file.existsAsFile())
    {
        std::cerr << "sv_dbtool info: " << file.getFullPathName() << " does not exist\n";
        return 2;
    }

    std::cout << "file=" << file.getFullPathName() << "\n"
              << "ledger_before=" << LocalSampleDatabase::readDbVersionFromFile (file).toString() << "\n";

    std::unique_ptr<LocalSampleDatabase> database;
    if (const auto result = LocalSampleDatabase::create (database, file, false); result.failed())
    {
        std::cout << "open_failed=" << result.getErrorMessage() << "\n";
        return 1;
    }

    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) waitSeconds * 1000;
    while (! database->isReady() && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (20);

    auto& sql = database->getDatabase();
    std::cout << "ledger=" << sql.getLedgerVersion().toString() << "\n"
              << "user_version=" << sql.getUserVersion() << "\n"
              << "items=" << database->getItemCount() << "\n"
              << "ready=" << (database->isReady() ? "true" : "false") << "\n"
              << "status=" << database->getStatus() << "\n";
    return database->isReady() ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3 || juce::String (argv[1]) != "info")
        return usage();

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[2]));
    const int waitSeconds = argc > 3 ? juce::jmax (0, juce::String (argv[3]).getIntValue()) : 30;

    juce::ScopedJuceInitialiser_GUI juce;
    Sv::setProcessType (Sv::ProcessType::core);
    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("sv-dbtool", "");
    home.createDirectory();
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        ::setenv (variable, home.getFullPathName().toRawUTF8(), 1);

    const int status = printInfo (file, waitSeconds);

    Sv::shutdownAppOptions();
    home.deleteRecursively();
    return status;
}
