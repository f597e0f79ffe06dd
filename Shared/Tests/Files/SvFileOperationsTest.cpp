#include "Files/SvFileOperations.h"

#include "Data/SvUtf8Text.h"
#include "Files/ByteFileNames.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
/** A name of the folder's that is not UTF-8 (Latin-1 "é"), as a file of its text. */
juce::File latin1Child (const juce::File& folder, const char* bytes)
{
    return juce::File (Sv::textFromFileNameBytes (Sv::nativePathOf (folder) + "/" + bytes));
}

juce::String contentOf (const juce::File& file)
{
    auto input = Sv::openRegularFileForReading (file);
    return input != nullptr ? input->readEntireStreamAsString() : juce::String ("<unreadable>");
}
} // namespace

// Files whose names are not UTF-8 are copied, moved, numbered and made like any other: each
// reaches the file its bytes name, never the file of its text's UTF-8.
TEST (SvFileOperationsTest, namesThatAreNotUtf8AreCopiedMovedAndNumberedByTheirBytes)
{
    svtest::TemporaryFolder temp;
    const auto folder = temp.getFolder();
    ASSERT_TRUE (svtest::ByteFileNames::write (Sv::nativePathOf (folder), "caf\xe9.wav", "beat", 4));
    const auto source = latin1Child (folder, "caf\xe9.wav");

    const auto made = latin1Child (folder, "d\xe9mos/loops");
    ASSERT_TRUE (Sv::createFolder (made).wasOk());
    EXPECT_TRUE (Sv::FileStatus::of (made).isDirectory);
    EXPECT_TRUE (Sv::createFolder (made).wasOk()) << "a folder already there is no failure";

    const auto copy = made.getChildFile (source.getFileName());
    ASSERT_TRUE (Sv::copyFile (source, copy));
    EXPECT_EQ (contentOf (copy), "beat");
    EXPECT_EQ (contentOf (source), "beat");

    // The name is taken by the byte-named file, which juce::File cannot see.
    const auto free = Sv::nonexistentChildFile (made, juce::String::fromUTF8 ("caf\xc3\xa9"), ".wav", true);
    EXPECT_EQ (free.getFileName(), juce::String::fromUTF8 ("caf\xc3\xa9.wav")) << "a different name is free";
    const auto numbered = Sv::nonexistentSibling (copy, true);
    EXPECT_EQ (Sv::nativePathOf (numbered), Sv::nativePathOf (made) + "/caf\xe9(2).wav");

    ASSERT_TRUE (Sv::moveFile (copy, numbered));
    EXPECT_FALSE (Sv::FileStatus::of (copy).exists);
    EXPECT_EQ (contentOf (numbered), "beat");
    EXPECT_EQ (Sv::nonexistentSibling (copy, true), copy) << "the name is free again";
    EXPECT_FALSE (Sv::moveFile (copy, numbered)) << "nothing to move";
}

// A copy is only ever of a regular file, and one that fails leaves no target behind.
TEST (SvFileOperationsTest, onlyRegularFilesAreCopiedAndAFailedCopyLeavesNothing)
{
    svtest::TemporaryFolder temp;
    const auto fifo = temp.getChildFile ("pipe.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto target = temp.getChildFile ("copy.wav");
    EXPECT_FALSE (Sv::copyFile (fifo, target));
    EXPECT_FALSE (Sv::copyFile (temp.getChildFile ("gone.wav"), target));
    EXPECT_FALSE (Sv::FileStatus::of (target).exists);

    const auto regular = temp.getChildFile ("a.wav");
    ASSERT_TRUE (regular.replaceWithText ("new"));
    ASSERT_TRUE (target.replaceWithText ("old and longer"));
    EXPECT_TRUE (Sv::copyFile (regular, target));
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_FALSE (Sv::copyFile (regular, temp.getChildFile ("no folder/a.wav")));
}
