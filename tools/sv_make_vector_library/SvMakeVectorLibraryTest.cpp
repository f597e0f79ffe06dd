// The library tool makes a real library, and the core's vector search self-check measures a
// private copy of it while another connection holds it open with its last writes in the log.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Processes/ChildProcessRunner.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
const juce::File sonicPiSamples{"/usr/share/sonic-pi/samples"};

int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
    return bytes;
}

/** The number after "<feature>: " in the step's INFO line; -1 without the line. */
int measuredRows (const juce::String& output, const juce::String& feature)
{
    const auto prefix = "VectorSearchSuite real library, " + feature + ": ";
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith (prefix))
            return line.fromFirstOccurrenceOf (prefix, false, false).getIntValue();
    return -1;
}

TEST (SvMakeVectorLibraryTest, theSelfCheckMeasuresAPrivateCopyOfAMadeLibraryAndLeavesTheSourceAlone)
{
    ASSERT_TRUE (sonicPiSamples.isDirectory())
        << "sonic-pi-samples is not installed (scripts/install-deps installs it)";
    svtest::TemporaryFolder temp;
    const auto out = temp.getChildFile ("library");
    int status = -1;
    const auto made = svtest::ChildProcessRunner::run (
        {SV_MAKE_VECTOR_LIBRARY, out.getFullPathName(), sonicPiSamples.getFullPathName(), "--every-nth-loop", "2"},
        &status, 240000);
    ASSERT_EQ (status, 0) << made;
    ASSERT_TRUE (made.contains (" centroid sets installed; index after ")) << made;

    // A connection stays open with its last write in the write-ahead log, as under a running core.
    const auto source = out.getChildFile ("local.db");
    std::unique_ptr<LocalSampleDatabase> library;
    ASSERT_TRUE (LocalSampleDatabase::create (library, source, true).wasOk());
    ASSERT_TRUE (library->getDatabase().execOnMgmntConnection ("PRAGMA wal_autocheckpoint=0").wasOk());
    ASSERT_GT (library->insertItem ("late.wav", 120.0, LocalSampleDatabase::rootDirUuid, juce::Uuid(), false,
                                    CloudItemFlags (1ull << CloudItemFlags::USER_CONTENT)),
               0);
    const juce::File companions[] = {source, out.getChildFile ("local.db-wal"), out.getChildFile ("local.db-shm")};
    std::vector<juce::MemoryBlock> before;
    for (const auto& file : companions)
        before.push_back (contentOf (file));
    ASSERT_GT (before[1].getSize(), 0u) << "the last write is not in the log";

    // Another user's trap at the work folder's name: a link to a folder of theirs.
    const auto home = temp.getChildFile ("home"), tmp = temp.getChildFile ("tmp"), trap = temp.getChildFile ("trap");
    ASSERT_TRUE (home.createDirectory() && tmp.createDirectory() && trap.createDirectory());
    const auto work = tmp.getChildFile ("VectorSearchSuite");
    ASSERT_EQ (::symlink (trap.getFullPathName().toRawUTF8(), work.getFullPathName().toRawUTF8()), 0);

    const svtest::ScopedEnvironmentVariable homeVariable ("HOME", home.getFullPathName());
    const svtest::ScopedEnvironmentVariable tmpVariable ("TMPDIR", tmp.getFullPathName());
    const svtest::ScopedEnvironmentVariable libraryVariable ("SV_VECTOR_TEST_DB", source.getFullPathName());
    const auto output =
        svtest::ChildProcessRunner::run ({SV_STEMVAULT_CORE, "--test", "--suite=VectorSearchSuite"}, &status, 120000);

    // Recall below the bound is a finding about the index, reported by the step, not a fault here.
    for (const juce::String feature : {"harmony", "rhythm"})
    {
        const auto step = "recall on a real library, " + feature + " (SV_VECTOR_TEST_DB)";
        EXPECT_GE (measuredRows (output, feature), 100) << output;
        const auto passed = output.contains ("[step  ] " + step + " - succeeded (");
        const auto failed = output.fromFirstOccurrenceOf ("[step  ] " + step + " - FAILED (", false, false)
                                .upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_TRUE (passed || failed.matchesWildcard ("* ms): recall@10 0.* is below the 0.8 sanity bound", false))
            << step << "\n"
            << output;
    }
    EXPECT_TRUE (output.contains ("[runner] 1 suite(s), 11 step(s), ")) << output;
    EXPECT_TRUE (status == 0 || status == 1) << output;

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE (contentOf (companions[i]) == before[i]) << companions[i].getFileName() << " changed";
    EXPECT_EQ (trap.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "something went into the trap";
    EXPECT_FALSE (work.isSymbolicLink());
    EXPECT_EQ (modeOf (work), 0700);
    EXPECT_EQ (modeOf (work.getChildFile ("local.db")), 0600);
    std::cout << output.fromFirstOccurrenceOf ("VectorSearchSuite real library, harmony", true, false)
                     .upToLastOccurrenceOf ("[runner]", false, false)
              << made << std::endl;
}
} // namespace
