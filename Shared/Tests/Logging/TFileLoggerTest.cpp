/*
 * Runs TFileLogger against real files in a temporary folder and judges it mostly by the bytes left
 * on disk. The tests go from trimming an old log, through the format of a line and two loggers
 * sharing one file, to a device that refuses writes. The fixture supplies a fresh folder and the
 * log's path; a test then fills the file itself or lets the logger's constructor make it. The
 * full-disk test also changes standard error and the process-wide Sv::OutOfSpace state, and puts
 * both back.
 */
#include "Logging/TFileLogger.h"

#include "Files/FreeSpaceProvider.h"
#include "Files/SvOutOfSpace.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** A file of the given size: lines of 'x' separated by the break every `lineLength` bytes. */
juce::MemoryBlock makeLog (int size, int lineLength, char lineBreak)
{
    // The block starts uninitialised because the loop sets every byte. With lineLength 1000 the
    // breaks land at 999, 1999 and so on, and a last line that is cut short gets none.
    juce::MemoryBlock block ((size_t) size, false);
    auto* bytes = static_cast<char*> (block.getData());
    for (int i = 0; i < size; ++i)
        bytes[i] = (i % lineLength == lineLength - 1) ? lineBreak : 'x';
    return block;
}
} // namespace

class TFileLoggerTest : public testing::Test
{
protected:
    svtest::TemporaryFolder temp;
    // Only a path, built from temp, which must therefore be declared first. No file exists here
    // until a test or a logger creates one.
    juce::File file = temp.getChildFile ("core.log");
};

TEST_F (TFileLoggerTest, trimKeepsTheTailFromTheFirstLineBreakAtOrAfterTheCut)
{
    // 600,000 bytes with a line break every 1,000 bytes: the cut at 75,712 falls inside the
    // line whose break is at 75,999.
    const auto original = makeLog (600000, 1000, '\n');
    file.replaceWithData (original.getData(), original.getSize());

    // Constructing the logger is enough to trim the file. The text "ignored" must not reach it, or
    // the exact size below would not match.
    TFileLogger logger (file, "ignored", 524288);

    const auto trimmed = bytesOf (file);
    // 524,001 bytes remain, which is under the maximum of 524,288. The assertion stops the test
    // here on a mismatch, because the comparison below reads getSize() bytes starting 75,999 into
    // the original.
    ASSERT_EQ (trimmed.getSize(), (size_t) (600000 - 75999));
    EXPECT_EQ (trimmed[0], '\n');
    EXPECT_EQ (
        0, std::memcmp (trimmed.getData(), static_cast<const char*> (original.getData()) + 75999, trimmed.getSize()));
}

TEST_F (TFileLoggerTest, trimLeavesOrDeletesAsTheRulesSay)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock content;
        juce::int64 maximum;
        juce::int64 expectedSize; // -1: deleted
    };
    juce::MemoryBlock noBreak = makeLog (3000, 100000, '\n');
    juce::MemoryBlock nulBeforeBreak = makeLog (3000, 1000, '\r');
    // With a maximum of 1,000 the cut is at 2,000, so the search meets this NUL at 2,500 before
    // the break at 2,999 and the file is left whole.
    static_cast<char*> (nulBeforeBreak.getData())[2500] = 0;
    // The cut is the size minus the maximum. In the carriage return case it is 3,000 - 1,500 =
    // 1,500, the next break is at 1,999, and 1,001 bytes stay. When no usable break follows the
    // cut the file keeps its full size, even though that exceeds the maximum.
    const Case cases[] = {
        {"not larger than the maximum", makeLog (2000, 100, '\n'), 2000, 2000},
        {"no line break after the cut", noBreak, 1000, 3000},
        {"NUL before the line break", nulBeforeBreak, 1000, 3000},
        {"carriage return is a line break", makeLog (3000, 1000, '\r'), 1500, 3000 - 1999},
        {"maximum below one", makeLog (10, 5, '\n'), 0, -1},
    };
    for (const auto& c : cases)
    {
        // Writes the whole file anew, so no case depends on what the one before it left.
        file.replaceWithData (c.content.getData(), c.content.getSize());
        TFileLogger::trimFileSize (file, c.maximum);
        if (c.expectedSize < 0)
            EXPECT_FALSE (file.exists()) << c.name;
        else
            EXPECT_EQ (file.getSize(), c.expectedSize) << c.name;
    }
}

TEST_F (TFileLoggerTest, linesCarryTheLocalTimeAndEndInCrLf)
{
    TFileLogger logger (file, {}, 524288);
    EXPECT_TRUE (file.existsAsFile());
    logger.logMessage ("first");
    logger.logMessages ({"second", "third"});
    // An empty list must add nothing, not even a bare line break, since the pattern below has to
    // match the entire text.
    logger.logMessages ({});

    const auto text = file.loadFileAsString().toStdString();
    // The offset from UTC is part of the stamp and may be written as Z.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))";
    const std::regex whole (stamp + " first\r\n" + stamp + " second\r\n" + stamp + " third\r\n");
    EXPECT_TRUE (std::regex_match (text, whole)) << text;
}

TEST_F (TFileLoggerTest, twoLoggersOnOneFileKeepEveryLine)
{
    TFileLogger a (file, {}, -1), b (file, {}, -1);
    std::thread other (
        [&]
        {
            for (int i = 0; i < 500; ++i)
                b.logMessage ("b" + juce::String (i));
        });
    for (int i = 0; i < 500; ++i)
        a.logMessage ("a" + juce::String (i));
    // The second writer has to be done before the file is read, or its last lines could be missing
    // from the count.
    other.join();

    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    lines.removeEmptyStrings();
    // 500 lines from each logger. An overwritten line, or two run together, would lower the count;
    // the order of the lines is left open.
    EXPECT_EQ (lines.size(), 1000);
}

namespace
{
/** Standard error goes to a file while the object lives. */
class CapturedStandardError
{
public:
    explicit CapturedStandardError (const juce::File& into) : file (into), saved (::dup (STDERR_FILENO))
    {
        // Text already buffered belongs to the old target, so it is flushed before descriptor 2 is
        // switched. After dup2 that descriptor keeps the file open, and fd can be closed.
        std::fflush (stderr);
        const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (fd, STDERR_FILENO);
        ::close (fd);
    }
    ~CapturedStandardError() { restore(); }
    // Reading ends the capture: later output goes to the real standard error again.
    juce::StringArray lines()
    {
        restore();
        return juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
    }

private:
    // Called by both lines() and the destructor; saved becomes -1 after the first run, so the
    // second does nothing.
    void restore()
    {
        if (saved < 0)
            return;
        // Pushes out what was written during the capture while descriptor 2 still points at the
        // file.
        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
        saved = -1;
    }
    juce::File file;
    int saved;
};
} // namespace

// A log on a full disk: the lines are lost and counted, the log's folder is reported as out of
// space, and standard error gets one line however often the writes fail.
TEST_F (TFileLoggerTest, aLogThatCannotBeWrittenForLackOfSpaceSaysSoOnceOnStandardError)
{
    const juce::File full ("/dev/full"); // every write fails with ENOSPC
    ASSERT_TRUE (full.exists());
    CapturedStandardError standardError (temp.getChildFile ("stderr.txt"));
    {
        TFileLogger logger (full, {}, -1);
        EXPECT_FALSE (logger.logMessage ("first"));
        EXPECT_FALSE (logger.logMessages ({"second", "third"}));
        // Counted per line, not per call: one from the first call and two from the second.
        EXPECT_EQ (logger.getLinesLost(), 3);
        EXPECT_TRUE (Sv::OutOfSpace::isFailing ("/dev"));
        EXPECT_TRUE (Sv::OutOfSpace::isAnyWriteFailing());
    }
    const auto lines = standardError.lines();
    EXPECT_EQ (lines, juce::StringArray ("/dev/full: the log cannot be written (No space left on device); log "
                                         "lines are lost until there is room again"));

    // The process's state is shared: the folder ends its failing where there is room.
    struct Room final : FreeSpaceProvider
    {
        // Reports exactly the minimum, so the test also shows that this amount already counts as
        // room.
        juce::int64 getBytesFree (const juce::File&) const override { return Sv::OutOfSpace::minimumRoomBytes; }
    };
    Sv::OutOfSpace::setFreeSpaceProvider (std::make_shared<Room>());
    // The one folder forgotten is /dev. Left as failing, it would still be reported to later tests
    // in the same process.
    EXPECT_EQ (Sv::OutOfSpace::forgetWhereRoomIsBack (0), 1);
    Sv::OutOfSpace::setFreeSpaceProvider (nullptr);

    // A log that can be written counts nothing lost.
    TFileLogger logger (file, {}, -1);
    EXPECT_TRUE (logger.logMessage ("written"));
    EXPECT_EQ (logger.getLinesLost(), 0);
}
