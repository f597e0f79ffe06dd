/*
 * Gives each test an isolated world of real processes: a temporary folder, environment variables
 * that point hosts into it, a child name of its own, and helpers that start hosts and inspect them
 * through /proc and their shared log. Waiting is done by polling while the message loop runs. The
 * destructor ends processes the test left behind, found by parent or by child name, before it
 * removes the folder.
 */
#include "DualProcessTestSupport.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "AnalyseProcess/processManager/ProcessTable.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace dualtest
{
namespace
{
juce::StringArray readStatusLines (int processId)
{
    return juce::StringArray::fromLines (
        juce::File ("/proc/" + juce::String (processId) + "/status").loadFileAsString());
}
} // namespace

// The random child name keeps the processes of different worlds apart, so the destructor can sweep
// the process list by name without hitting another test's children.
DualProcessWorld::DualProcessWorld()
    : childName ("SvTestAnalysis" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64())),
      hostLog (temp.getChildFile ("host.log"))
{
    const auto runtime = temp.getChildFile ("run");
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

    const std::pair<const char*, juce::String> variables[] = {
        {"HOME", temp.getChildFile ("home").getFullPathName()},
        {"XDG_DATA_HOME", temp.getChildFile ("data").getFullPathName()},
        {"XDG_RUNTIME_DIR", runtime.getFullPathName()},
        {"SV_HOST_LOG", hostLog.getFullPathName()},
        {"SV_HOST_CHILD_NAME", childName},
        {"SV_HOST_TIME_SCALE", "0.25"},
    };
    for (const auto& [name, value] : variables)
        environment.push_back (std::make_unique<svtest::ScopedEnvironmentVariable> (name, value));
}

DualProcessWorld::~DualProcessWorld()
{
    auto table = ProcessTable::createForThisSystem();
    // Children go first: once their host has ended they get another parent and childrenOf can't
    // find them.
    for (auto& process : processes)
        for (const auto child : childrenOf (process->getProcessId()))
            table->kill (child);
    for (auto& process : processes)
        process->kill();
    // Catches children with no living host, such as the adopted one or a replacement started in
    // the meantime, by the file name in their first argument.
    for (const auto processId : table->listProcessIds())
        if (table->getArguments (processId)[0].fromLastOccurrenceOf ("/", false, false) == childName)
            table->kill (processId);
    processes.clear();

    // A killed host leaves its broadcast socket behind, and the framework takes sockets for
    // folders, so the temporary folder could not delete itself.
    std::error_code ignored;
    std::filesystem::remove_all (temp.getFolder().getFullPathName().toStdString(), ignored);
}

SpawnedProcess& DualProcessWorld::start (const juce::StringArray& arguments)
{
    std::unique_ptr<SpawnedProcess> process;
    const auto result = SpawnedProcess::start (arguments, {}, process);
    if (result.failed())
        throw std::runtime_error (result.getErrorMessage().toStdString());
    processes.push_back (std::move (process));
    // The vector holds pointers, so this reference stays valid when later starts make it grow.
    return *processes.back();
}

SpawnedProcess& DualProcessWorld::startHost (const juce::StringArray& arguments)
{
    juce::StringArray all (getHostExecutable().getFullPathName());
    all.addArray (arguments);
    return start (all);
}

juce::File DualProcessWorld::makeChildLink() const
{
    // Running the host through a link gives its first argument the child's name, which is what the
    // destructor looks for.
    const auto link = temp.getChildFile (childName);
    if (! link.isSymbolicLink())
        getHostExecutable().createSymbolicLink (link, true);
    return link;
}

int DualProcessWorld::startAdoptedChild()
{
    const auto pidFile = temp.getChildFile ("adopted.pid");
    pidFile.deleteFile();
    const svtest::ScopedEnvironmentVariable idle ("SV_HOST_IDLE_MS", "20000");
    // The shell starts the child in the background, writes its id and exits, which leaves the
    // child to be adopted by another process. After -c, the link is $0 and the file $1.
    start ({"/bin/sh", "-c", "\"$0\" --child --uuid 00ee & echo $! > \"$1\"", makeChildLink().getFullPathName(),
            pidFile.getFullPathName()});
    svtest::pumpMessagesUntil ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 5000);
    return pidFile.loadFileAsString().trim().getIntValue();
}

juce::StringArray DualProcessWorld::readHostLog() const
{
    return juce::StringArray::fromLines (hostLog.loadFileAsString());
}

bool DualProcessWorld::waitForHostLog (const juce::String& text, int timeoutMs, int count) const
{
    return svtest::pumpMessagesUntil ([&] { return countContaining (readHostLog(), text) >= count; }, timeoutMs);
}

juce::File DualProcessWorld::getPrivateRuntimeFolder() const
{
    return SvPrivateRuntimeFolder::forCurrentUser().getFolder();
}

juce::Array<int> DualProcessWorld::childrenOf (int processId)
{
    auto table = ProcessTable::createForThisSystem();
    juce::Array<int> children;
    for (const auto candidate : table->listProcessIds())
    {
        int parent = 0;
        juce::int64 user = 0;
        // An ended child stays in the process table until its parent collects it, so being listed
        // is no sign that it still runs.
        if (table->readStatus (candidate, parent, user) && parent == processId && ! hasEnded (candidate))
            children.add (candidate);
    }
    return children;
}

int DualProcessWorld::waitForNewChild (int parentId, const juce::Array<int>& known, int timeoutMs)
{
    int found = 0;
    svtest::pumpMessagesUntil (
        [&]
        {
            // If several new children appear together, the last one listed is returned; 0 means
            // none came in time.
            for (const auto child : childrenOf (parentId))
                if (! known.contains (child))
                    found = child;
            return found != 0;
        },
        timeoutMs);
    return found;
}

bool DualProcessWorld::hasEnded (int processId)
{
    // A process without a status file yields no lines and counts as ended. One that has exited but
    // was not collected still has the file, with a state such as "Z (zombie)".
    const auto status = readStatusLines (processId);
    for (const auto& line : status)
        if (line.startsWith ("State:"))
            return line.contains ("Z") || line.contains ("X");
    return true;
}

juce::File DualProcessWorld::getHostExecutable()
{
    return juce::File (SV_DUAL_PROCESS_HOST);
}

ProcessLogCallback LogCollector::callback()
{
    // The callback keeps a pointer to the collector, which must outlive whatever logs through it.
    return [this] (ProcessLogLevel level, const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (lock);
        lines.add ((level == ProcessLogLevel::warning ? "W " : "I ") + text);
    };
}

juce::StringArray LogCollector::getLines() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return lines;
}

int LogCollector::count (const juce::String& text) const
{
    return countContaining (getLines(), text);
}

bool LogCollector::waitFor (const juce::String& text, int timeoutMs, int times) const
{
    return svtest::pumpMessagesUntil ([&] { return count (text) >= times; }, timeoutMs);
}

int countContaining (const juce::StringArray& lines, const juce::String& text)
{
    int found = 0;
    for (const auto& line : lines)
        if (line.contains (text))
            ++found;
    return found;
}

int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    // lstat looks at the path itself and not at a link's target. The mask drops the file type, so
    // 0100600 gives 0600; -1 stands for a failed call.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
} // namespace dualtest
