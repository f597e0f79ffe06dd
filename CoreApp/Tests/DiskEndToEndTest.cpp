// The core that scripts/run-core starts, on the disk as a hostile world leaves it: a large user
// folder keeps the library's write-ahead log small, sounds added around a stop are indexed, a
// FIFO named like a sound neither holds an analysis thread nor the shutdown, and a data folder whose disk fills up is reported and its
// work resumes once there is room again.
#include "Support/RunCoreScript.h"

#include "Databases/CloudItemFlags.h"
#include "Network/RawHttpClient.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"
#include "Processes/ChildProcessRunner.h"
#include "notification_bus/NotificationBusTopic.h"
#include "notification_bus/RawBusPeer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace svtest;

namespace
{
constexpr juce::int64 mebibyte = 1024 * 1024;

/** A short 16-bit mono WAV at 22.05 kHz: a decaying tone whose pitch and level follow the index,
    so that no two files share their content. */
void writeShortWav (const juce::File& file, int index, int frames)
{
    juce::MemoryOutputStream out;
    const auto dataBytes = (juce::uint32) frames * 2;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (22050);
    out.writeInt (22050 * 2);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataBytes);
    const auto frequency = 110.0 * (1 + index % 37);
    const auto level = 4000.0 + (index * 7919) % 24000;
    for (int i = 0; i < frames; ++i)
        out.writeShort ((short) (level * std::sin (juce::MathConstants<double>::twoPi * frequency * i / 22050.0) *
                                 (1.0 - (double) i / frames)));
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize())) << file.getFullPathName();
}

/** `count` short WAVs named prefix + number, in folders of at most 1000. */
void writeSampleFolder (const juce::File& root, const juce::String& prefix, int count, int frames)
{
    for (int i = 0; i < count; ++i)
    {
        const auto folder = root.getChildFile ("Kit" + juce::String (i / 1000).paddedLeft ('0', 2));
        if (i % 1000 == 0)
        {
            ASSERT_TRUE (folder.createDirectory());
        }
        writeShortWav (folder.getChildFile (prefix + juce::String (i).paddedLeft ('0', 5) + ".wav"), i, frames);
    }
}

const std::string userFiles = "select count(*) from CLOUDITEMS where isDirectory = 0 and (syncFlag & " +
                              std::to_string (CloudItemFlags::bit (CloudItemFlags::USER_CONTENT)) + ") != 0";

/** The user's files whose names begin with the prefix. */
std::string userFilesNamed (const juce::String& prefix)
{
    return userFiles + " and name like '" + prefix.toStdString() + "%'";
}

std::string pending (const std::string& files)
{
    return files + " and (syncFlag & " + std::to_string (CloudItemFlags::analysisFlags) + ") != 0";
}

/** The core run by scripts/run-core, optionally inside a private mount namespace whose data
    folder is a small tmpfs. Files of the data folder are reached through the script's view of
    the file system, so they are the core's own in both cases. */
class CoreRun
{
public:
    CoreRun (SharedTestEnvironment& environmentToUse, int tmpfsMegabytes = 0)
        : environment (environmentToUse), script (command (tmpfsMegabytes))
    {
        const auto file = dataFile ("core_endpoints.json");
        if (! waitUntil ([&] { return file.existsAsFile(); }, 60000))
            return;
        const auto json = juce::JSON::parse (file.loadFileAsString());
        apiPort = (int) json.getProperty ("apiPort", 0);
        busPort = (int) json.getProperty ("busPort", 0);
        token = json.getProperty ("apiToken", {}).toString();
        processId = (int) json.getProperty ("processId", 0);
    }

    /** A test that stopped early leaves no core behind (nor the servers the script started). */
    ~CoreRun()
    {
        if (processId <= 0 || script.waitForExit (0) != -1)
            return;
        ::kill (processId, SIGTERM);
        if (script.waitForExit (30000) == -1)
            ::kill (processId, SIGKILL);
    }

    bool isServing() const { return apiPort > 0 && token.isNotEmpty() && processId > 0; }
    int getProcessId() const { return processId; }
    juce::String output() const { return script.getLines().joinIntoString ("\n"); }
    const ChildProcessRunner& getScript() const { return script; }

    /** A file of the data folder as the core sees it. */
    juce::File dataFile (const juce::String& relativePath) const
    {
        const auto file = environment.getFilesFolder().getChildFile (relativePath);
        if (! insideNamespace)
            return file;
        return juce::File ("/proc/" + juce::String (script.getProcessId()) + "/root" + file.getFullPathName());
    }
    juce::File library() const { return dataFile ("devstemvault.test/local/local.db"); }

    /** Every row of the query on the library, columns joined with "|"; none when the library
        is not there yet. Inside the namespace the query runs there (through nsenter and
        Python's sqlite3): SQLite resolves /proc/<pid>/root to "/", the test's own root. */
    std::vector<std::string> rows (const std::string& sql) const
    {
        if (! insideNamespace)
        {
            if (! library().existsAsFile())
                return {};
            return QueueFileConnection (library()).rows (sql);
        }
        const auto path = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
        int status = -1;
        const auto output = ChildProcessRunner::run (
            {"nsenter", "-t", juce::String (script.getProcessId()), "-U", "-m", "--preserve-credentials", "python3", "-c",
             "import sqlite3, sys\n"
             "try:\n"
             "    db = sqlite3.connect ('file:' + sys.argv[1] + '?mode=rw', uri=True, timeout=60)\n"
             "    for row in db.execute (sys.argv[2]).fetchall():\n"
             "        print ('|'.join ('' if v is None else str (v) for v in row))\n"
             "except Exception:\n"
             "    sys.exit (1)\n",
             path.getFullPathName(), juce::String (sql)},
            &status, 60000);
        std::vector<std::string> lines;
        if (status == 0)
            for (const auto& line : juce::StringArray::fromLines (output.trimEnd()))
                lines.push_back (line.toStdString());
        return lines;
    }

    /** The first column of the first row, as a number; -1 when there is none. */
    int count (const std::string& sql) const
    {
        const auto found = rows (sql);
        return found.empty() || found[0].empty() ? -1 : std::stoi (found[0]);
    }
    juce::String coreLog() const
    {
        return dataFile ("logs/core/core_working.log").loadFileAsString() +
               dataFile ("logs/core/core.log").loadFileAsString();
    }

    HttpReply send (const juce::String& method, const juce::String& path) const
    {
        return sendHttp (apiPort, method, path, {bearer (token)});
    }
    juce::String coreStatus() const { return send ("GET", "/api/v1/core/status").body; }
    bool addRoot (const juce::File& folder) const
    {
        const auto path = "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (folder.getFullPathName(), true);
        return waitUntil ([&] { return send ("POST", path).status == 200; }, 60000);
    }

    /** Sends the signal to the core (SIGINT to the script as well, as Ctrl-C in its terminal
        does); the script's exit status, -1 when it did not end in time. */
    int endCore (int signal, int timeoutMs = 20000)
    {
        if (signal == SIGINT)
            ::kill (script.getProcessId(), SIGINT);
        ::kill (processId, signal);
        return script.waitForExit (timeoutMs);
    }

    int busPort = 0;

private:
    juce::StringArray command (int tmpfsMegabytes)
    {
        auto run = runCoreCommand (environment);
        if (tmpfsMegabytes <= 0)
            return run;
        insideNamespace = true;
        // The data folder becomes a tmpfs of its own, holding what the folder held before.
        const auto folder = environment.getFilesFolder();
        folder.createDirectory();
        juce::StringArray wrapped{
            "unshare", "-rm", "sh", "-c",
            "set -e; f=\"$1\"; shift; seed=$(mktemp -d); cp -a \"$f\"/. \"$seed\"/; "
            "mount -t tmpfs -o size=" + juce::String (tmpfsMegabytes) + "m tmpfs \"$f\"; cp -a \"$seed\"/. \"$f\"/; "
            "rm -rf \"$seed\"; exec \"$@\"",
            "sh", folder.getFullPathName()};
        wrapped.addArray (run);
        return wrapped;
    }

    SharedTestEnvironment& environment;
    bool insideNamespace = false;
    ChildProcessRunner script;
    int apiPort = 0;
    juce::String token;
    int processId = 0;
};

bool mountNamespacesWork()
{
    int status = -1;
    ChildProcessRunner::run ({"unshare", "-rm", "sh", "-c",
                              "d=$(mktemp -d) && mount -t tmpfs -o size=1m tmpfs \"$d\" && umount \"$d\" && rmdir \"$d\""},
                             &status);
    return status == 0;
}

/** Writes the file until its volume has no byte left; the bytes written. */
juce::int64 fillTheVolume (const juce::File& filler)
{
    const int fd = ::open (filler.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    juce::int64 written = 0;
    std::vector<char> block ((size_t) mebibyte, 'f');
    for (size_t size = block.size(); size > 0; size /= 4)
        for (ssize_t n; (n = ::write (fd, block.data(), size)) > 0;)
            written += n;
    ::close (fd);
    return written;
}

/** Replaces text of the same length inside the file without writing a byte more: on a full
    disk, as the user-interface application changing a setting in place would. */
bool replaceInPlace (const juce::File& file, const juce::String& from, const juce::String& to)
{
    const auto content = file.loadFileAsString();
    const auto at = content.indexOf (from);
    if (at < 0 || from.length() != to.length())
        return false;
    const auto offset = (off_t) content.substring (0, at).getNumBytesAsUTF8();
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
    const auto bytes = to.toStdString();
    const bool done = fd >= 0 && ::pwrite (fd, bytes.data(), bytes.size(), offset) == (ssize_t) bytes.size();
    if (fd >= 0)
        ::close (fd);
    return done;
}

/** The bus as the user-interface application hears it: the "usercontent" status lines and
    the sync status messages, read whenever a wait looks. */
struct BusListener
{
    explicit BusListener (int port) : peer (port)
    {
        peer.sendHello ({Sv::appVersion, Sv::getBuildId(), juce::SystemStats::getLogonName(), "app"});
        const auto ack = peer.read (5000);
        connected = ack.has_value() && ack->topic == NotificationBus::Topic::helloAck;
    }

    void drain()
    {
        while (auto message = peer.read (20))
        {
            if (message->topic == NotificationBus::Topic::usercontent)
                userContent.add (message->payload);
            else if (message->topic == NotificationBus::Topic::syncStatus)
                syncStatus.add (message->payload);
        }
    }

    /** Whether a "usercontent" line came whose worker status and last field are these. */
    bool heardUserContent (int status, int unwritable)
    {
        drain();
        for (const auto& line : userContent)
        {
            const auto fields = juce::StringArray::fromTokens (line, ",", {});
            if (fields.size() == 8 && fields[0].getIntValue() == status && fields[7].getIntValue() == unwritable)
                return true;
        }
        return false;
    }

    juce::String lastUserContent()
    {
        drain();
        return userContent.isEmpty() ? juce::String() : userContent[userContent.size() - 1];
    }

    RawBusPeer peer;
    bool connected = false;
    juce::StringArray userContent, syncStatus;
};

/** A library item made on the development cloud, as another computer of the account would
    make it; true when the server took it. */
bool makeServerItem (const juce::String& portsLine, const juce::String& uuid, const juce::String& name)
{
    const auto ports = juce::StringArray::fromTokens (portsLine.fromFirstOccurrenceOf ("(", false, false), " )", {});
    const auto webPort = ports[ports.indexOf ("web") + 1].getIntValue();
    const auto apiPort = ports[ports.indexOf ("api") + 1].getIntValue();
    const auto form = [] (const juce::StringPairArray& fields)
    {
        juce::StringArray pairs;
        for (const auto& key : fields.getAllKeys())
            pairs.add (juce::URL::addEscapeChars (key, true) + "=" + juce::URL::addEscapeChars (fields[key], true));
        return pairs.joinIntoString ("&");
    };
    juce::StringPairArray grant;
    grant.set ("grant_type", "password");
    grant.set ("username", "dev@stemvault.test");
    grant.set ("password", "local-dev-password");
    const auto token = sendHttp (webPort, "POST", "/oauth/token", {"Content-Type: application/x-www-form-urlencoded"},
                                 form (grant));
    const auto accessToken = juce::JSON::parse (token.body).getProperty ("access_token", {}).toString();
    if (accessToken.isEmpty())
        return false;
    juce::StringPairArray item;
    item.set ("cloud_item[uuid]", uuid);
    item.set ("cloud_item[directory]", "0");
    item.set ("cloud_item[name]", name);
    return sendHttp (apiPort, "POST", "/api/cloud_items.xml",
                     {"Authorization: Token " + accessToken, "Content-Type: application/x-www-form-urlencoded"}, form (item))
               .status == 200;
}
} // namespace

// Twenty thousand short sounds indexed and analysed: the library's write-ahead log is written
// back while the work goes on (automatic checkpoints, and one after each batch), so it never
// grows past 64 MiB, and no connection keeps a reader open that would hold its frames.
TEST (DiskEndToEndTest, theLibraryLogStaysUnder64MiBWhileTwentyThousandSoundsAreIndexedAndAnalysed)
{
    SharedTestEnvironment environment;
    constexpr int count = 20000;
    const auto root = environment.getTemporaryFolder().getChildFile ("Hits");
    writeSampleFolder (root, "hit_", count, 1102);

    CoreRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    const auto wal = core.library().getSiblingFile ("local.db-wal");
    juce::int64 largest = 0;
    const auto watch = [&] (const std::function<bool()>& done)
    {
        return waitUntil (
            [&]
            {
                largest = juce::jmax (largest, wal.getSize());
                return done();
            },
            1500000);
    };
    ASSERT_TRUE (core.addRoot (root)) << core.output();
    const auto files = userFilesNamed ("hit_");
    EXPECT_TRUE (watch ([&] { return core.count (files) == count; })) << core.count (files);
    EXPECT_TRUE (watch ([&] { return core.count (pending (files)) == 0; }))
        << core.count (pending (files)) << " still wait for their analysis";
    RecordProperty ("largest_wal_mib", (int) (largest / mebibyte));
    std::cout << "largest local.db-wal: " << largest << " bytes" << std::endl;
    EXPECT_LE (largest, 64 * mebibyte);

    // At rest no reader of the core holds old frames: the whole log can be written back (a
    // read or write of the moment may delay that, one that never ends would stop it).
    std::string checkpoint;
    EXPECT_TRUE (waitUntil (
        [&]
        {
            const auto rows = core.rows ("pragma wal_checkpoint(PASSIVE)");
            checkpoint = rows.empty() ? std::string() : rows[0];
            const auto parts = juce::StringArray::fromTokens (juce::String (checkpoint), "|", {});
            return parts.size() == 3 && parts[1] == parts[2];
        },
        30000))
        << "busy|log frames|written back: " << checkpoint;

    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

// Sounds copied into a user folder a second before Ctrl-C (still in the watcher's window) and
// while the core is stopped are indexed within 60 s of the next start, with the settings as a
// new user has them.
TEST (DiskEndToEndTest, soundsAddedJustBeforeCtrlCAndWhileTheCoreIsStoppedAreIndexedAtTheNextStart)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Pack");
    writeSampleFolder (root, "first_", 10, 2205);
    {
        CoreRun core (environment);
        ASSERT_TRUE (core.isServing()) << core.output();
        ASSERT_TRUE (core.addRoot (root)) << core.output();
        ASSERT_TRUE (waitUntil ([&] { return core.count (userFilesNamed ("first_")) == 10; }, 60000))
            << core.count (userFilesNamed ("first_"));
        writeSampleFolder (root.getChildFile ("Late"), "late_", 150, 2205);
        juce::Thread::sleep (1000);
        ASSERT_EQ (core.endCore (SIGINT), 0) << core.output();
    }
    writeSampleFolder (root.getChildFile ("Offline"), "offline_", 150, 2205);

    CoreRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    const auto late = userFilesNamed ("late_"), offline = userFilesNamed ("offline_");
    EXPECT_TRUE (waitUntil ([&] { return core.count (late) == 150 && core.count (offline) == 150; }, 60000))
        << core.count (late) << " of the late and " << core.count (offline) << " of the offline sounds indexed";
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

// A FIFO named like a sound is marked unloadable with a log line; it never holds an analysis
// thread, so the rest of the folder is analysed and Ctrl-C ends the core within 10 s.
TEST (DiskEndToEndTest, aFifoNamedLikeASoundIsMarkedUnloadableAndCtrlCStillEndsTheCoreSoon)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Loops");
    ASSERT_TRUE (root.createDirectory());
    constexpr int sounds = 12;
    for (int i = 0; i < sounds; ++i)
        writeShortWav (root.getChildFile ("loop_" + juce::String (i) + ".wav"), i, 22050);
    const auto fifo = root.getChildFile ("x.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    CoreRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    ASSERT_TRUE (core.addRoot (root)) << core.output();
    const auto files = userFiles + " and name like '%.wav'";
    const auto unloadable = files + " and name = 'x.wav' and (syncFlag & " +
                            std::to_string (CloudItemFlags::bit (CloudItemFlags::UNLOADABLE)) + ") != 0";
    EXPECT_TRUE (waitUntil (
        [&]
        {
            return core.count (files) == sounds + 1 && core.count (pending (files)) == 0;
        },
        180000))
        << core.count (files) << " files, " << core.count (pending (files))
        << " still pending";
    EXPECT_EQ (core.count (unloadable), 1);
    EXPECT_TRUE (waitUntil (
        [&]
        { return core.coreLog().contains ("analyseAndHash: not a regular file, marked unloadable: " + fifo.getFullPathName()); },
        10000))
        << core.coreLog();

    // Ctrl-C.
    const auto interrupted = juce::Time::getMillisecondCounter();
    EXPECT_EQ (core.endCore (SIGINT, 10000), 0) << core.output();
    const auto shutdownMs = (int) (juce::Time::getMillisecondCounter() - interrupted);
    RecordProperty ("shutdown_ms", shutdownMs);
    std::cout << "Ctrl-C to the end of the script: " << shutdownMs << " ms" << std::endl;
    EXPECT_FALSE (core.coreLog().contains ("failed to clean out the UC analysis threads"));

    // Whatever happened, a writer ends an open that a faulty build may still wait in.
    const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close (writer);
}

// The data folder's disk fills up (a small tmpfs of its own, in a private mount namespace).
// The core says so: one line on standard error while its logs cannot be written, diskFull in
// the core status, the last field of the user-content status. The analysis results, the folder
// scan and the sync pass whose writes did not go in are done once there is room again, without
// a rescan or a restart, and nothing committed is lost.
TEST (DiskEndToEndTest, aFullDiskIsReportedAndTheWorkThatLostWritesIsDoneOnceThereIsRoom)
{
    if (! mountNamespacesWork())
        GTEST_SKIP() << "this machine gives no private mount namespace (unshare -rm)";
    SharedTestEnvironment environment;
    // Analysis paused: the first folder is indexed but not analysed before the disk fills.
    Sv::getAppOptions().setOption (Sv::optionAnalysisSpeed, 3);
    ASSERT_TRUE (Sv::getAppOptions().save().wasOk());
    Sv::shutdownAppOptions();
    constexpr int firstCount = 200, secondCount = 2000;
    const auto first = environment.getTemporaryFolder().getChildFile ("First");
    const auto second = environment.getTemporaryFolder().getChildFile ("Second");
    writeSampleFolder (first, "first_", firstCount, 2205);
    writeSampleFolder (second, "second_", secondCount, 2205);

    CoreRun core (environment, 160);
    ASSERT_TRUE (core.isServing()) << core.output();
    BusListener bus (core.busPort);
    ASSERT_TRUE (bus.connected);
    const auto syncStatus = [&] { return core.send ("GET", "/api/v1/sync/status").body; };
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000)) << syncStatus();
    ASSERT_TRUE (core.addRoot (first));
    const auto firstFiles = userFilesNamed ("first_"), secondFiles = userFilesNamed ("second_");
    ASSERT_TRUE (waitUntil ([&] { return core.count (pending (firstFiles)) == firstCount; }, 120000))
        << core.count (pending (firstFiles));

    // The disk fills up, with the library's log written back and cut to nothing first, so that
    // no write finds room left in it.
    core.rows ("pragma wal_checkpoint(TRUNCATE)");
    const auto filler = core.dataFile ("filler.bin");
    ASSERT_GT (fillTheVolume (filler), 0);

    // Analysis resumes: its results cannot be written.
    ASSERT_TRUE (replaceInPlace (core.dataFile ("app_options.xml"), "analysis_speed=\"3\"", "analysis_speed=\"1\""))
        << core.dataFile ("app_options.xml").loadFileAsString();
    ASSERT_EQ (core.send ("POST", "/api/v1/options/notify").status, 200);
    EXPECT_TRUE (waitUntil ([&] { return bus.heardUserContent (5, 1); }, 120000)) << bus.lastUserContent();
    EXPECT_TRUE (waitUntil ([&] { return core.coreStatus().contains ("diskFull=\"1\""); }, 10000)) << core.coreStatus();

    // A new folder cannot be indexed.
    ASSERT_TRUE (core.addRoot (second));
    EXPECT_TRUE (waitUntil ([&] { return bus.heardUserContent (2, 1); }, 60000)) << bus.lastUserContent();

    // A change on the server cannot be written by the sync.
    const auto serverItem = juce::Uuid().toDashedString();
    const auto portsLine = core.getScript().waitForLine ("run-core: development cloud server on 127.0.0.1", 1000);
    ASSERT_TRUE (makeServerItem (portsLine, serverItem, "Written Later.wav")) << portsLine;
    const std::string serverItemRows = "select count(*) from CLOUDITEMS where name = 'Written Later.wav'";
    bus.drain();
    bus.syncStatus.clear();
    ASSERT_EQ (core.send ("POST", "/api/v1/sync/trigger").status, 200);
    // Passes ran and, having lost their writes, came again soon: no back-off.
    EXPECT_TRUE (waitUntil (
        [&]
        {
            bus.drain();
            return linesContaining (bus.syncStatus, "statusMessage=\"Syncing collections\"").size() >= 2;
        },
        60000))
        << bus.syncStatus.joinIntoString ("\n");

    // Nothing of that went in meanwhile.
    EXPECT_EQ (core.count (serverItemRows), 0);
    EXPECT_LT (core.count (secondFiles), secondCount);
    // One line for the logs folder, naming whichever of its logs failed first (the core's own or
    // the server API's, as the threads' timing has it).
    const auto logFailures = [&]
    {
        int count = 0;
        for (const auto& line : linesContaining (core.getScript().getLines(), ": the log cannot be written ("))
            if (line.contains ("/logs/core/"))
                ++count;
        return count;
    };
    // A log line goes in as long as the log file's last page has room, and the database may have
    // given pages back meanwhile: the volume is filled again, and the passes that come again every
    // few seconds log until a line finds no room.
    fillTheVolume (filler);
    EXPECT_TRUE (waitUntil ([&] { return logFailures() == 1; }, 60000)) << core.output();

    // Room again: everything comes back by itself.
    ASSERT_TRUE (filler.deleteFile());
    const auto roomAgain = juce::Time::getMillisecondCounter();
    const auto secondsSince = [roomAgain] { return (juce::Time::getMillisecondCounter() - roomAgain) / 1000.0; };
    EXPECT_TRUE (waitUntil ([&] { return core.count (serverItemRows) == 1; }, 60000))
        << "the sync tries again soon, without a back-off";
    std::cout << "the server's item in the library " << secondsSince() << " s after the room came back" << std::endl;
    EXPECT_TRUE (waitUntil (
        [&]
        {
            return core.count (secondFiles) == secondCount &&
                   core.count (pending (firstFiles)) == 0 &&
                   core.count (pending (secondFiles)) == 0;
        },
        300000))
        << core.count (secondFiles) << " of the second folder's files, "
        << core.count (pending (firstFiles)) << " and " << core.count (pending (secondFiles))
        << " waiting for their analysis";
    std::cout << "both folders indexed and analysed " << secondsSince() << " s after the room came back" << std::endl;
    EXPECT_TRUE (waitUntil ([&] { return ! core.coreStatus().contains ("diskFull"); }, 60000)) << core.coreStatus();
    std::cout << "diskFull gone " << secondsSince() << " s after the room came back" << std::endl;
    for (const auto& line : core.getScript().getLines())
        if (line.contains ("the log") || line.contains ("the logs"))
            std::cout << "standard error: " << line << std::endl;
    EXPECT_TRUE (waitUntil ([&] { return bus.lastUserContent().endsWith (",0"); }, 30000)) << bus.lastUserContent();
    // The core's own log counts the entries it lost in its first write after them; when another
    // log of the folder was the one that found no room, the core's may have lost none.
    if (! linesContaining (core.getScript().getLines(), "/logs/core/core.log: the log cannot be written (").isEmpty())
    {
        EXPECT_TRUE (waitUntil (
            [&] { return core.coreLog().contains ("log entries could not be written for lack of disk space"); }, 30000));
    }
    EXPECT_TRUE (core.coreLog().contains ("Database writes go in again"));
    EXPECT_EQ (logFailures(), 1) << core.output();
    EXPECT_EQ (linesContaining (core.getScript().getLines(), "/logs/core: the logs are written again").size(), 1)
        << core.output();

    // Read while the core runs: its disk goes with its namespace.
    EXPECT_EQ (core.rows ("pragma integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ (core.count ("select count(*) from (select 1 from CLOUDITEMS group by parentuuid, name "
                                        "having count(*) > 1)"),
               0);
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

namespace
{
/** Writes the sounds the replacement and crafted-file tests use, as Python's standard library
    writes them: "tone NAME HZ SECONDS", "loop NAME" (the README's four-bar drum loop at 120 BPM),
    "kick NAME", "bytes NAME HEX" and "random NAME COUNT". */
bool writeSounds (const juce::File& folder, const juce::StringArray& commands)
{
    static const char* const script = R"PY(
import math, os, random, struct, sys, wave
rate, folder = 44100, sys.argv[1]
def write(name, samples):
    path = os.path.join(folder, name)
    with wave.open(path + ".partial", "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1, min(1, s)) * 32000)) for s in samples))
    if os.path.exists(path):
        with open(path + ".partial", "rb") as source, open(path, "r+b") as target:
            target.truncate(0); target.write(source.read())
        os.remove(path + ".partial")
    else:
        os.rename(path + ".partial", path)
def kick(n):
    return [math.sin(2 * math.pi * (50 + 100 * math.exp(-i / 2000)) * i / rate) * math.exp(-i / 8000) for i in range(n)]
random.seed(1)
def noise(n, decay):
    return [random.uniform(-1, 1) * math.exp(-i / decay) for i in range(n)]
def loop():
    beat = rate // 2
    out = [0.0] * (16 * beat)
    for b in range(16):
        hits = [(kick(beat), 0.9)] if b % 2 == 0 else [(noise(beat, 3000), 0.6)]
        for half in (0, beat // 2):
            hits.append(([0.0] * half + noise(beat // 2, 400), 0.25))
        for hit, gain in hits:
            for i, s in enumerate(hit):
                if b * beat + i < len(out):
                    out[b * beat + i] += s * gain
    return out
for command in sys.argv[2:]:
    kind, name, *rest = command.split("\t")
    if kind == "tone":
        hz, seconds = float(rest[0]), float(rest[1])
        write(name, [0.5 * math.sin(2 * math.pi * hz * i / rate) for i in range(int(seconds * rate))])
    elif kind == "loop":
        write(name, loop())
    elif kind == "kick":
        write(name, kick(rate // 2))
    elif kind == "bytes":
        open(os.path.join(folder, name), "wb").write(bytes.fromhex(rest[0]))
    elif kind == "random":
        open(os.path.join(folder, name), "wb").write(random.Random(7).randbytes(int(rest[0])))
)PY";
    juce::StringArray arguments{"python3", "-c", script, folder.getFullPathName()};
    arguments.addArray (commands);
    int status = -1;
    ChildProcessRunner::run (arguments, &status, 120000);
    return status == 0;
}

/** The item's measured value of the audio attribute (its column), or -1. */
double measured (const CoreRun& core, const juce::String& name, const char* column)
{
    const auto found = core.rows ("select a." + std::string (column) + " from audio_attributes a join CLOUDITEMS c on "
                                  "a.item_row_id = c.rowid where c.name = '" + name.toStdString() + "'");
    return found.empty() || found[0].empty() ? -1.0 : std::stod (found[0]);
}

/** Whether the item holds the tag (uuid as 32 hex digits). */
bool hasTag (const CoreRun& core, const juce::String& name, const juce::String& tag)
{
    return core.count ("select count(*) from AssignedTags t join TagIdMap m on t.tagId = m.tagId join CLOUDITEMS c on "
                       "t.itemrowId = c.rowid where c.name = '" + name.toStdString() + "' and lower(hex(m.taguuid)) = '" +
                       tag.toLowerCase().toStdString() + "'") == 1;
}

const juce::String loopTag{"4eb5d41edcc0438cba7c159d5916cbdf"};
const juce::String oneShotTag{"19cd5f7855554de3913d269a02abb1cd"};
const juce::String drumsTag{"6aad71a4ef45515c8417c6e3a761dea8"};
} // namespace

// Sounds saved over under their names, by a rename and in place: each is analysed as the new
// sound. The tone's length and brightness are the new tone's; the loop saved over by a kick has
// no tempo, is a one-shot and is no longer tagged Loop or Drums (its name says nothing of drums,
// so that only the analysis could have given it that tag).
TEST (DiskEndToEndTest, aSoundSavedOverUnderItsNameIsAnalysedAsTheNewSound)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Replaced");
    ASSERT_TRUE (root.createDirectory());
    ASSERT_TRUE (writeSounds (root, {"tone\ttone.wav\t440\t2", "tone\tsame place.wav\t440\t2", "loop\ttake 1.wav"}));

    CoreRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    ASSERT_TRUE (core.addRoot (root)) << core.output();
    const auto files = userFiles + " and name like '%.wav'";
    const auto analysed = [&] (int count) { return core.count (files) == count && core.count (pending (files)) == 0; };
    ASSERT_TRUE (waitUntil ([&] { return analysed (3); }, 180000)) << core.count (pending (files)) << " pending";
    EXPECT_NEAR (measured (core, "tone.wav", "fileDuration"), 2.0, 0.05);
    const auto darker = measured (core, "tone.wav", "spectralCentroid");
    EXPECT_EQ (core.rows ("select bpm from CLOUDITEMS where name = 'take 1.wav'"), std::vector<std::string>{"120.0"});
    EXPECT_TRUE (hasTag (core, "take 1.wav", loopTag));
    const bool drumsBefore = hasTag (core, "take 1.wav", drumsTag);

    // The new tone by a rename over the old one; the others rewritten in place.
    ASSERT_TRUE (writeSounds (root, {"tone\tnew.tmp\t860\t7"}));
    ASSERT_TRUE (root.getChildFile ("new.tmp").moveFileTo (root.getChildFile ("tone.wav")));
    ASSERT_TRUE (writeSounds (root, {"tone\tsame place.wav\t860\t7", "kick\ttake 1.wav"}));

    EXPECT_TRUE (waitUntil (
        [&]
        {
            return analysed (3) && measured (core, "tone.wav", "fileDuration") > 6.5 &&
                   measured (core, "same place.wav", "fileDuration") > 6.5 &&
                   core.rows ("select bpm from CLOUDITEMS where name = 'take 1.wav'") == std::vector<std::string>{"0.0"};
        },
        180000))
        << measured (core, "tone.wav", "fileDuration") << " s and " << measured (core, "same place.wav", "fileDuration")
        << " s, " << core.rows ("select bpm from CLOUDITEMS where name = 'take 1.wav'")[0] << " BPM";
    for (const auto* name : {"tone.wav", "same place.wav"})
    {
        EXPECT_NEAR (measured (core, name, "fileDuration"), 7.0, 0.05) << name;
        EXPECT_GT (measured (core, name, "spectralCentroid"), darker * 1.5) << name;
    }
    EXPECT_FALSE (hasTag (core, "take 1.wav", loopTag));
    EXPECT_TRUE (hasTag (core, "take 1.wav", oneShotTag));
    if (drumsBefore)
    {
        EXPECT_FALSE (hasTag (core, "take 1.wav", drumsTag));
    }
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

namespace
{
/** The bytes of a file whose header lies or whose frames are not audio. */
struct CraftedFile
{
    juce::String name;
    juce::MemoryBlock bytes;
};

juce::MemoryBlock randomBytes (int count, int seed)
{
    juce::Random random (seed);
    juce::MemoryBlock bytes ((size_t) count);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    return bytes;
}

void writeBigEndian (juce::MemoryOutputStream& out, juce::uint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.writeByte ((char) ((value >> (8 * i)) & 0xff));
}

/** A 16-bit mono PCM WAV (or RF64) whose data chunk claims dataSize bytes and holds `held`. */
juce::MemoryBlock lyingWav (juce::uint32 dataSize, int held, bool rf64 = false)
{
    juce::MemoryOutputStream out;
    out.write (rf64 ? "RF64" : "RIFF", 4);
    out.writeInt (rf64 ? -1 : (int) (36 + held));
    out.write ("WAVE", 4);
    if (rf64)
    {
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (36 + held);
        out.writeInt64 ((juce::int64) 1 << 40); // the data's size
        out.writeInt64 ((juce::int64) 1 << 39); // its frames
        out.writeInt (0);
    }
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (44100);
    out.writeInt (88200);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) dataSize);
    out.write (randomBytes (held, 3).getData(), (size_t) held);
    return out.getMemoryBlock();
}

/** A FLAC stream of one STREAMINFO block and a little noise where its frames would be. */
juce::MemoryBlock flac (juce::uint32 sampleRate, juce::uint64 totalSamples)
{
    juce::MemoryOutputStream out;
    out.write ("fLaC", 4);
    out.writeByte ((char) 0x80); // the last block, STREAMINFO
    writeBigEndian (out, 34, 3);
    writeBigEndian (out, 4096, 2);
    writeBigEndian (out, 4096, 2);
    writeBigEndian (out, 0, 3);
    writeBigEndian (out, 0, 3);
    // 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of samples.
    writeBigEndian (out, ((juce::uint64) sampleRate << 44) | ((juce::uint64) 15 << 36) | (totalSamples & 0xfffffffffull), 8);
    for (int i = 0; i < 16; ++i)
        out.writeByte (0);
    out.write (randomBytes (4096, 5).getData(), 4096);
    return out.getMemoryBlock();
}

/** An AIFF whose samples claim 255 bits each. */
juce::MemoryBlock aiffOf255Bits()
{
    juce::MemoryOutputStream out;
    const int frames = 1000, held = 4000;
    out.write ("FORM", 4);
    writeBigEndian (out, 4 + 26 + 16 + held, 4);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    writeBigEndian (out, 18, 4);
    writeBigEndian (out, 1, 2);
    writeBigEndian (out, frames, 4);
    writeBigEndian (out, 255, 2);
    const unsigned char rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    out.write (rate44100, 10);
    out.write ("SSND", 4);
    writeBigEndian (out, 8 + held, 4);
    writeBigEndian (out, 0, 8);
    out.write (randomBytes (held, 9).getData(), (size_t) held);
    return out.getMemoryBlock();
}

/** MPEG-1 layer III frame headers (128 kbit/s, 44.1 kHz) and nothing else, count times. */
juce::MemoryBlock mp3SyncFrames (int count)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i < count; ++i)
    {
        const unsigned char header[4] = {0xFF, 0xFB, 0x90, 0x64};
        out.write (header, 4);
    }
    return out.getMemoryBlock();
}

/** A tone encoded by LAME (whose first frame says how many frames follow), cut short after a
    third of its bytes; empty when it cannot be made. */
juce::MemoryBlock mp3CutShort (const juce::File& scratch)
{
    if (! scratch.createDirectory() || ! writeSounds (scratch, {"tone\tsource.wav\t440\t4"}))
        return {};
    const auto mp3 = scratch.getChildFile ("source.mp3");
    int status = -1;
    ChildProcessRunner::run ({"lame", "--quiet", "-b", "128", scratch.getChildFile ("source.wav").getFullPathName(),
                              mp3.getFullPathName()},
                             &status, 60000);
    juce::MemoryBlock whole;
    if (status != 0 || ! mp3.loadFileAsData (whole))
        return {};
    return juce::MemoryBlock (whole.getData(), whole.getSize() / 3);
}

/** The core log's warnings that hold the text. */
juce::StringArray warningsNaming (const CoreRun& core, const juce::String& text)
{
    juce::StringArray warnings;
    for (const auto& line : juce::StringArray::fromLines (core.coreLog()))
        if (line.contains ("criticality=WARNING") && line.contains (text))
            warnings.add (line);
    return warnings;
}
} // namespace

// Files that cannot be decoded, whatever the reason (no format reads them, their header lies,
// they are too long, the decoder fails on them), each end marked not loadable with one warning
// that names them, and not awaiting analysis; a name holding a line break is no reason: such a
// good sound is analysed like any other.
TEST (DiskEndToEndTest, eachFileThatCannotBeDecodedIsMarkedNotLoadableWithOneWarning)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Crafted");
    ASSERT_TRUE (root.createDirectory());
    const std::vector<CraftedFile> crafted{
        {"crafted random bytes.mp3", randomBytes (65536, 1)},
        {"crafted sync frames.mp3", mp3SyncFrames (4096)},
        {"crafted cut short.mp3", mp3CutShort (environment.getTemporaryFolder().getChildFile ("lame"))},
        {"crafted data size ffffffff.wav", lyingWav (0xffffffffu, 4000)},
        {"crafted data size odd huge.wav", lyingWav (0x7fffffffu, 4001)},
        {"crafted lying.rf64.wav", lyingWav (0xffffffffu, 4000, true)},
        {"crafted huge total.flac", flac (44100, 0xfffffffffull)},
        {"crafted one hertz.flac", flac (1, 88200)},
        {"crafted 255 bits.aiff", aiffOf255Bits()},
        {"crafted line\nfeed.mp3", randomBytes (65536, 2)},
        {"crafted carriage\rreturn.mp3", randomBytes (65536, 3)},
    };
    for (const auto& file : crafted)
        ASSERT_TRUE (file.bytes.getSize() > 0 && root.getChildFile (file.name).replaceWithData (file.bytes.getData(), file.bytes.getSize()))
            << file.name;
    ASSERT_TRUE (writeSounds (root, {"tone\tgood\nname.wav\t440\t1"}));

    CoreRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    ASSERT_TRUE (core.addRoot (root)) << core.output();
    const auto total = (int) crafted.size() + 1;
    ASSERT_TRUE (waitUntil ([&] { return core.count (userFiles) == total && core.count (pending (userFiles)) == 0; },
                            180000))
        << core.count (userFiles) << " files, " << core.count (pending (userFiles)) << " pending";

    const auto unloadable = std::to_string (CloudItemFlags::bit (CloudItemFlags::UNLOADABLE));
    const auto flagsOf = [&] (const juce::String& name)
    {
        const auto found = core.rows ("select syncFlag & " + unloadable + " from CLOUDITEMS where name = '" +
                                      name.replace ("'", "''").toStdString() + "'");
        return found.empty() ? std::string ("none") : found[0];
    };
    for (const auto& file : crafted)
    {
        SCOPED_TRACE (file.name);
        EXPECT_EQ (flagsOf (file.name), unloadable);
        const auto firstLine = file.name.upToFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("\r", false, false);
        EXPECT_TRUE (waitUntil ([&] { return ! warningsNaming (core, firstLine).isEmpty(); }, 10000));
        EXPECT_EQ (warningsNaming (core, firstLine).size(), 1) << warningsNaming (core, firstLine).joinIntoString ("\n");
    }
    EXPECT_EQ (flagsOf ("good\nname.wav"), "0") << core.coreLog();
    EXPECT_NEAR (measured (core, "good\nname.wav", "fileDuration"), 1.0, 0.05);
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}

namespace
{
/** The processes whose parent is the process. */
std::vector<int> childrenOf (int parent)
{
    std::vector<int> children;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto name = entry.getFile().getFileName();
        if (! name.containsOnly ("0123456789"))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so the fields after its last ")".
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (fields.size() > 1 && fields[1].getIntValue() == parent)
            children.push_back (name.getIntValue());
    }
    return children;
}

/** Whether a decode of the analysis child is in flight: its crash records say so. */
bool childIsDecoding (const juce::File& filesFolder)
{
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator (filesFolder.getFullPathName().toStdString(), error))
        if (folder.path().filename().string().rfind ("crashRecovery_", 0) == 0)
            for (const auto& record : std::filesystem::directory_iterator (folder.path(), error))
                if (record.path().extension() == ".txt")
                    return true;
    return false;
}
} // namespace

// The analysis child killed from outside eight times while it decodes: the files it was
// decoding are decoded again by the next child, none is blacklisted, and every sound ends
// analysed. (The kills come 10 s apart, so that the restarts never reach the long back-off;
// more sounds come after each, so that there is always a decode to catch.)
TEST (DiskEndToEndTest, anAnalysisChildKilledEightTimesWhileDecodingCondemnsNoGoodFile)
{
    SharedTestEnvironment environment;
    const auto root = environment.getTemporaryFolder().getChildFile ("Killed");
    ASSERT_TRUE (root.createDirectory());
    int written = 0;
    const auto writeMore = [&] (int count)
    {
        const auto folder = root.getChildFile ("Batch" + juce::String (written));
        ASSERT_TRUE (folder.createDirectory());
        for (int i = 0; i < count; ++i, ++written)
            writeShortWav (folder.getChildFile ("take" + juce::String (written).paddedLeft ('0', 4) + ".wav"), written,
                           22050 * 10);
    };
    writeMore (60);

    CoreRun core (environment);
    ASSERT_TRUE (core.isServing()) << core.output();
    ASSERT_TRUE (core.addRoot (root)) << core.output();
    const auto files = userFiles + " and name like 'take%'";
    int kills = 0, victims = 0;
    const auto now = [] { return juce::Time::getMillisecondCounter(); };
    const auto deadline = now() + 300000;
    const auto filesFolder = environment.getFilesFolder();
    auto lastKill = now() - 10500;
    auto lastWork = now();
    while (kills < 8 && now() < deadline)
    {
        if (now() - lastKill < 10500)
        {
            juce::Thread::sleep (50);
            continue;
        }
        // Looked at without a pause: a decode of these sounds lasts well under a millisecond.
        if (! childIsDecoding (filesFolder))
        {
            if (now() - lastWork > 5000)
            {
                writeMore (30); // the work ran out before the kills did
                lastWork = now();
            }
            std::this_thread::yield();
            continue;
        }
        for (const auto child : childrenOf (core.getProcessId()))
            ::kill (child, SIGKILL);
        lastKill = now();
        ++kills;
        writeMore (30);
        lastWork = now();
    }
    ASSERT_EQ (kills, 8) << "no decode to catch";
    victims = linesContaining (juce::StringArray::fromLines (core.coreLog()), "Found ").size();

    EXPECT_TRUE (waitUntil ([&] { return core.count (files) == written && core.count (pending (files)) == 0; }, 300000))
        << core.count (files) << " of " << written << " files, " << core.count (pending (files)) << " pending";
    const auto unloadable = files + " and (syncFlag & " +
                            std::to_string (CloudItemFlags::bit (CloudItemFlags::UNLOADABLE)) + ") != 0";
    EXPECT_EQ (core.count (unloadable), 0);
    const auto blacklist = juce::StringArray::fromLines (core.dataFile ("fileBlacklist.txt").loadFileAsString().trim());
    EXPECT_EQ (blacklist.size(), 1) << blacklist.joinIntoString ("\n");
    // Some kill caught a decode in flight (most do), and its file was decoded again.
    EXPECT_TRUE (core.coreLog().contains ("Was being decoded when the analysis process was ended from outside"))
        << victims << " crash record reports";
    EXPECT_EQ (core.endCore (SIGTERM), 0) << core.output();
}
