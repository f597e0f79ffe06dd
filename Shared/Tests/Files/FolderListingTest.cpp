#include "Files/FolderListing.h"

#include "Data/SvUtf8Text.h"
#include "Files/ByteFileNames.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <map>

using svtest::ByteFileNames;

// Every name a folder can hold is listed as the text its bytes map to, and that text finds the
// file again: its status, its content and the folder's own listing when the folder's name is not
// UTF-8 either.
TEST (FolderListingTest, namesThatAreNotUtf8AreListedAndOpenedThroughTheirText)
{
    svtest::TemporaryFolder temp;
    const auto top = temp.getFolder().getFullPathName().toStdString();
    const auto folderName = ByteFileNames::fromHex ("66e0e0ff80");
    ASSERT_TRUE (ByteFileNames::makeFolder (top, folderName));
    const auto folderBytes = top + "/" + folderName;

    std::map<juce::String, std::string> expected; // the text of each name, to its content
    for (const auto& name : ByteFileNames::make (300, 4711, ".wav"))
    {
        const auto content = "content of " + name;
        ASSERT_TRUE (ByteFileNames::write (folderBytes, name, content.data(), content.size()));
        expected[Sv::textFromFileNameBytes (name)] = content;
    }

    const auto topListing = FolderEntry::list (temp.getFolder());
    ASSERT_EQ (topListing.size(), 1u);
    const auto folder = topListing[0].file;
    EXPECT_TRUE (topListing[0].isDirectory);
    EXPECT_EQ (folder.getFileName(), Sv::textFromFileNameBytes (folderName));
    EXPECT_TRUE (Sv::FileStatus::of (folder).isDirectory);
    EXPECT_FALSE (folder.isDirectory()) << "the framework looks for the text's own bytes";

    const auto entries = FolderEntry::list (folder);
    ASSERT_EQ (entries.size(), expected.size());
    for (const auto& entry : entries)
    {
        const auto name = entry.file.getFileName();
        SCOPED_TRACE (name.toStdString());
        ASSERT_EQ (expected.count (name), 1u);
        const auto& content = expected[name];
        EXPECT_EQ (entry.file.getParentDirectory(), folder);
        EXPECT_FALSE (entry.isDirectory);
        EXPECT_EQ (entry.size, (juce::int64) content.size());

        const auto status = Sv::FileStatus::of (entry.file);
        EXPECT_TRUE (status.isRegularFile);
        EXPECT_EQ (status.size, entry.size);
        EXPECT_EQ (status.modifiedMs, entry.modifiedMs);
        auto stream = Sv::openRegularFileForReading (entry.file);
        ASSERT_NE (stream, nullptr);
        juce::MemoryBlock read;
        stream->readIntoMemoryBlock (read);
        EXPECT_EQ (std::string (static_cast<const char*> (read.getData()), read.getSize()), content);
    }
}
