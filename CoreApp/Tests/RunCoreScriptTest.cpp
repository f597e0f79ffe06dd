// scripts/run-core run again in the same home, as a developer does after Ctrl-C or after the
// core was killed: the sign-in and a folder indexing cut off by the kill survive the restart;
// a user folder indexed and analysed by the core it starts; and the shipped instrument model
// tagging one-shots in the core it starts.
#include "Support/RunCoreScript.h"

#include "Databases/CloudItemFlags.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"
#include "KeySignals.h"
#include "TestSignalGenerator.h"
#include "Network/RawHttpClient.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"
#include "Processes/ChildProcessRunner.h"
#include "DNN.h"
#include "FeatureTranslator.h"
#include "Features/FeatureExtractor.h"
#include "InstrumentTagChoice.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <map>
#include <set>
#include <csignal>
#include <iostream>
#include <sys/stat.h>

using namespace svtest;

namespace
{
/** One run of the script in the environment's home, from its start to the core's endpoints. */
class ScriptRun
{
public:
    explicit ScriptRun (SharedTestEnvironment& environment)
        : script ((environment.getFilesFolder().getChildFile ("core_endpoints.json").deleteFile(),
                   runCoreCommand (environment))),
          endpoints (waitForEndpoints (environment, 60000))
    {
    }

    bool isServing() const { return endpoints.valid; }
    juce::String output() const { return script.getLines().joinIntoString ("\n"); }
    juce::StringArray lines() const { return script.getLines(); }
    juce::String waitForLine (const juce::String& prefix, int timeoutMs) const
    {
        return script.waitForLine (prefix, timeoutMs);
    }
    const CoreEndpoints& getEndpoints() const noexcept { return endpoints; }

    HttpReply send (const juce::String& method, const juce::String& path) const
    {
        return sendHttp (endpoints.apiPort, method, path, {bearer (endpoints.apiToken)});
    }

    juce::String coreStatus() const { return send ("GET", "/api/v1/core/status").body; }

    bool isSignedInAsTheFixtureUser (int timeoutMs) const
    {
        return waitUntil (
            [&]
            {
                const auto status = coreStatus();
                return status.contains ("authState=\"1\"") && status.contains ("account=\"dev@stemvault.test\"");
            },
            timeoutMs);
    }

    /** Sends the signal to the core; the script's exit status. */
    int endCore (int signal)
    {
        ::kill (endpoints.processId, signal);
        return script.waitForExit (20000);
    }

    /** Sends the signal to the script's process group (the script, the core and the servers),
        as a terminal that closes does; the script's exit status. */
    int endGroup (int signal)
    {
        ::kill (-script.getProcessId(), signal);
        return script.waitForExit (20000);
    }

private:
    ChildProcessRunner script;
    const CoreEndpoints endpoints;
};
} // namespace

TEST (RunCoreScriptTest, signsInOnEveryRunInTheSameHome)
{
    SharedTestEnvironment environment;
    juce::String outputs;
    for (int run = 1; run <= 2; ++run)
    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        EXPECT_TRUE (core.isSignedInAsTheFixtureUser (30000)) << "run " << run << "\n"
                                                              << core.coreStatus() << "\n"
                                                              << core.output();
        EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
        outputs << core.output();
    }

    // The keyring's unlock password lives in the home, for its owner only, and in no log.
    const auto passwordFile =
        environment.getTemporaryFolder().getChildFile ("home/.local/share/stemvault-run-core/keyring-password");
    const auto password = passwordFile.loadFileAsString().trim();
    ASSERT_GE (password.length(), 32);
    struct stat info
    {
    };
    ASSERT_EQ (::stat (passwordFile.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600);
    EXPECT_FALSE (outputs.contains (password));
    for (const auto& log : environment.getFilesFolder().findChildFiles (juce::File::findFiles, true, "*.log"))
        EXPECT_FALSE (log.loadFileAsString().contains (password)) << log.getFullPathName();
}

// A newcomer learns from the script's own output when the core is up and where to reach it:
// one line, once the local API takes requests, after a few lines of what the script did.
TEST (RunCoreScriptTest, saysOnceWhereTheCoreListensWhenItsLocalApiIsUp)
{
    SharedTestEnvironment environment;
    ScriptRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    const auto ready = core.waitForLine ("run-core: core ready: ", 30000);
    const auto files = environment.getFilesFolder().getFullPathName();
    const auto port = juce::String (core.getEndpoints().apiPort);
    EXPECT_EQ (ready, "run-core: core ready: local API http://127.0.0.1:" + port + "/api/v1 (token in " + files +
                          "/core_endpoints.json), plug-in API 127.0.0.1:45757; logs in " + files +
                          "/logs/core; Ctrl-C stops it")
        << core.output();
    EXPECT_EQ (core.send ("GET", "/api/v1/health").status, 200);

    // Before it, only what the script did: the sign-in and the development cloud's ports.
    const auto lines = core.lines();
    const auto before = lines.indexOf (ready);
    ASSERT_GE (before, 0) << core.output();
    EXPECT_LE (before, 4) << core.output();
    for (int i = 0; i < before; ++i)
        EXPECT_TRUE (lines[i].startsWith ("run-core: ") || lines[i].startsWith ("sv_devsignin: ")) << lines[i];
    EXPECT_TRUE (lines.contains ("sv_devsignin: signed in as dev@stemvault.test")) << core.output();

    EXPECT_TRUE (core.isSignedInAsTheFixtureUser (30000)) << core.output();
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
    int readyLines = 0;
    for (const auto& line : core.lines())
        readyLines += line.startsWith ("run-core: core ready: ") ? 1 : 0;
    EXPECT_EQ (readyLines, 1) << core.output();
}

// A second run beside a running core, in a home of its own as the README suggests for a try:
// the user's runtime folder holds the single-instance lock, so the script names the running core
// and how to run one apart, starts nothing and fails. The core started by hand says the same on
// standard error and fails too, whichever of its two locks it finds held.
TEST (RunCoreScriptTest, aSecondRunBesideARunningCoreSaysWhichCoreRunsAndFails)
{
    SharedTestEnvironment environment;
    ScriptRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    const auto pid = juce::String (core.getEndpoints().processId);
    const auto expected = "another core of this user is running (process " + pid + ", data folder " +
                          environment.getFilesFolder().getFullPathName() + "); stop it first (Ctrl-C where it runs, or kill " +
                          pid + "), or run this one apart with its own XDG_RUNTIME_DIR, HOME and XDG_DATA_HOME";

    const auto scratch = environment.getTemporaryFolder().getChildFile ("scratch");
    const auto otherRuntime = environment.getTemporaryFolder().getChildFile ("other-runtime");
    ASSERT_TRUE (scratch.createDirectory());
    ASSERT_TRUE (otherRuntime.createDirectory());
    const juce::StringArray scratchHome{"HOME=" + scratch.getFullPathName(),
                                        "XDG_DATA_HOME=" + scratch.getFullPathName() + "/.local/share"};
    int status = -1;
    const auto output = ChildProcessRunner::run (runCoreCommand (environment, scratchHome), &status, 60000);
    EXPECT_EQ (status, 1) << output;
    EXPECT_EQ (output.trim(), "run-core: " + expected);

    // The core itself: in the scratch home (the runtime folder's lock), and with a runtime folder
    // of its own in the same home (the data folder's lock).
    const juce::StringArray apart[] = {scratchHome, {"XDG_RUNTIME_DIR=" + otherRuntime.getFullPathName()}};
    for (const auto& variables : apart)
    {
        SCOPED_TRACE (variables.joinIntoString (" "));
        juce::StringArray command{"env"};
        command.addArray (variables);
        command.add (SV_BUILD_DIR "/app/bin/StemvaultCore");
        const auto said = ChildProcessRunner::run (command, &status, 60000);
        EXPECT_EQ (status, 1) << said;
        EXPECT_TRUE (said.contains ("StemvaultCore: " + expected + "\n")) << said;
    }
    const auto log = environment.getFilesFolder().getChildFile ("logs/core/core.log").loadFileAsString() +
                     scratch.getChildFile (".local/share/Stemvault/logs/core/core.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("another Core is running (single-instance lock held by another process); quitting"));
    EXPECT_TRUE (core.isSignedInAsTheFixtureUser (30000)) << "the running core goes on";
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

namespace
{
juce::String coreLogOf (SharedTestEnvironment& environment)
{
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    return logs.getChildFile ("core_working.log").loadFileAsString() + logs.getChildFile ("core.log").loadFileAsString();
}

/** Whether the lines come in the log in this order. */
bool inOrder (const juce::String& log, const juce::StringArray& lines)
{
    int previous = -1;
    for (const auto& line : lines)
    {
        const auto at = log.indexOf (juce::jmax (previous, 0), line);
        if (at <= previous)
            return false;
        previous = at;
    }
    return true;
}
} // namespace

// A terminal closed under the script (SIGHUP to the core, or to the whole process group the
// script leads) stops the core in order, as SIGTERM does; the user- and timer-defined signals,
// which mean nothing to the core, leave it serving.
TEST (RunCoreScriptTest, aClosedTerminalStopsTheCoreInOrderAndStraySignalsLeaveItServing)
{
    for (const bool wholeGroup : {false, true})
    {
        SCOPED_TRACE (wholeGroup ? "SIGHUP to the script's process group" : "SIGHUP to the core");
        SharedTestEnvironment environment;
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        const auto pid = core.getEndpoints().processId;
        for (const auto signal : {SIGUSR1, SIGUSR2, SIGALRM})
            ASSERT_EQ (::kill (pid, signal), 0);
        for (const juce::String name : {"SIGUSR1", "SIGUSR2", "SIGALRM"})
            EXPECT_TRUE (waitUntil (
                [&] { return coreLogOf (environment).contains ("TerminationSignalWatcher: " + name + " has no use here; ignored"); },
                10000))
                << name << "\n"
                << core.output();
        EXPECT_EQ (core.send ("GET", "/api/v1/health").status, 200) << core.output();

        const auto status = wholeGroup ? core.endGroup (SIGHUP) : core.endCore (SIGHUP);
        ASSERT_NE (status, -1) << "the script did not end\n" << core.output();
        if (! wholeGroup)
            EXPECT_EQ (status, 0) << core.output();
        EXPECT_TRUE (waitUntil ([&] { return processIsGone (pid); }, 20000));
        EXPECT_FALSE (environment.getFilesFolder().getChildFile ("core_endpoints.json").exists());
        const auto log = coreLogOf (environment);
        // With the whole group hung up, the script's own stop (SIGTERM to the core) may come first.
        const juce::String hangUp ("TerminationSignalWatcher: SIGHUP (the terminal or session closed); stopping in order"),
            scriptStop ("TerminationSignalWatcher: SIGTERM (a stop request); stopping in order");
        const auto stoppedBy = wholeGroup && log.contains (scriptStop) &&
                                       (! log.contains (hangUp) || log.indexOf (scriptStop) < log.indexOf (hangUp))
                                   ? scriptStop
                                   : hangUp;
        EXPECT_TRUE (inOrder (log, {stoppedBy,
                                    "StemvaultCoreApplication: shutting down",
                                    "StemvaultCoreApplication: services stopped",
                                    "StemvaultCoreApplication: analysis child stopped",
                                    "StemvaultCoreApplication: settings closed"}))
            << log;
        EXPECT_FALSE (environment.getFilesFolder().getChildFile ("logs/core/crash_report.txt").exists());
    }
}

// A files folder the core cannot write (a read-only mount of one in use) and a HOME that is a
// file: the core ends at once with one line saying why, which the script shows, and a failure.
TEST (RunCoreScriptTest, aFilesFolderThatCannotBeWrittenEndsTheCoreAtOnceSayingWhy)
{
    SharedTestEnvironment environment;
    const auto files = environment.getFilesFolder();
    {
        ScriptRun used (environment);
        ASSERT_TRUE (used.isServing()) << used.output();
        ASSERT_EQ (used.endCore (SIGTERM), 0) << used.output();
    }

    struct Case
    {
        const char* name;
        juce::StringArray wrapper;
        juce::StringArray environment;
        juce::String line;
    };
    const auto readOnly = juce::StringArray{"unshare", "-rmn", "sh", "-c",
                                            "ip link set lo up && mount --bind \"$0\" \"$0\" && "
                                            "mount -o remount,bind,ro \"$0\" && exec \"$@\"",
                                            files.getFullPathName()};
    const Case cases[] = {
        {"HOME naming a file", {}, {"HOME=/etc/passwd"}, "StemvaultCore: cannot start: HOME (/etc/passwd) is not a folder"},
        {"a read-only files folder", readOnly, {},
         "StemvaultCore: cannot start: the files folder " + files.getFullPathName() +
             " cannot be written (Read-only file system)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.wrapper.isEmpty())
        {
            int status = -1;
            auto probe = c.wrapper;
            probe.add ("true");
            const auto said = ChildProcessRunner::run (probe, &status);
            if (status != 0)
                GTEST_SKIP() << "no private mount namespace with a read-only bind mount here: " << said;
        }
        const auto endpointsBefore = files.getChildFile ("core_endpoints.json").exists();
        auto command = c.wrapper;
        command.addArray (runCoreCommand (environment, c.environment));
        ChildProcessRunner script (command);
        const auto status = script.waitForExit (60000);
        const auto output = script.getLines();
        EXPECT_NE (status, -1) << "the script still runs\n" << output.joinIntoString ("\n");
        EXPECT_NE (status, 0) << output.joinIntoString ("\n");
        EXPECT_EQ (script.countLines (c.line), 1) << output.joinIntoString ("\n");
        EXPECT_EQ (files.getChildFile ("core_endpoints.json").exists(), endpointsBefore);
        for (const auto& line : output)
            EXPECT_FALSE (line.startsWith ("run-core: core ready: ")) << line;
        // Where the log can be written, the line is there too.
        if (c.wrapper.isEmpty())
            EXPECT_TRUE (waitUntil ([&] { return coreLogOf (environment).contains (c.line); }, 5000))
                << coreLogOf (environment);
    }
}

// The ready line names the plug-in API only where the core holds its ports: with another
// program on one of them it says which the core does not hold and why, and the core's own log
// never calls a port it does not hold ready.
TEST (RunCoreScriptTest, theReadyLineNamesOnlyThePluginApiPortsTheCoreHolds)
{
    struct Case
    {
        int held;
        const char* pluginApi;
        const char* coreSays;
    };
    const Case cases[] = {
        {45757, "no plug-in API (45757 is held by another program)",
         "Core3rdPartyApiAgent: 3rd-party LocalAPI is not listening (port 45757: "},
        {52274, "plug-in API 127.0.0.1:45757 only (52274 is held by another program)",
         "Core3rdPartyApiAgent: 3rd-party LocalAPI ready on port 45757 only (secondary 52274 is not listening: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.held);
        PortBlocker other (c.held);
        ASSERT_EQ (other.getPort(), c.held) << "the port is taken already";
        SharedTestEnvironment environment;
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        const auto ready = core.waitForLine ("run-core: core ready: ", 60000);
        const auto files = environment.getFilesFolder().getFullPathName();
        EXPECT_EQ (ready, "run-core: core ready: local API http://127.0.0.1:" + juce::String (core.getEndpoints().apiPort) +
                              "/api/v1 (token in " + files + "/core_endpoints.json), " + c.pluginApi + "; logs in " +
                              files + "/logs/core; Ctrl-C stops it")
            << core.output();
        EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
        const auto log = coreLogOf (environment);
        EXPECT_TRUE (log.contains (c.coreSays)) << log;
        EXPECT_FALSE (log.contains ("3rd-party LocalAPI ready (canonical primary")) << log;
    }
}

// The core killed a third of the way through indexing a new folder: the next run of the same
// command finishes the folder, with every file once and a sound database.
TEST (RunCoreScriptTest, indexingKilledAtAThirdIsFinishedByTheNextRunWithoutDuplicates)
{
    SharedTestEnvironment environment;
    constexpr int folders = 30, filesPerFolder = 1000, total = folders * filesPerFolder;
    const auto root = environment.getTemporaryFolder().getChildFile ("BigRoot");
    ASSERT_TRUE (writePlaceholderKits (root, folders, filesPerFolder));

    const auto library = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const std::string fileRows = "select count(*) from CLOUDITEMS where isDirectory = 0 and name like 'loop_%.wav'";
    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        const auto addRoot =
            "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (root.getFullPathName(), true);
        ASSERT_TRUE (waitUntil ([&] { return core.send ("POST", addRoot).status == 200; }, 60000)) << core.output();
        ASSERT_TRUE (waitUntil ([&] { return countIn (library, fileRows) >= total / 3; }, 120000))
            << countIn (library, fileRows);
        EXPECT_NE (core.endCore (SIGKILL), 0);
    }
    const auto atTheKill = countIn (library, fileRows);
    ASSERT_LT (atTheKill, total) << "the kill came too late to cut the indexing off";
    RecordProperty ("file_rows_at_the_kill", atTheKill);

    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        EXPECT_TRUE (waitUntil ([&] { return countIn (library, fileRows) >= total; }, 180000))
            << "at the kill " << atTheKill << ", now " << countIn (library, fileRows);
        EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
    }

    EXPECT_EQ (countIn (library, fileRows), total);
    EXPECT_EQ (countIn (library, "select count(*) from (select 1 from CLOUDITEMS group by parentuuid, name "
                                 "having count(*) > 1)"),
               0);
    QueueFileConnection connection (library);
    EXPECT_EQ (connection.rows ("pragma integrity_check"), std::vector<std::string>{"ok"});
}

namespace
{
/** The id the built-in tag table gives a name (the development cloud's tag document carries the same). */
juce::Uuid tableTag (const juce::String& name)
{
    for (const auto& line : juce::StringArray::fromLines (
             juce::File (SV_SOURCE_DIR "/CoreApp/Resources/TaggingRules/tag_uuids.csv").loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, ",", "\"");
        if (fields[0] == name)
            return juce::Uuid (fields[2]);
    }
    return juce::Uuid::null();
}

void writeSound (const juce::File& file, juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer)
{
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
        file.createOutputStream().release(), 44100.0, (unsigned int) buffer.getNumChannels(), 16, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** The shipped instrument model, run on a file as the core's tagger runs it. */
struct ShippedModel
{
    explicit ShippedModel (const juce::File& model) : network (model)
    {
        translator.populate();
        EXPECT_TRUE (InstrumentTagChoice::readLabelTags (model.getSiblingFile ("tags.xml"), network.getLabels(), labelTags)
                         .wasOk());
    }

    /** The labels the tagger would take for the file (none: it takes nothing, and the tags the
        file's name gave it stay). */
    juce::StringArray choose (const juce::File& file)
    {
        // The evaluation's sounds are 16-bit WAV files: their bytes are what the core decodes to.
        juce::MemoryBlock bytes;
        juce::WavAudioFormat wav;
        if (! file.loadFileAsData (bytes))
            return {"?"};
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
        if (reader == nullptr)
            return {"?"};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        SvAnalysis::DeepTaggerFileInfo info;
        info.fileData = &bytes;
        info.buffer = &buffer;
        info.path = file.getFullPathName();
        info.format = "WAV file";
        info.sampleRate = reader->sampleRate;
        SvAnalysis::FeatureMap features;
        std::vector<float> values;
        if (extractor.analyse (info, features, false).failed())
            return {"?"};
        translator.getModelFeatures (features, values);
        juce::StringArray labels;
        for (const auto& tag : InstrumentTagChoice::choose (network.process (values, true), labelTags, {}).tags)
            for (const auto& [label, id] : labelTags)
                if (id == tag)
                    labels.add (label);
        return labels;
    }

    DNN network;
    FeatureTranslator translator{&network};
    InstrumentTagChoice::LabelTags labelTags;
    SvAnalysis::FeatureExtractor extractor;
};
} // namespace

// The build makes the project's instrument model: with debug logging on, the core that
// scripts/run-core starts loads it on every analysis thread. A user folder holds sounds of the
// evaluation groups the model was never trained on (the tool writes them into its work folder):
// drum hits of the kit kept out, loops played with that kit, loops and one-shots of the patches
// and recipes kept out, and drum hits named as a user names them ("kick_long.wav") whose sound the
// model takes nothing from. After the analysis the loops with drums carry Drums, no tonal file
// carries a drum tag, every named drum hit keeps the tag its name gave it, the kit's hits carry
// their drum tag and no key tag, and the "AI Analyser" log shows the classifier's results.
TEST (RunCoreScriptTest, theShippedInstrumentModelTagsLoopsAndDrumHitsAndKeepsTheTagsOfNamesItIsUnsureOf)
{
    const juce::File kit ("/usr/share/hydrogen/data/drumkits/GMRockKit");
    const juce::File evaluation (SV_BUILD_DIR "/tools/sv_instrument_model/instrument-model-work/evaluation");
    const juce::File model (SV_BUILD_DIR "/app/share/Stemvault/assets/classifiers/instruments/model.pb");
    ASSERT_TRUE (model.existsAsFile()) << "the target sv_instrument_model_files makes it";
    ASSERT_TRUE (kit.isDirectory()) << "scripts/install-deps installs hydrogen-data";
    ASSERT_TRUE (evaluation.getChildFile ("sounds.tsv").existsAsFile()) << "the target sv_instrument_model_files writes it";
    SharedTestEnvironment environment;
    Sv::getAppOptions().setOption (Sv::optionDebugLogging, true);
    ASSERT_TRUE (Sv::getAppOptions().save().wasOk());
    Sv::shutdownAppOptions();

    // One velocity layer of each kit instrument whose label the model knows.
    const std::pair<const char*, const char*> drumHits[] = {
        {"Kick-Hard.wav", "Kick"},         {"Kick-Soft.wav", "Kick"},        {"Snare-Hard.wav", "Snare"},
        {"Snare-Soft.wav", "Snare"},       {"HatClosed-Med.wav", "Hi-Hat"}, {"HatOpen-Med.wav", "Hi-Hat"},
        {"HatPedal-Med.wav", "Hi-Hat"},    {"Crash-Med.wav", "Cymbal"},     {"Ride-Med.wav", "Cymbal"},
        {"Splash-Med.wav", "Cymbal"},      {"Tom1-Med.wav", "Tom"},         {"Tom2-Med.wav", "Tom"},
        {"TomFloor-Med.wav", "Tom"},       {"Cowbell-Med.wav", "Percussion"}, {"HandClap.wav", "Clap"},
    };
    const auto root = environment.getTemporaryFolder().getChildFile ("OneShots");
    ASSERT_TRUE (root.createDirectory());
    for (const auto& [name, label] : drumHits)
        ASSERT_TRUE (kit.getChildFile (name).copyFileTo (root.getChildFile (name))) << name;
    // The first two one-shots of each tonal evaluation group, the first loops with drums and
    // the loops without them, named neutrally so that the name rules give them no tag.
    const juce::StringArray drumLabels{"Kick", "Snare", "Clap", "Hi-Hat", "Cymbal", "Tom", "Percussion", "Drums"};
    std::vector<std::pair<juce::String, juce::String>> tonal, drumLoops;
    std::map<juce::String, int> perGroup;
    std::map<juce::String, std::vector<juce::File>> unrecognised; // one-shots the model takes nothing from, by label
    ShippedModel shipped (model);
    int loops = 0;
    for (const auto& line : juce::StringArray::fromLines (evaluation.getChildFile ("sounds.tsv").loadFileAsString().trim()))
    {
        const auto fields = juce::StringArray::fromTokens (line, "\t", "");
        const auto source = evaluation.getChildFile (fields[0]);
        if (fields[3] == "loop")
        {
            const bool withDrums = fields[1].startsWith ("Drums");
            if ((withDrums ? drumLoops.size() >= 8 : loops - (int) drumLoops.size() >= 6))
                continue;
            const auto name = "loop-" + juce::String (++loops).paddedLeft ('0', 2) + ".wav";
            ASSERT_TRUE (source.copyFileTo (root.getChildFile (name))) << fields[0];
            (withDrums ? drumLoops : tonal).emplace_back (name, fields[1]);
            continue;
        }
        if (unrecognised[fields[1]].size() < 2 && shipped.choose (source).isEmpty())
            unrecognised[fields[1]].push_back (source);
        if (drumLabels.contains (fields[1]) || ++perGroup[fields[2]] > 2)
            continue;
        const auto name = "sound-" + juce::String ((int) tonal.size() + 1).paddedLeft ('0', 3) + ".wav";
        ASSERT_TRUE (source.copyFileTo (root.getChildFile (name))) << fields[0];
        tonal.emplace_back (name, fields[1]);
    }
    ASSERT_GE (tonal.size(), 20u);
    ASSERT_EQ (drumLoops.size(), 8u);
    // Drum hits named as users name them, with sounds the model takes nothing from: a drum hit of
    // that kind where the evaluation has one, else any such one-shot.
    const std::pair<const char*, const char*> named[] = {{"kick_long.wav", "Kick"}, {"clap_03.wav", "Clap"},
                                                         {"snare_tight.wav", "Snare"}, {"hihat_closed_02.wav", "Hi-Hat"},
                                                         {"crash_01.wav", "Cymbal"}, {"shaker_01.wav", "Percussion"}};
    std::vector<juce::File> anyUnrecognised;
    for (const auto& [label, files] : unrecognised)
        anyUnrecognised.insert (anyUnrecognised.end(), files.begin(), files.end());
    ASSERT_GE (anyUnrecognised.size(), std::size (named)) << "the model tags every evaluation one-shot";
    size_t spare = 0;
    for (const auto& [name, label] : named)
    {
        const auto& own = unrecognised[label];
        const auto source = ! own.empty() ? own.front() : anyUnrecognised[spare++];
        ASSERT_TRUE (source.copyFileTo (root.getChildFile (name))) << source.getFullPathName();
        std::cout << name << " plays " << source.getFileName() << std::endl;
    }
    const auto count = (int) (std::size (drumHits) + tonal.size() + drumLoops.size() + std::size (named));

    const auto library = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const std::string analysed = "select count(*) from CLOUDITEMS where isDirectory = 0 and (syncFlag & " +
                                std::to_string (CloudItemFlags::bit (CloudItemFlags::USER_CONTENT)) + ") != 0 and (syncFlag & " +
                                std::to_string (CloudItemFlags::analysisFlags) + ") = 0";
    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        const auto addRoot =
            "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (root.getFullPathName(), true);
        EXPECT_TRUE (waitUntil ([&] { return core.send ("POST", addRoot).status == 200; }, 60000)) << core.output();
        EXPECT_TRUE (waitUntil ([&] { return countIn (library, analysed) == count; }, 300000))
            << countIn (library, analysed) << " of " << count << " analysed";
        EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
    }

    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    const auto coreLog = logs.getChildFile ("core.log").loadFileAsString() + logs.getChildFile ("core_working.log").loadFileAsString();
    EXPECT_FALSE (coreLog.contains ("model file not found"));
    const auto classifierLog = logs.getChildFile ("AIAnalyser.log").loadFileAsString();
    for (const auto& [name, label] : drumHits)
        EXPECT_TRUE (classifierLog.contains ("Classifier results for file: " + root.getChildFile (name).getFullPathName()))
            << name;

    std::unique_ptr<LocalSampleDatabase> database;
    ASSERT_TRUE (LocalSampleDatabase::create (database, library, true).wasOk());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return database->isReady(); }, 10000));
    const auto tagsOf = [&] (const juce::String& name)
    {
        const CloudItem item (database.get(), database->localFileToUUID (root.getChildFile (name).getFullPathName(), nullptr));
        const auto ids = item.getSelectedTagIds();
        return std::set<juce::Uuid> (ids.begin(), ids.end());
    };
    int matching = 0;
    juce::StringArray keyed;
    for (const auto& [name, label] : drumHits)
    {
        const auto tags = tagsOf (name);
        const auto tagged = tags.count (tableTag (label)) != 0;
        matching += tagged ? 1 : 0;
        std::cout << name << (tagged ? " has " : " lacks ") << label << std::endl;
        // A single drum hit gets no key: neither a note nor Major or Minor.
        for (const auto* key : {"Major", "Minor", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"})
            if (tags.count (tableTag (key)) != 0)
                keyed.addIfNotAlreadyThere (name);
    }
    // The floor tom too, whose nearly harmonic modes ring with a clear share of steady partials.
    EXPECT_TRUE (keyed.isEmpty()) << "drum hits with a key tag: " << keyed.joinIntoString (", ");
    for (const auto& [name, label] : tonal)
    {
        const auto tags = tagsOf (name);
        for (const auto& drum : drumLabels)
            EXPECT_EQ (tags.count (tableTag (drum)), 0u) << name << " (" << label << ") has the drum tag " << drum;
    }
    for (const auto& [name, label] : drumLoops)
        EXPECT_EQ (tagsOf (name).count (tableTag ("Drums")), 1u) << name << " (" << label << ") lacks Drums";
    for (const auto& [name, label] : named)
        EXPECT_EQ (tagsOf (name).count (tableTag (label)), 1u) << name << " lost the tag its name gave it, " << label;
    // The share that matches the kit's own label; the evaluation groups' figures are in the report.
    std::cout << "drum tags matching the kit's labels: " << matching << " of " << std::size (drumHits) << std::endl;
    EXPECT_GE (matching, (int) std::size (drumHits) - 2);
}

// A user folder indexed and analysed by the core that scripts/run-core starts: every file gets its
// extension's tag while it is indexed, and the analysis adds the loop and one-shot verdicts, tempi,
// measured attributes and key tags (from the file name where it names a key, else from the audio).
TEST (RunCoreScriptTest, newUserFilesAreTaggedWhenIndexedAndAgainWhenAnalysed)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("MySamples");
    ASSERT_TRUE (root.createDirectory());
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    SvAnalysisTest::LoopSpec loopSpec;
    loopSpec.bpm = 120.0;
    writeSound (root.getChildFile ("Click_Loop_120bpm.wav"), wav, SvAnalysisTest::renderClickTrack (loopSpec)->buffer);
    writeSound (root.getChildFile ("Kick_hard.aif"), aiff,
                SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::kick, 0.5, 44100.0, 1, "kick")->buffer);
    SvAnalysisTest::ChordProgressionSpec chords; // C major
    chords.withBass = true;
    const auto chordBuffer = SvAnalysisTest::renderChordProgression (chords);
    writeSound (root.getChildFile ("Chords.wav"), wav, chordBuffer);
    writeSound (root.getChildFile ("Chords_Am_.wav"), wav, chordBuffer);
    ASSERT_TRUE (root.getChildFile ("Bass_Loop_128BPM.mid").replaceWithText ("MThd"));
    ASSERT_TRUE (root.getChildFile ("Lead.fxp").replaceWithText ("CcnK"));
    ASSERT_TRUE (root.getChildFile ("Keys.nksf").replaceWithText ("RIFF"));
    // Named like a sound, but no decoder reads it.
    ASSERT_TRUE (root.getChildFile ("Broken.wav").replaceWithText ("RIFF\x01\x02 not a sound at all"));
    constexpr int fileCount = 8;

    const auto library = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        const auto addRoot =
            "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (root.getFullPathName(), true);
        // Every wait ends with the core stopped: a failed wait must not leave it running.
        EXPECT_TRUE (waitUntil ([&] { return core.send ("POST", addRoot).status == 200; }, 60000)) << core.output();
        // The account's library items arrive from the cloud beside them: count user files only.
        const std::string files = "select count(*) from CLOUDITEMS where isDirectory = 0 and (syncFlag & " +
                                  std::to_string (CloudItemFlags::bit (CloudItemFlags::USER_CONTENT)) + ") != 0";
        const std::string pending = files + " and (syncFlag & " + std::to_string (CloudItemFlags::analysisFlags) +
                                    ") != 0";
        EXPECT_TRUE (waitUntil ([&] { return countIn (library, files) == fileCount; }, 60000))
            << countIn (library, files) << " user files\n" << core.output();
        EXPECT_TRUE (waitUntil ([&] { return countIn (library, files) == fileCount && countIn (library, pending) == 0; },
                                180000))
            << countIn (library, pending) << " files still wait for their analysis";
        EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
    }

    std::unique_ptr<LocalSampleDatabase> database;
    ASSERT_TRUE (LocalSampleDatabase::create (database, library, true).wasOk());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return database->isReady(); }, 10000));
    const auto item = [&] (const char* name)
    { return CloudItem (database.get(), database->localFileToUUID (root.getChildFile (name).getFullPathName(), nullptr)); };
    const auto tagsOf = [&] (const char* name)
    {
        const auto ids = item (name).getSelectedTagIds();
        return std::set<juce::Uuid> (ids.begin(), ids.end());
    };
    const auto has = [&] (const char* name, const juce::StringArray& tagNames)
    {
        const auto tags = tagsOf (name);
        for (const auto& tagName : tagNames)
            if (tags.count (tableTag (tagName)) == 0)
                return false;
        return true;
    };

    // Extension tags from the indexer's quick tagger.
    EXPECT_TRUE (has ("Click_Loop_120bpm.wav", {"WAV"}));
    EXPECT_TRUE (has ("Kick_hard.aif", {"APPLE LOOPS"}));
    EXPECT_TRUE (has ("Bass_Loop_128BPM.mid", {"MIDI"}));
    EXPECT_TRUE (has ("Lead.fxp", {"VST Presets"}));
    EXPECT_TRUE (has ("Keys.nksf", {"NKS Presets"}));

    // The analysis chain.
    EXPECT_TRUE (has ("Click_Loop_120bpm.wav", {"Loop"}));
    EXPECT_NEAR (item ("Click_Loop_120bpm.wav").getDoubleAttribute ("bpm"), 120.0, 0.5);
    const auto loopAttributes = item ("Click_Loop_120bpm.wav").getAllAttributes();
    for (const char* name : {"audio_peakLevel", "audio_fileDuration", "audio_swing", "audio_rhythmicDensity"})
        EXPECT_EQ (loopAttributes.count (name), 1u) << name;
    EXPECT_TRUE (has ("Kick_hard.aif", {"One-shot", "Kick"}));
    EXPECT_FALSE (has ("Kick_hard.aif", {"Loop"}));
    EXPECT_DOUBLE_EQ (item ("Bass_Loop_128BPM.mid").getDoubleAttribute ("bpm"), 128.0);
    EXPECT_TRUE (has ("Chords_Am_.wav", {"A", "Minor"}));
    EXPECT_TRUE (has ("Chords.wav", {"C", "Major"}));

    // The sound no decoder reads is not loadable, with one line in the log that names it.
    EXPECT_TRUE (item ("Broken.wav").getFlags().test (CloudItemFlags::UNLOADABLE));
    EXPECT_FALSE (item ("Chords.wav").getFlags().test (CloudItemFlags::UNLOADABLE));
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    const auto brokenPath = root.getChildFile ("Broken.wav").getFullPathName();
    juce::StringArray naming;
    for (const auto* log : {"core.log", "core_working.log"})
        for (const auto& line : juce::StringArray::fromLines (logs.getChildFile (log).loadFileAsString()))
            if (line.contains (brokenPath))
                naming.add (line);
    EXPECT_EQ (naming.size(), 1) << naming.joinIntoString ("\n");
    EXPECT_TRUE (naming[0].contains ("not loadable")) << naming[0];
}

namespace
{
/** A user folder indexed and analysed by the core that scripts/run-core starts, then its library
    opened: the items of the folder's files, by name. */
class AnalysedFolder
{
public:
    AnalysedFolder (SharedTestEnvironment& environment, const juce::File& folder, int fileCount) : root (folder)
    {
        const auto library = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
        {
            ScriptRun core (environment);
            EXPECT_TRUE (core.isServing()) << core.output();
            if (! core.isServing())
                return;
            const auto addRoot =
                "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (root.getFullPathName(), true);
            EXPECT_TRUE (waitUntil ([&] { return core.send ("POST", addRoot).status == 200; }, 60000)) << core.output();
            const std::string files = "select count(*) from CLOUDITEMS where isDirectory = 0 and (syncFlag & " +
                                      std::to_string (CloudItemFlags::bit (CloudItemFlags::USER_CONTENT)) + ") != 0";
            const std::string pending =
                files + " and (syncFlag & " + std::to_string (CloudItemFlags::analysisFlags) + ") != 0";
            EXPECT_TRUE (waitUntil (
                [&] { return countIn (library, files) == fileCount && countIn (library, pending) == 0; }, 300000))
                << countIn (library, files) << " user files, " << countIn (library, pending) << " still to analyse";
            EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
        }
        EXPECT_TRUE (LocalSampleDatabase::create (database, library, true).wasOk());
        EXPECT_TRUE (database != nullptr && pumpMessagesUntil ([&] { return database->isReady(); }, 10000));
    }

    bool isReady() const { return database != nullptr && database->isReady(); }

    CloudItem item (const juce::String& name) const
    {
        return CloudItem (database.get(), database->localFileToUUID (root.getChildFile (name).getFullPathName(), nullptr));
    }

    std::set<juce::Uuid> tagsOf (const juce::String& name) const
    {
        const auto ids = item (name).getSelectedTagIds();
        return std::set<juce::Uuid> (ids.begin(), ids.end());
    }

private:
    const juce::File root;
    std::unique_ptr<LocalSampleDatabase> database;
};
} // namespace

// A user folder of Hydrogen one-shots - the ForzeeStereo kicks and low tom that are exactly 2.0 s
// long, four beats at 120 BPM, one of them also named with that tempo, and toms, cymbals and hats
// of other kits - beside a few loops, analysed by the core that scripts/run-core starts: in the
// library no one-shot carries the Loop tag or a tempo, the loops do, and no drum hit carries a key.
TEST (RunCoreScriptTest, oneShotsStayOneShotsWithoutAKeyAndLoopsKeepTheirTempo)
{
    const juce::File kits ("/usr/share/hydrogen/data/drumkits");
    ASSERT_TRUE (kits.getChildFile ("ForzeeStereo").isDirectory()) << "scripts/install-deps installs hydrogen-drumkits";
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Kits and loops");
    ASSERT_TRUE (root.createDirectory());
    const char* hits[] = {"ForzeeStereo/Kick-0.wav",
                          "ForzeeStereo/Kick-1.wav",
                          "ForzeeStereo/Kick-2.wav",
                          "ForzeeStereo/TomLow-1.wav",
                          "ForzeeStereo/TomMid-0.wav",
                          "ForzeeStereo/Crash18-1.wav",
                          "ForzeeStereo/China-4.wav",
                          "ForzeeStereo/Ride-0.wav",
                          "ForzeeStereo/HiHatOpen-2.wav",
                          "GMRockKit/Tom1-Softest.wav",
                          "GMRockKit/TomFloor-Med.wav",
                          "GMRockKit/Crash-Soft.wav",
                          "The Black Pearl 1.0/PearlSnare-Med.wav"};
    juce::StringArray oneShots;
    for (const auto* hit : hits)
    {
        const auto source = kits.getChildFile (hit);
        const auto name =
            source.getParentDirectory().getFileName().removeCharacters (" .") + "_" + source.getFileName();
        ASSERT_TRUE (source.copyFileTo (root.getChildFile (name))) << hit;
        oneShots.add (name);
    }
    ASSERT_TRUE (kits.getChildFile ("ForzeeStereo/Kick-0.wav").copyFileTo (root.getChildFile ("Kick 120bpm.wav")));
    oneShots.add ("Kick 120bpm.wav");

    juce::WavAudioFormat wav;
    const std::pair<const char*, double> loops[] = {
        {"Click_Loop_120bpm.wav", 120.0}, {"Backbeat.wav", 96.0}, {"Breaks 140.wav", 140.0}};
    for (const auto& [name, bpm] : loops)
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = bpm;
        spec.bars = 2;
        const auto sound =
            bpm == 120.0
                ? SvAnalysisTest::renderClickTrack (spec)
                : SvAnalysisTest::renderDrumLoop (
                      bpm == 96.0 ? SvAnalysisTest::DrumStyle::backbeat : SvAnalysisTest::DrumStyle::breakbeat, spec);
        writeSound (root.getChildFile (name), wav, sound->buffer);
    }
    const AnalysedFolder folder (environment, root, oneShots.size() + (int) std::size (loops));
    ASSERT_TRUE (folder.isReady());
    const auto item = [&] (const juce::String& name) { return folder.item (name); };
    const auto tagsOf = [&] (const juce::String& name) { return folder.tagsOf (name); };
    for (const auto& name : oneShots)
    {
        const auto tags = tagsOf (name);
        EXPECT_EQ (tags.count (tableTag ("Loop")), 0u) << name;
        EXPECT_EQ (tags.count (tableTag ("One-shot")), 1u) << name;
        EXPECT_EQ (item (name).getDoubleAttribute ("bpm"), 0.0) << name;
        for (const auto* key : {"Major", "Minor", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"})
            EXPECT_EQ (tags.count (tableTag (key)), 0u) << name << " has the key tag " << key;
    }
    for (const auto& [name, bpm] : loops)
    {
        EXPECT_EQ (tagsOf (name).count (tableTag ("Loop")), 1u) << name;
        EXPECT_NEAR (item (name).getDoubleAttribute ("bpm"), bpm, 0.02 * bpm) << name;
    }
}

// A user folder of one-bar loops - a one-drop at 77 BPM (its kick and snare on three alone, a
// release tail after it), a 6/8 bar at 73 BPM and four kicks at 190 BPM - beside a held tone under
// a filter that sweeps up and down and a drone, analysed by the core that scripts/run-core starts:
// the loops keep their tempo and the Loop tag, the tone and the drone are one-shots without a tempo.
TEST (RunCoreScriptTest, oneBarLoopsKeepTheirTempoAndSweepsAndDronesStayOneShots)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("One bar and held");
    ASSERT_TRUE (root.createDirectory());
    juce::WavAudioFormat wav;
    struct Bar
    {
        const char* name;
        SvAnalysisTest::DrumStyle style;
        double bpm, tail;
    };
    const Bar loops[] = {{"One Drop.wav", SvAnalysisTest::DrumStyle::oneDrop, 77.0, 1.2},
                         {"Six Eight.wav", SvAnalysisTest::DrumStyle::sixEight, 73.0, 0.0},
                         {"Hard Kick Bar.wav", SvAnalysisTest::DrumStyle::fourOnTheFloor, 190.0, 0.0}};
    for (const auto& loop : loops)
    {
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = loop.bpm;
        spec.bars = 1;
        spec.beatsPerBar = loop.style == SvAnalysisTest::DrumStyle::sixEight ? 3 : 4;
        spec.tailSeconds = loop.tail;
        writeSound (root.getChildFile (loop.name), wav, SvAnalysisTest::renderDrumLoop (loop.style, spec)->buffer);
    }
    const std::pair<const char*, SvAnalysisTest::OneShotKind> held[] = {
        {"Filter Sweep.wav", SvAnalysisTest::OneShotKind::filterSweep}, {"Drone.wav", SvAnalysisTest::OneShotKind::drone}};
    for (const auto& [name, kind] : held)
        writeSound (root.getChildFile (name), wav, SvAnalysisTest::renderOneShot (kind, 8.0, 44100.0, 2, name)->buffer);

    const AnalysedFolder folder (environment, root, (int) (std::size (loops) + std::size (held)));
    ASSERT_TRUE (folder.isReady());
    for (const auto& loop : loops)
    {
        EXPECT_EQ (folder.tagsOf (loop.name).count (tableTag ("Loop")), 1u) << loop.name;
        EXPECT_NEAR (folder.item (loop.name).getDoubleAttribute ("bpm"), loop.bpm, 0.02 * loop.bpm) << loop.name;
    }
    for (const auto& [name, kind] : held)
    {
        EXPECT_EQ (folder.tagsOf (name).count (tableTag ("Loop")), 0u) << name;
        EXPECT_EQ (folder.tagsOf (name).count (tableTag ("One-shot")), 1u) << name;
        EXPECT_EQ (folder.item (name).getDoubleAttribute ("bpm"), 0.0) << name;
    }
}

// The README's five-minute tour as a newcomer runs it: scripts/run-core in one terminal, the
// tour's block as written in another, from the repository's root, in the same private home.
TEST (RunCoreScriptTest, theReadmeTourRunsAsWrittenAgainstTheCoreItStarts)
{
    const auto readme = juce::File (SV_SOURCE_DIR "/README.md").loadFileAsString();
    const auto block = readme.fromFirstOccurrenceOf ("\n## A five-minute tour\n", false, false)
                           .fromFirstOccurrenceOf ("```sh\n", false, false)
                           .upToFirstOccurrenceOf ("\n```", false, false) + "\n";
    ASSERT_TRUE (block.contains ("usercontent/addRoot")) << "no tour block in README.md";

    SharedTestEnvironment environment;
    const auto tour = environment.getTemporaryFolder().getChildFile ("tour.sh");
    ASSERT_TRUE (tour.replaceWithText (block, false, false, "\n"));
    ScriptRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    // The newcomer opens the second terminal once the core says it is signed in.
    ASSERT_TRUE (core.isSignedInAsTheFixtureUser (60000)) << core.coreStatus() << "\n" << core.output();

    int status = -1;
    const auto output = ChildProcessRunner::run (
        {"env", "SV_BUILD_DIR=" SV_BUILD_DIR, "bash", "-c", "cd \"$0\" && exec bash \"$1\"", SV_SOURCE_DIR,
         tour.getFullPathName()},
        &status, 600000);
    EXPECT_EQ (status, 0) << output;
    EXPECT_TRUE (output.contains ("addRoot: 200")) << output;
    EXPECT_TRUE (output.contains ("drum-loop.wav | bpm 120.0 | tags: WAV")) << output;
    EXPECT_TRUE (output.contains ("kick.wav | bpm 0.0 | tags: WAV")) << output;
    EXPECT_TRUE (output.contains (", 0 failed, 0 skipped")) << output;
    EXPECT_FALSE (output.contains (" after 300 s")) << output;
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

namespace
{
/** Whether some analysis tracker of the files folder names an item: a file was in flight. */
bool aTrackerNamesAnItem (const juce::File& filesFolder)
{
    for (const auto& tracker :
         filesFolder.getChildFile ("analysis_decode_trackers").findChildFiles (juce::File::findFiles, false, "*"))
    {
        juce::MemoryBlock bytes;
        if (tracker.loadFileAsData (bytes) && bytes.getSize() > 32 &&
            juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), 32).containsOnly ("0123456789abcdef"))
            return true;
    }
    return false;
}
} // namespace

// The core killed (kill -9) while it analyses good sounds on every thread: the next run of the
// same command analyses every one of them, the files that were in flight again, and marks none
// as not loadable; nothing is set aside in the log.
TEST (RunCoreScriptTest, aCoreKilledMidAnalysisCondemnsNoGoodFileAtTheNextRun)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Loops");
    ASSERT_TRUE (root.createDirectory());
    constexpr int count = 300;
    juce::WavAudioFormat wav;
    juce::Random random (3);
    for (int i = 0; i < count; ++i)
    {
        juce::AudioBuffer<float> buffer (1, 3 * 44100);
        const auto pitch = 80.0 + random.nextFloat() * 800.0;
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            buffer.setSample (0, s,
                              (float) (0.4 * std::sin (s * pitch * 2.0 * juce::MathConstants<double>::pi / 44100.0) +
                                       0.05 * (random.nextFloat() - 0.5)));
        writeSound (root.getChildFile ("tone_" + juce::String (i).paddedLeft ('0', 3) + ".wav"), wav, buffer);
    }

    const auto library = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const std::string files = "select count(*) from CLOUDITEMS where isDirectory = 0 and name like 'tone_%.wav'";
    const std::string analysed = files + " and (syncFlag & " + std::to_string (CloudItemFlags::analysisFlags) + ") = 0";
    const std::string unloadable =
        files + " and (syncFlag & " + std::to_string (CloudItemFlags::bit (CloudItemFlags::UNLOADABLE)) + ") != 0";
    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        const auto addRoot =
            "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (root.getFullPathName(), true);
        EXPECT_TRUE (waitUntil ([&] { return core.send ("POST", addRoot).status == 200; }, 60000)) << core.output();
        // Killed once some sounds are done and others are being tagged.
        EXPECT_TRUE (waitUntil (
            [&] { return countIn (library, analysed) >= 20 && aTrackerNamesAnItem (environment.getFilesFolder()); },
            180000))
            << countIn (library, analysed) << " analysed";
        EXPECT_NE (core.endCore (SIGKILL), 0);
    }
    const auto atTheKill = countIn (library, analysed);
    ASSERT_LT (atTheKill, count) << "the kill came after the analysis";
    ASSERT_TRUE (aTrackerNamesAnItem (environment.getFilesFolder())) << "no file was in flight at the kill";

    {
        ScriptRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        EXPECT_TRUE (waitUntil ([&] { return countIn (library, analysed) == count; }, 300000))
            << "at the kill " << atTheKill << ", now " << countIn (library, analysed);
        EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
    }
    EXPECT_EQ (countIn (library, unloadable), 0) << "good files were condemned";
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    const auto coreLog =
        logs.getChildFile ("core.log").loadFileAsString() + logs.getChildFile ("core_working.log").loadFileAsString();
    EXPECT_FALSE (coreLog.contains ("set aside as not loadable"));
}
