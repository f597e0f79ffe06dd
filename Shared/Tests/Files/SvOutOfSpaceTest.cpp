#include "Files/SvOutOfSpace.h"

#include "Files/FreeSpaceProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

namespace
{
/** Free space by path, as a test sets it; 0 for a path it does not know. */
struct FakeFreeSpace final : FreeSpaceProvider
{
    juce::int64 getBytesFree (const juce::File& location) const override
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = bytes.find (location.getFullPathName());
        return found != bytes.end() ? found->second : 0;
    }
    void set (const juce::String& path, juce::int64 free)
    {
        const std::lock_guard<std::mutex> guard (lock);
        bytes[path] = free;
    }
    mutable std::mutex lock;
    std::map<juce::String, juce::int64> bytes;
};

/** The module's state is the process's: each test installs its fake and leaves nothing failing. */
struct OutOfSpaceTest : ::testing::Test
{
    OutOfSpaceTest() { Sv::OutOfSpace::setFreeSpaceProvider (freeSpace); }
    ~OutOfSpaceTest() override
    {
        for (const auto& path : Sv::OutOfSpace::getFailingFiles())
            freeSpace->set (path, Sv::OutOfSpace::minimumRoomBytes);
        Sv::OutOfSpace::forgetWhereRoomIsBack (0);
        Sv::OutOfSpace::setFreeSpaceProvider (nullptr);
    }
    std::shared_ptr<FakeFreeSpace> freeSpace = std::make_shared<FakeFreeSpace>();
};
} // namespace

// A failing name ends only with a write that goes in while its volume has room again: a
// write that still fits into a file's last block on a full disk does not end it.
TEST_F (OutOfSpaceTest, aFailingNameEndsOnlyWithASuccessfulWriteWhenThereIsRoom)
{
    std::atomic<int> changes{0};
    const Sv::OutOfSpace::Listener listener ([&] { ++changes; });
    const auto failuresBefore = Sv::OutOfSpace::getFailureCount();

    EXPECT_FALSE (Sv::OutOfSpace::isAnyWriteFailing());
    EXPECT_TRUE (Sv::OutOfSpace::noteWriteFailed ("/data/local.db"));
    EXPECT_FALSE (Sv::OutOfSpace::noteWriteFailed ("/data/local.db")) << "already failing";
    EXPECT_TRUE (Sv::OutOfSpace::noteWriteFailed ("/data/logs"));
    EXPECT_EQ (Sv::OutOfSpace::getFailureCount() - failuresBefore, 3u);
    EXPECT_TRUE (Sv::OutOfSpace::isAnyWriteFailing());
    EXPECT_TRUE (Sv::OutOfSpace::isFailing ("/data/local.db"));
    EXPECT_FALSE (Sv::OutOfSpace::isFailing ("/data/other.db"));
    EXPECT_EQ (Sv::OutOfSpace::getFailingFiles(), juce::StringArray ({"/data/local.db", "/data/logs"}));
    EXPECT_EQ (changes.load(), 1) << "told once, when the first name began to fail";

    const struct
    {
        juce::int64 free;
        bool ends;
    } writesThatWentIn[] = {{0, false}, {Sv::OutOfSpace::minimumRoomBytes - 1, false}, {Sv::OutOfSpace::minimumRoomBytes, true}};
    for (const auto& write : writesThatWentIn)
    {
        freeSpace->set ("/data/local.db", write.free);
        EXPECT_EQ (Sv::OutOfSpace::noteWriteSucceeded ("/data/local.db"), write.ends) << write.free;
    }
    EXPECT_FALSE (Sv::OutOfSpace::isFailing ("/data/local.db"));
    EXPECT_FALSE (Sv::OutOfSpace::noteWriteSucceeded ("/data/local.db")) << "no longer failing";
    EXPECT_TRUE (Sv::OutOfSpace::isAnyWriteFailing()) << "the logs still fail";
    EXPECT_EQ (changes.load(), 1);

    freeSpace->set ("/data/logs", Sv::OutOfSpace::minimumRoomBytes);
    EXPECT_TRUE (Sv::OutOfSpace::noteWriteSucceeded ("/data/logs"));
    EXPECT_FALSE (Sv::OutOfSpace::isAnyWriteFailing());
    EXPECT_EQ (changes.load(), 2) << "told again when the last one ended";
}

// Names written too seldom to end their failing themselves end once their volume has room and
// their last failure is old enough.
TEST_F (OutOfSpaceTest, namesWhoseVolumeHasRoomAgainAreForgottenWithoutAWrite)
{
    std::atomic<int> changes{0};
    Sv::OutOfSpace::noteWriteFailed ("/a/waveforms.db");
    Sv::OutOfSpace::noteWriteFailed ("/b/products.db");
    {
        const Sv::OutOfSpace::Listener listener ([&] { ++changes; });
        EXPECT_EQ (Sv::OutOfSpace::forgetWhereRoomIsBack (0), 0);

        freeSpace->set ("/a/waveforms.db", 50 * Sv::OutOfSpace::minimumRoomBytes);
        EXPECT_EQ (Sv::OutOfSpace::forgetWhereRoomIsBack (60000), 0) << "it failed less than a minute ago";
        EXPECT_EQ (Sv::OutOfSpace::forgetWhereRoomIsBack (0), 1);
        EXPECT_EQ (Sv::OutOfSpace::getFailingFiles(), juce::StringArray ({"/b/products.db"}));
        EXPECT_EQ (changes.load(), 0);

        freeSpace->set ("/b/products.db", Sv::OutOfSpace::minimumRoomBytes);
        EXPECT_EQ (Sv::OutOfSpace::forgetWhereRoomIsBack (0), 1);
        EXPECT_FALSE (Sv::OutOfSpace::isAnyWriteFailing());
        EXPECT_EQ (changes.load(), 1);
    }
    Sv::OutOfSpace::noteWriteFailed ("/a/waveforms.db");
    EXPECT_EQ (changes.load(), 1) << "a listener that is gone is not called";
}
