/*
 * Tests which processes count as orphaned children, first on a process list written by the test
 * and then on the real one. The fake table supplies parents, users, arguments and shared
 * executables, and findOrphans() draws its conclusion from them without any process being started.
 * The second test runs two real children with the same name, one adopted and one still owned by
 * this process, and expects only the adopted one to be found.
 */
#include "AnalyseProcess/processManager/OrphanedChildProcesses.h"

#include "DualProcessTestSupport.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <unistd.h>

namespace
{
/** A process list written by the test. This process is 10; it and 11 run the core's executable;
    20 runs another build of the core, as does its child 110. */
class FakeProcessTable : public ProcessTable
{
public:
    struct Process
    {
        int parent = 1;
        juce::int64 user = 1000;
        juce::StringArray arguments;
    };

    // The map yields the ids in ascending order, however the rows are written, and the expected
    // list of orphans is in that order too.
    juce::Array<int> listProcessIds() override
    {
        juce::Array<int> ids;
        for (const auto& [id, process] : processes)
            ids.add (id);
        return ids;
    }

    // An unknown id gives false and leaves both results untouched. Process 102 needs this: its
    // parent 999 is in no row.
    bool readStatus (int id, int& parent, juce::int64& user) override
    {
        const auto found = processes.find (id);
        if (found == processes.end())
            return false;
        parent = found->second.parent;
        user = found->second.user;
        return true;
    }

    juce::StringArray getArguments (int id) override
    {
        const auto found = processes.find (id);
        return found != processes.end() ? found->second.arguments : juce::StringArray();
    }

    juce::StringArray getOpenFiles (int) override { return {}; }
    bool runsThisExecutable (int id) override { return id == 10 || id == 11; }
    // Says yes for 20 and 110, but no for 600 and 111 and also for 734 and 101. A shared
    // executable therefore explains why 110 is spared, but cannot tell the owned child 111 from
    // the adopted 101.
    bool runSameExecutable (int first, int second) override
    {
        const std::set<int> otherBuild{20, 110};
        return first == second || (otherBuild.count (first) > 0 && otherBuild.count (second) > 0) ||
               (runsThisExecutable (first) && runsThisExecutable (second));
    }
    int getThisProcessId() override { return 10; }
    juce::int64 getRealUserId() override { return 1000; }
    bool kill (int) override { return true; }

    std::map<int, Process> processes;
};
} // namespace

TEST (OrphanedChildProcessesTest, onlyChildrenOfThisUserWhoseCoreIsGoneAreOrphans)
{
    const juce::String child = "/run/user/1000/tkf-ipc/pipes/dual_process_temp/StemvaultCoreAnalysis";
    FakeProcessTable table;
    // An orphan needs the exact file name, a whole "--child" anywhere among its arguments, this
    // user's id and a parent that does not own it. Row 104 fails by its user 1001, 105 by one
    // letter more in the name, 106 by "--children", and 103, 110 and 111 by their living parents.
    table.processes = {
        {10, {500, 1000, {"/opt/stemvault/StemvaultCore"}}},
        {500, {734, 1000, {"/bin/bash"}}},
        {734, {1, 1000, {"/usr/lib/systemd/systemd", "--user"}}},
        {20, {734, 1000, {"/home/other/build/StemvaultCore"}}},
        {600, {734, 1000, {"/home/other/build/core_tests"}}},
        {100, {1, 1000, {child, "--child", "--uuid", "0a"}}},                   // adopted by process 1
        {101, {734, 1000, {child, "--child", "--uuid", "0b"}}},                 // adopted by systemd --user
        {102, {999, 1000, {child, "--child", "--uuid", "0c"}}},                 // parent already gone
        {103, {10, 1000, {child, "--child", "--uuid", "0d"}}},                  // its core still runs
        {104, {1, 1001, {child, "--child", "--uuid", "0e"}}},                   // another user's
        {105, {1, 1000, {"/usr/bin/StemvaultCoreAnalysisX", "--child"}}},       // another name
        {106, {1, 1000, {child, "--children"}}},                                // no whole "--child"
        {107, {1, 1000, {child}}},                                              // no arguments
        {108, {1, 1000, {"StemvaultCoreAnalysis", "--uuid", "0f", "--child"}}}, // bare name, any order
        {110, {20, 1000, {child, "--child", "--uuid", "10"}}},                  // another build's core runs
        {111, {600, 1000, {child, "--child", "--uuid", "11"}}},                 // a live test host owns it
        {1, {0, 1000, {child, "--child"}}},                                     // never process 1
    };

    EXPECT_EQ (OrphanedChildProcesses ("StemvaultCoreAnalysis", &table).findOrphans(),
               juce::Array<int> ({100, 101, 102, 108}));
}

TEST (OrphanedChildProcessesTest, systemTableSeesAChildAsOrphanOnlyOnceItsParentIsNotThisExecutable)
{
    dualtest::DualProcessWorld world;
    const auto link = world.makeChildLink();
    const int adopted = world.startAdoptedChild();
    ASSERT_GT (adopted, 0);
    // Set before the start, because a process gets its environment when it is started; the adopted
    // child is already running and does not see it.
    const svtest::ScopedEnvironmentVariable idle ("SV_HOST_IDLE_MS", "20000");
    auto& ownChild = world.start ({link.getFullPathName(), "--child", "--uuid", "00ff"});

    auto system = ProcessTable::createForThisSystem();
    // The arguments appear a moment after the spawn returns, while the new program is set up.
    svtest::pumpMessagesUntil ([&] { return system->getArguments (ownChild.getProcessId()).size() > 0; }, 2000);
    // The first argument is the path of the link, not of the program it points to, since the
    // search goes by the child's name.
    EXPECT_EQ (OrphanedChildProcesses::getArguments (ownChild.getProcessId()),
               juce::StringArray (link.getFullPathName(), "--child", "--uuid", "00ff"));
    // Neither start value can pass the checks below, so readStatus() must have written both.
    int parent = 0;
    juce::int64 user = -1;
    ASSERT_TRUE (system->readStatus (ownChild.getProcessId(), parent, user));
    EXPECT_EQ (parent, (int) ::getpid());
    EXPECT_EQ (user, (juce::int64)::getuid());
    EXPECT_TRUE (system->runsThisExecutable ((int) ::getpid()));
    // The child runs the host program, so it differs from this process's executable although this
    // process is its parent.
    EXPECT_FALSE (system->runsThisExecutable (ownChild.getProcessId()));

    // The comparison is exact: our own child has a matching name and "--child" as well, and must
    // not be in the list beside the adopted one.
    ASSERT_TRUE (svtest::pumpMessagesUntil (
        [&] { return OrphanedChildProcesses (world.childName).findOrphans() == juce::Array<int> ({adopted}); }, 5000))
        << "orphans: " << OrphanedChildProcesses (world.childName).findOrphans().size();
}
