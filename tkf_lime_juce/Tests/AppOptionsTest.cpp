/*
 * Tests an options store that keeps keys and values in an XML file: its delayed saves, the order
 * of listener calls, merging with other writers, the setting aside of unreadable files and reloads
 * caused by broadcasts. Tests work in a temporary folder and let time pass by pumping the message
 * loop. Recording listeners write to one shared journal, so its text shows the order of calls
 * across listeners, and the entry "a local" tells a test that a pass is over. The last two tests
 * start peer processes and compare their output and the file they leave behind.
 */
#include "AppOptions.h"
#include "ValueTreeXmlFile.h"
#include "InterProcess/InterProcessBroadcaster.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
/** Records every listener call as "<name> <call> [key]". */
struct RecordingListener : tkf::AppOptions::Listener
{
    RecordingListener (juce::StringArray& journal, juce::String listenerName)
        : calls (journal), name (std::move (listenerName))
    {
    }
    void optionsChangedEarlyCallback (const juce::Identifier& key) override { calls.add (name + " early " + key); }
    void optionsChanged (const juce::Identifier& key) override { calls.add (name + " changed " + key); }
    void optionsChangedLocally() override { calls.add (name + " local"); }

    // A reference, so the journal must outlive the listener; listeners that share one journal
    // reveal their order relative to each other.
    juce::StringArray& calls;
    juce::String name;
};

// Returns what was read up to and including the ready line, or up to the end of the output if the
// peer stops early, so that a failure message can still show what it printed.
juce::String readUntilReady (juce::ChildProcess& process)
{
    juce::String output;
    char buffer[1]; // ChildProcess reads with fread, which waits for a full buffer
    while (! output.contains ("ready\n"))
    {
        const int n = process.readProcessOutput (buffer, sizeof (buffer));
        if (n <= 0)
            break;
        output << juce::String::fromUTF8 (buffer, n);
    }
    return output;
}

// A file that cannot be read gives empty text. Line endings come through unchanged, which the
// exact comparison of the saved format depends on.
juce::String readBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block.toString();
}

// For contents that are not text, where a conversion to String could change the bytes being
// compared.
juce::MemoryBlock readBlock (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** The files set aside beside the settings file, newest first. */
juce::StringArray setAsideNames (const juce::File& file)
{
    juce::StringArray names;
    for (const auto& f :
         file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".unreadable-*"))
        names.add (f.getFileName());
    // The stamp has a fixed width and runs from year to second, so text order is time order;
    // reversing the ascending sort puts a 2022 file before a 2021 one.
    names.sort (false);
    std::reverse (names.begin(), names.end());
    return names;
}

/** The UTC time a set-aside file's name gives ("...unreadable-YYYYMMDDTHHMMSSZ"). */
juce::Time setAsideTime (const juce::String& name)
{
    const auto s = name.fromLastOccurrenceOf ("unreadable-", false, false);
    // A valid stamp such as "20220101T000000Z" has 16 characters, with T at index 8 and Z at index
    // 15. A malformed one gives the default Time, the 1970 epoch, which then fails the caller's
    // check of the age.
    if (s.length() != 16 || s[8] != 'T' || s[15] != 'Z' || ! s.removeCharacters ("TZ").containsOnly ("0123456789"))
        return {};
    // Puts in the separators for the parser: "20220101T000000Z" becomes "2022-01-01T00:00:00Z".
    return juce::Time::fromISO8601 (s.substring (0, 4) + "-" + s.substring (4, 6) + "-" + s.substring (6, 8) + "T" +
                                    s.substring (9, 11) + ":" + s.substring (11, 13) + ":" + s.substring (13, 15) +
                                    "Z");
}
} // namespace

class AppOptionsTest : public testing::Test
{
protected:
    // Works only while listenerA is registered. It searches the whole journal, so a second wait in
    // the same test would return at once unless the journal is cleared first.
    bool waitForLocalPass (int timeoutMs = 3000)
    {
        return svtest::pumpMessagesUntil ([this] { return calls.contains ("a local"); }, timeoutMs);
    }

    svtest::TemporaryFolder temp;
    // Has to follow temp, whose folder it reads while being built; the same holds for file below.
    // Whatever looks up XDG_RUNTIME_DIR during a test then lands in that test's own folder.
    svtest::ScopedEnvironmentVariable runtime{"XDG_RUNTIME_DIR", temp.getFolder().getFullPathName()};
    juce::File file = temp.getChildFile ("app_options.xml");
    // Declared before the listeners, which hold a reference to it, so it is built before them and
    // destroyed after them.
    juce::StringArray calls;
    RecordingListener listenerA{calls, "a"};
    RecordingListener listenerB{calls, "b"};
};

TEST_F (AppOptionsTest, changeIsSavedAfterDelayInTheSharedFileFormat)
{
    {
        tkf::AppOptions options (file, false);
        options.addListener (&listenerA);
        options.setOption ("server_selection", 1);
        options.setOption ("debug_logging", true);

        // Half a second must still lie inside the save delay. Tests that need to show that no save
        // follows pump 1300 ms or more instead.
        svtest::pumpMessagesFor (500);
        EXPECT_FALSE (file.exists()) << "saved before the debounce delay";
        ASSERT_TRUE (waitForLocalPass());

        // Compared byte for byte: true is stored as "1", the properties stand in the order they
        // were set, and each line ends in CR LF.
        EXPECT_EQ (readBytes (file), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                     "<state server_selection=\"1\" debug_logging=\"1\"/>\r\n");
        options.removeListener (&listenerA);
    }

    // Values loaded from XML are text, so the test checks the text first and then the conversions
    // to bool and int that callers rely on.
    tkf::AppOptions reopened (file, false);
    EXPECT_EQ (reopened["debug_logging"].toString(), "1");
    EXPECT_TRUE ((bool) reopened["debug_logging"]);
    EXPECT_EQ ((int) reopened["server_selection"], 1);
    EXPECT_TRUE (reopened["absent"].isVoid());
}

TEST_F (AppOptionsTest, burstOfChangesGivesOneSaveAndOneOrderedPass)
{
    tkf::AppOptions options (file, false);
    options.addListener (&listenerA);
    options.addListener (&listenerB);
    // Adding a listener twice, or adding null, must have no effect: b still appears once for each
    // key and stage in the journal below.
    options.addListener (&listenerB);
    options.addListener (nullptr);

    options.setOption ("zeta", 1);
    svtest::pumpMessagesFor (500);
    // Arrives 500 ms after the first change, while its save is still pending, so both keys must
    // end up in the same pass.
    options.setOption ("alpha", "x");
    options.setOption ("zeta", "1"); // equal by text: no change
    ASSERT_TRUE (waitForLocalPass());
    // Leaves time for an unwanted second pass to reach the journal before it is compared.
    svtest::pumpMessagesFor (300);

    // The listener added last is called first, and keys come in alphabetical order although zeta
    // was set first. The early stage ends for all keys and listeners before the changed stage
    // starts, and the local call comes once per listener at the end.
    EXPECT_EQ (calls.joinIntoString (" | "),
               "b early alpha | a early alpha | b early zeta | a early zeta | b changed alpha | a changed alpha | b "
               "changed zeta | a changed zeta | b local | a local");
    options.removeListener (&listenerA);
    options.removeListener (&listenerB);
}

TEST_F (AppOptionsTest, settingTheCurrentValueChangesNothing)
{
    file.replaceWithText ("<state volume=\"3\"/>");
    tkf::AppOptions options (file, false);
    options.addListener (&listenerA);
    const auto before = file.getLastModificationTime();

    // The file holds the text "3" and this is the number 3. They are equal as text, so neither a
    // listener call nor a write may follow, even after the delay has run out.
    options.setOption ("volume", 3);
    svtest::pumpMessagesFor (1400);

    EXPECT_TRUE (calls.isEmpty());
    EXPECT_EQ (file.getLastModificationTime(), before);
    options.removeListener (&listenerA);
}

TEST_F (AppOptionsTest, mergeKeepsKeysWrittenByOthers)
{
    tkf::AppOptions options (file, false);
    options.addListener (&listenerA);
    // Written after the store was built, so the store knows neither the unknown key nor the child
    // element. They survive only if the save merges its own change into what is on disk at that
    // moment.
    file.replaceWithText ("<?xml version=\"1.0\"?><state unknown=\"kept\" x=\"old\"><child/></state>");

    options.setOption ("x", "new");
    ASSERT_TRUE (waitForLocalPass());

    const auto saved = tkf::loadValueTreeFromXml (file);
    EXPECT_EQ (saved["unknown"].toString(), "kept");
    EXPECT_EQ (saved["x"].toString(), "new");
    EXPECT_EQ (saved.getNumChildren(), 1);
    EXPECT_TRUE (options["unknown"].isVoid()) << "a save does not load";
    options.removeListener (&listenerA);
}

TEST_F (AppOptionsTest, unparsableFileIsKeptAtLoadAndReplacedAtSave)
{
    file.replaceWithText ("<state a=\"1\" b=\"2\"/>");
    tkf::AppOptions options (file, false);
    options.addListener (&listenerA);

    // The store has already loaded good values, so a failed reload must leave them alone: a stays
    // 1 and does not become 9.
    file.replaceWithText ("<state a=\"9\" <<< not xml");
    options.load();
    EXPECT_EQ (options["a"].toString(), "1");
    EXPECT_TRUE (calls.isEmpty());

    // By now a and b exist only in memory. A save that wrote just the changed key would lose them,
    // because there is no readable file left to merge with.
    options.setOption ("c", 3);
    ASSERT_TRUE (waitForLocalPass());
    const auto saved = tkf::loadValueTreeFromXml (file);
    EXPECT_EQ (saved.getType().toString(), "state");
    EXPECT_EQ (saved["a"].toString(), "1");
    EXPECT_EQ (saved["b"].toString(), "2");
    EXPECT_EQ (saved["c"].toString(), "3");
    EXPECT_EQ (setAsideNames (file).size(), 1) << "the unparsable file was written over";
    options.removeListener (&listenerA);
}

TEST_F (AppOptionsTest, unreadableFileIsSetAsideWithItsBytesBeforeAnythingWritesIt)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // Text that the warning must contain, so each case is shown to fail for its own reason and
        // not for another.
        const char* reason;
    };
    juce::MemoryBlock random (4096);
    // The fixed seed gives the same bytes on every run. With 'x' forced in front, the data can
    // begin neither as markup nor with a byte order mark.
    juce::Random (26).fillBitsRandomly (random.getData(), random.getSize());
    random[0] = 'x';
    // Ends inside an attribute name, which the XML parser itself rejects.
    const juce::String cutOff = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<state server_selection=\"1\" user";
    // Ends after a complete attribute, which the parser accepts; only the check for a final '>' in
    // loadValueTreeFromXml catches it, hence the different reason in the table.
    const juce::String cutOffAfterAttribute = "<state server_selection=\"1\" username=\"al\"";
    // Well-formed XML that loads as a valid tree of type "settings", so it is the store that has
    // to refuse it for its root element.
    const juce::String wrongRoot = "<settings server_selection=\"1\"/>";
    juce::MemoryOutputStream tooLarge;
    tooLarge << "<state a=\"";
    // The value alone is as long as the limit, 16777216 bytes; the 13 bytes of markup around it
    // take the file to 16777229. The XML is complete, so size is the only ground for refusal.
    tooLarge.writeRepeatedByte ('x', (size_t) tkf::maxValueTreeXmlFileBytes);
    tooLarge << "\"/>";
    const Case cases[] = {
        {"random bytes", random, "not valid XML"},
        {"cut-off XML", juce::MemoryBlock (cutOff.toRawUTF8(), cutOff.getNumBytesAsUTF8()), "not valid XML"},
        {"XML cut off after an attribute",
         juce::MemoryBlock (cutOffAfterAttribute.toRawUTF8(), cutOffAfterAttribute.getNumBytesAsUTF8()), "cut off"},
        {"wrong root", juce::MemoryBlock (wrongRoot.toRawUTF8(), wrongRoot.getNumBytesAsUTF8()),
         "root element <settings>"},
        {"over the limit", tooLarge.getMemoryBlock(), "larger than"},
    };
    for (const auto& c : cases)
    {
        const auto folder = temp.getChildFile (c.name);
        ASSERT_TRUE (folder.createDirectory());
        const auto settings = folder.getChildFile ("app_options.xml");
        ASSERT_TRUE (settings.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        juce::StringArray warnings;
        {
            // The warning handler is passed to the constructor because the file is read, and set
            // aside, during construction; one installed afterwards would miss the warning.
            tkf::AppOptions options (settings, false, nullptr, [&] (const juce::String& w) { warnings.add (w); });
            EXPECT_FALSE (settings.exists()) << c.name << ": not set aside at load";
            options.setOption ("volume", 4);
            ASSERT_TRUE (options.save().wasOk()) << c.name;
        }

        const auto names = setAsideNames (settings);
        ASSERT_EQ (names.size(), 1) << c.name;
        const auto setAside = folder.getChildFile (names[0]);
        // Compared as raw blocks, since the random bytes need not be valid text.
        EXPECT_TRUE (readBlock (setAside) == c.bytes) << c.name << ": the old bytes were not kept as they were";
        const auto stamp = setAsideTime (names[0]);
        // Two minutes leave room for a slow run and for a stamp in whole seconds, while a
        // malformed name is off by decades.
        EXPECT_LT (std::abs ((juce::Time::getCurrentTime() - stamp).inSeconds()), 120.0) << names[0];

        juce::ValueTree saved;
        ASSERT_TRUE (tkf::loadValueTreeFromXml (settings, saved).wasOk()) << c.name;
        EXPECT_EQ (saved.getType().toString(), "state");
        EXPECT_EQ (saved["volume"].toString(), "4");

        // One warning has to cover both the load and the save, and it must name the file that
        // holds the old bytes, so that a user can find them.
        ASSERT_EQ (warnings.size(), 1) << c.name << ": " << warnings.joinIntoString ("\n");
        EXPECT_TRUE (warnings[0].contains (setAside.getFullPathName())) << warnings[0];
        EXPECT_TRUE (warnings[0].contains (c.reason)) << warnings[0];
    }
}

TEST_F (AppOptionsTest, missingOrEmptyFileIsNotSetAside)
{
    // A null text means that no file is created. The other two exist but hold nothing worth
    // keeping, which loadValueTreeFromXml reports as empty and not as unusable.
    const std::pair<const char*, const char*> cases[] = {
        {"missing", nullptr}, {"empty", ""}, {"white space", " \r\n\t\n"}};
    for (const auto& [name, text] : cases)
    {
        const auto folder = temp.getChildFile (name);
        ASSERT_TRUE (folder.createDirectory());
        const auto settings = folder.getChildFile ("app_options.xml");
        if (text != nullptr)
        {
            ASSERT_TRUE (settings.replaceWithText (text));
        }
        juce::StringArray warnings;
        {
            tkf::AppOptions options (settings, false, nullptr, [&] (const juce::String& w) { warnings.add (w); });
            options.setOption ("volume", 4);
            ASSERT_TRUE (options.save().wasOk()) << name;
        }
        EXPECT_TRUE (setAsideNames (settings).isEmpty()) << name;
        EXPECT_TRUE (warnings.isEmpty()) << name << ": " << warnings.joinIntoString ("\n");
        EXPECT_EQ (tkf::loadValueTreeFromXml (settings)["volume"].toString(), "4") << name;
    }
}

TEST_F (AppOptionsTest, onlyTheNewestSetAsideFilesAreKept)
{
    // With the copy made below there are four candidates, and the count must come down to
    // keptUnreadableFiles, the oldest going first.
    const juce::StringArray older{"app_options.xml.unreadable-20220101T000000Z",
                                  "app_options.xml.unreadable-20210101T000000Z",
                                  "app_options.xml.unreadable-20200101T000000Z"};
    for (const auto& name : older)
        ASSERT_TRUE (temp.getChildFile (name).replaceWithText (name));
    // Belongs to another settings file and carries the oldest date of all, so it would be the
    // first to go if the clean-up matched more than this file's own copies.
    ASSERT_TRUE (temp.getChildFile ("user_options.xml.unreadable-20190101T000000Z").create());
    file.replaceWithText ("<state a=");

    tkf::AppOptions options (file, false, nullptr, [] (const juce::String&) {});

    const auto names = setAsideNames (file);
    ASSERT_EQ (names.size(), tkf::AppOptions::keptUnreadableFiles) << names.joinIntoString (" ");
    EXPECT_EQ (readBytes (temp.getChildFile (names[0])), "<state a=") << "the newest is not the one just set aside";
    EXPECT_EQ (names[1], older[0]);
    EXPECT_EQ (names[2], older[1]);
    EXPECT_TRUE (temp.getChildFile ("user_options.xml.unreadable-20190101T000000Z").exists())
        << "another file's deleted";
}

TEST_F (AppOptionsTest, readOnlyStoreLeavesAnUnreadableFileWhereItIs)
{
    file.replaceWithText ("<state a=");
    juce::StringArray warnings;
    {
        tkf::AppOptions options (file, true, nullptr, [&] (const juce::String& w) { warnings.add (w); });
        // The store is destroyed with this change still unsaved, so the checks below also cover
        // what closing a read-only store does to the file.
        options.setOption ("a", 1);
    }
    EXPECT_EQ (readBytes (file), "<state a=");
    EXPECT_TRUE (setAsideNames (file).isEmpty());
    ASSERT_EQ (warnings.size(), 1) << warnings.joinIntoString ("\n");
    EXPECT_TRUE (warnings[0].contains ("kept as they were")) << warnings[0];
}

TEST_F (AppOptionsTest, reloadReportsChangedAndRemovedKeysOnly)
{
    file.replaceWithText ("<state keep=\"1\" change=\"1\" remove=\"1\"/>");
    tkf::AppOptions options (file, false);
    options.addListener (&listenerA);

    options.load();
    EXPECT_TRUE (calls.isEmpty()) << "a reload that changes nothing calls nobody";

    // Against the loaded values, keep is equal, change differs, added is new and remove is gone.
    // Three keys in two stages give the six calls counted below; there is no local call, as the
    // changes came from the file.
    file.replaceWithText ("<state keep=\"1\" change=\"2\" added=\"x\"/>");
    options.load();
    EXPECT_EQ (
        calls.joinIntoString (" | "),
        "a early added | a early change | a early remove | a changed added | a changed change | a changed remove");
    EXPECT_TRUE (options["remove"].isVoid());
    EXPECT_EQ (options["change"].toString(), "2");

    svtest::pumpMessagesFor (1300);
    EXPECT_EQ (calls.size(), 6) << "a reload starts no save";
    options.removeListener (&listenerA);
}

TEST_F (AppOptionsTest, reloadKeepsChangesNotYetSaved)
{
    tkf::AppOptions mine (file, false);
    tkf::AppOptions other (file, false);
    // Each store now holds a change the other has not seen. The other one saves first, so loading
    // its y must not discard the x still waiting here.
    mine.setOption ("x", "1");
    other.setOption ("y", "2");
    ASSERT_TRUE (other.save().wasOk());

    mine.load();
    EXPECT_EQ (mine["x"].toString(), "1");
    EXPECT_EQ (mine["y"].toString(), "2");

    ASSERT_TRUE (mine.save().wasOk());
    const auto saved = tkf::loadValueTreeFromXml (file);
    EXPECT_EQ (saved["x"].toString(), "1");
    EXPECT_EQ (saved["y"].toString(), "2");
}

TEST_F (AppOptionsTest, readOnlyStoreNeverWritesButStillTellsItsListeners)
{
    file.replaceWithText ("<state a=\"1\"/>");
    // Backdated so that even a write made right after this line would show as a different
    // modification time.
    file.setLastModificationTime (juce::Time (2020, 1, 1, 0, 0));
    const auto bytes = readBytes (file);
    const auto modified = file.getLastModificationTime();
    {
        tkf::AppOptions options (file, true);
        options.addListener (&listenerA);
        options.setOption ("a", 2);
        options.setOption ("b", "x");
        ASSERT_TRUE (waitForLocalPass());
        EXPECT_EQ (options["a"].toString(), "2");
        options.removeListener (&listenerA);
    }
    EXPECT_EQ (readBytes (file), bytes);
    EXPECT_EQ (file.getLastModificationTime(), modified);
    // Two changed keys go through the full pass, local call included, although nothing was
    // written.
    EXPECT_EQ (calls.joinIntoString (" | "), "a early a | a early b | a changed a | a changed b | a local");
}

TEST_F (AppOptionsTest, ownBroadcastIsIgnoredAndOthersCauseReload)
{
    tkf::AppOptions mine (file, false);
    tkf::AppOptions other (file, false);
    mine.addListener (&listenerA);
    other.addListener (&listenerB);

    mine.setOption ("x", 1);
    ASSERT_TRUE (mine.save().wasOk());
    // Edited behind both stores' backs before the broadcast is delivered: only a store
    // that reloads on the broadcast sees it.
    file.replaceWithText ("<state x=\"1\" sneaky=\"1\"/>");
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return calls.contains ("b changed sneaky"); }, 2000));
    EXPECT_TRUE (calls.contains ("b changed x"));
    EXPECT_TRUE (mine["sneaky"].isVoid()) << "own broadcast caused a reload";

    // Sends a message by hand on the channel for this executable, naming a file that neither store
    // uses.
    auto channel = tkf::InterProcessBroadcaster::getForThisExecutable();
    file.replaceWithText ("<state x=\"1\" sneaky=\"2\"/>");
    ASSERT_TRUE (channel->broadcastMessage (temp.getChildFile ("other.xml").getFullPathName()).wasOk());
    // Gives a wrongly triggered reload time to happen; the store must still hold the "1" from its
    // earlier reload, not the "2" now in the file.
    svtest::pumpMessagesFor (300);
    EXPECT_EQ (other["sneaky"].toString(), "1") << "a broadcast naming another file was not ignored";

    mine.removeListener (&listenerA);
    other.removeListener (&listenerB);
}

TEST_F (AppOptionsTest, defaultsApplyOnlyWhereTheValueIsMissingOrNotPermitted)
{
    // Covers three starting points: a value that stands, one that is in the permitted list, and
    // one, "purple", that is outside it and must give way to the default.
    file.replaceWithText ("<state set=\"7\" scheme=\"dark\" bad=\"purple\"/>");
    tkf::AppOptions options (file, false);

    options.setDefault ("set", 1);
    options.setDefault ("unset", 1);
    const juce::Array<juce::var> permitted{"dark", "light"};
    options.setDefaultAndRestrictToPermittedList ("scheme", permitted, "light");
    options.setDefaultAndRestrictToPermittedList ("bad", permitted, "light");
    options.setDefaultAndRestrictToPermittedList ("missing", permitted, "light");
    // The list holds numbers while a stored value may be text. A comparison by type would refuse
    // the text "2" and reset number2 to 1.
    options.setDefaultAndRestrictToPermittedList ("number", {1, 2}, 2);
    options.setOption ("number2", "2");
    options.setDefaultAndRestrictToPermittedList ("number2", {1, 2}, 1);

    EXPECT_EQ (options["set"].toString(), "7");
    EXPECT_EQ ((int) options["unset"], 1);
    EXPECT_EQ (options["scheme"].toString(), "dark");
    EXPECT_EQ (options["bad"].toString(), "light");
    EXPECT_EQ (options["missing"].toString(), "light");
    EXPECT_EQ ((int) options["number"], 2);
    EXPECT_EQ (options["number2"].toString(), "2") << "text \"2\" is permitted by the number 2";
}

TEST_F (AppOptionsTest, valueObjectWritesEditsBackWithoutEchoes)
{
    tkf::AppOptions options (file, false);
    options.addListener (&listenerA);
    auto value = options.getValueObject ("volume");
    EXPECT_TRUE (value.getValue().isVoid());
    // A second request must share the source of the first, so that an edit through either object
    // is seen by both.
    EXPECT_TRUE (options.getValueObject ("volume").refersToSameSourceAs (value));

    value = 5;
    ASSERT_TRUE (waitForLocalPass());
    EXPECT_EQ ((int) options["volume"], 5);

    // The journal still holds the pass caused by the edit above; once it is cleared, only calls
    // caused by the reload can appear.
    calls.clear();
    file.replaceWithText ("<state volume=\"6\"/>");
    options.load();
    // Outlasts the save delay. If the store took its own update of the value object for a user's
    // edit, a further pass with a local call would show up here.
    svtest::pumpMessagesFor (1400);
    EXPECT_EQ (value.getValue().toString(), "6");
    EXPECT_EQ (calls.joinIntoString (" | "), "a early volume | a changed volume") << "the value's echo was saved again";
    options.removeListener (&listenerA);
}

TEST_F (AppOptionsTest, failedWriteKeepsKeysDirtyUntilASaveSucceeds)
{
    juce::StringArray warnings;
    file.replaceWithText ("<state/>");
    tkf::AppOptions options (file, false);
    options.setWarningHandler ([&] (const juce::String& w) { warnings.add (w); });
    options.addListener (&listenerA);

    // A folder in the file's place makes every write fail, for root as well.
    ASSERT_TRUE (file.deleteFile() && file.getChildFile ("blocker").create());
    options.setOption ("x", "1");
    ASSERT_TRUE (waitForLocalPass());
    // The delayed save has failed already and this explicit one must fail too, yet the two
    // together may give only one warning.
    EXPECT_FALSE (options.save().wasOk());
    EXPECT_EQ (warnings.size(), 1) << warnings.joinIntoString ("\n");
    EXPECT_TRUE (warnings[0].contains ("Save failed to")) << warnings[0];

    // The retry timer writes the kept key once the file can be written again.
    ASSERT_TRUE (file.deleteRecursively());
    // The new file has a key the store never loaded, so the retry must merge with it and not just
    // write out its own tree.
    file.replaceWithText ("<state other=\"2\"/>");
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return tkf::loadValueTreeFromXml (file).hasProperty ("x"); }, 5000));
    const auto saved = tkf::loadValueTreeFromXml (file);
    EXPECT_EQ (saved["x"].toString(), "1");
    EXPECT_EQ (saved["other"].toString(), "2");
    EXPECT_EQ (warnings.size(), 1) << "warned more than once for one burst";
    // The early, changed and local calls for x make three; they came with the first attempt, and
    // the later successful write must add none.
    EXPECT_EQ (calls.size(), 3) << "a retry repeated the listener pass";
    options.removeListener (&listenerA);
}

TEST_F (AppOptionsTest, twoProcessesKeepBothChangesAndHearEachOther)
{
    // Created only after both peers have printed their ready line, which makes it the common start
    // signal.
    const juce::File goFile = temp.getChildFile ("go");
    juce::ChildProcess first, second;
    // The env command unsets DISPLAY for the peer. This one is given x=1 to set and y as the key
    // to hear about; the second gets the mirror image.
    ASSERT_TRUE (first.start (juce::StringArray{"env", "-u", "DISPLAY", SV_APP_OPTIONS_PEER, "settings",
                                                file.getFullPathName(), "x", "1", "y", goFile.getFullPathName()}));
    ASSERT_TRUE (second.start (juce::StringArray{"env", "-u", "DISPLAY", SV_APP_OPTIONS_PEER, "settings",
                                                 file.getFullPathName(), "y", "2", "x", goFile.getFullPathName()}));
    auto firstOutput = readUntilReady (first);
    auto secondOutput = readUntilReady (second);
    goFile.create();

    // Reads on to the end of the output, so the text from before and after the ready line is
    // searched as one.
    firstOutput << first.readAllProcessOutput();
    secondOutput << second.readAllProcessOutput();
    EXPECT_EQ (first.getExitCode(), 0u) << firstOutput;
    EXPECT_EQ (second.getExitCode(), 0u) << secondOutput;
    EXPECT_TRUE (firstOutput.contains ("changed y")) << firstOutput;
    EXPECT_TRUE (secondOutput.contains ("changed x")) << secondOutput;

    // Each process wrote only its own key, so finding both proves that the later save merged with
    // the earlier one.
    const auto saved = tkf::loadValueTreeFromXml (file);
    EXPECT_EQ (saved["x"].toString(), "1");
    EXPECT_EQ (saved["y"].toString(), "2");
}

TEST_F (AppOptionsTest, twoProcessesOpeningAnUnreadableFileSetItAsideOnce)
{
    // Breaks off before the value of y, so neither process can load it.
    const juce::String bytes = "<?xml version=\"1.0\"?>\r\n<state x=\"1\" y=";
    file.replaceWithText (bytes);
    const juce::File goFile = temp.getChildFile ("go");
    juce::ChildProcess first, second;
    ASSERT_TRUE (first.start (juce::StringArray{"env", "-u", "DISPLAY", SV_APP_OPTIONS_PEER, "open",
                                                file.getFullPathName(), "x", "1", goFile.getFullPathName()}));
    ASSERT_TRUE (second.start (juce::StringArray{"env", "-u", "DISPLAY", SV_APP_OPTIONS_PEER, "open",
                                                 file.getFullPathName(), "y", "2", goFile.getFullPathName()}));
    auto output = readUntilReady (first) + readUntilReady (second);
    goFile.create();
    output << first.readAllProcessOutput() << second.readAllProcessOutput();
    EXPECT_EQ (first.getExitCode(), 0u) << output;
    EXPECT_EQ (second.getExitCode(), 0u) << output;

    const auto names = setAsideNames (file);
    // Both processes meet the same bad file, but only one may move it away. The other must not
    // make a second copy, nor set aside the good file that has taken its place.
    ASSERT_EQ (names.size(), 1) << names.joinIntoString (" ") << "\n" << output;
    EXPECT_EQ (readBytes (temp.getChildFile (names[0])), bytes);
    // The report must also come once: the process that did not move the file stays silent about
    // it.
    EXPECT_EQ (svtest::linesContaining (juce::StringArray::fromLines (output), "set aside as").size(), 1) << output;
    const auto saved = tkf::loadValueTreeFromXml (file);
    EXPECT_EQ (saved["x"].toString(), "1") << output;
    EXPECT_EQ (saved["y"].toString(), "2") << output;
}
