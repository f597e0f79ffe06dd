/*
 * Builds the text descriptions of hardware and displays from kernel files and one command, and
 * holds the bounded command runner used for it. getData picks a describer and frames its text; the
 * describers leave out what they cannot read, so a missing source shortens the text instead of
 * failing. runBounded spawns the program with its output on a pipe, collects until the output ends
 * or the deadline passes, and then reaps the child.
 */
#include "CrashReports/SvMacSystemStats.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Linux has no system_profiler: the hardware comes from lscpu, /proc and /sys, the displays
// from the DRM connectors in /sys/class/drm.

namespace
{
const juce::String framing ("----------------------");

juce::String readFirstLine (const juce::File& file)
{
    return file.existsAsFile() ? file.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim()
                               : juce::String();
}

juce::String describeHardware()
{
    auto text = SvMacSystemStats::runBounded ({"lscpu"}, SvMacSystemStats::commandTimeLimitMs);

    juce::StringArray memInfo;
    memInfo.addLines (juce::File ("/proc/meminfo").loadFileAsString());
    for (auto& line : memInfo)
        if (line.startsWith ("MemTotal:"))
            text << "Memory total: " << line.fromFirstOccurrenceOf (":", false, false).trim() << "\n";

    const auto product = readFirstLine (juce::File ("/sys/class/dmi/id/product_name"));
    if (product.isNotEmpty())
        text << "Product name: " << product << "\n";
    return text;
}

juce::String describeDisplays()
{
    juce::String text;
    // Connectors have names such as card0-HDMI-A-1; the hyphen in the pattern leaves out the card
    // itself (card0).
    for (const auto& entry :
         juce::File ("/sys/class/drm").findChildFiles (juce::File::findDirectories, false, "card*-*"))
    {
        if (readFirstLine (entry.getChildFile ("status")) != "connected")
            continue;
        juce::StringArray modes;
        modes.addLines (entry.getChildFile ("modes").loadFileAsString());
        modes.removeEmptyStrings();
        text << entry.getFileName() << ": " << modes.joinIntoString (", ") << "\n";
    }
    return text.isEmpty() ? juce::String ("no display\n") : text;
}
} // namespace

juce::String SvMacSystemStats::getData (const juce::String& type)
{
    const auto description = type == "Hardware"   ? describeHardware()
                             : type == "Displays" ? describeDisplays()
                                                  : juce::String ("unknown description type " + type + "\n");
    return "\n" + framing + "\n" + description + framing;
}

juce::String SvMacSystemStats::runBounded (const juce::StringArray& command, int timeLimitMs)
{
    int output[2];
    if (command.isEmpty() || ::pipe2 (output, O_CLOEXEC) != 0)
        return {};

    std::vector<std::string> arguments;
    for (auto& part : command)
        arguments.push_back (part.toStdString());
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must be complete by now: growing
    // that vector could move them.
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Both pipe ends are close-on-exec, but the copies dup2 makes at 1 and 2 are not, so the
    // program keeps just its output. Input from /dev/null gives it end of file at once instead of
    // a wait.
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, output[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, output[1], 2);

    pid_t pid = 0;
    const auto spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's own write end is closed next, or the read below would not see end of file once
    // the program exits.
    posix_spawn_file_actions_destroy (&actions);
    ::close (output[1]);
    if (spawned != 0)
    {
        ::close (output[0]);
        return {};
    }

    std::string collected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeLimitMs);
    for (;;)
    {
        // The remaining time is worked out anew each round, so steady output or interrupting
        // signals cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd waiting{output[0], POLLIN, 0};
        const auto ready = ::poll (&waiting, 1, static_cast<int> (left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const auto got = ::read (output[0], buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the program closed its output
        collected.append (buffer, static_cast<size_t> (got));
    }
    ::close (output[0]);

    // Past the limit, or output closed but the program lingers: it is ended either way.
    int status = 0;
    // A result of 0 means still running. The program gets 200 ms to exit by itself, checked about
    // every 5 ms, before SIGKILL; the blocking waitpid after that collects it, so no zombie stays.
    if (::waitpid (pid, &status, WNOHANG) == 0)
    {
        const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
        while (std::chrono::steady_clock::now() < grace && ::waitpid (pid, &status, WNOHANG) == 0)
            ::usleep (5000);
        // If the loop has already collected the child, waitpid gives -1 here, not 0, so a pid that
        // is no longer ours is not killed.
        if (::waitpid (pid, &status, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
    }
    return juce::String::fromUTF8 (collected.data(), static_cast<int> (collected.size()));
}
