/*
 * Answers questions about other processes by reading procfs afresh on each call, with nothing
 * cached. A process may end between two calls or belong to another user; its entries then cannot
 * be read, and the methods return an empty list or false instead of reporting an error.
 */
#include "AnalyseProcess/processManager/ProcessTable.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::String procPath (int processId, const char* entry)
{
    return "/proc/" + juce::String (processId) + "/" + entry;
}

/** Reads a /proc file whole; its size is always reported as 0, so read until the end. */
juce::MemoryBlock readProcFile (const juce::String& path)
{
    juce::MemoryBlock data;
    juce::FileInputStream stream{juce::File (path)};
    if (stream.openedOk())
        stream.readIntoMemoryBlock (data);
    return data;
}

// Compares device and inode after following links, so a program started through a symbolic link
// matches its target while a copy of the file does not. False when either path cannot be examined.
bool sameFile (const char* first, const char* second)
{
    struct stat a
    {
    }, b{};
    return ::stat (first, &a) == 0 && ::stat (second, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/** Processes as procfs shows them: /proc/<pid>/status for the parent and the real user,
    /proc/<pid>/cmdline for the arguments, /proc/<pid>/exe for the executable file,
    /proc/<pid>/fd for the open files. */
class ProcfsProcessTable final : public ProcessTable
{
public:
    juce::Array<int> listProcessIds() override
    {
        juce::Array<int> ids;
        if (auto* dir = ::opendir ("/proc"))
        {
            while (auto* entry = ::readdir (dir))
            {
                const juce::String name (entry->d_name);
                // Process folders are the entries named by digits alone; others, such as "self" or
                // "meminfo", are skipped.
                if (name.containsOnly ("0123456789"))
                    ids.add (name.getIntValue());
            }
            ::closedir (dir);
        }
        return ids;
    }

    // True only when both lines were found; on false either output may be unchanged, or just one
    // of them set.
    bool readStatus (int processId, int& parentProcessId, juce::int64& realUserId) override
    {
        const auto status = readProcFile (procPath (processId, "status")).toString();
        bool hasParent = false, hasUser = false;
        for (const auto& line : juce::StringArray::fromLines (status))
        {
            if (line.startsWith ("PPid:"))
            {
                parentProcessId = line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
                hasParent = true;
            }
            else if (line.startsWith ("Uid:"))
            {
                // The line holds the real, effective, saved and file system ids in that order, and
                // parsing stops after the first number: "Uid: 1000 0 0 0" gives 1000.
                realUserId = line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
                hasUser = true;
            }
        }
        return hasParent && hasUser;
    }

    juce::StringArray getArguments (int processId) override
    {
        const auto data = readProcFile (procPath (processId, "cmdline"));
        juce::StringArray arguments;
        const auto* bytes = static_cast<const char*> (data.getData());
        size_t start = 0;
        for (size_t i = 0; i < data.getSize(); ++i)
        {
            // Each argument ends with a zero byte. In "app", 0, "--child", 0 the zero at index 3
            // yields "app" and moves start to 4, and the zero at 11 yields the 7 characters of
            // "--child". Two zeros in a row give an empty argument, which keeps later positions
            // right.
            if (bytes[i] == 0)
            {
                arguments.add (juce::String::fromUTF8 (bytes + start, (int) (i - start)));
                start = i + 1;
            }
        }
        return arguments;
    }

    juce::StringArray getOpenFiles (int processId) override
    {
        juce::StringArray files;
        const auto folder = procPath (processId, "fd");
        if (auto* dir = ::opendir (folder.toRawUTF8()))
        {
            while (auto* entry = ::readdir (dir))
            {
                char target[4096];
                const auto link = folder + "/" + entry->d_name;
                // readlink adds no terminating zero, so the length delimits the text. The entries
                // "." and ".." are not links and drop out here, while sockets and pipes stay in
                // the list under names like "socket:[123]".
                if (const auto length = ::readlink (link.toRawUTF8(), target, sizeof (target) - 1); length > 0)
                    files.add (juce::String::fromUTF8 (target, (int) length));
            }
            ::closedir (dir);
        }
        return files;
    }

    bool runsThisExecutable (int processId) override
    {
        return sameFile (procPath (processId, "exe").toRawUTF8(), "/proc/self/exe");
    }

    bool runSameExecutable (int firstProcessId, int secondProcessId) override
    {
        return sameFile (procPath (firstProcessId, "exe").toRawUTF8(), procPath (secondProcessId, "exe").toRawUTF8());
    }

    int getThisProcessId() override { return (int) ::getpid(); }

    // The same kind of id that readStatus reports, so the two can be compared directly.
    juce::int64 getRealUserId() override { return (juce::int64)::getuid(); }

    // Returns once the signal is sent, without waiting for the process to end.
    bool kill (int processId) override { return ::kill (processId, SIGKILL) == 0; }
};
} // namespace

std::unique_ptr<ProcessTable> ProcessTable::createForThisSystem()
{
    return std::make_unique<ProcfsProcessTable>();
}
