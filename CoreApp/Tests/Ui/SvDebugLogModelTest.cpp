/*
 * Tests the log model without a window: the fixture writes files into a temporary folder, and the
 * model lists them, reads the selected ones and merges their lines by time. Scanning comes first,
 * because selecting, colouring and loading preferences work on the list it fills. Selecting a file
 * reads it at once, and refreshLogContent then adds what was appended after the stored read
 * position. Highlights, click anchor and search match are held by entry id, so they stay with
 * their line when rows move.
 */
#include "Ui/SvDebugLogModel.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
const juce::ModifierKeys plain, shift (juce::ModifierKeys::shiftModifier),
    command (juce::ModifierKeys::commandModifier);

/** A files folder of the test's own with the model over it. */
class SvDebugLogModelTest : public ::testing::Test
{
protected:
    juce::File file (const juce::String& path) const { return temp.getChildFile (path); }

    // The null argument keeps JUCE from changing the line ends, so a letter and a line feed are 2
    // bytes on disk, as the size and offset checks expect. A failed ASSERT_TRUE leaves just this
    // helper; the calling test runs on.
    void write (const juce::String& path, const juce::String& text) const
    {
        file (path).getParentDirectory().createDirectory();
        ASSERT_TRUE (file (path).replaceWithText (text, false, false, nullptr));
    }

    void append (const juce::String& path, const juce::String& text) const
    {
        ASSERT_TRUE (file (path).appendText (text, false, false, nullptr));
    }

    /** Scans, colours and selects the named logs (in that order). */
    void open (const juce::StringArray& selected)
    {
        model.scanForLogFiles();
        model.assignColours();
        // toggleLogFile flips the selection, so a name given twice ends up unselected. It also
        // reads the file, so entries are there right after open.
        for (const auto& name : selected)
            model.toggleLogFile (indexOf (name));
    }

    int indexOf (const juce::String& name) const
    {
        const auto& files = model.getFiles();
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].name == name)
                return (int) i;
        return -1;
    }

    juce::StringArray lines() const
    {
        juce::StringArray all;
        for (int row = 0; row < model.getNumEntries(); ++row)
            all.add (model.getEntry (row).line);
        return all;
    }

    // clock is seconds with three decimals: "00.100" gives "2026-01-01T10:00:00.100+00:00 ", a
    // prefix of 30 characters that the byte offsets below build on.
    static juce::String stamped (const juce::String& clock, const juce::String& text)
    {
        return "2026-01-01T10:00:" + clock + "+00:00 " + text;
    }

    svtest::TemporaryFolder temp;
    SvDebugLogModel model{temp.getFolder()};
};

TEST_F (SvDebugLogModelTest, namesFilesByFolderAndStemAndSortsThemCaseBlind)
{
    // A name is the nearest folder plus the stem, so logs/core/core.log becomes core/core. Sorting
    // goes by this whole name, which puts zeta/A last although its stem is A.
    write ("logs/core/core.log", "x\n");
    write ("logs/CoreDebug.log", "x\n");
    write ("Analysis/b.log", "x\n");
    write ("zeta/A.log", "x\n");
    write ("logs/notes.txt", "x\n");
    model.scanForLogFiles();
    juce::StringArray names;
    for (const auto& f : model.getFiles())
    {
        names.add (f.name);
        EXPECT_FALSE (f.selected);
        EXPECT_EQ (f.readPosition, 0);
        EXPECT_EQ (f.size, 2);
    }
    EXPECT_EQ (names, juce::StringArray ({"Analysis/b", "core/core", "logs/CoreDebug", "zeta/A"}));
}

TEST_F (SvDebugLogModelTest, aLinkToAnAncestorIsScannedOnceAndAFolderNamedLikeALogIsNoFile)
{
    write ("logs/a.log", "x\n");
    // The link leads back to the folder above it, so a.log is found as logs/a.log and perhaps once
    // more as logs/back/logs/a.log. Following the link without a limit would go round in circles.
    ASSERT_TRUE (temp.getFolder().createSymbolicLink (file ("logs/back"), true));
    ASSERT_TRUE (file ("logs/folder.log").createDirectory());
    model.scanForLogFiles();
    ASSERT_GE (model.getFiles().size(), 1u);
    EXPECT_LE (model.getFiles().size(), 2u) << "the loop is entered at most once";
    for (const auto& f : model.getFiles())
        EXPECT_EQ (f.file.getFileName(), "a.log");
}

TEST_F (SvDebugLogModelTest, theSelectionGoesThroughThePreferencesFileAndKeepsItsOtherContent)
{
    write ("logs/a.log", "x\n");
    write ("logs/B.log", "x\n");
    write ("developer_prefs.xml", "<DeveloperPrefs><Other keep=\"1\"/><DebugLogViewer>"
                                  "<SelectedLog name=\"logs/B\"/><SelectedLog name=\"gone/log\"/></DebugLogViewer>"
                                  "</DeveloperPrefs>");
    // Stored names are matched against the scanned list, so the scan comes first. Case-blind order
    // puts logs/a before logs/B; plain character order would swap them.
    model.scanForLogFiles();
    model.loadSelectedLogsFromPrefs();
    EXPECT_FALSE (model.getFiles()[0].selected);
    EXPECT_TRUE (model.getFiles()[1].selected);

    model.toggleLogFile (0);
    const auto saved = juce::parseXML (file ("developer_prefs.xml"));
    ASSERT_NE (saved, nullptr);
    EXPECT_NE (saved->getChildByName ("Other"), nullptr);
    auto* viewer = saved->getChildByName ("DebugLogViewer");
    ASSERT_NE (viewer, nullptr);
    juce::StringArray names;
    for (auto* child : viewer->getChildWithTagNameIterator ("SelectedLog"))
        names.add (child->getStringAttribute ("name"));
    EXPECT_EQ (names, juce::StringArray ({"logs/a", "logs/B"}));
}

TEST_F (SvDebugLogModelTest, aMissingBrokenOrStrangePreferencesFileSelectsNothing)
{
    write ("logs/a.log", "x\n");
    // The unusable states are no file, XML cut off in the middle, and well-formed XML under
    // another root element, whose SelectedLog must not count.
    for (const juce::String prefs : {"", "<DeveloperPrefs><Deb", "<Other><SelectedLog name=\"logs/a\"/></Other>"})
    {
        if (prefs.isEmpty())
            file ("developer_prefs.xml").deleteFile();
        else
            write ("developer_prefs.xml", prefs);
        SvDebugLogModel fresh (temp.getFolder());
        fresh.scanForLogFiles();
        fresh.loadSelectedLogsFromPrefs();
        EXPECT_FALSE (fresh.getFiles()[0].selected) << prefs;
        fresh.saveSelectedLogsToPrefs();
        const auto saved = juce::parseXML (file ("developer_prefs.xml"));
        ASSERT_NE (saved, nullptr) << prefs;
        EXPECT_NE (saved->getChildByName ("DebugLogViewer"), nullptr) << prefs;
    }
}

TEST_F (SvDebugLogModelTest, tenThousandLogsAreListedSortedAndColoured)
{
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE (file ("many/" + juce::String (9999 - i).paddedLeft ('0', 5) + ".log").create());
    model.scanForLogFiles();
    model.assignColours();
    ASSERT_EQ (model.getFiles().size(), 10000u);
    EXPECT_EQ (model.getFiles().front().name, "many/00000");
    EXPECT_EQ (model.getFiles().back().name, "many/09999");
    // 833 rounds of 12 colours cover 9996 files, so index 9999 gets palette[3].
    EXPECT_EQ (model.getFiles()[9999].colour, juce::Colour (SvDebugLogModel::palette[9999 % 12]));
    EXPECT_FALSE (model.refreshLogContent());
}

TEST_F (SvDebugLogModelTest, coloursFollowThePaletteInListOrderAndWrap)
{
    for (int i = 0; i < 13; ++i)
        write ("logs/" + juce::String (i).paddedLeft ('0', 2) + ".log", "x\n");
    model.scanForLogFiles();
    model.assignColours();
    for (size_t i = 0; i < 13; ++i)
    {
        const auto expected = juce::Colour (SvDebugLogModel::palette[i % 12]);
        EXPECT_EQ (model.getFiles()[i].colour, expected) << i;
        EXPECT_EQ (model.getColourForLog (model.getFiles()[i].name), expected) << i;
    }
    EXPECT_EQ (model.getColourForLog ("nobody/here"), juce::Colour (0xFFC0C0C7));
}

TEST_F (SvDebugLogModelTest, mergesByTimeWithStableIdsAcrossRebuildsAndLineEndsOfBothKinds)
{
    // A has two-byte line ends and none after its last line; B has single line feeds and an empty
    // line in the middle. The unfinished last line counts and the empty one does not, which gives
    // 3 + 2 entries.
    write ("logs/A.log", stamped ("00.100", "alpha one") + "\r\n" + stamped ("00.300", "alpha two") + "\r\n" +
                             stamped ("01.500", "alpha three"));
    write ("logs/B.log", stamped ("00.200", "beta one") + "\n\n" + stamped ("01.000", "beta two") + "\n");
    write ("logs/C.log", stamped ("00.150", "gamma one") + "\n" + stamped ("00.250", "gamma two") + "\n");
    open ({"logs/A", "logs/B"});
    EXPECT_EQ (lines(), juce::StringArray (std::initializer_list<juce::String>{stamped ("00.100", "alpha one"), stamped ("00.200", "beta one"),
                                            stamped ("00.300", "alpha two"), stamped ("01.000", "beta two"),
                                            stamped ("01.500", "alpha three")}));
    // An id is the log name and the byte offset of the line's start. The first line has 30 + 9 =
    // 39 characters and a line end of 2, so alpha two in row 2 is logs/A|41.
    const auto secondLine = stamped ("00.100", "alpha one").length() + 2;
    EXPECT_EQ (model.getEntry (2).entryId, "logs/A|" + juce::String (secondLine));
    EXPECT_EQ (model.getEntry (0).colour, juce::Colour (SvDebugLogModel::palette[0]));

    model.handleRowClick (1, plain);
    const auto betaOne = model.getEntry (1).entryId;
    // gamma one at 00.150 sorts in before beta one at 00.200 and pushes it from row 1 to row 2.
    model.toggleLogFile (indexOf ("logs/C"));
    EXPECT_EQ (model.getNumEntries(), 7);
    EXPECT_TRUE (model.getEntry (1).line.contains ("gamma one"));
    EXPECT_TRUE (model.getEntry (3).line.contains ("gamma two"));
    EXPECT_EQ (model.rowForEntryId (betaOne), 2);
    EXPECT_TRUE (model.isHighlighted (betaOne));

    // Deselecting leaves the entries until the refresh it makes rebuilds the list.
    model.toggleLogFile (indexOf ("logs/A"));
    EXPECT_EQ (lines().size(), 4);
    EXPECT_EQ (model.rowForEntryId (betaOne), 1);
    EXPECT_EQ (model.rowForEntryId (""), -1);
}

TEST_F (SvDebugLogModelTest, equalTimesKeepFileThenLineOrderAndAppendedLinesComeIncrementally)
{
    // The line without a time is first in its file but gets the time of reading, later than these
    // stamps, so it sorts last. a2 and b1 share a time, and then the order of the files decides.
    write ("logs/A.log", "no stamp a1\n" + stamped ("05.000", "a2") + "\n");
    write ("logs/B.log", stamped ("05.000", "b1") + "\n");
    open ({"logs/A", "logs/B"});
    EXPECT_EQ (lines()[0], stamped ("05.000", "a2"));
    EXPECT_EQ (lines()[1], stamped ("05.000", "b1"));
    EXPECT_EQ (lines()[2], "no stamp a1") << "a line without a time sorts by its reading time";

    const auto ids = [this]
    {
        juce::StringArray all;
        for (int row = 0; row < model.getNumEntries(); ++row)
            all.add (model.getEntry (row).entryId);
        return all;
    };
    const auto before = ids();
    EXPECT_FALSE (model.refreshLogContent()) << "nothing new, nothing changes";
    // a3 is earlier than the entries already listed, so it has to be merged in at row 0, not added
    // at the end. With the half line that makes 3 + 2 = 5.
    append ("logs/A.log", stamped ("04.000", "a3") + "\r\n" + "half a li");
    EXPECT_TRUE (model.refreshLogContent());
    EXPECT_EQ (model.getNumEntries(), 5);
    EXPECT_EQ (lines()[0], stamped ("04.000", "a3"));
    EXPECT_TRUE (lines().contains ("half a li")) << "a line still being written is an entry";
    for (const auto& id : before)
        EXPECT_TRUE (ids().contains (id)) << id;
    // The read position already stands behind "half a li", so the next read gets just "ne" and
    // cannot join the two.
    append ("logs/A.log", "ne\n");
    EXPECT_TRUE (model.refreshLogContent());
    EXPECT_TRUE (lines().contains ("ne")) << "its continuation is an entry of its own";
}

TEST_F (SvDebugLogModelTest, aNewlySelectedFileIsReadFromItsLastHundredKilobytesAndAShrunkenOneWaits)
{
    juce::MemoryOutputStream text;
    for (int i = 0; text.getDataSize() < 1024 * 1024; ++i)
        text << stamped ("00.000", "line " + juce::String (i).paddedLeft ('0', 7)) << "\n";
    const auto big = text.toString();
    write ("logs/big.log", big);
    write ("logs/small.log", stamped ("00.000", "small") + "\n");
    open ({"logs/small"});
    model.toggleLogFile (indexOf ("logs/big"));
    const auto& info = model.getFiles()[(size_t) indexOf ("logs/big")];
    // The position goes to the end of the file although only the tail was read, so later refreshes
    // do not bring in the skipped part.
    EXPECT_EQ (info.readPosition, big.length());
    // Adding 1 per line for its line feed turns text lengths back into bytes, which must come to
    // exactly the tail size.
    juce::int64 read = 0;
    for (int row = 0; row < model.getNumEntries(); ++row)
        if (model.getEntry (row).logName == "logs/big")
            read += model.getEntry (row).line.length() + 1;
    EXPECT_EQ (read, SvDebugLogModel::tailBytes) << "the first line starts mid-way and is kept";

    const auto entries = model.getNumEntries();
    // small.log was read up to byte 36 (30 + 5 + 1). At 2 bytes it is shorter, so nothing is read
    // and the position stays.
    write ("logs/small.log", "x\n");
    EXPECT_FALSE (model.refreshLogContent());
    // The 35 letters and their line feed fill the first 36 bytes again, so reading goes on at the
    // grown line. The letters are never shown, hence one new entry and not two.
    write ("logs/small.log", juce::String::repeatedString ("y", 35) + "\n" + stamped ("09.000", "grown") + "\n");
    EXPECT_TRUE (model.refreshLogContent());
    EXPECT_EQ (model.getNumEntries(), entries + 1);
    EXPECT_TRUE (lines().contains (stamped ("09.000", "grown")));
}

TEST_F (SvDebugLogModelTest, hostileLinesBecomeEntriesAndLoseNothing)
{
    juce::MemoryOutputStream bytes;
    // The zero byte in the second line is written by itself, because a C string would end at it.
    bytes << "bad \xff\xfe utf8\n";
    bytes.writeByte ('n');
    bytes.writeByte (0);
    bytes << "ul\n";
    bytes << juce::String::repeatedString ("m", 1024 * 1024) << "\n";
    file ("logs").createDirectory();
    ASSERT_TRUE (file ("logs/hostile.log").replaceWithData (bytes.getData(), bytes.getDataSize()));
    model.scanForLogFiles();
    model.toggleLogFile (0);
    ASSERT_EQ (model.getNumEntries(), 1) << "only the last 100 KB are read";
    EXPECT_EQ (model.getEntry (0).line.length(), SvDebugLogModel::tailBytes - 1);

    // The tail limit applies when a file is selected. Going back to 0 and dropping the merged list
    // makes the refresh read the whole file.
    model.getFiles()[0].readPosition = 0;
    model.resetMergedList();
    model.refreshLogContent();
    ASSERT_EQ (model.getNumEntries(), 3);
    // The invalid bytes 0xff and 0xfe become the characters U+00FF and U+00FE, and the zero byte
    // becomes U+FFFD. Lines without a time keep their file order.
    EXPECT_EQ (lines()[0], juce::String::fromUTF8 ("bad \xc3\xbf\xc3\xbe utf8"));
    EXPECT_EQ (lines()[1], juce::String::fromUTF8 ("n\xef\xbf\xbdul"));

    // The file replaced by a folder: nothing is read, nothing breaks.
    ASSERT_TRUE (file ("logs/hostile.log").deleteFile());
    ASSERT_TRUE (file ("logs/hostile.log").createDirectory());
    EXPECT_FALSE (model.refreshLogContent());
    EXPECT_EQ (model.getNumEntries(), 3);
}

TEST_F (SvDebugLogModelTest, timeStampsFollowTheirRules)
{
    const juce::int64 now = 123456789;
    // Expected times are built in the machine's own zone, so the +00:00 in the first case has no
    // effect on the result. JUCE counts months from 0, hence mo - 1.
    const auto local = [] (int y, int mo, int d, int h, int mi, int s, int ms)
    { return juce::Time (y, mo - 1, d, h, mi, s, ms, true).toMilliseconds(); };
    struct Case
    {
        const char* line;
        juce::int64 expected;
    };
    // A date and time need 19 characters, so 18 fall back to now. Milliseconds need a point and
    // three digits: .890 gives 890, while .89 and ,500 give 0 and the rest of the stamp still
    // counts. Year 2000 is refused, 2001 is taken.
    const Case cases[] = {
        {"2026-01-01T10:00:00.100+00:00 text", local (2026, 1, 1, 10, 0, 0, 100)},
        {"2026-01-01 10:00:00 text", local (2026, 1, 1, 10, 0, 0, 0)},
        {"2026-03-04 05:06:07.890", local (2026, 3, 4, 5, 6, 7, 890)},
        {"2026-03-04 05:06:07.89", local (2026, 3, 4, 5, 6, 7, 0)}, // 22 characters: no milliseconds
        {"2026-03-04T05:06:07,500 x", local (2026, 3, 4, 5, 6, 7, 0)},
        {"2026-01-01 10:00:0", now}, // 18 characters
        {"2026-13-01 10:00:00 month 13", now},
        {"2000-01-01 10:00:00 year 2000", now},
        {"2001-01-01 10:00:00 year 2001", local (2001, 1, 1, 10, 0, 0, 0)},
        {"2026-01-00 10:00:00 day 0", now},
        {"20260101T100000 no separators", now},
        {"plain words without any time at all", now},
    };
    for (const auto& c : cases)
        EXPECT_EQ (SvDebugLogModel::parseTimestamp (c.line, now), c.expected) << c.line;
}

TEST_F (SvDebugLogModelTest, levelsFollowTheWordsAnywhereInTheLine)
{
    // Case does not matter, and the words count inside longer words whatever the sentence means,
    // so "no errors were found" is level 2. Where both kinds occur, the higher level wins.
    const std::pair<const char*, int> cases[] = {
        {"all fine", 0},        {"a WARNING here", 1},       {"warn: low disk", 1}, {"no errors were found", 2},
        {"Critical path", 2},   {"fatal: gone", 2},          {"warning and error", 2},
    };
    for (const auto& [line, level] : cases)
        EXPECT_EQ (SvDebugLogModel::determineLogLevel (line), level) << line;
}

TEST_F (SvDebugLogModelTest, clicksSelectPlainShiftAndCommandWays)
{
    juce::String text;
    for (int i = 0; i < 8; ++i)
        text << stamped ("0" + juce::String (i) + ".000", "row " + juce::String (i)) << "\n";
    write ("logs/a.log", text);
    open ({"logs/a"});
    const auto highlightedRows = [this]
    {
        juce::Array<int> rows;
        for (int row = 0; row < model.getNumEntries(); ++row)
            if (model.isHighlighted (model.getEntry (row).entryId))
                rows.add (row);
        return rows;
    };

    model.handleRowClick (2, plain);
    // A shift click replaces the highlights with the range from the anchor to the clicked row,
    // upwards or downwards. Both shift clicks start from row 2.
    model.handleRowClick (5, shift);
    EXPECT_EQ (highlightedRows(), juce::Array<int> ({2, 3, 4, 5}));
    model.handleRowClick (0, shift);
    EXPECT_EQ (highlightedRows(), juce::Array<int> ({0, 1, 2})) << "the anchor stays";
    // A command click flips one row and keeps the others. The anchor moves to row 1 even though
    // that row is now off.
    model.handleRowClick (1, command);
    EXPECT_EQ (highlightedRows(), juce::Array<int> ({0, 2}));
    EXPECT_EQ (model.getAnchorId(), model.getEntry (1).entryId);
    model.handleRowClick (6, command);
    EXPECT_EQ (highlightedRows(), juce::Array<int> ({0, 2, 6}));
    model.handleRowClick (4, plain);
    EXPECT_EQ (highlightedRows(), juce::Array<int> ({4}));
    EXPECT_EQ (model.getLastClickedId(), model.getEntry (4).entryId);
    EXPECT_FALSE (model.handleRowClick (8, plain));
    EXPECT_EQ (highlightedRows(), juce::Array<int> ({4}));

    // Row 1 is added after row 4, but the copied text follows row order, not click order.
    model.handleRowClick (1, command);
    EXPECT_EQ (model.buildHighlightedText(),
               "[logs/a] " + stamped ("01.000", "row 1") + "\n[logs/a] " + stamped ("04.000", "row 4") + "\n");
    EXPECT_EQ (model.rowText (7), "[logs/a] " + stamped ("07.000", "row 7"));
    EXPECT_EQ (model.rowText (8), "");
    EXPECT_TRUE (model.buildAllText().endsWith ("[logs/a] " + stamped ("07.000", "row 7") + "\n"));
    EXPECT_EQ (juce::StringArray::fromLines (model.buildAllText().trim()).size(), 8);

    model.clearHighlights();
    EXPECT_EQ (model.getNumHighlighted(), 0);
    EXPECT_TRUE (model.getAnchorId().isEmpty());
    EXPECT_TRUE (model.getLastClickedId().isEmpty());
}

TEST_F (SvDebugLogModelTest, searchWrapsBothWaysAndKeepsTheMatchWhenNothingIsFound)
{
    write ("logs/a.log", stamped ("00.100", "alpha") + "\n" + stamped ("00.200", "Beta one") + "\n" +
                             stamped ("00.300", "gamma") + "\n" + stamped ("00.400", "beta two") + "\n");
    open ({"logs/a"});
    // Each search goes on from the current match. Case and outer blanks are ignored; forward from
    // row 3 it wraps to row 1, and backward from row 1 it wraps to row 3.
    EXPECT_EQ (model.findMatch ("beta", true), 1);
    EXPECT_EQ (model.findMatch (" beta ", true), 3);
    EXPECT_EQ (model.findMatch ("beta", true), 1);
    EXPECT_EQ (model.findMatch ("beta", false), 3);
    // A search without a result leaves the match on row 3, while the blank search further down
    // drops it.
    EXPECT_EQ (model.findMatch ("logs/a", true), -1) << "the log name is not searched";
    EXPECT_EQ (model.getSearchMatchId(), model.getEntry (3).entryId);
    EXPECT_EQ (model.findMatch ("   ", true), -1);
    EXPECT_TRUE (model.getSearchMatchId().isEmpty());
    EXPECT_EQ (model.findMatch ("gamma", false), 2);
}

TEST_F (SvDebugLogModelTest, clearShowsExactlyTheLinesWrittenAfterIt)
{
    write ("logs/a.log", stamped ("00.100", "old a") + "\n");
    write ("logs/b.log", stamped ("00.200", "old b") + "\n");
    write ("logs/c.log", stamped ("00.300", "unselected") + "\n");
    open ({"logs/a", "logs/b"});
    model.handleRowClick (0, plain);
    model.findMatch ("old", true);
    model.clearLogs();
    EXPECT_EQ (model.getNumEntries(), 0);
    EXPECT_EQ (model.getNumHighlighted(), 0);
    EXPECT_TRUE (model.getSearchMatchId().isEmpty());
    // The read positions stay at the ends of the selected files, so the old lines do not come back
    // with a refresh.
    EXPECT_FALSE (model.refreshLogContent());
    EXPECT_EQ (model.getNumEntries(), 0);

    // b is written first but has the later time, so the result shows sorting by time and not by
    // arrival.
    append ("logs/b.log", stamped ("00.500", "new b") + "\n");
    append ("logs/a.log", stamped ("00.400", "new a") + "\n");
    EXPECT_TRUE (model.refreshLogContent());
    EXPECT_EQ (lines(), juce::StringArray (std::initializer_list<juce::String>{stamped ("00.400", "new a"), stamped ("00.500", "new b")}));
    EXPECT_EQ (model.getFiles()[2].readPosition, 0);
}
} // namespace
