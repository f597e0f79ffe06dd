/*
 * Checks how the link cache gathers interest from components, fetches links in batches on its own
 * thread and drops entries nobody wants. The stepped clock replaces real waiting: the cache's
 * thread sleeps until the cache or the test wakes it, so each pass has a known cause. Tests wait
 * for the first idle pass, register interest, then compare the batches and entries that result.
 * Links come from the fake API, whose record shows which requests were made.
 */
#include "Previews/PreviewDownloadLinkCache.h"

#include "FakePreviewApi.h"
#include "ItemLibraryFixture.h"
#include "Waveforms/WaveformClock.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
/** Wall time the test sets. A wait lasts until the thread is woken, by the cache itself
    or by advance(), so that passes happen only when the test or the cache asks for one. */
class SteppedClock : public WaveformClock
{
public:
    // Cut to 32 bits like the real counter, so it wraps, while currentTimeMillis() gives the full
    // value.
    juce::uint32 getMillisecondCounter() const override { return (juce::uint32) now.load(); }
    juce::int64 currentTimeMillis() const override { return now.load(); }
    void wait (juce::Thread& thread, int ms) override
    {
        lastWaitMs = ms;
        waiting = &thread;
        // Raised after the thread and the duration are stored, so a test that sees the count
        // change can rely on both. A notify() that arrives just before the wait below is not lost,
        // since a juce::Thread keeps the signal for its next wait.
        ++waits;
        thread.wait (-1);
    }

    /** Moves the time on and wakes the waiting thread for a pass. */
    void advance (juce::int64 ms)
    {
        // The time moves before the wake-up, so the pass it causes sees the new time.
        now += ms;
        if (auto* thread = waiting.load())
            thread->notify();
    }

    std::atomic<juce::int64> now{juce::Time (2026, 0, 10, 12, 0).toMilliseconds()};
    std::atomic<int> lastWaitMs{0}, waits{0};
    std::atomic<juce::Thread*> waiting{nullptr};
};

class PreviewDownloadLinkCacheTest : public ItemLibraryTest
{
protected:
    /** A synced file with a fingerprint, in the library. */
    CloudItem syncedFile (const juce::String& name, const juce::String& fingerprint = "ab12")
    {
        const juce::Uuid uuid;
        SqlScopedTransaction transaction (library->getDatabase());
        library->insertItem (name, 0, fixture.snares, uuid, false, 0x201);
        CloudItem created (library.get(), uuid);
        // An empty fingerprint leaves the attribute unset, which gives a synced file that cannot
        // be matched to a preview.
        if (fingerprint.isNotEmpty())
            created.setAttribute (SvAttribs::sha256, fingerprint);
        return created;
    }

    /** Waits for the cache's first (empty) pass, so that later passes happen only on request. */
    static bool isIdle (const SteppedClock& clock)
    {
        return pumpMessagesUntil ([&] { return clock.waits.load() > 0; }, 5000);
    }

    bool waitForBatches (size_t count)
    {
        return pumpMessagesUntil ([&] { return api.getBatches().size() >= count; }, 10000);
    }

    FakePreviewApi api;
    SteppedClock clock;
};
} // namespace

TEST_F (PreviewDownloadLinkCacheTest, twoHundredItemsAreFetchedInPassesOfSeventyFiveWithoutPausingAfterAFullOne)
{
    std::vector<std::unique_ptr<juce::Component>> components;
    std::vector<CloudItem> items;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        for (int i = 0; i < 200; ++i)
            items.push_back (syncedFile ("shown" + juce::String (i) + ".wav"));
    }

    PreviewDownloadLinkCache cache (api, &clock);
    ASSERT_TRUE (isIdle (clock));
    // The count after the first pass is the baseline. 200 items make passes of 75, 75 and 50; the
    // full ones go straight on to the next, so just one more wait is added.
    const int waitsBefore = clock.waits;
    for (const auto& item : items)
    {
        components.push_back (std::make_unique<juce::Component>());
        cache.registerInterest (components.back().get(), item);
    }
    ASSERT_TRUE (waitForBatches (3));
    // Leaves time for an unwanted fourth batch to show up before the exact count is checked.
    pumpMessagesFor (50);

    const auto batches = api.getBatches();
    ASSERT_EQ (batches.size(), 3u);
    EXPECT_EQ (batches[0].size(), 75);
    EXPECT_EQ (batches[1].size(), 75);
    EXPECT_EQ (batches[2].size(), 50);
    EXPECT_EQ (clock.waits - waitsBefore, 1) << "only the pass that was not full waits";
    EXPECT_EQ (clock.lastWaitMs.load(), 20000);

    SvURL link;
    bool noised = true;
    EXPECT_EQ (cache.getLink (items[7].getUuid(), &link, &noised), ServerOutcome::completed);
    // The text is taken without the query, so it ends in the file name and not in the batch's
    // signature.
    EXPECT_TRUE (link.toString (false).endsWith (items[7].getUuid().toDashedString() + ".ogg"));
    EXPECT_FALSE (noised);
    EXPECT_TRUE (api.getSingleRequests().isEmpty()) << "a cached link needs no request";
}

TEST_F (PreviewDownloadLinkCacheTest, linksAreFetchedAgainAfterThreeMinutesOnlyWhileSomeoneIsInterested)
{
    const auto shown = syncedFile ("shown.wav");
    const auto dropped = syncedFile ("dropped.wav");
    PreviewDownloadLinkCache cache (api, &clock);
    ASSERT_TRUE (isIdle (clock));
    juce::Component keeps, leaves;
    cache.registerInterest (&keeps, shown);
    cache.registerInterest (&leaves, dropped);
    ASSERT_TRUE (waitForBatches (1));

    // Still fresh at exactly three minutes; a link handed out is never tested for age.
    clock.advance (3 * 60 * 1000);
    pumpMessagesFor (60);
    EXPECT_EQ (api.getBatches().size(), 1u);

    // A component is interested in one item at a time, so registering it again withdraws its
    // interest in the old item. Two components now want the same item, yet the next batch asks for
    // it once.
    cache.registerInterest (&leaves, shown); // the component moves on to another item
    clock.advance (1);
    ASSERT_TRUE (waitForBatches (2));
    EXPECT_EQ (api.getBatches()[1], juce::StringArray (shown.getUuid().toDashedString()));
    pumpMessagesFor (30);
    EXPECT_EQ (cache.getNumEntries(), 1u) << "the entry nobody wants is gone";

    SvURL link;
    bool noised = false;
    // The entry for this item has gone, so getLink() has to ask the API for it directly.
    api.setLink (dropped.getUuid(), SvURL ("http://127.0.0.1:1/single.ogg"));
    EXPECT_EQ (cache.getLink (dropped.getUuid(), &link, &noised), ServerOutcome::completed);
    EXPECT_EQ (api.getSingleRequests(), juce::StringArray (dropped.getUuid().toDashedString()));
}

TEST_F (PreviewDownloadLinkCacheTest, itemsThatCannotHaveAPreviewGetNoEntry)
{
    PreviewDownloadLinkCache cache (api, &clock);
    const juce::Uuid midi;
    {
        SqlScopedTransaction transaction (library->getDatabase());
        // Inserted with the same values as syncedFile() uses and given a fingerprint, so the file
        // type is what rules it out.
        library->insertItem ("riff.mid", 0, fixture.snares, midi, false, 0x201);
        CloudItem (library.get(), midi).setAttribute (SvAttribs::sha256, "ab12");
    }
    const std::pair<CloudItem, const char*> refused[] = {
        {item (fixture.snares), "a folder"},
        {item (fixture.loopFile), "not synced"},
        {CloudItem (library.get(), midi), "MIDI"},
        {CloudItem(), "invalid"},
        {syncedFile ("bare.wav", {}), "no fingerprint"},
    };
    juce::Component component;
    for (const auto& [candidate, why] : refused)
    {
        cache.registerInterest (&component, candidate);
        EXPECT_EQ (cache.getNumEntries(), 0u) << why;
    }
    // The single warning belongs to the file without a fingerprint; the other candidates are
    // refused silently.
    const auto warnings = fixture.logLinesWith ("PreviewDownloadLinkCache::registerInterest: sha is missing for");
    ASSERT_EQ (warnings.size(), 1);
    EXPECT_TRUE (warnings[0].contains ("WARNING"));
    EXPECT_TRUE (warnings[0].contains ("bare.wav"));

    cache.setEnabled (false);
    // This item would be accepted if the cache were enabled.
    cache.registerInterest (&component, syncedFile ("later.wav"));
    EXPECT_EQ (cache.getNumEntries(), 0u) << "disabled";
}

TEST_F (PreviewDownloadLinkCacheTest, aDeletedComponentLosesItsInterestAndAFailedBatchStoresNothing)
{
    // Set before the cache exists, so that no batch can succeed. Failed batches are recorded too,
    // so waiting for one still works.
    api.failBatches = true;
    const auto shown = syncedFile ("shown.wav");
    PreviewDownloadLinkCache cache (api, &clock);
    ASSERT_TRUE (isIdle (clock));
    {
        juce::Component shortLived;
        cache.registerInterest (&shortLived, shown);
        ASSERT_TRUE (waitForBatches (1));
        PreviewDownloadLinkCache::Entry entry;
        ASSERT_TRUE (cache.getEntry (shown.getUuid(), entry));
        EXPECT_TRUE (entry.link.isEmpty());
        EXPECT_EQ (entry.interestedComponents.size(), 1u);
    }
    // Destroying the component removes its interest at once, but the entry itself stays until the
    // next pass.
    PreviewDownloadLinkCache::Entry entry;
    ASSERT_TRUE (cache.getEntry (shown.getUuid(), entry));
    EXPECT_TRUE (entry.interestedComponents.empty());
    // Wakes the cache without moving the time, so the entry goes for lack of interest and not
    // because of its age.
    clock.advance (0);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return cache.getNumEntries() == 0; }, 5000));
}
