/*
 * Hashes folder trees through a stream that delivers the paths found below a folder, so the digest
 * follows the structure and not what the files contain. Most tests build a tree on disk and call
 * the static hash function before and after a change; others read the stream directly or make one
 * folder fail through an overridden openFolder(). The fixture starts logging first, because
 * failures are checked through the core log.
 */
#include "UserContent/IndexHashStream.h"

#include "SharedTestEnvironment.h"
#include "UserContent/UserContentTestTree.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <functional>

using namespace svtest;

namespace
{
/** A stream whose listing of one folder fails, as an unreadable folder's would. */
class FailingFolderStream final : public IndexHashStream
{
public:
    FailingFolderStream (const juce::File& folder, const juce::File& unreadable)
        : IndexHashStream (folder), failing (unreadable.getFullPathName().toStdString())
    {
    }

protected:
    std::filesystem::directory_iterator openFolder (const std::filesystem::path& path, std::error_code& error) override
    {
        // Exact path equality: the other folders go to the real implementation, so one listing
        // fails and the walk around it stays genuine.
        if (path == failing)
        {
            error = std::make_error_code (std::errc::permission_denied);
            // A default-constructed directory_iterator is the end iterator, so looping over it
            // visits nothing; the failure itself travels in the error code.
            return {};
        }
        return IndexHashStream::openFolder (path, error);
    }

private:
    std::filesystem::path failing;
};

class IndexHashStreamTest : public ::testing::Test
{
protected:
    IndexHashStreamTest() { environment.startLogging(); }

    /** Samples/Tree: two files at the top, Sub/Deeper with files, and an empty folder. */
    juce::File makeTree (const juce::String& name)
    {
        tree.audio (name + "/one.wav");
        tree.audio (name + "/two.flac");
        tree.audio (name + "/Sub/three.ogg");
        tree.audio (name + "/Sub/Deeper/four.wav");
        tree.folder (name + "/Empty");
        return tree[name];
    }

    SharedTestEnvironment environment;
    // Declared before tree, which is built inside this folder.
    TemporaryFolder temp;
    UserContentTestTree tree{temp.getChildFile ("Samples")};
};
} // namespace

TEST_F (IndexHashStreamTest, emptyFolderAndOneFileGiveTheHashOfTheirPathList)
{
    const auto empty = tree.folder ("Empty");
    // An empty folder delivers no path and so no bytes, not even its own name. The value is the
    // standard SHA-256 digest of empty input.
    EXPECT_EQ (IndexHashStream::generateHashForDirectory (empty),
               "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto single = tree.folder ("Single");
    tree.audio ("Single/a.wav");
    // Rebuilds the stream by hand: the absolute path of the file, then one zero byte as
    // terminator. For a folder /t/Single that is "/t/Single/a.wav" and a zero. Since the absolute
    // path is hashed, equal trees in two places give different digests, and comparisons have to
    // stay on one folder.
    juce::MemoryBlock expected;
    expected.append (single.getFullPathName().toRawUTF8(), single.getFullPathName().getNumBytesAsUTF8());
    expected.append ("/a.wav", 6);
    expected.append ("\0", 1);
    EXPECT_EQ (IndexHashStream::generateHashForDirectory (single), juce::SHA256 (expected).toHexString());
}

TEST_F (IndexHashStreamTest, structureChangesAtAnyDepthChangeTheHashButContentDoesNot)
{
    struct Case
    {
        const char* name;
        bool changesHash;
        std::function<void (UserContentTestTree&, const juce::File&)> change;
    };
    // Neither content nor modification time reaches the stream, hence the two false cases.
    // Dot-files and empty folders do count, and a rename that alters just the case of one letter
    // is a change too.
    const Case cases[] = {
        {"rewrite content", false,
         [] (UserContentTestTree& t, const juce::File& f) { t.audio (f.getFileName() + "/Sub/three.ogg"); }},
        {"touch", false,
         [] (UserContentTestTree&, const juce::File& f) { UserContentTestTree::touch (f.getChildFile ("one.wav")); }},
        {"new deep file", true,
         [] (UserContentTestTree& t, const juce::File& f) { t.audio (f.getFileName() + "/Sub/Deeper/five.wav"); }},
        {"new dot-file", true,
         [] (UserContentTestTree& t, const juce::File& f) { t.text (f.getFileName() + "/Sub/.hidden"); }},
        {"delete file", true,
         [] (UserContentTestTree&, const juce::File& f) { f.getChildFile ("two.flac").deleteFile(); }},
        {"rename deep file", true,
         [] (UserContentTestTree&, const juce::File& f)
         { f.getChildFile ("Sub/Deeper/four.wav").moveFileTo (f.getChildFile ("Sub/Deeper/Four.wav")); }},
        {"new empty folder", true,
         [] (UserContentTestTree& t, const juce::File& f) { t.folder (f.getFileName() + "/Sub/Deeper/New"); }},
        {"rename folder", true,
         [] (UserContentTestTree&, const juce::File& f)
         { f.getChildFile ("Sub").moveFileTo (f.getChildFile ("Renamed")); }},
        {"delete empty folder", true,
         [] (UserContentTestTree&, const juce::File& f) { f.getChildFile ("Empty").deleteRecursively(); }},
    };

    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh tree for each case (Tree0, Tree1 and so on) keeps one case's change out of the
        // next.
        const auto folder = makeTree ("Tree" + juce::String (index++));
        const auto before = IndexHashStream::generateHashForDirectory (folder);
        // A failed hash is an empty string, and two failures would compare equal; the length check
        // rules that out. Hashing the untouched tree again then shows that a later difference
        // comes from the change and not from listing order.
        ASSERT_EQ (before.length(), 64);
        EXPECT_EQ (IndexHashStream::generateHashForDirectory (folder), before);

        c.change (tree, folder);

        EXPECT_EQ (IndexHashStream::generateHashForDirectory (folder) != before, c.changesHash);
    }
}

TEST_F (IndexHashStreamTest, linkToAnOutsideFolderCountsAsOneEntry)
{
    const auto folder = makeTree ("Tree");
    // Two files behind the link, one of them nested, would add further paths if the walk entered
    // it.
    tree.audio ("Outside/a.wav");
    tree.audio ("Outside/Inner/b.wav");
    tree.link ("Tree/Sub/Link", tree["Outside"]);
    const auto withLink = IndexHashStream::generateHashForDirectory (folder);

    // The same path as a plain file gives the same bytes: nothing below the link was listed.
    tree["Tree/Sub/Link"].deleteFile();
    tree.text ("Tree/Sub/Link");
    EXPECT_EQ (IndexHashStream::generateHashForDirectory (folder), withLink);
}

TEST_F (IndexHashStreamTest, missingFolderGivesNoHashAndAnInfoEntry)
{
    // Failure reaches the caller as an empty string; the reason is found only in the log, at INFO
    // level.
    EXPECT_EQ (IndexHashStream::generateHashForDirectory (temp.getChildFile ("missing")), "");
    const auto lines = linesContaining (environment.readCoreLog(), "generateHashForDirectory exception: ");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains ("INFO")) << lines[0];
}

TEST_F (IndexHashStreamTest, unlistableSubfolderIsReportedAndTheRestIsHashed)
{
    const auto folder = makeTree ("Tree");
    const auto unreadable = folder.getChildFile ("Sub");

    // The static function takes just a folder, so the failing subclass is hashed directly; -1
    // reads to the end of the stream.
    FailingFolderStream stream (folder, unreadable);
    const auto partial = juce::SHA256 (stream, -1).toHexString();

    // What was hashed equals the tree with that folder's contents gone.
    unreadable.deleteRecursively();
    // Recreated empty because the folder's own entry is still hashed when its contents cannot be
    // listed.
    unreadable.createDirectory();
    EXPECT_EQ (partial, IndexHashStream::generateHashForDirectory (folder));
    // Read after both hashes: the single line belongs to the failing stream, and the second pass
    // added none.
    const auto lines = linesContaining (environment.readCoreLog(), "Could not iterate over ");
    ASSERT_EQ (lines.size(), 1);
    EXPECT_TRUE (lines[0].contains (unreadable.getFullPathName()));
}

TEST_F (IndexHashStreamTest, streamCannotSeekAndCountsWhatItDelivered)
{
    const auto folder = makeTree ("Tree");
    IndexHashStream stream (folder);
    // The length is not known in advance, which -1 reports.
    EXPECT_EQ (stream.getTotalLength(), -1);
    EXPECT_FALSE (stream.setPosition (0));

    char buffer[7];
    // The first path contains /Samples/Tree/ and is longer than seven bytes, so this read stops in
    // the middle of it and the next one has to carry on from there.
    EXPECT_EQ (stream.read (buffer, 7), 7);
    EXPECT_EQ (stream.getPosition(), 7);
    juce::MemoryOutputStream rest;
    rest.writeFromInputStream (stream, -1);
    EXPECT_EQ (stream.getPosition(), 7 + (juce::int64) rest.getDataSize());
    // Stays false even with everything delivered; the end shows as a read that returns 0.
    EXPECT_FALSE (stream.isExhausted());
    EXPECT_EQ (stream.read (buffer, 7), 0);
}
