// The CoreApi operations that fetch pages of items, the product catalogue files, item files,
// preview links and waveform overviews. Kept apart from the REST operations because they
// share the paging and file-writing helpers below and nothing else.
#include "CoreApi.h"

#include "Databases/Collections/SvCollectionRow.h"
#include "Items/Item.h"
#include "Logging/CoreLogger.h"
#include "Network/PagedDownloadKinds.h"
#include "Network/SvWebInputStream.h"

#include <filesystem>
#include <limits>
#include <optional>

namespace
{
// 32 KB, both for the output stream's own buffer and for the largest piece read from the network
// at a time.
constexpr int fileTransferBufferBytes = 32768;
// Item files get six seconds to connect, the product catalogue below a full minute.
constexpr int itemFileConnectionTimeoutMs = 6000;
constexpr int catalogueConnectionTimeoutMs = 60000;
// Handed on by openWithoutAuthorization, so it bounds the redirects of catalogue and item file
// downloads.
constexpr int maxRedirects = 5;

/** The child's text as a number, or the default when the child is absent. */
juce::int64 childNumber (const juce::XmlElement& parent, const juce::String& name, juce::int64 defaultValue)
{
    // Text that is empty or no number gives 0, not the default. Callers pass -1 as default to tell
    // "not stated" from a real 0.
    const auto* child = parent.getChildByName (name);
    return child != nullptr ? child->getAllSubText().trim().getLargeIntValue() : defaultValue;
}

/** A value for a path segment: escaped so that it can never leave its segment. */
juce::String pathSegment (const juce::String& text)
{
    return SvURL::addEscapeChars (text, true);
}

// juce::Uuid::toString would give the 32 hex digits without dashes; the collection path is built
// with the dashed form.
juce::String dashed (const juce::Uuid& uuid)
{
    return uuid.toDashedString();
}

/** Makes the folder and the folders above it. Item downloads run on several threads at once
    and often share a new folder: JUCE's createDirectory fails when another thread makes one
    of the same folders between its check and its own mkdir, so the standard library's
    create_directories, which takes a folder that exists by then as made, is used. */
bool makeFolder (const juce::File& folder)
{
    // With an error_code the call reports a failure without throwing. The code itself is not read,
    // because what counts is whether the folder is there afterwards, whoever made it.
    std::error_code error;
    std::filesystem::create_directories (folder.getFullPathName().toStdString(), error);
    return folder.isDirectory();
}

// Keeps trouble with the target apart from trouble with the transfer: the callers turn
// cannotCreate and cannotReplace into rejected, and incomplete into connectionError.
enum class FileWrite
{
    complete,
    cannotCreate,
    // Covers a transfer that broke off or came up short, and also bytes that could not be written
    // to disk.
    incomplete,
    cannotReplace
};

/** Copies the stream into a hidden temporary file beside the target and replaces the target
    only when the transfer ended cleanly with every announced byte; the temporary file never
    outlives the call. */
FileWrite writeStreamReplacing (SvWebInputStream& stream, const juce::File& target, juce::File& temporaryPath,
                                juce::int64& bytesWritten)
{
    // Its destructor deletes the temporary file, which is what cleans up on each early return
    // below. The path is handed to the caller at once so that it can be logged even when opening
    // fails.
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    temporaryPath = temporary.getFile();
    {
        // The inner block closes this stream before the temporary file is moved over the target;
        // Windows would not let a file be replaced or moved while it is open like this.
        juce::FileOutputStream out (temporary.getFile(), fileTransferBufferBytes);
        if (! out.openedOk())
            return FileWrite::cannotCreate;

        juce::HeapBlock<char> buffer (fileTransferBufferBytes);
        // A result of 0 or less ends the loop, whether the body is finished or the connection
        // broke. The two are told apart only by the checks after the block.
        for (int got; (got = stream.read (buffer.get(), fileTransferBufferBytes)) > 0;)
        {
            if (! out.write (buffer.get(), (size_t) got))
                return FileWrite::incomplete;
            // The count is added to and never reset here, so the caller must pass in 0; otherwise
            // the comparison with the announced length fails.
            bytesWritten += got;
        }
        // Bytes may still sit in the stream's buffer after the last successful write. Flushing
        // first brings out a late error, such as a full disk, before the status is read.
        out.flush();
        if (out.getStatus().failed())
            return FileWrite::incomplete;
    }

    // A negative length means the server announced none, and then the transfer report alone
    // decides. With 1000 bytes announced and 600 written the file is incomplete even if the
    // transfer reported no error.
    const auto announced = stream.getTotalLength();
    if (stream.getTransferReport().curlCode != 0 || (announced >= 0 && bytesWritten != announced))
        return FileWrite::incomplete;

    // The target is touched for the first time here, so each failure above leaves an existing file
    // as it was.
    return temporary.overwriteTargetFileWithTemporary() ? FileWrite::complete : FileWrite::cannotReplace;
}

/** A transfer that failed before its stream was handed over may still have seen a 200; that
    is no success. */
ServerOutcome outcomeOfFailedOpen (int status)
{
    // A 200 without a usable stream becomes connectionError, whereas a 404 goes through the usual
    // mapping.
    return status == 200 ? ServerOutcome::connectionError : Sv::serverOutcomeFromStatus (status);
}

/** "page 2 of /api/cloud_items.xml": the page and the address without its query. */
juce::String describePage (int page, const SvURL& url)
{
    return "page " + juce::String (page) + " of " + url.toString (false);
}

/** Logs why the page cannot be used and rejects it: a page like that is never read as empty. */
ServerOutcome rejectUnusablePage (int page, const SvURL& url, const juce::String& reason)
{
    SV_CORE_LOG (warn, "CoreApi: " + describePage (page, url) + " is unusable: " + reason);
    return ServerOutcome::rejected;
}

/** Why a reply that did not parse as XML is unusable. */
juce::String unparsedReason (const juce::String& parseError)
{
    return parseError.isNotEmpty() ? parseError : juce::String ("not XML");
}

/** The outcome of a page request without a parsed reply: a success whose body is no XML says
    nothing about the page, so the page is unusable; any other status is the server's answer. */
ServerOutcome outcomeWithoutReply (int status, int page, const SvURL& url, const juce::String& parseError)
{
    // The whole 2xx range is meant, so a 204 without a body is rejected too and not mistaken for
    // an empty last page.
    if (status >= 200 && status <= 299)
        return rejectUnusablePage (page, url, unparsedReason (parseError));
    return Sv::serverOutcomeFromStatus (status);
}

/** A page whose paging data contradicts itself: more pages than items in all, whatever
    page size the server chose. Paging on would ask for pages that hold nothing, as fast as
    they come. */
bool pageCountContradictsTotal (juce::int64 pages, juce::int64 total)
{
    // 5 pages for 3 items is a contradiction. 1 page for 0 items is not, as an empty list may
    // still count one page, and a total of -1, meaning not stated, is not judged.
    return pages > 1 && total >= 0 && pages > total;
}

std::unique_ptr<SvWebInputStream> openWithoutAuthorization (const SvURL& url, int connectionTimeoutMs, int& status)
{
    // Passes no extra headers, so the API token is not added here. Callers have to check both the
    // returned stream and the status, since either can show the failure.
    return url.createInputStream (false, nullptr, nullptr, {}, connectionTimeoutMs, nullptr, &status, maxRedirects);
}
} // namespace

//==============================================================================
SvURL CoreApi::getUrlForSpecification (const DownloadSpecification* specification) const
{
    // An empty address is this method's way of saying that nothing can be requested;
    // requestDatabaseCopyXml turns it into rejected.
    if (specification == nullptr)
        return {};

    // The type picks the case and the cast confirms it. If the object is not of the class its type
    // promises, the case breaks out and the empty address at the end is returned.
    switch (specification->getType())
    {
    case DownloadSpecification::userLibrary:
        if (const auto* library = dynamic_cast<const UserLocalSampleDatabaseSpecification*> (specification))
            return makeApiUrl ("api/cloud_items.xml")
                .withParameter ("since", juce::String (library->since))
                .withParameter ("vectors", "1");
        break;

    case DownloadSpecification::product:
        if (const auto* product = dynamic_cast<const ProductSpecification*> (specification))
            return makeApiUrl ("api/products/" + juce::String (product->productId) + ".xml");
        break;

    case DownloadSpecification::search:
        if (const auto* search = dynamic_cast<const SearchSpecification*> (specification))
        {
            auto url = makeApiUrl ("api/cloud_items/search.xml").withParameter ("q", search->query);
            if (search->seed.isNotEmpty())
                url = url.withParameter ("seed", search->seed);
            // Added as they come, name and value, after the query and the seed and before the
            // match parameters.
            for (const auto& [name, value] : search->extraParameters)
                url = url.withParameter (name, value);
            // Mode 0 means a search without a reference. Mode 2 asks for "rhythm" and any other
            // value for "harmony".
            if (search->referenceMode != 0)
            {
                // A version below 1 means the specification does not fix one, so the current
                // setting is used: 3 is sent as 3, 0 is replaced.
                const auto version =
                    search->matchVersion >= 1 ? search->matchVersion : Sv::getIntelligentMatchVersion();
                url = url.withParameter ("match[sha]", search->referenceContentHash)
                          .withParameter ("match[feature]", search->referenceMode == 2 ? "rhythm" : "harmony")
                          .withParameter ("match[version]", juce::String (version));
            }
            // Both switches are sent only when they are on, and exactPhrase goes out reversed, as
            // fuzzy=0.
            if (search->preprocess)
                url = url.withParameter ("preprocess", "1");
            if (search->exactPhrase)
                url = url.withParameter ("fuzzy", "0");
            return url;
        }
        break;

    case DownloadSpecification::order:
        if (const auto* order = dynamic_cast<const OrderSpecification*> (specification))
            return makeApiUrl ("api/shop/order.xml").withParameter ("order_id", juce::String (order->orderId));
        break;

    case DownloadSpecification::collection:
        if (const auto* collection = dynamic_cast<const SvCollectionLocalSampleDatabaseSpecification*> (specification))
            return makeApiUrl ("api/collections/" + dashed (collection->collectionUuid) + "/items.xml")
                .withParameter ("since", juce::String (collection->since));
        break;

    default:
        break;
    }
    return {};
}

// Fetches one page and appends its items to those of earlier pages. pagesCount and totalCount
// change only when the reply states them, so the caller keeps them between calls. If the page
// turns out unusable, items is cut back to its former length; counts, tags and related products
// already read from the page are not rolled back.
ServerOutcome CoreApi::requestDatabaseCopyXml (int page, int& pagesCount, int& totalCount,
                                               std::vector<svsdk::Item>& items,
                                               const DownloadSpecification& specification,
                                               std::set<juce::Uuid>* availableTags)
{
    auto url = getUrlForSpecification (&specification);
    if (url.isEmpty())
        return ServerOutcome::rejected;
    url = url.withParameter ("page", juce::String (page))
              .withParameter ("per_page", juce::String (specification.getDownloadPageSize()));

    // Set only for searches. Through this pointer the status and the related products are written
    // back into the specification, although it is passed as const.
    const auto* search = specification.getType() == DownloadSpecification::search
                             ? dynamic_cast<const SearchSpecification*> (&specification)
                             : nullptr;
    const bool post = specification.usePostRequest();
    int status = 0;
    juce::String parseError;
    // A search brings its own response timeout; other specifications pass 0, as the other paged
    // requests in this file do.
    const auto reply = authenticatedXmlRequest (url, post, status, post ? "POST" : "GET", nullptr,
                                                search != nullptr ? search->responseTimeoutMs : 0, nullptr,
                                                &parseError);
    // Stored before the reply is examined, so the status of a failed search can be read as well.
    if (search != nullptr)
        search->lastStatus = status;
    const auto unusable = [&] (const juce::String& reason) { return rejectUnusablePage (page, url, reason); };
    if (reply == nullptr)
        return outcomeWithoutReply (status, page, url, parseError);

    // Marks where this page begins. If 200 items are there and the page brings 50, itemsHere gives
    // 50, and a rollback returns to 200.
    const auto firstItem = items.size();
    const auto itemsHere = [&] { return (juce::int64) (items.size() - firstItem); };
    // Stays empty until the page states its count; without one, the checks that compare items with
    // that count are skipped. The -1 of the two totals likewise means not stated.
    std::optional<juce::int64> itemsOnPage;
    juce::int64 replyPages = -1, replyTotal = -1;
    for (const auto* child : reply->getChildIterator())
    {
        if (child->isTextElement())
            continue;

        if (child->hasTagName ("paging_meta"))
        {
            replyPages = childNumber (*child, "pages_count", -1);
            replyTotal = childNumber (*child, "total_count", -1);
            // A number too large for an int is capped at the largest int, as a plain cast could
            // turn it negative and end the paging early.
            if (replyPages >= 0)
                pagesCount = (int) juce::jmin<juce::int64> (replyPages, std::numeric_limits<int>::max());
            if (replyTotal >= 0)
                totalCount = (int) juce::jmin<juce::int64> (replyTotal, std::numeric_limits<int>::max());

            // The set drops duplicates, so the same tag on several pages is kept once. Tags
            // without a uuid child are passed over.
            if (const auto* tags = child->getChildByName ("tags"); tags != nullptr && availableTags != nullptr)
                for (const auto* tag : tags->getChildIterator())
                    if (const auto* uuid = tag->getChildByName ("uuid"))
                        availableTags->insert (juce::Uuid (uuid->getAllSubText().trim()));

            if (search != nullptr)
            {
                // Emptied for each paging_meta, so the list belongs to the latest page and does
                // not grow with the paging.
                search->associatedProducts.clear();
                if (const auto* related = child->getChildByName ("related"))
                    for (const auto* entry : related->getChildIterator())
                    {
                        if (entry->isTextElement())
                            continue;
                        ProductOrCollectionId id;
                        // The tag name decides which half of the id is filled: a name containing
                        // "collection" gives a uuid, any other a product number. A missing
                        // attribute leaves the null uuid or -1.
                        if (entry->getTagName().contains ("collection"))
                            id.collectionUuid = entry->hasAttribute ("id")
                                                    ? juce::Uuid (entry->getStringAttribute ("id"))
                                                    : juce::Uuid::null();
                        else
                            id.productId = entry->getIntAttribute ("id", -1);
                        search->associatedProducts.push_back (id);
                    }
            }
        }
        else if (child->hasTagName ("total_items_on_page"))
        {
            itemsOnPage = child->getAllSubText().trim().getLargeIntValue();
        }
        else
        {
            // Items beyond the page's own count make the page invalid; none of it is used.
            if (itemsOnPage && itemsHere() >= *itemsOnPage)
            {
                items.resize (firstItem);
                return unusable ("more items than its count of " + juce::String (*itemsOnPage));
            }
            items.push_back (svsdk::Item::createFromXml (child));
        }
    }

    // The check inside the loop can act only when the count stands before the items. This one
    // catches a count that comes after them.
    if (itemsOnPage && *itemsOnPage < itemsHere())
    {
        items.resize (firstItem);
        return unusable ("more items than its count of " + juce::String (*itemsOnPage));
    }
    // A page before the last that holds fewer items than it claims was cut short or lies about
    // itself: paging on would walk every page the server claims, however few items they hold.
    // pagesCount is this reply's page count, or the one the caller knows from earlier pages.
    if (itemsOnPage && *itemsOnPage > itemsHere() && page < pagesCount)
    {
        // For example, a count of 100 with 60 items on page 2 of 5 is rejected, while on page 5 of
        // 5 the same shortfall is let through.
        items.resize (firstItem);
        return unusable ("fewer items than its count of " + juce::String (*itemsOnPage) + " on page " +
                         juce::String (page) + " of " + juce::String (pagesCount));
    }
    if (itemsOnPage && *itemsOnPage != (juce::int64) items.size())
        SV_CORE_LOG (warn, "CoreApi: invalid number of items, expected " + juce::String (*itemsOnPage) + " got " +
                               juce::String ((juce::int64) items.size()));
    // Uses the figures of this reply alone, not the caller's, so totals remembered from an earlier
    // page cannot make a good page fail.
    if (pageCountContradictsTotal (replyPages, replyTotal))
    {
        items.resize (firstItem);
        return unusable ("its page count " + juce::String (replyPages) + " exceeds its total count " +
                         juce::String (replyTotal));
    }
    return ServerOutcome::completed;
}

// Without a parsed reply the result is postponed, whatever the status was, and serverTime keeps
// its old value.
ServerOutcome CoreApi::requestTimeStamp (juce::int64& serverTime)
{
    int status = 0;
    const auto reply = authenticatedXmlRequest (makeApiUrl ("api/timestamp.xml"), false, status, "GET");
    if (reply == nullptr)
        return ServerOutcome::postponed;
    serverTime = reply->getAllSubText().trim().getLargeIntValue();
    return Sv::serverOutcomeFromStatus (status);
}

// Walks all pages from 1, with the same since on each request, and appends the rows. If a later
// page fails, the rows of the earlier ones stay in the vector, so the caller must go by the
// outcome before treating the list as whole.
ServerOutcome CoreApi::getCollectionsIndex (std::vector<SvCollectionRow>& rows, juce::int64 since)
{
    // Starting at 0 makes a reply without paging_meta the last one: page 1 is already past it.
    int pagesCount = 0;
    for (int page = 1;; ++page)
    {
        const auto url = makeApiUrl ("api/collections.xml")
                             .withParameter ("page", juce::String (page))
                             .withParameter ("per_page", juce::String (collectionsIndexPageSize))
                             .withParameter ("since", juce::String (since));
        int status = 0;
        juce::String parseError;
        const auto reply = authenticatedXmlRequest (url, false, status, "GET", nullptr, 0, nullptr, &parseError);
        if (reply == nullptr)
            return outcomeWithoutReply (status, page, url, parseError);

        for (const auto* child : reply->getChildIterator())
        {
            if (child->hasTagName ("paging_meta"))
            {
                const auto pages = childNumber (*child, "pages_count", -1);
                const auto total = childNumber (*child, "total_count", -1);
                // Tested before pagesCount is taken over, so a contradictory count never steers
                // the loop.
                if (pageCountContradictsTotal (pages, total))
                    return rejectUnusablePage (page, url,
                                               "its page count " + juce::String (pages) + " exceeds its total count "
                                                   + juce::String (total));
                if (pages >= 0)
                    pagesCount = (int) juce::jmin<juce::int64> (pages, std::numeric_limits<int>::max());
            }
            else if (child->hasTagName ("collection"))
            {
                SvCollectionRow row;
                // May make a further request for the collection's private image, so one index page
                // can cost many round trips.
                decodeCollectionXml (*child, row);
                rows.push_back (std::move (row));
            }
        }
        // With 3 pages the loop ends after page 3. Each page may restate the count, and the latest
        // value applies.
        if (page >= pagesCount)
            return ServerOutcome::completed;
    }
}

//==============================================================================
ServerOutcome CoreApi::getProductInformationDatabaseMd5 (juce::String* checksum)
{
    // Nowhere to put the checksum: answered without a request.
    if (checksum == nullptr)
        return ServerOutcome::connectionError;
    // The text is stored whatever the status, so it is a checksum only if the outcome says
    // completed. Comparing it with the file from getProductInformationDatabaseZip is left to the
    // caller.
    int status = 0;
    *checksum = authenticatedTextRequest (webBase.withNewSubPath ("cloud/products.xml.gz.md5"), false, status, "GET");
    return Sv::serverOutcomeFromStatus (status);
}

// Stores the compressed file as it arrives, without unpacking it. An existing target is replaced
// only after a complete transfer.
ServerOutcome CoreApi::getProductInformationDatabaseZip (const juce::File& target)
{
    const auto url = webBase.withNewSubPath ("cloud/products.xml.gz");
    requestLog.logRequest ("GET", url);

    int status = 0;
    const auto stream = openWithoutAuthorization (url, catalogueConnectionTimeoutMs, status);
    // A stream alone does not prove success, since an error page has a body too; hence the test
    // for 200 before anything is written.
    if (stream == nullptr || status != 200)
    {
        requestLog.logResponse ("GET", url, status, "download failed");
        SV_CORE_LOG (warn, "CoreApi: cannot download PID zip, status=" + juce::String (status));
        return outcomeOfFailedOpen (status);
    }

    juce::File temporary;
    juce::int64 bytes = 0;
    const auto written = writeStreamReplacing (*stream, target, temporary, bytes);
    // Logged before the result is examined, so an incomplete or unsaved download leaves its byte
    // count in the request log as well.
    requestLog.logResponse ("GET", url, status, juce::String (bytes) + " bytes");
    switch (written)
    {
    case FileWrite::complete:
        return ServerOutcome::completed;
    case FileWrite::incomplete:
        SV_CORE_LOG (warn, "CoreApi: cannot download PID zip, status=" + juce::String (status) + " (incomplete, " +
                               juce::String (bytes) + " bytes)");
        return ServerOutcome::connectionError;
    // Both are local file problems and share the message and the rejected outcome below the
    // switch.
    case FileWrite::cannotCreate:
    case FileWrite::cannotReplace:
        break;
    }
    SV_CORE_LOG (warn, "CoreApi: cannot save PID zip to " + target.getFullPathName());
    return ServerOutcome::rejected;
}

// The page size of 0 leaves per_page out, so the server chooses how many products a page holds.
ServerOutcome CoreApi::getPagedProductInformation (juce::int64 since, const PagedElementCallback& callback)
{
    const auto base = webBase.withNewSubPath ("api/cloud/products").withParameter ("since", juce::String (since));
    return applyNewPaging (base, callback, 0);
}

// Follows the paging style in which each page says whether another one exists, rather than giving
// a page count. Pages are numbered from 0 here, not from 1 as in getCollectionsIndex. Each element
// goes to the callback as soon as its page is parsed, so elements of earlier pages have already
// been handed over when a later page fails.
ServerOutcome CoreApi::applyNewPaging (const SvURL& base, const PagedElementCallback& callback, int pageSize)
{
    int page = 0, pagesRead = 0, processed = 0, repeats = 0, status = 0;
    bool morePages = false, cancelled = false, unusable = false;

    for (;;)
    {
        auto url = base.withParameter ("page", juce::String (page));
        if (pageSize > 0)
            url = url.withParameter ("per_page", juce::String (pageSize));

        juce::String parseError;
        const auto reply = authenticatedXmlRequest (url, false, status, "GET", nullptr, 0, nullptr, &parseError);
        // A status other than 200 ends the paging at once, without the repeats an unreadable page
        // gets; it is mapped to an outcome after the loop.
        if (status != 200)
        {
            SV_CORE_LOG (warn,
                         "CoreApi::applyNewPaging: status=" + juce::String (status) + " for " + url.toString (true));
            break;
        }
        if (reply == nullptr)
        {
            // A later page that did not arrive whole is asked for again, a bounded number of times;
            // a page that never parses fails the paging.
            if (morePages && ++repeats <= maxUnreadablePageRepeats)
                continue;
            // The first page comes here at its first failure, because morePages is still false. A
            // later page comes here once its repeats are used up; until then the continue above
            // asks for the same page, as page has not been advanced.
            rejectUnusablePage (page, url, unparsedReason (parseError));
            unusable = true;
            break;
        }

        // Reset after each readable page, so the limit on repeats holds for one page and not for
        // the whole run.
        repeats = 0;
        ++pagesRead;
        // The promise of the previous page is withdrawn before reading this one: a page without a
        // paging element is the last.
        morePages = false;
        int elementsOnPage = 0;
        for (const auto* child : reply->getChildIterator())
        {
            if (child->isTextElement())
                continue;
            if (child->hasTagName ("paging"))
            {
                morePages = child->getChildElementAllSubText ("more_pages", "false").trim().equalsIgnoreCase ("true");
                continue;
            }
            ++elementsOnPage;
            // A callback that returns false stops the paging, and so does an empty one at the
            // first element. The refused element does not count as processed.
            if (! callback || ! callback (*child))
            {
                cancelled = true;
                break;
            }
            ++processed;
        }
        if (cancelled || ! morePages)
            break;
        // More pages promised by a page that held nothing would be asked for without end.
        if (elementsOnPage == 0)
        {
            rejectUnusablePage (page, url, "it is empty but promises more");
            unusable = true;
            break;
        }
        ++page;
    }

    SV_CORE_LOG (info, "CoreApi::applyNewPaging: processed " + juce::String (processed) + " items over " +
                           juce::String (pagesRead) + " pages");
    // Cancelled and unusable are looked at before the status: in both cases the last status was
    // 200, which would otherwise be reported as the server's success.
    if (cancelled)
        return ServerOutcome::cancelled;
    return unusable ? ServerOutcome::rejected : Sv::serverOutcomeFromStatus (status);
}

//==============================================================================
ServerOutcome CoreApi::getCloudItemDownloadLink (const juce::String& uuid, juce::String& link)
{
    int status = 0;
    const auto reply =
        authenticatedXmlRequest (makeApiUrl ("api/cloud_items/" + pathSegment (uuid) + ".xml"), false, status, "GET");
    // On any failure link keeps what the caller put in. A 200 without a download element sets it
    // to an empty string.
    if (reply != nullptr && status == 200)
        link = reply->getChildElementAllSubText ("download", {});
    return Sv::serverOutcomeFromStatus (status);
}

// Fetches the address without adding the API token and puts the file in place only when it is
// complete. Local trouble with the folder or the file gives rejected, a broken transfer
// connectionError.
ServerOutcome CoreApi::downloadFileFromUrl (const juce::String& urlText, const juce::File& target)
{
    const SvURL url (urlText);
    const auto failed = [&] (int status)
    {
        SV_CORE_LOG (warn,
                     "CoreApi::downloadFileFromUrl: status=" + juce::String (status) + " for " + url.toString (true));
    };

    int status = 0;
    const auto stream = openWithoutAuthorization (url, itemFileConnectionTimeoutMs, status);
    if (stream == nullptr || status != 200)
    {
        failed (status);
        return outcomeOfFailedOpen (status);
    }

    // The folder is made only after the server has answered 200, so a refused download leaves no
    // empty folder behind.
    const auto folder = target.getParentDirectory();
    if (! makeFolder (folder))
    {
        SV_CORE_LOG (warn, "CoreApi::downloadFileFromUrl: cannot create directory " + folder.getFullPathName());
        return ServerOutcome::rejected;
    }

    // Filled by writeStreamReplacing, so that the message for cannotCreate can name the file that
    // failed to open.
    juce::File temporary;
    juce::int64 bytes = 0;
    switch (writeStreamReplacing (*stream, target, temporary, bytes))
    {
    case FileWrite::complete:
        return ServerOutcome::completed;
    case FileWrite::cannotCreate:
        SV_CORE_LOG (warn, "CoreApi::downloadFileFromUrl: cannot create output stream " + temporary.getFullPathName());
        return ServerOutcome::rejected;
    case FileWrite::cannotReplace:
        SV_CORE_LOG (warn, "CoreApi::downloadFileFromUrl: cannot overwrite " + target.getFullPathName());
        return ServerOutcome::rejected;
    case FileWrite::incomplete:
        break;
    }
    // Reached only for an incomplete transfer. The status logged here is 200, since the answer had
    // started well.
    failed (status);
    return ServerOutcome::connectionError;
}

//==============================================================================
ServerOutcome CoreApi::requestPreviewLink (const juce::String& id, SvURL* link, bool* noised)
{
    // Both outputs are needed, so a null pointer is rejected without a request. After that they
    // are reset, so a failed call does not leave an old link in place.
    if (link == nullptr || noised == nullptr)
        return ServerOutcome::rejected;
    *noised = false;
    *link = SvURL();

    int status = 0;
    const auto reply = authenticatedXmlRequest (makeApiUrl ("api/cloud_items/" + pathSegment (id) + "/preview.xml"),
                                                false, status, "GET");
    if (reply != nullptr)
        if (const auto* cloudData = reply->getChildByName ("cloud_data"))
        {
            *link = SvURL (cloudData->getChildElementAllSubText ("ogg", {}).trim());
            // The ogg link is preferred. When it is missing or empty the noised one is taken, and
            // the flag tells the caller which of the two it holds.
            if (link->isEmpty())
            {
                *noised = true;
                *link = SvURL (cloudData->getChildElementAllSubText ("noised", {}).trim());
            }
        }
    return Sv::serverOutcomeFromStatus (status);
}

// Clears the former responses and asks for all ids at once. Entries can be missing and come in the
// order of the reply, so match them by uuid and not by their place in ids.
ServerOutcome CoreApi::requestPreviewLinks (const juce::StringArray& ids, std::vector<PreviewLinkResponse>& responses)
{
    responses.clear();
    responses.reserve ((size_t) ids.size());

    const auto url = withRepeatedParameter (makeApiUrl ("api/cloud_items/bulk_preview.xml"), "cloud_item[uuid][]", ids);

    int status = 0;
    const auto reply = authenticatedXmlRequest (url, false, status, "GET");
    if (reply == nullptr)
        return ServerOutcome::connectionError;

    for (const auto* child : reply->getChildIterator())
    {
        if (child->isTextElement())
            continue;
        const auto* cloudData = child->getChildByName ("cloud_data");
        // One entry without data is logged and left out; the remaining entries are still used.
        if (cloudData == nullptr)
        {
            SV_CORE_LOG (warn, "CoreApi::requestPreviewLinks: unexpected XML - no cloud_data");
            continue;
        }
        PreviewLinkResponse response;
        response.uuid = child->getChildElementAllSubText ("uuid", {});
        auto linkText = cloudData->getChildElementAllSubText ("ogg", {});
        // The same preference as in requestPreviewLink: ogg first, and the noised link with its
        // flag only when ogg is empty.
        if (linkText.isEmpty())
        {
            response.isNoised = true;
            linkText = cloudData->getChildElementAllSubText ("noised", {});
        }
        response.link = SvURL::createWithoutParsing (linkText);
        responses.push_back (std::move (response));
    }
    return Sv::serverOutcomeFromStatus (status);
}

// Asks in batches of waveformBatchSize and appends what each returns. An empty list gives
// connectionError without a request. When a later batch fails, the results of the earlier ones
// remain in the vector.
ServerOutcome CoreApi::getCloudItemWaveformBulk (const juce::StringArray& shas, std::vector<WaveformResults>& results)
{
    if (shas.isEmpty())
        return ServerOutcome::connectionError;

    int status = 0;
    for (int start = 0; start < shas.size(); start += waveformBatchSize)
    {
        juce::StringArray batch;
        // JUCE limits the count to what is left, so the last batch may be shorter: 25 hashes with
        // a batch size of 10 would go out as 10, 10 and 5.
        batch.addArray (shas, start, waveformBatchSize);
        const auto url = withRepeatedParameter (makeApiUrl ("api/cloud_data/waveform.xml"), "cloud_data[sha][]", batch);

        const auto reply = authenticatedXmlRequest (url, false, status, "GET");
        // A 404 is taken as "not yet" rather than as a failure, and it ends the call without
        // asking for the remaining batches.
        if (status == 404)
            return ServerOutcome::postponed;
        if (reply == nullptr)
            return Sv::serverOutcomeFromStatus (status);

        // Results carry their fingerprint, so they can be matched without relying on order. A
        // missing child gives an empty string, and the entry is still added.
        for (const auto* child : reply->getChildIterator())
            if (! child->isTextElement())
                results.push_back ({child->getChildElementAllSubText ("fingerprint", {}),
                                    child->getChildElementAllSubText ("waveform", {})});
    }
    return Sv::serverOutcomeFromStatus (status);
}
