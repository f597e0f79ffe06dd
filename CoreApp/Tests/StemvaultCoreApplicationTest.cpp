// The real StemvaultCore executable, headless, in a private home: its roles, its command line
// and its shutdown, as a user or a second launch meets them.
#include "Network/CoreEndpoints.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/RunCoreScript.h"
#include "Network/RawHttpClient.h"

#include "AnalyseProcess/SvPrivateRuntimeFolder.h"
#include "SelfCheck/CoreTestRegistry.h"
#include "SelfCheck/CoreTestRunner.h"
#include "SelfCheck/Suites/BenchmarkReportChecks.h"
#include "ServerQueue/ServerQueueFile.h"
#include "ServerQueue/ServerQueueTestSupport.h"

#include <gtest/gtest.h>

#include "StyleLoopGenerator.h"
#include "TestSignalGenerator.h"
#include "Waveforms/WaveformTestSupport.h"
#include "Vectors/Stems/TonalStemsAnalysis.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <set>
#include <unistd.h>

using namespace svtest;

namespace
{
juce::StringArray coreArguments (const juce::StringArray& options)
{
    juce::StringArray arguments{SV_STEMVAULT_CORE};
    arguments.addArray (options);
    return arguments;
}

/** Children of a process, by their command name (from /proc). */
juce::Array<int> childrenNamed (int parent, const juce::String& name)
{
    juce::Array<int> found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        const auto comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        if (fields.size() > 2 && fields[2].getIntValue() == parent && comm == name)
            found.add (entry.getFileName().getIntValue());
    }
    return found;
}

/** A setting as the settings file holds it. */
juce::String storedSetting (SharedTestEnvironment& environment, const juce::String& name)
{
    const auto xml = juce::parseXML (environment.getFilesFolder().getChildFile ("app_options.xml"));
    return xml != nullptr ? xml->getStringAttribute (name) : juce::String();
}

/** A suite of the default self-check run as the registry has it. */
struct RegisteredSuite
{
    juce::String name;
    int steps = 0;
};

/** The default run, in run order, as the registry of this build makes it: so a suite that
    becomes real, or a new one, changes what the self-check tests expect without an edit.
    The step lists are made without fixtures, as the runner's suites build them from their
    own members. */
std::vector<RegisteredSuite> registeredDefaultRun()
{
    CoreTestRegistry registry;
    std::vector<RegisteredSuite> suites;
    for (auto* suite : CoreTestRunner::defaultSuites (registry.allSuites()))
        suites.push_back ({suite->name(), (int) suite->createSteps().size()});
    return suites;
}

/** The lines of one suite's part of a self-check output, from its start line to its done line. */
juce::StringArray suiteLines (const juce::StringArray& lines, const juce::String& suite)
{
    const auto start = lines.indexOf ("[suite ] " + suite + " - start");
    const auto done = lines.indexOf ("[suite ] " + suite + " - done");
    juce::StringArray part;
    if (start >= 0 && done > start)
        part.addArray (lines, start, done - start + 1);
    return part;
}

/** How many "[step  ]" lines end a step with the outcome ("succeeded", "skipped", "FAILED"). */
/** The suites whose start the output shows, in the order they started. */
juce::StringArray startedSuites (const juce::String& output)
{
    juce::StringArray started;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("[suite ] ") && line.endsWith (" - start"))
            started.add (line.fromFirstOccurrenceOf ("[suite ] ", false, false)
                             .upToLastOccurrenceOf (" - start", false, false));
    return started;
}

int stepsEndedAs (const juce::StringArray& lines, const juce::String& outcome)
{
    int n = 0;
    for (const auto& line : lines)
        n += line.startsWith ("[step  ] ") && line.contains (" - " + outcome + " (") ? 1 : 0;
    return n;
}

} // namespace

class StemvaultCoreApplicationTest : public ::testing::Test
{
protected:
    StemvaultCoreApplicationTest()
    {
        environment.getTemporaryFolder().getChildFile ("home").createDirectory();
        temporaryFolder().createDirectory();
    }

    juce::File file (const juce::String& name) const { return environment.getFilesFolder().getChildFile (name); }

    juce::String coreLog() const { return file ("logs/core/core.log").loadFileAsString(); }

    bool coreLogContains (const juce::String& text, int timeoutMs = 10000) const
    {
        return waitUntil ([&] { return coreLog().contains (text); }, timeoutMs);
    }

    /** Runs the executable to its end; the exit status. */
    static int runToEnd (const juce::StringArray& options)
    {
        int status = -1;
        ChildProcessRunner::run (coreArguments (options), &status, 20000);
        return status;
    }

    /** Runs the self-check mode to its end; its standard output. A run still going after the
        time limit is stopped and fails the test, naming the step it was on. */
    juce::String selfCheck (const juce::StringArray& options)
    {
        lastStatus = -1;
        const auto output = ChildProcessRunner::run (coreArguments (options), &lastStatus, selfCheckTimeLimitMs);
        if (lastStatus == -1)
        {
            juce::String lastStep = "(no step started)";
            for (const auto& line : juce::StringArray::fromLines (output))
                if (line.startsWith ("[step  ] "))
                    lastStep = line;
            ADD_FAILURE() << "the self-check (" << options.joinIntoString (" ") << ") did not end within "
                          << selfCheckTimeLimitMs / 1000 << " s; its last step line: " << lastStep;
        }
        return output;
    }

    /** Long beside what a default run needs on a loaded two-core machine. */
    static constexpr int selfCheckTimeLimitMs = 120000;

    juce::File temporaryFolder() const { return environment.getTemporaryFolder().getChildFile ("tmp"); }

    /** What self-checks may leave behind: anything in TMPDIR, crash-recovery folders, the
        decode pipe's FIFOs. */
    juce::StringArray leftoversOfSelfChecks() const
    {
        juce::StringArray found;
        for (const auto& file : temporaryFolder().findChildFiles (juce::File::findFilesAndDirectories, false))
            found.add (file.getFullPathName());
        for (const auto& folder : environment.getFilesFolder().findChildFiles (juce::File::findDirectories, false,
                                                                               "crashRecovery_*"))
            found.add (folder.getFullPathName());
        for (const auto& fifo : SvPrivateRuntimeFolder::forCurrentUser().getFolder().findChildFiles (
                 juce::File::findFiles, false, "SvAppToAnalysisProcessPipe*"))
            found.add (fifo.getFullPathName());
        return found;
    }

    juce::String storedSelection() const
    {
        const auto xml = juce::parseXML (file ("app_options.xml"));
        return xml != nullptr ? xml->getStringAttribute ("server_selection") : juce::String();
    }

    SharedTestEnvironment environment;
    ScopedEnvironmentVariable tmpdir{"TMPDIR", temporaryFolder().getFullPathName()};
    int lastStatus = -1;
};

/** The tests that run the core only in its self-check mode, which serves no plug-in API: they
    need none of its fixed ports and run beside the others. */
class StemvaultCoreSelfCheckModeTest : public StemvaultCoreApplicationTest
{
};

TEST_F (StemvaultCoreSelfCheckModeTest, theSelfCheckModeWithNothingToRunEndsWithStatusOne)
{
    struct Case
    {
        juce::StringArray options;
        juce::String line;
    };
    const Case cases[] = {
        {{"--test", "--suite=xyz"}, "[runner] no suites match --suite=xyz - exiting with status 1"},
        {{"--test", "--suite=\"xyz\""}, "[runner] no suites match --suite=xyz - exiting with status 1"},
        {{"--test", "--suite=manual"}, "[runner] no suites match --suite=manual - exiting with status 1"},
    };

    for (const auto& c : cases)
    {
        // Each run starts with no log: a start moves what earlier runs left into the working file.
        for (const auto* name : {"logs/core/core.log", "logs/core/core_working.log"})
            file (name).deleteFile();
        const auto output = selfCheck (c.options);
        EXPECT_EQ (lastStatus, 1) << c.line;
        EXPECT_TRUE (coreLog().contains (c.line)) << c.line;
        EXPECT_TRUE (output.contains (c.line)) << output;
        EXPECT_FALSE (output.contains ("suite(s) - starting")) << output;
    }
    EXPECT_FALSE (file ("core_endpoints.json").exists());
}

TEST_F (StemvaultCoreSelfCheckModeTest, theSelfCheckModeRunsTheSelectedSuitesInTableOrder)
{
    struct Case
    {
        juce::StringArray options;
        juce::StringArray suites;
        int status;
    };
    juce::StringArray defaults;
    for (const auto& suite : registeredDefaultRun())
        defaults.add (suite.name);
    // A plain "--test" runs the defaults too; everyBuiltSuitePassesAgainstItsRealComponent
    // checks that run, so it is not run a second time here.
    const Case cases[] = {
        {{"--test", "--suite=", "--debug"}, defaults, 0},
        {{"--test", "--suite=\"   \""}, defaults, 0},
        {{"--test", "--suite=ANALYSE"},
         {"AnalyseTaskRegistrySuite", "AnalyseSampleLoaderSuite", "AnalyseDecodePipeSuite"},
         0},
        {{"--test", "--suite=lock", "--suite=bus"}, {"CoreInstanceLockSuite"}, 0},
        {{"--test", "--require-transpose-scorer", "--suite=lock"}, {"CoreInstanceLockSuite"}, 0},
        {{"--test", "--suite=rhythmanalysischeck"}, {"RhythmAnalysisCheckSuite"}, 0},
    };

    for (const auto& c : cases)
    {
        const auto output = selfCheck (c.options);
        EXPECT_EQ (lastStatus, c.status) << c.options.joinIntoString (" ") << "\n" << output;
        EXPECT_EQ (startedSuites (output), c.suites) << c.options.joinIntoString (" ");
        EXPECT_TRUE (output.contains ("[runner] " + juce::String (c.suites.size()) + " suite(s) - starting")) << output;
    }
}

TEST_F (StemvaultCoreSelfCheckModeTest, everyBuiltSuitePassesAgainstItsRealComponent)
{
    // The default run; manual suites wait for the user and run only when named.
    const auto output = selfCheck ({"--test"});
    EXPECT_EQ (lastStatus, 0) << output;
    const auto lines = juce::StringArray::fromLines (output);

    int steps = 0, skipped = 0;
    const auto suites = registeredDefaultRun();
    juce::StringArray defaults;
    for (const auto& suite : suites)
        defaults.add (suite.name);
    EXPECT_EQ (startedSuites (output), defaults) << "the default suites start in table order";
    EXPECT_TRUE (output.contains ("[runner] " + juce::String (defaults.size()) + " suite(s) - starting")) << output;
    for (const auto& suite : suites)
    {
        const auto part = suiteLines (lines, suite.name);
        ASSERT_FALSE (part.isEmpty()) << suite.name << " did not run to its end\n" << output;
        EXPECT_EQ (stepsEndedAs (part, "FAILED"), 0) << part.joinIntoString ("\n");
        // This test's core has no X display, so the suites that need one end skipped.
        const auto noDisplay = part.contains (suite.name + ": skipped, no X display");
        if (noDisplay)
        {
            EXPECT_EQ (stepsEndedAs (part, "skipped"), suite.steps) << part.joinIntoString ("\n");
            skipped += suite.steps;
        }
        else
        {
            EXPECT_EQ (stepsEndedAs (part, "succeeded"), suite.steps) << part.joinIntoString ("\n");
        }
        steps += suite.steps;
    }

    EXPECT_TRUE (lines.joinIntoString ("\n").contains (
        "[runner] " + juce::String ((int) suites.size()) + " suite(s), " + juce::String (steps) + " step(s), " +
        juce::String (steps - skipped) + " passed, 0 failed, " +
        (skipped > 0 ? juce::String (skipped) + " skipped, " : juce::String()) + "total "))
        << output;
    EXPECT_FALSE (temporaryFolder().getChildFile ("CoreInstanceLockSuite").exists());
    EXPECT_TRUE (leftoversOfSelfChecks().isEmpty()) << leftoversOfSelfChecks().joinIntoString ("\n");
}

TEST_F (StemvaultCoreSelfCheckModeTest, theDatabaseSuitesRunAloneAndEveryStepSucceeds)
{
    // Each named suite's steps, as the registry of this build makes them, each end succeeded.
    for (const juce::String suiteName : {"LibraryFilterSuite", "VectorStoreSuite"})
    {
        const auto output = selfCheck ({"--test", "--suite=" + suiteName});
        EXPECT_EQ (lastStatus, 0) << output;
        CoreTestRegistry registry;
        juce::StringArray stepNames;
        for (auto* suite : registry.allSuites())
            if (suite->name() == suiteName)
                for (const auto& step : suite->createSteps())
                    stepNames.add (step->name());
        ASSERT_FALSE (stepNames.isEmpty()) << suiteName;
        const auto lines = juce::StringArray::fromLines (output);
        EXPECT_EQ (stepsEndedAs (lines, "succeeded"), stepNames.size()) << output;
        for (const auto& stepName : stepNames)
            EXPECT_TRUE (output.contains ("[step  ] " + stepName + " - succeeded (")) << stepName << "\n" << output;
    }
}

TEST_F (StemvaultCoreSelfCheckModeTest, theIndexBenchmarkRunsOneSmallSizeAndWritesItsReport)
{
    // Its default sizes run for hours: one small size, in a folder of the test's own. The
    // selfCheck limit is ample for it.
    const auto work = environment.getTemporaryFolder().getChildFile ("benchmark");
    const ScopedEnvironmentVariable sizes ("SV_VECTOR_BENCH_SIZES", "1500");
    const ScopedEnvironmentVariable folder ("SV_VECTOR_BENCH_DIR", work.getFullPathName());
    const auto output = selfCheck ({"--test", "--suite=VectorIndexBenchmarkSuite"});
    EXPECT_EQ (lastStatus, 0) << output;
    EXPECT_EQ (stepsEndedAs (juce::StringArray::fromLines (output), "succeeded"), 1) << output;
    EXPECT_TRUE (output.contains ("[runner] 1 suite(s), 1 step(s), 1 passed, 0 failed")) << output;

    // 2800 rows fit the shipped 64 clusters: the move keeps them.
    const auto results = work.getChildFile ("results.txt");
    EXPECT_TRUE (svtest::benchmark::inOrder (
        output, {"N=1500: wrote 1500 items' vectors in ", "N=1500: index built in ", "N=1500: nothing new: ",
                 "N=1500: +300 items: ", "N=1500: +1000 items: ", "N=1500: moved to 64 / 64 clusters in ",
                 "N=1500: search harmony: k 64, nprobe 8, rows scanned ",
                 "N=1500: search rhythm: k 64, nprobe 2, rows scanned ", "Vector index top-up benchmark",
                 "results written to " + results.getFullPathName()}));
    const auto report = svtest::benchmark::reportWithCrLf (results);
    for (const auto* heading :
         {"The indexes (cluster sizes are rows per cluster after the build; peak disk is database plus WAL):",
          "The move, run last on each index: the larger shipped sets are installed",
          "The top-ups, run in this order on each index: rearmTopUp() then maintain()"})
        EXPECT_TRUE (report.contains (heading)) << heading;
    auto rows = svtest::benchmark::rowsOfSize (report, 1500);
    EXPECT_EQ (rows[12].size(), 1u) << report;
    // The move found nothing to do and took no hold, so its longest hold has no purpose.
    ASSERT_EQ (rows[7].size(), 1u) << report;
    EXPECT_EQ (rows[7][0][1] + " " + rows[7][0][2] + " " + rows[7][0][4], "64 64 0") << report;
    EXPECT_EQ (rows[19].size(), 6u) << report;
    // Harmony then rhythm on the 64-cluster sets, probed as a real library is.
    const auto searches = svtest::benchmark::searchRowsOfSize (report, 1500);
    ASSERT_EQ (searches.size(), 2u) << report;
    const char* const searched[] = {"harmony 64 8", "rhythm 64 2"};
    for (size_t i = 0; i < searches.size(); ++i)
    {
        EXPECT_EQ (searches[i].size(), 8) << report;
        EXPECT_EQ (searches[i][1] + " " + searches[i][2] + " " + searches[i][3], searched[i]) << report;
    }

    juce::StringArray left;
    for (const auto& file : work.findChildFiles (juce::File::findFilesAndDirectories, false))
        left.add (file.getFileName());
    EXPECT_EQ (left, juce::StringArray ("results.txt"));
}

TEST_F (StemvaultCoreSelfCheckModeTest, theVectorSearchSuiteSkipsTheRealLibraryWithoutOneAndFailsOnAMissingOne)
{
    {
        const ScopedEnvironmentVariable unset ("SV_VECTOR_TEST_DB", "");
        const auto output = selfCheck ({"--test", "--suite=VectorSearchSuite"});
        EXPECT_EQ (lastStatus, 0) << output;
        EXPECT_EQ (stepsEndedAs (juce::StringArray::fromLines (output), "succeeded"), 11) << output;
        for (const juce::String line : {"VectorSearchSuite: two of eight clusters probed, recall@10 ",
                                        "VectorSearchSuite: rhythm, two of eight clusters probed, recall@10 ",
                                        "VectorSearchSuite: SV_VECTOR_TEST_DB not set, real-library step skipped"})
            EXPECT_TRUE (output.contains (line)) << line << "\n" << output;
        EXPECT_TRUE (output.contains ("[runner] 1 suite(s), 11 step(s), 11 passed, 0 failed, total ")) << output;
    }
    const auto missing = temporaryFolder().getChildFile ("no-library/local.db").getFullPathName();
    const ScopedEnvironmentVariable variable ("SV_VECTOR_TEST_DB", missing);
    const auto output = selfCheck ({"--test", "--suite=VectorSearchSuite"});
    EXPECT_EQ (lastStatus, 1) << output;
    for (const juce::String step : {"recall on a real library, harmony (SV_VECTOR_TEST_DB)",
                                    "recall on a real library, rhythm (SV_VECTOR_TEST_DB)"})
        EXPECT_TRUE (output.contains ("[step  ] " + step + " - FAILED (")) << step << "\n" << output;
    const auto reason = " ms): SV_VECTOR_TEST_DB does not exist: " + missing;
    int reasons = 0;
    for (const auto& line : juce::StringArray::fromLines (output))
        reasons += line.endsWith (reason) ? 1 : 0;
    EXPECT_EQ (reasons, 2) << output;
    EXPECT_TRUE (output.contains ("[runner] 1 suite(s), 11 step(s), 9 passed, 2 failed, total ")) << output;
}

TEST_F (StemvaultCoreSelfCheckModeTest, aStopRequestDuringASelfCheckEndsItWithStatusOneAndCleansUp)
{
    // The request lands while the run is under way; whichever suite is current, its
    // destructor leaves nothing behind.
    ChildProcessRunner run (coreArguments ({"--test"}));
    ASSERT_TRUE (run.waitForLine ("[suite ] CoreInstanceLockSuite - start", 10000).isNotEmpty());
    run.terminate();
    EXPECT_EQ (run.waitForExit (10000), 1);
    EXPECT_FALSE (temporaryFolder().getChildFile ("CoreInstanceLockSuite").exists());
    EXPECT_TRUE (coreLogContains ("[runner] stopped before the end of the run - exiting with status 1"));
}

TEST_F (StemvaultCoreSelfCheckModeTest, aStopRequestInASuiteOfThePlatformPartsLeavesNoneOfItsFixture)
{
    // Each run is stopped while its suite holds its fixture: folders, FIFOs, a blocked
    // request, a server, a watch or a detector.
    const std::pair<const char*, const char*> cases[] = {
        {"CoreLocalApiServerSuite", "[step  ] listens once a taken port is released - start"},
        {"FileWatcherSuite", "[step  ] AddFileTriggersWatcherEvent - start"},
        {"MountedVolumeListChangeDetectorSuite", "[mvol  ] PLEASE PLUG"},
        {"AnalyseSampleLoaderSuite", "[step  ] chunked read matches one read: wav16 stereo - start"},
        {"AnalyseDecodePipeSuite", "[step  ] a reopen wakes a request blocked on an unread pipe and drops it - start"},
    };
    for (const auto& [suite, line] : cases)
    {
        ChildProcessRunner run (coreArguments ({"--test", juce::String ("--suite=") + suite}));
        ASSERT_TRUE (run.waitForLine (line, 20000).isNotEmpty()) << suite << "\n" << run.getLines().joinIntoString ("\n");
        run.terminate();
        EXPECT_EQ (run.waitForExit (15000), 1) << suite << "\n" << run.getLines().joinIntoString ("\n");
        EXPECT_TRUE (leftoversOfSelfChecks().isEmpty()) << suite << ": " << leftoversOfSelfChecks().joinIntoString (", ");
    }
}

TEST_F (StemvaultCoreSelfCheckModeTest, theRhythmReportDescribesEachAudioFileOfItsFolderAndFailsOnlyTheUnreadable)
{
    const auto folder = environment.getTemporaryFolder().getChildFile ("bpm");
    ASSERT_TRUE (folder.getChildFile ("sub").createDirectory().wasOk());
    const auto save = [] (const SvAnalysisTest::RenderedSound& sound, const juce::File& file)
    { ASSERT_TRUE (file.replaceWithData (sound.wavBytes.getData(), sound.wavBytes.getSize())); };
    for (const auto& [bpm, name] : {std::pair (90.0, "click_090.wav"), std::pair (120.0, "click_120.wav"),
                                    std::pair (140.0, "Click_140.wav")})
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = bpm;
        spec.numChannels = 1;
        save (*SvAnalysisTest::renderClickTrack (spec), folder.getChildFile (name));
    }
    const auto oneShot = SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::kick, 0.5, 44100.0, 1, "kick");
    save (*oneShot, folder.getChildFile ("one_shot.wav"));
    save (*oneShot, folder.getChildFile ("sub/nested.wav"));
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not a sound"));
    ASSERT_TRUE (folder.getChildFile ("broken.wav").replaceWithText ("not a sound either"));
    // A header claiming more frames than one buffer can hold (8-bit mono, 2^32 - 16 frames).
    juce::MemoryOutputStream huge;
    huge.write ("RIFF", 4);
    huge.writeInt ((int) 0xfffffff8u);
    huge.write ("WAVEfmt ", 8);
    for (const int v : {16, 1 | (1 << 16), 44100, 44100, 1 | (8 << 16)})
        huge.writeInt (v);
    huge.write ("data", 4);
    huge.writeInt ((int) 0xfffffff0u);
    huge.writeRepeatedByte (0x80, 4096);
    ASSERT_TRUE (folder.getChildFile ("huge.wav").replaceWithData (huge.getData(), huge.getDataSize()));

    const ScopedEnvironmentVariable checkDir (RhythmAnalysisCheckSuite::folderVariable, folder.getFullPathName());
    const auto output = selfCheck ({"--test", "--suite=RhythmAnalysisCheckSuite"});
    EXPECT_EQ (lastStatus, 1) << output;
    const auto lines = juce::StringArray::fromLines (output);

    // Case-blind order by full path; the subfolder's file and the text file are not reported.
    juce::StringArray steps;
    for (const auto& line : lines)
        if (line.startsWith ("[step  ] ") && line.endsWith (" - start"))
            steps.add (line.fromFirstOccurrenceOf ("[step  ] ", false, false).upToLastOccurrenceOf (" - start", false, false));
    EXPECT_EQ (steps, juce::StringArray ({"broken.wav", "click_090.wav", "click_120.wav", "Click_140.wav", "huge.wav",
                                          "one_shot.wav"}));
    for (const auto* bad : {"broken.wav", "huge.wav"})
        EXPECT_EQ (svtest::linesContaining (lines, juce::String ("[step  ] ") + bad + " - FAILED").joinIntoString (""),
                   juce::String ("[step  ] ") + bad + " - FAILED (0 ms): can't read " +
                       folder.getChildFile (bad).getFullPathName())
            << output;
    EXPECT_TRUE (output.contains ("[runner] 1 suite(s), 6 step(s), 4 passed, 2 failed, total ")) << output;

    /** The suite's own lines of one file's report (the analyser's indented lines left out). */
    const auto reportOf = [&lines] (const juce::String& file)
    {
        juce::StringArray report;
        const auto start = lines.indexOf ("=== " + file);
        for (int i = start; start >= 0 && i < lines.size() && ! lines[i].startsWith ("[step  ]"); ++i)
            if (lines[i].startsWith ("=== ") || ! lines[i].startsWith ("    ") || report.contains ("  best fits to the hits, 40-240 BPM:"))
                report.add (lines[i]);
        return report;
    };
    for (const auto& [file, bpm] : {std::pair ("click_090.wav", 90.0), std::pair ("click_120.wav", 120.0),
                                    std::pair ("Click_140.wav", 140.0)})
    {
        const auto report = reportOf (file);
        ASSERT_GE (report.size(), 8) << file << "\n" << output;
        EXPECT_TRUE (report[1].startsWith ("  file length " + juce::String (16 * 60.0 / bpm, 2) + " s, non-silent length "))
            << report[1];
        EXPECT_TRUE (report[2].containsWholeWord ("hits,") && report[2].contains (" s, last at ")) << report[2];
        EXPECT_TRUE (report[3].startsWith ("  CHOSEN: ") && report[3].contains (" BPM, fit ")) << report[3];
        EXPECT_TRUE (report[4].startsWith ("  aubio: tempo estimate ") && report[4].endsWith (" BPM")) << report[4];
        EXPECT_TRUE (report[5].startsWith ("  IGNORING LOOP LENGTH: ")) << report[5];
        EXPECT_EQ (report[6], "  best fits to the hits, 40-240 BPM:");
        const auto fits = report.size() - 7;
        EXPECT_TRUE (fits >= 1 && fits <= 12) << report.joinIntoString ("\n");
        for (int i = 7; i < report.size(); ++i)
            EXPECT_TRUE (juce::String (report[i]).matchesWildcard ("    ??? BPM  fit *%, off the grid *", false)) << report[i];
    }
    EXPECT_TRUE (reportOf ("click_120.wav").contains ("  CHOSEN: 120.0 BPM, fit 100%, groove 1/4, swing 0, hits off the grid 0"))
        << reportOf ("click_120.wav").joinIntoString ("\n");
    EXPECT_TRUE (svtest::linesContaining (reportOf ("click_090.wav"), "     90 BPM  fit ").size() == 1)
        << reportOf ("click_090.wav").joinIntoString ("\n");

    const auto shot = reportOf ("one_shot.wav");
    ASSERT_EQ (shot.size(), 6) << shot.joinIntoString ("\n");
    EXPECT_TRUE (shot[2].startsWith ("  CHOSEN: one-shot, fit ")) << shot[2];
    EXPECT_TRUE (shot[4].startsWith ("  IGNORING LOOP LENGTH: one-shot, fit ")) << shot[4];
    EXPECT_EQ (shot[5], "  best fits to the hits, 40-240 BPM:");

    // A folder variable naming a file, or nothing that exists, gives a suite without steps.
    for (const auto& notAFolder : {folder.getChildFile ("notes.txt"), folder.getChildFile ("missing")})
    {
        const ScopedEnvironmentVariable other (RhythmAnalysisCheckSuite::folderVariable, notAFolder.getFullPathName());
        const auto empty = selfCheck ({"--test", "--suite=RhythmAnalysisCheckSuite"});
        EXPECT_EQ (lastStatus, 0) << empty;
        EXPECT_TRUE (empty.contains ("[runner] 1 suite(s), 0 step(s), 0 passed, 0 failed, total ")) << empty;
    }
}

TEST_F (StemvaultCoreSelfCheckModeTest, aStopRequestInAnAnalysisOrVectorSuiteLeavesNoWorkFolder)
{
    // Stopped while a step runs: its worker thread, the jobs and the work folder go with the
    // suite's destructor, since a cut-short run calls no teardown.
    const std::pair<const char*, const char*> cases[] = {
        {"SoundMatchVectorEngineSuite",
         "[step  ] a 4-bar loop analyses to a Zezevaru-length harmony vector tagged sound-match - start"},
        {"UcAnalysisPoolSuite", "[step  ] a uuid with no row fails once, with no warning - start"},
        {"VectorAnalysisSuite",
         "[step  ] engines made and used on eight threads at once reproduce the single-threaded vectors - start"},
        {"TransposeScoreSuite", "[step  ] a loop over itself asks for no move and rates acceptable - start"},
        {"TonalStemsSuite",
         "[step  ] a bass loop with drums under tstems-selective leaves its stems and follows its bass share - start"},
    };
    for (const auto& [suite, line] : cases)
    {
        ChildProcessRunner run (coreArguments ({"--test", juce::String ("--suite=") + suite}));
        ASSERT_TRUE (run.waitForLine (line, 20000).isNotEmpty()) << suite << "\n" << run.getLines().joinIntoString ("\n");
        run.terminate();
        const auto status = run.waitForExit (60000);
        const bool endedFirst = run.getLines().joinIntoString ("\n").contains ("[runner] 1 suite(s), ");
        EXPECT_EQ (status, endedFirst ? 0 : 1) << suite << "\n" << run.getLines().joinIntoString ("\n");
        EXPECT_TRUE (leftoversOfSelfChecks().isEmpty()) << suite << ": " << leftoversOfSelfChecks().joinIntoString (", ");
    }
}

TEST_F (StemvaultCoreSelfCheckModeTest, theMountedVolumeSuiteNoticesATmpfsMountedInItsOwnMountNamespace)
{
    // The core and a tmpfs in one private mount namespace, so nothing reaches the host's mounts.
    const juce::StringArray unshare = ::geteuid() == 0 ? juce::StringArray{"unshare", "--mount", "--propagation", "private"}
                                                       : juce::StringArray{"unshare", "--map-root-user", "--mount",
                                                                           "--propagation", "private"};
    auto probe = unshare;
    probe.add ("true");
    int probeStatus = -1;
    const auto probeOutput = ChildProcessRunner::run (probe, &probeStatus, 10000);
    if (probeStatus != 0)
        GTEST_SKIP() << "no private mount namespace here (" << unshare.joinIntoString (" ") << ": " << probeOutput.trim()
                     << ")";

    const auto mountPoint = environment.getTemporaryFolder().getChildFile ("mount-here");
    ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    const auto output = environment.getTemporaryFolder().getChildFile ("mvol.txt");
    // Once the suite asks for a drive, a tmpfs comes and goes; the suite's status is the script's.
    const juce::String script =
        "\"$1\" --test --suite=MountedVolumeListChangeDetectorSuite > \"$3\" 2>&1 & core=$!\n"
        "for i in $(seq 1 300); do grep -q 'PLEASE PLUG' \"$3\" && break; sleep 0.1; done\n"
        "mount -t tmpfs sv-self-check \"$2\" && umount \"$2\"\n"
        "wait $core\n";
    auto arguments = unshare;
    arguments.addArray ({"sh", "-c", script, "sh", SV_STEMVAULT_CORE, mountPoint.getFullPathName(),
                         output.getFullPathName()});
    int status = -1;
    const auto scriptOutput = ChildProcessRunner::run (arguments, &status, 90000);
    const auto lines = output.loadFileAsString();
    EXPECT_EQ (status, 0) << scriptOutput << "\n" << lines;
    EXPECT_TRUE (lines.contains ("[mvol  ] Detector fired. Current roots: /")) << lines;
    EXPECT_TRUE (lines.contains ("[runner] 1 suite(s), 1 step(s), 1 passed, 0 failed, total ")) << lines;
    juce::StringArray hostMounts;
    hostMounts.addLines (juce::File ("/proc/self/mountinfo").loadFileAsString());
    EXPECT_TRUE (svtest::linesContaining (hostMounts, mountPoint.getFullPathName()).isEmpty());
}

TEST_F (StemvaultCoreApplicationTest, anUnknownServerAtStartEndsTheCoreAndLeavesTheSettingsAlone)
{
    Sv::getAppOptions().setOption (Sv::optionServerSelection, 3);
    Sv::shutdownAppOptions();
    const auto settingsBefore = file ("app_options.xml").loadFileAsString();
    ASSERT_TRUE (settingsBefore.contains ("server_selection=\"3\""));

    EXPECT_NE (runToEnd ({"--server", "bogus"}), 0);
    EXPECT_TRUE (coreLog().contains (
        "criticality=ERROR;; userData=;; appVersion=8.0.13;; "
        "message=Unknown --server value: bogus. Valid options: live, staging, dev, local. Exiting."))
        << coreLog();
    EXPECT_EQ (file ("app_options.xml").loadFileAsString(), settingsBefore);
    EXPECT_FALSE (file ("core_endpoints.json").exists());
    EXPECT_FALSE (coreLog().contains ("CoreServices"));
}

TEST_F (StemvaultCoreApplicationTest, theChildRoleWithoutAUuidEndsWithoutServices)
{
    runToEnd ({"--child"});
    EXPECT_FALSE (file ("core_endpoints.json").exists());
    EXPECT_FALSE (coreLog().contains ("CoreServices"));
}

TEST_F (StemvaultCoreApplicationTest, aRunningCoreTakesASecondLaunchsServerAndSurvivesAMistypedOne)
{
    const auto noApp = temporaryFolder().getChildFile ("no-ui/stemvault");
    ScopedEnvironmentVariable uiApp ("SV_UI_APP", noApp.getFullPathName());
    ChildProcessRunner core (coreArguments ({"--server", "STAGE"}));
    ASSERT_TRUE (waitUntil ([&] { return file ("core_endpoints.json").existsAsFile(); }, 15000)) << coreLog();
    const auto endpoints = CoreEndpoints::read();
    ASSERT_TRUE (endpoints.valid);
    EXPECT_EQ (sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status, 200);
    EXPECT_TRUE (waitUntil ([&] { return storedSelection() == "1"; }, 5000));

    // The second launch hands its command line over and, as it did not start, fails.
    EXPECT_EQ (runToEnd ({"--server", "dev"}), 1);
    EXPECT_TRUE (coreLogContains ("Server selection changed to: 2"));
    EXPECT_TRUE (waitUntil ([&] { return storedSelection() == "2"; }, 5000));

    // A mistyped value from another launch is reported and ignored; the URL is still handed on.
    runToEnd ({"--server", "bogus", "stemvault://search/kick"});
    EXPECT_TRUE (coreLogContains ("Unknown --server value: bogus."));
    EXPECT_TRUE (coreLogContains ("UiAppLocator::launch - UI binary not found at " + noApp.getFullPathName()));
    EXPECT_EQ (core.waitForExit (300), -1);
    EXPECT_EQ (storedSelection(), "2");
    EXPECT_EQ (sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status, 200);

    core.terminate();
    EXPECT_EQ (core.waitForExit (15000), 0);
    EXPECT_FALSE (file ("core_endpoints.json").exists());

    const auto log = coreLog();
    const juce::StringArray order{
        "StemvaultCoreApplication: shutting down", "StemvaultCoreApplication: services stopped",
        "StemvaultCoreApplication: analysis child stopped", "StemvaultCoreApplication: settings closed"};
    int previous = -1;
    for (auto& line : order)
    {
        const auto at = log.indexOf (line);
        EXPECT_GT (at, previous) << line << "\n" << log;
        previous = at;
    }
}

// scripts/run-core as a developer meets it on a fresh machine: the development cloud server
// beside the core, both stopped when the core ends.
TEST (RunCoreScript, StartsTheDevelopmentCloudBesideTheCoreAndStopsBoth)
{
    SharedTestEnvironment environment;
    ChildProcessRunner script (runCoreCommand (environment));
    ASSERT_TRUE (script.isStarted());
    const auto started = script.waitForLine ("run-core: development cloud server on 127.0.0.1", 20000);
    ASSERT_TRUE (started.isNotEmpty()) << script.getLines().joinIntoString ("\n");

    const auto endpoints = waitForEndpoints (environment, 20000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    EXPECT_EQ (sendHttp (endpoints.apiPort, "GET", "/api/v1/health").status, 200);

    // The core signed in to the server beside it and ran its start-up steps.
    const auto status = [&]
    { return sendHttp (endpoints.apiPort, "GET", "/api/v1/core/status", {bearer (endpoints.apiToken)}).body; };
    EXPECT_TRUE (waitUntil ([&] { return status().contains ("startupSettled=\"1\""); }, 20000)) << status();
    EXPECT_TRUE (status().contains ("authState=\"1\"")) << status();
    EXPECT_TRUE (status().contains ("account=\"dev@stemvault.test\"")) << status();

    // The fixture account was stored as the sign-in, and item downloads have a library folder.
    EXPECT_TRUE (environment.getFilesFolder()
                     .getChildFile ("app_options.xml")
                     .loadFileAsString()
                     .contains ("dev@stemvault.test"));
    const auto libraryFolder = storedSetting (environment, "libraryLocation");
    EXPECT_EQ (libraryFolder, environment.getFilesFolder().getChildFile ("Stemvault Library").getFullPathName());
    EXPECT_TRUE (juce::File (libraryFolder).isDirectory()) << libraryFolder;

    // The server answers on the chosen web port.
    const auto webPort = started.fromFirstOccurrenceOf ("(web ", false, false).getIntValue();
    ASSERT_GT (webPort, 0) << started;
    EXPECT_EQ (sendHttp (webPort, "GET", "/oauth/token").status, 405);

    const auto scriptPid = script.getProcessId();
    const auto servers = childrenNamed (scriptPid, "sv_devcloud");
    ASSERT_EQ (servers.size(), 1);

    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
    EXPECT_TRUE (waitUntil ([&] { return processIsGone (servers[0]); }, 5000));

    const auto networkLog = environment.getFilesFolder().getChildFile ("logs/core/network.log").loadFileAsString();
    int blockLines = 0;
    for (const auto& line : juce::StringArray::fromLines (networkLog))
        blockLines += line.endsWith ("*** Blocking all new network connections ***") ? 1 : 0;
    EXPECT_EQ (blockLines, 1) << networkLog;

    // The real client was configured for the local server, and the trust store found the
    // support files' cacert.pem beside the executable.
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    const auto coreLogs =
        logs.getChildFile ("core.log").loadFileAsString() + logs.getChildFile ("core_working.log").loadFileAsString();
    EXPECT_TRUE (coreLogs.contains ("message=CoreApi configured for server: 3;;")) << coreLogs;
    EXPECT_TRUE (networkLog.contains ("Loading SSL certificates from " SV_BUILD_DIR
                                      "/app/share/Stemvault/assets/certificates/cacert.pem"))
        << networkLog;
    EXPECT_FALSE (networkLog.contains ("Loaded 0 SSL certificates from cacert.pem")) << networkLog;
}

// tools/sv_devsignin, which run-core calls first, names the library folder as the
// user-interface application does at its first run, and keeps a folder the user named.
TEST (DevSignIn, NamesTheLibraryFolderInTheFilesFolderUnlessOneIsNamed)
{
    SharedTestEnvironment environment;
    // No Secret Service is reachable: the developer's real keyring is never touched.
    const juce::StringArray command{
        "env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + environment.getTemporaryFolder().getChildFile ("no-bus").getFullPathName(),
        SV_BUILD_DIR "/tools/sv_devsignin", SV_SOURCE_DIR "/tools/sv_devcloud/fixture/account.txt"};

    int status = -1;
    auto output = ChildProcessRunner::run (command, &status, 20000);
    EXPECT_EQ (status, 3) << "the sign-in itself needs the credential store";
    const auto named = environment.getFilesFolder().getChildFile ("Stemvault Library");
    EXPECT_EQ (storedSetting (environment, "libraryLocation"), named.getFullPathName());
    EXPECT_TRUE (named.isDirectory());
    EXPECT_TRUE (output.contains ("sv_devsignin: made the library folder " + named.getFullPathName())) << output;

    // It says what it did, and nothing of a folder it left alone.
    const auto own = environment.getTemporaryFolder().getChildFile ("My Samples");
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, own.getFullPathName());
    ASSERT_TRUE (Sv::getAppOptions().save().wasOk());
    output = ChildProcessRunner::run (command, &status, 20000);
    EXPECT_EQ (storedSetting (environment, "libraryLocation"), own.getFullPathName());
    EXPECT_FALSE (own.exists()) << "a folder the user named is left as it is";
    EXPECT_FALSE (output.contains ("library folder")) << output;
}

TEST (RunCoreScript, TheSyncThreadKeepsTheLibraryInStepWithTheDevelopmentCloud)
{
    SharedTestEnvironment environment;
    ChildProcessRunner script (runCoreCommand (environment));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 30000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    const auto post = [&] (const juce::String& path)
    { return sendHttp (endpoints.apiPort, "POST", path, {bearer (endpoints.apiToken)}).status; };
    const auto syncStatus = [&]
    { return sendHttp (endpoints.apiPort, "GET", "/api/v1/sync/status", {bearer (endpoints.apiToken)}).body; };

    // The sync step starts the thread before the steps that wait for it.
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
    EXPECT_EQ (post ("/api/v1/sync/trigger"), 200);
    EXPECT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 30000)) << syncStatus();
    const auto userFolder = environment.getFilesFolder().getChildFile ("devstemvault.test/local");
    QueueFileConnection library (userFolder.getChildFile ("local.db"));
    const auto items = library.rows ("select count(*) from CLOUDITEMS");
    ASSERT_FALSE (items.empty());
    EXPECT_GT (std::stoi (items[0]), 10) << "the server's items are in the library";

    // A tag the user-interface application queues reaches the server.
    const auto tag = juce::Uuid().toDashedString();
    {
        QueueFileConnection queue (userFolder.getChildFile ("server_queue.db"));
        ASSERT_TRUE (queue.exec (ServerQueueFile::schema));
        ASSERT_TRUE (
            queue.insert (2, ("<n uuid='" + tag + "' name='Queued' parentId='' colour='255'/>").toStdString(), 2));
    }
    EXPECT_EQ (post ("/api/v1/queue/notify"), 200);
    const auto apiLog = environment.getFilesFolder().getChildFile ("logs/core/coreServerApi.log");
    EXPECT_TRUE (waitUntil (
        [&]
        {
            for (const auto& line : juce::StringArray::fromLines (apiLog.loadFileAsString()))
                if (line.contains ("<< POST") && line.contains (tag) && line.endsWith (" - 200"))
                    return true;
            return false;
        },
        30000))
        << apiLog.loadFileAsString();

    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}

TEST (RunCoreScript, AFolderDroppedOntoCloudStorageReachesTheDevelopmentCloud)
{
    SharedTestEnvironment environment;
    const auto dropped = environment.getTemporaryFolder().getChildFile ("Dropped Loops");
    dropped.createDirectory();
    for (const auto* name : {"kick.wav", "snare.wav"})
        svtest::writeWav (dropped.getChildFile (name), 22050);

    ChildProcessRunner script (runCoreCommand (environment));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 30000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");

    // The fixture account's Cloud Storage folder is in the library once the first sync is done,
    // and the route reaches the engine once the engines step has run.
    const auto body = nlohmann::json ({{"target", "3c5a1f0e-9b2d-4e7a-8c61-5d4e3f2a1b90"},
                                       {"items", {{{"uuid", ""},
                                                   {"fileName", dropped.getFullPathName().toStdString()},
                                                   {"isFolder", true}}}}})
                          .dump();
    const auto libraryFile =
        environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const auto droppedRows = [&]
    {
        if (! libraryFile.existsAsFile())
            return 0;
        svtest::QueueFileConnection library (libraryFile);
        const auto rows = library.rows ("select count(*) from CLOUDITEMS where name in "
                                        "('Dropped Loops', 'kick.wav', 'snare.wav')");
        return rows.empty() ? 0 : std::stoi (rows[0]);
    };
    ASSERT_TRUE (waitUntil (
        [&]
        {
            if (sendHttp (endpoints.apiPort, "POST", "/api/v1/cloudstorage/enqueueAdd", {bearer (endpoints.apiToken)},
                          body)
                    .status != 200)
                return false;
            return waitUntil ([&] { return droppedRows() == 3; }, 3000);
        },
        60000))
        << droppedRows();

    // Once hashed, each file goes up by its fingerprint and is created on the server.
    const auto apiLog = environment.getFilesFolder().getChildFile ("logs/core/coreServerApi.log");
    const auto serverAccepted = [&] (const juce::String& name)
    {
        for (const auto& line : juce::StringArray::fromLines (apiLog.loadFileAsString()))
            if (line.contains ("<< POST") && line.contains ("/api/cloud_items.xml") &&
                line.contains ("%5Bname%5D=" + name) && line.endsWith (" - 200"))
                return true;
        return false;
    };
    EXPECT_TRUE (waitUntil ([&] { return serverAccepted ("kick.wav") && serverAccepted ("snare.wav"); }, 60000))
        << apiLog.loadFileAsString();
    EXPECT_TRUE (apiLog.loadFileAsString().contains ("/complete.xml - 200"));

    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}

TEST (RunCoreScript, UserLoopsGetVectorsThatTheSyncThreadPacksIntoTheIndex)
{
    SharedTestEnvironment environment;
    const auto folder = environment.getTemporaryFolder().getChildFile ("My Loops");
    folder.createDirectory();
    // Four-bar loops with drums at two tempi, and a half-second one-shot.
    for (const auto& [style, bpm, name] : {std::tuple{SvAnalysisTest::LoopStyle::house, 120.0, "house.wav"},
                                           std::tuple{SvAnalysisTest::LoopStyle::boomBap, 90.0, "boombap.wav"}})
    {
        SvAnalysisTest::StyleLoopSpec spec;
        spec.style = style;
        spec.bpm = bpm;
        spec.bars = 4;
        const auto loop = SvAnalysisTest::renderStyleLoop (spec);
        ASSERT_TRUE (folder.getChildFile (name).replaceWithData (loop->wavBytes.getData(), loop->wavBytes.getSize()));
    }
    svtest::writeWav (folder.getChildFile ("hit.wav"), 22050);

    // Two of the server's files have both vectors.
    const auto fixture = environment.getTemporaryFolder().getChildFile ("fixture");
    ASSERT_TRUE (juce::File (SV_DEVCLOUD_FIXTURE).copyDirectoryTo (fixture));
    auto items = fixture.getChildFile ("items.xml").loadFileAsString();
    for (const auto* uuid : {"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01", "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e02"})
    {
        const auto end = items.indexOf (items.indexOf ("<uuid>" + juce::String (uuid) + "</uuid>"), "</item>");
        ASSERT_GT (end, 0) << uuid;
        items = items.substring (0, end) + "<harmony_vector>ok</harmony_vector><rhythm_vector>ok</rhythm_vector>" +
                items.substring (end);
    }
    ASSERT_TRUE (fixture.getChildFile ("items.xml").replaceWithText (items));

    const auto libraryFile = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    // The core rotates core.log into core_working.log, which the log uploader later sends.
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    std::set<juce::String> seenLines;
    const auto number = [&] (const std::string& query)
    {
        if (! libraryFile.existsAsFile())
            return -1;
        svtest::QueueFileConnection library (libraryFile);
        const auto rows = library.rows (query);
        return rows.empty() || rows[0].empty() ? -1 : std::stoi (rows[0]);
    };
    const auto logLines = [&] (const juce::String& text)
    {
        for (const auto* name : {"core_working.log", "core.log"})
            for (const auto& line : juce::StringArray::fromLines (logs.getChildFile (name).loadFileAsString()))
                if (line.isNotEmpty())
                    seenLines.insert (line);
        return (int) std::count_if (seenLines.begin(), seenLines.end(),
                                    [&] (const juce::String& line) { return line.contains (text); });
    };
    const std::string ours = "c.name IN ('house.wav', 'boombap.wav', 'hit.wav')";
    const auto analysed = [&]
    { return number ("SELECT count(*) FROM CLOUDITEMS c WHERE " + ours + " AND (c.syncFlag & 598130030542850) = 0"); };
    const auto localRows = [&]
    {
        return number ("SELECT count(*) FROM Vectors v JOIN CLOUDITEMS c ON c.rowid = v.itemrowid WHERE " + ours +
                       " AND v.source = 2 AND v.status = 1 AND length(v.data) = CASE v.feature WHEN 1 THEN 768 ELSE "
                       "1408 END");
    };
    const auto start = [&] (const juce::StringArray& options)
    {
        auto command = runCoreCommand (environment, {"SV_DEVCLOUD_FIXTURE=" + fixture.getFullPathName()});
        command.addArray (options);
        return std::make_unique<ChildProcessRunner> (command);
    };
    const auto stop = [&] (ChildProcessRunner& script, const CoreEndpoints& endpoints)
    {
        ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
        EXPECT_EQ (script.waitForExit (30000), 0) << script.getLines().joinIntoString ("\n");
        environment.getFilesFolder().getChildFile ("core_endpoints.json").deleteFile();
    };

    // Without the engine: the sync thread moves to the shipped sets, the folder is analysed
    // without vectors.
    {
        auto script = start ({"--without-engines", "zezevaru"});
        const auto endpoints = waitForEndpoints (environment, 30000);
        ASSERT_TRUE (endpoints.valid) << script->getLines().joinIntoString ("\n");
        ASSERT_TRUE (waitUntil (
            [&]
            {
                return sendHttp (endpoints.apiPort, "POST",
                                 "/api/v1/usercontent/asyncAddRoot?folder=" +
                                     juce::URL::addEscapeChars (folder.getFullPathName(), true),
                                 {bearer (endpoints.apiToken)})
                           .status == 200;
            },
            60000));
        EXPECT_TRUE (waitUntil ([&] { return analysed() == 3; }, 120000)) << analysed();
        EXPECT_TRUE (waitUntil ([&] { return logLines ("CoreSyncProcessor: vector index") > 0 &&
                                             logLines ("moved to set") > 0; },
                                120000))
            << logs.getChildFile ("core.log").loadFileAsString();
        EXPECT_EQ (localRows(), 0);
        stop (*script, endpoints);
    }
    const int moves = logLines ("moved to set");

    // With it: the worker flags the loops, they get both vectors, and the slices pack them.
    {
        auto script = start ({});
        const auto endpoints = waitForEndpoints (environment, 30000);
        ASSERT_TRUE (endpoints.valid) << script->getLines().joinIntoString ("\n");
        EXPECT_TRUE (waitUntil ([&] { return logLines ("Flagged User Content files for vector analysis") == 1; }, 60000))
            << logs.getChildFile ("core.log").loadFileAsString();
        EXPECT_TRUE (waitUntil ([&] { return localRows() == 4; }, 120000)) << localRows();
        EXPECT_EQ (number ("SELECT count(*) FROM Vectors v JOIN CLOUDITEMS c ON c.rowid = v.itemrowid WHERE c.name = "
                           "'hit.wav'"),
                   0);
        EXPECT_EQ (number ("SELECT count(DISTINCT digest) FROM Vectors WHERE source = 2"), 1);

        const auto packedOnce = [&]
        {
            for (const int feature : {1, 2})
            {
                const auto f = std::to_string (feature);
                const int ok = number ("SELECT count(*) FROM Vectors WHERE feature = " + f +
                                       " AND status = 1 AND data IS NOT NULL");
                const int packed = number ("SELECT sum(count) FROM VectorClusters WHERE feature = " + f);
                if (ok <= 0 || ok != packed)
                    return false;
            }
            return number ("SELECT count(*) FROM (SELECT 1 FROM VectorAssignments WHERE cluster >= 0 GROUP BY "
                           "itemrowid, feature, engine HAVING count(*) > 1)") == 0;
        };
        EXPECT_TRUE (waitUntil (
            [&]
            {
                sendHttp (endpoints.apiPort, "POST", "/api/v1/sync/trigger", {bearer (endpoints.apiToken)});
                return waitUntil (packedOnce, 5000);
            },
            120000));
        EXPECT_EQ (logLines ("moved to set"), moves) << "no second move";

        // A loop copied in later is restored from the archive, asked again for vectors and
        // packed after the next pass.
        ASSERT_TRUE (folder.getChildFile ("house.wav").copyFileTo (folder.getChildFile ("house copy.wav")));
        EXPECT_TRUE (waitUntil (
            [&]
            {
                return number ("SELECT count(*) FROM Vectors v JOIN CLOUDITEMS c ON c.rowid = v.itemrowid WHERE c.name "
                               "= 'house copy.wav' AND v.source = 2 AND v.status = 1") == 2;
            },
            120000));
        EXPECT_TRUE (waitUntil (
            [&]
            {
                sendHttp (endpoints.apiPort, "POST", "/api/v1/sync/trigger", {bearer (endpoints.apiToken)});
                return waitUntil (packedOnce, 5000);
            },
            120000));
        stop (*script, endpoints);
    }

    // A third start has nothing to flag.
    {
        auto script = start ({});
        const auto endpoints = waitForEndpoints (environment, 30000);
        ASSERT_TRUE (endpoints.valid) << script->getLines().joinIntoString ("\n");
        juce::Thread::sleep (5000);
        EXPECT_EQ (logLines ("Flagged User Content files for vector analysis"), 1);
        stop (*script, endpoints);
    }
}

namespace
{
/** An 8-second loop of a major triad with a few harmonics, root at the frequency, in 32-bit
    stereo at 44,100 Hz, with a soft pulse at 120 bpm. */
juce::File writeTriadLoop (const juce::File& file, double root)
{
    const double rate = 44100.0;
    juce::AudioBuffer<float> buffer (2, (int) (8 * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / rate, beat = std::fmod (t, 0.5);
        double value = 0.0;
        for (const double ratio : {1.0, std::pow (2.0, 4.0 / 12.0), std::pow (2.0, 7.0 / 12.0)})
            for (int harmonic = 1; harmonic <= 3; ++harmonic)
                value += std::sin (juce::MathConstants<double>::twoPi * root * ratio * harmonic * t) / harmonic;
        value *= 0.12 * (0.6 + 0.4 * std::exp (-beat * 8.0));
        buffer.setSample (0, i, (float) value);
        buffer.setSample (1, i, (float) value);
    }
    TonalStemsAnalysis::writeWav (file, buffer, rate);
    return file;
}

/** A core started by scripts/run-core with these arguments, answering on its local API. */
class VectorsCore
{
public:
    VectorsCore (SharedTestEnvironment& environment, const juce::StringArray& arguments)
        : script (withArguments (runCoreCommand (environment), arguments)), endpoints (waitForEndpoints (environment, 60000))
    {
    }

    ~VectorsCore()
    {
        if (endpoints.valid)
            ::kill (endpoints.processId, SIGTERM);
        script.waitForExit (20000);
    }

    /** The reply's JSON, once its "state" is no longer "analysing" (or after a minute). */
    nlohmann::json settled (const juce::String& method, const juce::String& path, const nlohmann::json& body) const
    {
        nlohmann::json reply;
        waitUntil (
            [&]
            {
                const auto answer = sendHttp (endpoints.apiPort, method, path, {bearer (endpoints.apiToken)},
                                              body.is_null() ? juce::String() : juce::String (body.dump()));
                reply = nlohmann::json::parse (answer.body.toStdString(), nullptr, false);
                return reply.is_object() && reply.value ("state", "") != "analysing";
            },
            60000);
        return reply;
    }

    nlohmann::json post (const juce::String& path, const nlohmann::json& body) const
    {
        return nlohmann::json::parse (
            sendHttp (endpoints.apiPort, "POST", path, {bearer (endpoints.apiToken)}, body.dump()).body.toStdString(),
            nullptr, false);
    }

    ChildProcessRunner script;
    const CoreEndpoints endpoints;

private:
    static juce::StringArray withArguments (juce::StringArray command, const juce::StringArray& arguments)
    {
        command.addArray (arguments);
        return command;
    }
};

nlohmann::json side (const juce::File& file)
{
    return {{"path", file.getFullPathName().toStdString()}, {"bpm", 120}};
}
} // namespace

TEST (RunCoreScript, TheVectorsRoutesAnalyseCompareAndScoreFiles)
{
    SharedTestEnvironment environment;
    const auto loop = writeTriadLoop (environment.getTemporaryFolder().getChildFile ("C triad.wav"), 130.81);
    const auto moved = writeTriadLoop (environment.getTemporaryFolder().getChildFile ("Eb triad.wav"),
                                       130.81 * std::pow (2.0, 3.0 / 12.0));
    const VectorsCore core (environment, {});
    ASSERT_TRUE (core.endpoints.valid) << core.script.getLines().joinIntoString ("\n");

    const nlohmann::json analyse{{"path", loop.getFullPathName().toStdString()}, {"bpm", 120}};
    EXPECT_EQ (core.post ("/api/v1/vectors/analyse", analyse).value ("state", ""), "analysing");
    const auto done = core.settled ("GET", "/api/v1/vectors/state?path=" + juce::URL::addEscapeChars (loop.getFullPathName(), true) + "&bpm=120", {});
    ASSERT_EQ (done.value ("state", ""), "done") << done.dump();
    ASSERT_EQ (done["vectors"].size(), 2u) << done.dump();
    EXPECT_EQ (done["vectors"][0]["feature"], "harmony");
    EXPECT_EQ (done["vectors"][0]["engine"], "zezevaru");
    EXPECT_EQ (done["vectors"][0]["dimension"], 192);
    EXPECT_EQ (done["vectors"][1]["feature"], "rhythm");
    EXPECT_EQ (done["vectors"][1]["dimension"], 704);

    auto recipe = analyse;
    recipe["engine"] = "tstems-standard";
    const auto stems = core.settled ("POST", "/api/v1/vectors/analyse", recipe);
    ASSERT_EQ (stems.value ("state", ""), "done") << stems.dump();
    EXPECT_EQ (stems["vectors"][0]["engine"], "tStems->Standard");
    EXPECT_EQ (stems["vectors"][0]["dimension"], 192);

    const nlohmann::json pair{{"reference", side (loop)}, {"candidate", side (moved)}};
    const auto shifted = core.settled ("POST", "/api/v1/vectors/shift", pair);
    ASSERT_EQ (shifted.value ("state", ""), "done") << shifted.dump();
    EXPECT_EQ (shifted["shift"], -3) << shifted.dump();

    for (const auto* method : {"musical", "similarity"})
    {
        auto request = pair;
        request["method"] = method;
        const auto scored = core.settled ("POST", "/api/v1/vectors/transpose", request);
        ASSERT_EQ (scored.value ("state", ""), "done") << method << " " << scored.dump();
        EXPECT_EQ (scored["score"].size(), 12u);
    }
}

TEST (RunCoreScript, WithoutTheSoundMatchEngineTransposeIsUnavailable)
{
    SharedTestEnvironment environment;
    const auto loop = writeTriadLoop (environment.getTemporaryFolder().getChildFile ("loop.wav"), 130.81);
    const VectorsCore core (environment, {"--without-engines", "sound-match"});
    ASSERT_TRUE (core.endpoints.valid) << core.script.getLines().joinIntoString ("\n");
    const auto reply = core.post ("/api/v1/vectors/transpose", {{"reference", side (loop)}, {"candidate", side (loop)}});
    EXPECT_EQ (reply, (nlohmann::json{{"message", "No transpose scorer available"}, {"state", "failed"}, {"unavailable", true}}));
}
