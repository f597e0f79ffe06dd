// A second process for the settings and inter-process tests. Modes:
//   settings <file> <key> <value> <other-key> <go-file>
//       opens the store, prints "ready", waits for the go file, sets key=value and runs
//       until a change of other-key arrives; prints every listener call.
//   open <file> <key> <value> <go-file>
//       prints "ready", waits for the go file, then opens the store, sets key=value and
//       closes it (saving); prints the store's warnings.
//   hold-lock <name> <ready-file> <release-file>
//       holds the inter-process lock until the release file appears.
#include "AppOptions.h"
#include "InterProcess/InterProcessMutex.h"

#include <cstdio>

namespace
{
void say (const juce::String& line)
{
    std::printf ("%s\n", line.toRawUTF8());
    std::fflush (stdout);
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

struct Printer : tkf::AppOptions::Listener
{
    void optionsChanged (const juce::Identifier& key) override
    {
        say ("changed " + key.toString());
        seen.add (key.toString());
    }
    void optionsChangedLocally() override { say ("local"); }
    juce::StringArray seen;
};

int runSettings (const juce::StringArray& args)
{
    const juce::File file (args[2]);
    const juce::File goFile (args[6]);
    Printer printer;
    {
        tkf::AppOptions options (file, false);
        options.addListener (&printer);
        say ("ready");
        if (! pumpUntil ([&] { return goFile.exists(); }, 10000))
            return 3;
        options.setOption (args[3], args[4]);
        if (! pumpUntil ([&] { return printer.seen.contains (args[5]); }, 10000))
            return 2;
        options.removeListener (&printer);
    }
    return 0;
}

int runOpen (const juce::StringArray& args)
{
    const juce::File goFile (args[5]);
    say ("ready");
    if (! pumpUntil ([&] { return goFile.exists(); }, 10000))
        return 3;
    tkf::AppOptions options (juce::File (args[2]), false, nullptr,
                             [] (const juce::String& w) { say ("warning " + w); });
    options.setOption (args[3], args[4]);
    return options.save().wasOk() ? 0 : 2;
}

int runHoldLock (const juce::StringArray& args)
{
    auto lock = tkf::InterProcessMutex::create (args[2]);
    if (! lock->enter (5000).wasOk())
        return 2;
    juce::File (args[3]).create();
    while (! juce::File (args[4]).exists())
        juce::Thread::sleep (5);
    lock->exit();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args (argv, argc);
    if (args[1] == "settings" && args.size() == 7)
        return runSettings (args);
    if (args[1] == "open" && args.size() == 6)
        return runOpen (args);
    if (args[1] == "hold-lock" && args.size() == 5)
        return runHoldLock (args);
    say ("bad arguments");
    return 64;
}
