/*
 * Checks the record of files refused by Cloud Storage: its count, title, short message and full
 * report. Files are added with a name, a path and a reason, and the texts are built from what has
 * been added so far. The upload limit belongs to the record too and outlasts a clear.
 */
#include "ServerQueue/CoreRejectedUploads.h"

#include <gtest/gtest.h>

namespace
{
TEST (CoreRejectedUploadsTest, titleAndMessageFollowTheCountsPerReason)
{
    struct Case
    {
        int kits;
        juce::String title, message;
    };
    const Case cases[] = {
        {0, "0 files weren't uploaded to Cloud Storage", "."},
        {1, "1 file wasn't uploaded to Cloud Storage", "Not accepted by Cloud Storage: k1."},
        {2, "2 files weren't uploaded to Cloud Storage", "Not accepted by Cloud Storage: k1, k2."},
        {3, "3 files weren't uploaded to Cloud Storage", "Not accepted by Cloud Storage: k1, k2, k3."},
        {4, "4 files weren't uploaded to Cloud Storage", "Not accepted by Cloud Storage: k1, k2, k3 and 1 more."},
    };
    // The message lists at most three names and counts the rest: with four files it reads "k1, k2,
    // k3 and 1 more". An empty record still gives a title, and its message is a lone full stop.
    for (const auto& c : cases)
    {
        CoreRejectedUploads record;
        for (int n = 1; n <= c.kits; ++n)
            record.add ("k" + juce::String (n), {}, CoreRejectedUploads::notAccepted);
        EXPECT_EQ (record.getNumFiles(), c.kits);
        EXPECT_EQ (record.getTitle(), c.title);
        EXPECT_EQ (record.getMessage(), c.message);
    }
}

TEST (CoreRejectedUploadsTest, describeNamesTheLimitAndNothingForAnUnknownReason)
{
    CoreRejectedUploads record;
    // 500 * 1024 * 1024 bytes, so the "500.0 MB" in the text counts in steps of 1024.
    EXPECT_EQ (record.getUploadLimit(), 524288000);
    EXPECT_EQ (record.describe (CoreRejectedUploads::overSizeLimit), "Over the 500.0 MB upload limit");
    EXPECT_EQ (record.describe (CoreRejectedUploads::movedOrDeleted), "Moved or deleted before upload");
    // A value outside the known reasons has no text, and a file added with it is not recorded.
    EXPECT_EQ (record.describe ((CoreRejectedUploads::Reason) 7), "");

    record.add ("odd.wav", "/odd.wav", (CoreRejectedUploads::Reason) 7);
    EXPECT_EQ (record.getNumFiles(), 0);
}

TEST (CoreRejectedUploadsTest, aFileAddedTwiceIsListedTwiceAndClearKeepsTheLimit)
{
    CoreRejectedUploads record;
    record.add ("gone.wav", "/S/gone.wav", CoreRejectedUploads::movedOrDeleted);
    record.add ("gone.wav", "/S/gone.wav", CoreRejectedUploads::movedOrDeleted);
    // The report lists full paths, where the short message uses names, and does not merge
    // duplicates.
    EXPECT_EQ (record.getReport(),
               "Stemvault couldn't upload these files to Cloud Storage, so it has taken them out of Cloud Storage.\n"
               "\nMoved or deleted before upload (2):\n    /S/gone.wav\n    /S/gone.wav\n");
    record.clear();
    EXPECT_EQ (record.getNumFiles(), 0);
    EXPECT_EQ (record.describe (CoreRejectedUploads::overSizeLimit), "Over the 500.0 MB upload limit");
}
} // namespace
