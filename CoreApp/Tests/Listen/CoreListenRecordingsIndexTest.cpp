/*
 * Tests the index of recordings on disk. Its constructor scans the recordings folder, lists the
 * three complete recordings with the newest createdUtc and deletes the ones beyond them;
 * noteCompleted() later takes in a reported folder under the same limit. Because construction
 * already deletes, folders have to be laid out before the index is made. The checks then compare
 * the snapshot with what is left on disk, including places outside the folder and the targets of
 * symbolic links, which must survive.
 */
#include "Listen/CoreListenRecordingsIndex.h"

#include "SvNames.h"

#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

using namespace svtest;

namespace
{
// Uses lstat, which looks at the link itself. A check that follows links would call a link with a
// deleted target absent.
bool entryExists (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// A failed ASSERT returns only from this helper: the calling test records the failure and runs on.
void makeLink (const juce::File& target, const juce::File& link)
{
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

// Call it after the last change to the folder's content, since adding or removing an entry sets
// the modification time back to now.
void age (const juce::File& folder, int minutes)
{
    ASSERT_TRUE (folder.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (minutes)));
}
} // namespace

class CoreListenRecordingsIndexTest : public ::testing::Test
{
protected:
    /** A complete recording: meta.json with the text as written, and audio.ogg. */
    juce::File writeRecording (const juce::String& relativePath, const juce::String& metaJson,
                               const juce::File& base = {}) const
    {
        const auto folder = (base == juce::File() ? recordings : base).getChildFile (relativePath);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE (folder.createDirectory().wasOk());
        EXPECT_TRUE (folder.getChildFile ("meta.json").replaceWithText (metaJson));
        // Four bytes are enough for the tests' recordings to count as complete, so playable audio
        // is not required.
        EXPECT_TRUE (folder.getChildFile ("audio.ogg").replaceWithText ("OggS"));
        return folder;
    }

    juce::File writeRecordingCreated (const juce::String& relativePath, const juce::String& createdUtc,
                                      const juce::File& base = {}) const
    {
        // The date goes into the JSON unescaped, so it must hold no quote or backslash.
        return writeRecording (relativePath, R"({"createdUtc": ")" + createdUtc + R"(", "bpm": 120})", base);
    }

    static juce::StringArray listedIds (const CoreListenRecordingsIndex& index)
    {
        juce::StringArray ids;
        // Held in a local for the loop: ranging straight over a member of a returned temporary
        // could leave the loop with a dangling reference.
        const auto snapshot = index.snapshot();
        for (const auto& recording : snapshot["recordings"])
            ids.add (recording["id"].get<std::string>());
        return ids;
    }

    SharedTestEnvironment environment;
    // Built from environment, so it must be declared after it. The folder itself is not created
    // here; the missing-folder test relies on that.
    const juce::File recordings = environment.getFilesFolder().getChildFile (Sv::listenRecordingsFolder);
};

TEST_F (CoreListenRecordingsIndexTest, startKeepsTheNewestThreeAndDeletesOlderRecordings)
{
    // Written out of date order, so the expected order can only come from createdUtc and not from
    // the order of writing.
    for (const auto* day : {"02", "04", "01", "03"})
        writeRecordingCreated (juce::String ("take-") + day, juce::String ("2026-03-") + day + "T10:00:00Z");
    writeRecording ("undated", R"({"bpm": 90})");
    const auto stale = writeRecording ("stale", R"({"createdUtc": "2026-03-05T10:00:00Z"})"); // newest, but...
    stale.getChildFile ("audio.ogg").deleteFile();                                            // ...incomplete
    age (stale, 30);

    const CoreListenRecordingsIndex index;

    // Five complete recordings compete for three places: take-04, take-03 and take-02 win, take-01
    // and undated are deleted. The stale folder has the latest date but takes no place without its
    // audio, and at 30 minutes it is too young to be removed.
    EXPECT_EQ (listedIds (index), juce::StringArray ({"take-04", "take-03", "take-02"}));
    EXPECT_FALSE (recordings.getChildFile ("take-01").exists());
    EXPECT_FALSE (recordings.getChildFile ("undated").exists()) << "no createdUtc sorts last";
    EXPECT_TRUE (stale.isDirectory()) << "young incomplete folders may still be recorded into";
}

TEST_F (CoreListenRecordingsIndexTest, incompleteFoldersGoAtStartOnlyWhenOlderThanAnHour)
{
    struct Case
    {
        const char* name;
        int minutesOld;
        bool kept;
    };
    // The ages lie a minute to either side of the hour, which leaves the test time to run before
    // empty-59 crosses it. Age does not count against a complete recording, a meta.json that is an
    // array makes a folder incomplete, and a hidden folder is cleaned up like the others.
    const Case cases[] = {{"empty-59", 59, true},
                          {"empty-61", 61, false},
                          {"bad-meta-61", 61, false},
                          {"complete-61", 61, true},
                          {".hidden-61", 61, false}};
    for (const auto& c : cases)
    {
        const auto folder = recordings.getChildFile (c.name);
        if (juce::String (c.name).startsWith ("complete"))
            writeRecordingCreated (c.name, "2026");
        else if (juce::String (c.name).startsWith ("bad-meta"))
            writeRecording (c.name, "[1, 2]");
        else
            ASSERT_TRUE (folder.getChildFile ("part.tmp").create().wasOk());
        age (folder, c.minutesOld);
    }
    ASSERT_TRUE (recordings.getChildFile ("loose-file").create().wasOk());

    const CoreListenRecordingsIndex index;

    for (const auto& c : cases)
        EXPECT_EQ (recordings.getChildFile (c.name).isDirectory(), c.kept) << c.name;
    EXPECT_TRUE (recordings.getChildFile ("loose-file").existsAsFile()) << "only folders are candidates";
    EXPECT_EQ (listedIds (index), juce::StringArray ("complete-61"));
}

TEST_F (CoreListenRecordingsIndexTest, missingFolderGivesAnEmptyList)
{
    const CoreListenRecordingsIndex index;
    EXPECT_EQ (index.snapshot(), nlohmann::json::parse (R"({"recordings": []})"));
    EXPECT_FALSE (recordings.exists()) << "the core never makes the plug-in's folder";
}

TEST_F (CoreListenRecordingsIndexTest, metaFieldsAreReadWithDefaultsAndTheVariantsConversions)
{
    const auto full = writeRecording ("full", R"({"bpm": 121.5, "createdUtc": "2026-03-01T10:00:00Z", "barCount": 8,
        "syncMode": "4-bar", "durationSeconds": 15.9, "sampleRate": 48000, "numChannels": 2, "extra": true})");
    writeRecording ("sparse", R"({"bpm": 90})");
    // Each value has another type than its field: the text 100.5 is read as a number, 4.9 is cut
    // to 4 and the number 2025 becomes text.
    writeRecording ("texts", R"({"bpm": "100.5", "barCount": 4.9, "createdUtc": 2025})");
    writeRecording ("not-an-object", R"("text")");
    writeRecording ("broken", R"({"bpm": )");
    writeRecording ("no-audio", "{}").getChildFile ("audio.ogg").deleteFile();
    // Here meta.json exists but is a folder, so a mere check for existence would not be enough.
    writeRecording ("meta-is-a-folder", "{}").getChildFile ("meta.json").deleteFile();
    recordings.getChildFile ("meta-is-a-folder/meta.json").createDirectory();

    const ListenRecordingsScanner scanner;
    for (const auto* name : {"not-an-object", "broken", "no-audio", "meta-is-a-folder", "missing"})
        EXPECT_FALSE (scanner.read (recordings.getChildFile (name)).has_value()) << name;

    const auto sparse = scanner.read (recordings.getChildFile ("sparse"));
    ASSERT_TRUE (sparse.has_value());
    EXPECT_EQ (sparse->bpm, 90.0);
    EXPECT_EQ (sparse->createdUtc, "");
    EXPECT_EQ (sparse->syncMode, "");
    EXPECT_EQ (sparse->barCount + sparse->numChannels, 0);
    EXPECT_EQ (sparse->durationSeconds + sparse->sampleRate, 0.0);

    const auto texts = scanner.read (recordings.getChildFile ("texts"));
    ASSERT_TRUE (texts.has_value());
    EXPECT_EQ (texts->bpm, 100.5);
    EXPECT_EQ (texts->barCount, 4);
    EXPECT_EQ (texts->createdUtc, "2025");

    const CoreListenRecordingsIndex index;
    const auto listed = index.snapshot()["recordings"];
    // Of the seven folders written, full, texts and sparse are readable, which just fits the limit
    // of three. The date of full is later than 2025 and than the missing one, so it comes first.
    ASSERT_EQ (listed.size(), 3u);
    // Compared as a whole object, so a key passed through from meta.json, such as extra, would
    // fail the test.
    EXPECT_EQ (listed[0],
               nlohmann::json ({{"id", "full"},
                                {"folderPath", full.getFullPathName().toStdString()},
                                {"audioPath", full.getChildFile ("audio.ogg").getFullPathName().toStdString()},
                                {"bpm", 121.5},
                                {"createdUtc", "2026-03-01T10:00:00Z"},
                                {"barCount", 8},
                                {"syncMode", "4-bar"},
                                {"durationSeconds", 15.9},
                                {"sampleRate", 48000.0},
                                {"numChannels", 2}}));
}

TEST_F (CoreListenRecordingsIndexTest, reportedRecordingsKeepTheNewestThree)
{
    for (const auto* day : {"01", "03", "05"})
        writeRecordingCreated (juce::String ("take-") + day, juce::String ("2026-03-") + day);
    CoreListenRecordingsIndex index;
    const auto path = [this] (const char* name) { return recordings.getChildFile (name).getFullPathName(); };

    // Reported twice: listed once, with what the second read found.
    writeRecordingCreated ("take-04", "2026-03-04");
    // The index holds 05, 03 and 01; date 04 goes in between 05 and 03 and pushes out take-01.
    index.noteCompleted (path ("take-04"));
    writeRecordingCreated ("take-04", "2026-03-06");
    // The second report replaces date 04 with 06, which moves take-04 ahead of take-05 without
    // using up another place.
    index.noteCompleted (path ("take-04"));
    EXPECT_EQ (listedIds (index), juce::StringArray ({"take-04", "take-05", "take-03"}));
    EXPECT_FALSE (recordings.getChildFile ("take-01").exists()) << "pushed out, so deleted";

    // Older than all three: listed, then deleted at once.
    writeRecordingCreated ("take-00", "2026-03-00");
    index.noteCompleted (path ("take-00"));
    EXPECT_EQ (listedIds (index), juce::StringArray ({"take-04", "take-05", "take-03"}));
    EXPECT_FALSE (recordings.getChildFile ("take-00").exists());

    // A folder two levels down, named through "..", is accepted under its own name.
    const auto inner = writeRecordingCreated ("session-a/inner", "2026-03-07");
    index.noteCompleted (recordings.getFullPathName() + "/take-05/../session-a/./inner");
    // The id is the last folder name alone, without session-a. Date 07 takes the first place, so
    // take-03 drops out and is deleted.
    EXPECT_EQ (listedIds (index), juce::StringArray ({"inner", "take-04", "take-05"}));
    EXPECT_EQ (index.snapshot()["recordings"][0]["folderPath"], inner.getFullPathName().toStdString());
    EXPECT_FALSE (recordings.getChildFile ("take-03").exists());
}

TEST_F (CoreListenRecordingsIndexTest, reportsOfPlacesOutsideTheFolderOrIncompleteOnesChangeNothing)
{
    writeRecordingCreated ("take-01", "2026-03-01");
    CoreListenRecordingsIndex index;
    // Complete and newer than take-01, so only its location can be the reason for refusing it.
    const auto outside = writeRecordingCreated ("elsewhere", "2026-03-09", environment.getFilesFolder());
    writeRecording ("take-02", "{}").getChildFile ("audio.ogg").deleteFile();

    // Besides paths that are empty, relative or lead elsewhere, the list has the recordings folder
    // itself. Were that accepted as a recording, it could later be pushed out and deleted with
    // everything in it.
    for (const auto& reported : {juce::String(), juce::String ("take-01"), juce::String ("listen_recordings/take-01"),
                                 juce::String ("~/.local/share/x"), outside.getFullPathName(),
                                 recordings.getFullPathName() + "/../elsewhere", recordings.getFullPathName(),
                                 recordings.getFullPathName() + "/take-02", recordings.getFullPathName() + "/missing"})
        index.noteCompleted (reported);

    EXPECT_EQ (listedIds (index), juce::StringArray ("take-01"));
    EXPECT_TRUE (outside.isDirectory());
}

TEST_F (CoreListenRecordingsIndexTest, linkedRecordingFolderLosesOnlyItsLink)
{
    const auto elsewhere = environment.getTemporaryFolder().getChildFile ("elsewhere");
    const auto target = writeRecordingCreated ("old", "2026-01-01", elsewhere);
    const auto oldStale = elsewhere.getChildFile ("stale");
    ASSERT_TRUE (oldStale.getChildFile ("keep.txt").create().wasOk());
    age (oldStale, 120);
    // Made by hand because the links go in before writeRecording() first creates a folder here.
    ASSERT_TRUE (recordings.createDirectory().wasOk());
    makeLink (target, recordings.getChildFile ("linked-old"));
    makeLink (oldStale, recordings.getChildFile ("linked-stale"));
    // Three newer recordings push linked-old out by the limit, while linked-stale goes by the age
    // rule, so both ways of deleting meet a link.
    for (const auto* day : {"02", "03", "04"})
    {
        const auto folder = writeRecordingCreated (juce::String ("take-") + day, juce::String ("2026-03-") + day);
        makeLink (elsewhere, folder.getChildFile ("link-inside"));
    }

    CoreListenRecordingsIndex index;
    // entryExists() is needed here: if the target were deleted and the link left behind, a check
    // that follows links would pass as well.
    EXPECT_FALSE (entryExists (recordings.getChildFile ("linked-old")));
    EXPECT_FALSE (entryExists (recordings.getChildFile ("linked-stale")));
    EXPECT_TRUE (target.getChildFile ("meta.json").existsAsFile());
    EXPECT_TRUE (oldStale.getChildFile ("keep.txt").existsAsFile());

    writeRecordingCreated ("take-05", "2026-03-05");
    // The fourth recording pushes out take-02, whose link-inside leads to the folder that holds
    // target. A recursive delete that followed it would take target along.
    index.noteCompleted (recordings.getChildFile ("take-05").getFullPathName());
    EXPECT_FALSE (entryExists (recordings.getChildFile ("take-02")));
    EXPECT_TRUE (target.getChildFile ("audio.ogg").existsAsFile()) << "a link inside is removed, not followed";
}
