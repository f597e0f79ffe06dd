#pragma once

#include "AnalyseProcess/processManager/ProcessLogLevel.h"
#include "AnalyseProcess/processManager/SpawnedProcess.h"
#include "SvTestHelpers.h"

#include <memory>
#include <mutex>
#include <vector>

namespace dualtest
{
/** The world of one dual-process test: home, data and private runtime folders inside a
    temporary folder, a child name no other test uses (so that no orphan search of another
    test touches our processes), and a log file for the host processes. Everything it
    starts, and every process running under its child name, is killed when it goes. */
class DualProcessWorld
{
public:
    DualProcessWorld();
    ~DualProcessWorld();

    /** Starts the host program with the arguments; its log goes to getHostLog(). */
    SpawnedProcess& startHost (const juce::StringArray& arguments = {});

    /** Starts a program, which is killed when the world goes. */
    SpawnedProcess& start (const juce::StringArray& arguments);

    /** A link named like the child to the host program, for processes that pose as children. */
    juce::File makeChildLink() const;

    /** Starts an idle host under the child's name with "--child", through a shell that exits at
        once, so that the process is adopted (by process 1 or a subreaper). @returns its id, or 0. */
    int startAdoptedChild();

    juce::StringArray readHostLog() const;

    /** Pumps messages until the host log has at least `count` lines containing the text. */
    bool waitForHostLog (const juce::String& text, int timeoutMs, int count = 1) const;

    /** The private folder in which the pipes and the child's link live. */
    juce::File getPrivateRuntimeFolder() const;

    /** The ids of the running (not zombie) processes whose parent is the given process. */
    static juce::Array<int> childrenOf (int processId);

    /** Waits until a child of the process runs that is not in `known`; 0 on time-out. */
    static int waitForNewChild (int parentId, const juce::Array<int>& known, int timeoutMs);

    /** Whether the process has ended (gone, or a zombie waiting for its parent). */
    static bool hasEnded (int processId);

    static juce::File getHostExecutable();

    svtest::TemporaryFolder temp;
    const juce::String childName;
    const juce::File hostLog;

private:
    std::vector<std::unique_ptr<svtest::ScopedEnvironmentVariable>> environment;
    std::vector<std::unique_ptr<SpawnedProcess>> processes;
};

/** Collects what a dual-process class logs, from any thread. */
class LogCollector
{
public:
    ProcessLogCallback callback();
    juce::StringArray getLines() const;
    int count (const juce::String& text) const;

    /** Pumps messages until at least `times` lines contain the text. */
    bool waitFor (const juce::String& text, int timeoutMs, int times = 1) const;

private:
    mutable std::mutex lock;
    juce::StringArray lines;
};

int countContaining (const juce::StringArray& lines, const juce::String& text);

/** File mode bits (07777) of a path, without following a link; -1 when missing. */
int modeOf (const juce::File& file);
} // namespace dualtest
