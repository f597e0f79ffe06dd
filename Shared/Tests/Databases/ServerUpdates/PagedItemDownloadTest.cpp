/*
 * Runs the paged download against a scripted server and a real item database, checking the result
 * code, the pages asked for and the rows left behind. A test queues replies with script(), calls
 * download(), then reads the counters that the callbacks filled and the lists the server recorded.
 * The server repeats its last reply, so a test limits the number of requests through page counts,
 * outcomes or the stop function. Counters and recorded lists live as long as the fixture, so a
 * test that downloads twice resets what it compares. The second fixture drives the same server
 * through ProductAndCollectionDownloader and adds progress, revision and root record checks.
 */
#include "Databases/ServerUpdates/PagedItemDownload.h"

#include "Databases/ServerUpdates/ProductAndCollectionDownloader.h"
#include "ItemLibraryFixture.h"
#include "ScriptedPageServer.h"
#include "SvAttribs.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using Reply = svtest::ScriptedPageServer::Reply;
// Short enough to keep the scripts readable: {failed} is a reply with this outcome, no paging data
// and no items.
constexpr auto failed = ServerOutcome::connectionError;

class PagedItemDownloadTest : public ::testing::Test
{
protected:
    // Returns the raw result code and leaves the rest in members. The page callback always returns
    // true, so in these tests a download ends early only through the stop function, the server or
    // the database.
    int download (
        const DownloadSpecification& specification, std::function<bool()> stop = [] { return false; })
    {
        return Sv::downloadPagesAndInsertIntoDatabase (
            updated, specification, stop, [this] { ++failedAttempts; }, server, *database,
            [this] (double fraction, const std::vector<svsdk::Item>& items)
            {
                fractions.push_back (fraction);
                pageSizes.push_back ((int) items.size());
                return true;
            },
            [this] { ++changedCalls; });
    }

    juce::int64 fileCount() const { return database->countAllItems (CloudItem::FileType::files); }

    svtest::ItemLibraryFixture fixture;
    // Declared after fixture because it is opened through it; members are destroyed in reverse
    // order, so the database closes before the fixture goes.
    std::unique_ptr<LocalSampleDatabase> database = fixture.open (fixture.fileNamed ("pages.db"));
    svtest::ScriptedPageServer server;
    ProductSpecification product{42};
    // Starts at -1 so that an expected 0 proves the download wrote the value itself.
    int updated = -1, failedAttempts = 0, changedCalls = 0;
    std::vector<double> fractions;
    std::vector<int> pageSizes;
};
} // namespace

TEST_F (PagedItemDownloadTest, asksEveryPageTheServerAnnouncesAndWritesThem)
{
    struct Case
    {
        const char* name;
        std::vector<Reply> replies;
        std::vector<int> expectedPages;
        int expectedItems;
    };
    // In each reply the first {} gives the outcome its zero value, followed by the announced page
    // count and the number of items. In the second case page 2 lowers the count from 3 to 2, so
    // the third reply stays unused and 10 + 10 = 20 items arrive. A count of -1 makes the server
    // leave the caller's page count untouched.
    const std::vector<Case> cases{
        {"three pages", {{{}, 3, 10}, {{}, 3, 10}, {{}, 3, 5}}, {1, 2, 3}, 25},
        {"the count shrinks on page 2", {{{}, 3, 10}, {{}, 2, 10}, {{}, 2, 10}}, {1, 2}, 20},
        {"no paging data: one page", {{{}, -1, 7}}, {1}, 7},
    };
    for (const auto& c : cases)
    {
        // Rows from the previous case would otherwise be included in fileCount(), which counts the
        // whole database.
        database->clear();
        server.requestedPages.clear();
        server.logged.clear();
        changedCalls = 0;
        server.script (c.replies);

        EXPECT_EQ (download (product), 0) << c.name;
        EXPECT_EQ (server.getRequestedPages(), c.expectedPages) << c.name;
        EXPECT_EQ (updated, c.expectedItems) << c.name;
        EXPECT_EQ (fileCount(), c.expectedItems) << c.name;
        EXPECT_EQ (changedCalls, 1) << c.name;
        EXPECT_EQ (failedAttempts, 0) << c.name;
    }
    // The fractions are not cleared between cases: the first entry is page 1 of 3 from the first
    // case, the last one is the only page of the third case.
    EXPECT_EQ (fractions.front(), 1.0 / 3.0);
    EXPECT_EQ (fractions.back(), 1.0) << "a single page is the whole download";
}

TEST_F (PagedItemDownloadTest, aFailingPageIsTriedSixTimesWithoutPause)
{
    // Five failures, then the page: written.
    server.script ({{failed}, {failed}, {failed}, {failed}, {failed}, {{}, 1, 4}});
    EXPECT_EQ (download (product), 0);
    EXPECT_EQ (failedAttempts, 5);
    EXPECT_EQ (updated, 4);
    // All six requests are for page 1, so a retry repeats the page and does not move on.
    EXPECT_EQ (server.getRequestedPages(), std::vector<int> (6, 1));

    // Six failures end the download with the last outcome.
    failedAttempts = 0;
    server.requestedPages.clear();
    // The sixth outcome differs from the five before it, which shows that the result comes from
    // the last attempt and not from the first.
    server.script ({{failed}, {failed}, {failed}, {failed}, {failed}, {ServerOutcome::rejected}});
    EXPECT_EQ (download (product), (int) ServerOutcome::rejected);
    EXPECT_EQ (failedAttempts, 6);
    EXPECT_EQ (server.getRequestedPages().size(), 6u);
    // The previous download left 4 here, so the count starts again with each download.
    EXPECT_EQ (updated, 0);
}

TEST_F (PagedItemDownloadTest, aStopRequestEndsTheDownloadWithOne)
{
    // Asked before the first page: nothing is requested.
    server.script ({{{}, 2, 3}});
    EXPECT_EQ (download (product, [] { return true; }), 1);
    EXPECT_TRUE (server.getRequestedPages().empty());

    // During a failing page: that attempt is not counted as failed.
    bool stopNow = false;
    // The server calls this before it returns the reply, so the stop function already answers true
    // when the failure is handled. The single failed reply would repeat, and a missed stop would
    // show up as more than one request.
    server.onRequest = [&] (int) { stopNow = true; };
    server.script ({{failed}});
    EXPECT_EQ (download (product, [&] { return stopNow; }), 1);
    EXPECT_EQ (failedAttempts, 0);
    EXPECT_EQ (server.getRequestedPages().size(), 1u);

    // While a large page is written: between its batches, the written ones staying.
    server.onRequest = {};
    server.script ({{{}, 1, 250}});
    int asked = 0;
    // The fourth question is the first one answered with true. It comes before the second batch,
    // so exactly one batch of the 250 items has been written. The count relies on the two stopped
    // downloads above having written nothing.
    EXPECT_EQ (download (product, [&] { return ++asked > 3; }), 1) << "before the page, after it, before two batches";
    EXPECT_EQ (fileCount(), (juce::int64) Sv::pagedDownloadBatchSize);
}

TEST_F (PagedItemDownloadTest, anEmptyPageAbortsOnlyADownloadOfSeveralPages)
{
    server.script ({{{}, 2, 3}, {{}, 2, 0}});
    EXPECT_EQ (download (product), 1);
    EXPECT_EQ (updated, 3) << "the first page stays written";
    EXPECT_EQ (fixture
                   .logLinesWith ("downloadPagesAndInsertIntoDatabase: empty page received from server, "
                                  "aborting sync")
                   .size(),
               1);
    // The aborted download wrote 3 items but still sends no summary to the server's log.
    EXPECT_TRUE (server.logged.isEmpty());

    server.requestedPages.clear();
    // The same empty page is a valid end when only one page is announced: result 0 instead of 1.
    server.script ({{{}, 1, 0}});
    EXPECT_EQ (download (product), 0);
    EXPECT_EQ (updated, 0);
    EXPECT_TRUE (server.logged.isEmpty()) << "no summary for a download without items";
}

TEST_F (PagedItemDownloadTest, aPageTheDatabaseCannotTakeEndsTheDownload)
{
    // Another thread holds the in-memory database's one transaction, so the page cannot begin one.
    auto memory = fixture.open (juce::File());
    // Both events are declared before the thread that uses them, and both waits end after 10
    // seconds, so a missing signal cannot hang the test.
    juce::WaitableEvent began, release;
    std::thread holder (
        [&]
        {
            const bool holding = memory->getDatabase().beginTransaction();
            began.signal();
            release.wait (10000);
            if (holding)
                memory->getDatabase().endTransaction (true);
        });
    // The download may start only once the other thread has its transaction; otherwise the page
    // could be written before the database is occupied.
    began.wait (10000);

    // Two pages are announced so that a download which carried on after the refusal would be seen
    // asking for page 2.
    server.script ({{{}, 2, 3}});
    int written = -1;
    const auto result = Sv::downloadPagesAndInsertIntoDatabase (
        written, product, [] { return false; }, [] {}, server, *memory);
    // Signalled before join(), since the holder would otherwise sit out its full wait before
    // ending its transaction.
    release.signal();
    holder.join();

    EXPECT_EQ (result, 1);
    EXPECT_EQ (written, 0);
    EXPECT_EQ (server.getRequestedPages(), std::vector<int> ({1})) << "no page after the refused one";
}

//==============================================================================
class ProductAndCollectionDownloaderTest : public PagedItemDownloadTest
{
protected:
    // Each progress call becomes one string of text, blank and fraction with two decimals, so a
    // call with empty text shows as " 1.00".
    ProductAndCollectionDownloader downloader{*database, [] { return false; }, [this] { ++failedAttempts; }, server,
                                              [this] (const juce::String& text, double fraction)
                                              { progress.add (text + " " + juce::String (fraction, 2)); }};
    juce::StringArray progress;

    juce::String rootProductId() { return database->getRootRecord().getAttribute (SvAttribs::productId); }
};

TEST_F (ProductAndCollectionDownloaderTest, aProductDownloadReportsProgressAndItsSummary)
{
    server.script ({{{}, 2, 700}, {{}, 2, 500}});
    const auto revision = database->getLocalApiDbRevision();

    EXPECT_EQ (downloader.syncProductContent (42), 0);

    // The leading 2 is the criticality, which the scripted server puts in front of the text. The
    // 1200 items are the sum of both pages, 700 + 500.
    EXPECT_EQ (server.logged, juce::StringArray ("2 Getting product info : downloaded 1200 items and updated 1200"));
    EXPECT_EQ (progress, juce::StringArray ({"Getting product info 0.50", "Getting product info 1.00", " 1.00"}));
    // Two pages were written, yet the revision rises by one: it counts the download, not its
    // pages.
    EXPECT_EQ (database->getLocalApiDbRevision(), revision + 1);
    EXPECT_EQ (rootProductId(), "42");
    EXPECT_EQ (server.requestedTypes, std::vector<int> ({101, 101}));
}

TEST_F (ProductAndCollectionDownloaderTest, theRevisionRisesOnlyWhenRowsWereWritten)
{
    const auto revision = database->getLocalApiDbRevision();
    server.script ({{{}, 1, 0}});
    EXPECT_EQ (downloader.syncProductContent (7), 0);
    EXPECT_EQ (database->getLocalApiDbRevision(), revision) << "nothing written";
    EXPECT_EQ (rootProductId(), "7");

    // A failed download still stamps the product and ends its progress.
    progress.clear();
    server.script ({{ServerOutcome::rejected}});
    EXPECT_EQ (downloader.syncProductContent (8), (int) ServerOutcome::rejected);
    EXPECT_EQ (rootProductId(), "8");
    EXPECT_EQ (progress, juce::StringArray (" 1.00"));
    EXPECT_EQ (database->getLocalApiDbRevision(), revision);
}

TEST_F (ProductAndCollectionDownloaderTest, aCollectionDownloadReportsItsRunningCountAndStampsNothing)
{
    server.script ({{{}, 2, 3}, {{}, 2, 2}});
    std::vector<std::pair<int, int>> counts;
    // A fresh Uuid with product id -1 selects the collection request; the null Uuid with id 5
    // further down selects the product request and stamps the root record.
    const ProductOrCollectionId collection{juce::Uuid(), -1};

    EXPECT_EQ (downloader.syncProductOrCollectionContent (collection, [&] (int items, int second)
                                                          { counts.emplace_back (items, second); }),
               0);
    // The item count is a running total: 3 after the first page, then 3 + 2 = 5.
    EXPECT_EQ (counts, (std::vector<std::pair<int, int>>{{3, 0}, {5, 0}}));
    EXPECT_EQ (server.requestedTypes, std::vector<int> ({104, 104}));
    EXPECT_EQ (rootProductId(), "");

    server.requestedTypes.clear();
    server.script ({{{}, 1, 1}});
    // The empty function shows that a caller may leave out the count callback.
    EXPECT_EQ (downloader.syncProductOrCollectionContent ({juce::Uuid::null(), 5}, {}), 0);
    EXPECT_EQ (server.requestedTypes, std::vector<int> ({101}));
    EXPECT_EQ (rootProductId(), "5");
}
