/*
 * Checks, on a fake whose fields are set by hand, how the account getters turn field text into
 * values and how listeners learn of a change. The recording listeners share one list of names, so
 * its order shows who was told and when. Calls arrive through the message loop, so a test has to
 * pump messages before it looks at the list.
 */
#include "Ui/CoreAccountInfo.h"

#include "Fakes/FakeAccountInfo.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

namespace
{
struct RecordingListener : CoreAccountInfo::Listener
{
    RecordingListener (juce::StringArray& callsToRecord, juce::String listenerName)
        : calls (callsToRecord), name (std::move (listenerName))
    {
    }
    void accountInfoChanged() override
    {
        calls.add (name);
        if (onCall)
            onCall();
    }
    juce::StringArray& calls;
    juce::String name;
    std::function<void()> onCall;
};
} // namespace

TEST (CoreAccountInfoTest, gettersReadTheDocumentFieldsTheFrameworksWay)
{
    FakeAccountInfo info;
    EXPECT_FALSE (info.isReady());
    EXPECT_EQ (info.getUserName(), "");
    EXPECT_EQ (info.getPoints(), 0);
    EXPECT_EQ (info.getStorageLimit(), 0);

    info.fields.set ("user_name", "Ada");
    info.fields.set ("points_balance", "1200 points");
    // 3 * 2^30 exceeds a 32-bit int, so the getter has to read 64 bits.
    info.fields.set ("storage_limit", "3221225472");
    info.fields.set ("storage_used", "none");
    EXPECT_TRUE (info.isReady());
    EXPECT_EQ (info.getUserName(), "Ada");
    EXPECT_EQ (info.getPoints(), 1200);
    EXPECT_EQ (info.getStorageLimit(), juce::int64 (3) << 30);
    EXPECT_EQ (info.getStorageUsed(), 0);
}

TEST (CoreAccountInfoTest, listenersAreToldOnTheMessageThreadLastAddedFirst)
{
    juce::StringArray calls;
    RecordingListener first (calls, "first"), second (calls, "second"), third (calls, "third");
    auto info = std::make_unique<FakeAccountInfo>();
    info->addListener (&first);
    info->addListener (&second);
    // Neither the repeated listener nor the null one below is counted, which leaves three.
    info->addListener (&second);
    info->addListener (nullptr);
    info->addListener (&third);
    EXPECT_EQ (info->getNumListeners(), 3);

    // A listener removed during a call is skipped.
    third.onCall = [&] { info->removeListener (&second); };
    info->clearValues();
    EXPECT_TRUE (calls.isEmpty()) << "told later, not from the caller";
    svtest::pumpMessagesFor (20);
    // The last added, third, is called first and removes second before its turn, so first follows
    // directly.
    EXPECT_EQ (calls, (juce::StringArray{"third", "first"}));

    // Nothing is told once the information is gone.
    calls.clear();
    third.onCall = nullptr;
    info->clearValues();
    info.reset();
    svtest::pumpMessagesFor (20);
    EXPECT_TRUE (calls.isEmpty());
}
