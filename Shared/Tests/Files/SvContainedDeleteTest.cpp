/*
 * Exercises deletion confined to a folder, by single file name and by relative path for whole
 * trees. The fixture puts a folder and an "outside" sibling side by side, and the tests check that
 * what lies outside survives. A path that leaves the folder or passes through a link fails, a link
 * as the target is itself removed, and a target that is already gone counts as success.
 */
#include "Files/SvContainedDelete.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
void makeLink (const juce::File& target, const juce::File& link)
{
    ASSERT_EQ (::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
}

bool entryExists (const juce::File& file)
{
    // lstat looks at the link itself, so a link whose target has gone still counts as an entry.
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}
} // namespace

class SvContainedDeleteTest : public ::testing::Test
{
protected:
    SvContainedDeleteTest()
    {
        folder.createDirectory();
        outside.getChildFile ("keep/inner.txt").create();
        outside.getChildFile ("file.txt").create();
    }

    // Must stay above the two folders, which are initialised from it in declaration order.
    svtest::TemporaryFolder temp;
    const juce::File folder = temp.getChildFile ("inside");
    const juce::File outside = temp.getChildFile ("outside");
};

TEST_F (SvContainedDeleteTest, fileDeletionRefusesNamesThatLeaveTheFolderOrNameAFolder)
{
    const auto nested = folder.getChildFile ("sub");
    nested.createDirectory();
    folder.getChildFile ("~x").create();
    // "../outside/file.txt" names a file that does exist, so a wrongly accepted name would also
    // show in the check on that file below.
    for (const auto* name : {"", ".", "..", "a/b", "../outside/file.txt", "/etc/passwd"})
        EXPECT_TRUE (Sv::deleteFileInFolder (folder, name).failed()) << name;
    EXPECT_TRUE (Sv::deleteFileInFolder (folder, "sub").failed()) << "a folder is not a plain file";
    EXPECT_TRUE (nested.isDirectory());
    EXPECT_TRUE (outside.getChildFile ("file.txt").existsAsFile());

    EXPECT_TRUE (Sv::deleteFileInFolder (folder, "~x").wasOk()) << "a name, inside the folder";
    EXPECT_FALSE (folder.getChildFile ("~x").exists());
    // Nothing to delete is a success, whether the file or the whole folder is absent; the failures
    // above are for names that are refused.
    EXPECT_TRUE (Sv::deleteFileInFolder (folder, "missing").wasOk());
    EXPECT_TRUE (Sv::deleteFileInFolder (temp.getChildFile ("no-such-folder"), "x").wasOk());
}

TEST_F (SvContainedDeleteTest, fileDeletionRemovesALinkNotItsTarget)
{
    makeLink (outside.getChildFile ("file.txt"), folder.getChildFile ("link"));
    EXPECT_TRUE (Sv::deleteFileInFolder (folder, "link").wasOk());
    EXPECT_FALSE (entryExists (folder.getChildFile ("link")));
    EXPECT_TRUE (outside.getChildFile ("file.txt").existsAsFile());
}

TEST_F (SvContainedDeleteTest, treeDeletionRemovesEverythingInsideButFollowsNoLink)
{
    const auto take = folder.getChildFile ("take");
    take.getChildFile ("a/b/c.txt").create();
    take.getChildFile (".hidden").create();
    // Placed one level down, so the walk meets it while recursing; following it would delete
    // keep/inner.txt.
    makeLink (outside, take.getChildFile ("a/link-to-folder"));
    makeLink (outside.getChildFile ("file.txt"), take.getChildFile ("link-to-file"));

    EXPECT_TRUE (Sv::deleteTreeInFolder (folder, "take").wasOk());
    EXPECT_FALSE (entryExists (take));
    EXPECT_TRUE (outside.getChildFile ("keep/inner.txt").existsAsFile());
    EXPECT_TRUE (outside.getChildFile ("file.txt").existsAsFile());
    EXPECT_TRUE (folder.isDirectory());
}

TEST_F (SvContainedDeleteTest, treeDeletionOfALinkedEntryRemovesOnlyTheLink)
{
    makeLink (outside, folder.getChildFile ("linked"));
    EXPECT_TRUE (Sv::deleteTreeInFolder (folder, "linked").wasOk());
    EXPECT_FALSE (entryExists (folder.getChildFile ("linked")));
    EXPECT_TRUE (outside.getChildFile ("keep/inner.txt").existsAsFile());
}

TEST_F (SvContainedDeleteTest, treeDeletionStopsAtALinkOnTheWayAndRefusesPathsThatLeave)
{
    makeLink (outside, folder.getChildFile ("via"));
    // The text of this path stays inside the folder, but its first part leads out, so comparing
    // path strings would not be enough.
    EXPECT_TRUE (Sv::deleteTreeInFolder (folder, "via/keep").failed());
    EXPECT_TRUE (outside.getChildFile ("keep/inner.txt").existsAsFile());

    folder.getChildFile ("sub/take/x").create();
    // "sub/../../outside" goes into sub, up to the folder, up again and into the sibling.
    // "sub//take" and "./sub" would resolve to places inside, yet empty and dot parts are refused
    // too.
    for (const auto* path : {"", "..", "../outside", "sub/../../outside", "/tmp", "sub//take", "./sub"})
        EXPECT_TRUE (Sv::deleteTreeInFolder (folder, path).failed()) << path;
    EXPECT_TRUE (outside.getChildFile ("file.txt").existsAsFile());

    EXPECT_TRUE (Sv::deleteTreeInFolder (folder, "sub/take").wasOk());
    EXPECT_FALSE (folder.getChildFile ("sub/take").exists());
    EXPECT_TRUE (folder.getChildFile ("sub").isDirectory());
    // Two levels are missing here, the parent included, and that still counts as already deleted.
    EXPECT_TRUE (Sv::deleteTreeInFolder (folder, "sub/missing/deeper").wasOk());
}
