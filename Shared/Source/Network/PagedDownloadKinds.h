#pragma once

// The kinds of paged cloud-item downloads: one base and the five kinds the cloud client requests.

#include "ProductOrCollectionId.h"
#include "Search/SearchQuery.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

/** What one paged download of cloud items asks for: its kind, the text shown while it runs,
    the page size and the request method. The cloud client turns it into the request of a
    page; the features that download own the concrete kinds. A plain value, used on the
    thread that runs the download. */
struct DownloadSpecification
{
    /** The kinds the cloud client knows how to request. */
    enum Type : int
    {
        userLibrary = 100,
        product = 101,
        search = 102,
        order = 103,
        collection = 104
    };

    virtual ~DownloadSpecification() = default;

    virtual int getType() const = 0;
    virtual juce::String getDownloadingMessage() const = 0;
    virtual int getDownloadPageSize() const = 0;
    virtual bool usePostRequest() const = 0;

    /** Told after each page with the running item count and 0; empty unless a caller sets it. */
    std::function<void (int, int)> pageProgress;
};

/** The pages of the account's library items changed since a server time. */
struct UserLocalSampleDatabaseSpecification : public DownloadSpecification
{
    explicit UserLocalSampleDatabaseSpecification (juce::int64 sinceTime) : since (sinceTime) {}

    int getType() const override { return userLibrary; }
    juce::String getDownloadingMessage() const override { return "Updating your library"; }
    int getDownloadPageSize() const override { return 200; }
    bool usePostRequest() const override { return false; }

    juce::int64 since = 0;
};

/** The pages of one product's items. */
struct ProductSpecification : public DownloadSpecification
{
    explicit ProductSpecification (int id) : productId (id) {}

    int getType() const override { return product; }
    juce::String getDownloadingMessage() const override { return "Getting product info"; }
    int getDownloadPageSize() const override { return 1500; }
    bool usePostRequest() const override { return false; }

    int productId = 0;
};

namespace Sv
{
/** Items per page of a store search. */
inline int storeSearchPageSize = 50;

/** The similar-sound match version of the setting "intelligent_match_version": 1 when it is
    1, else 2. */
int getIntelligentMatchVersion();
} // namespace Sv

/** One store search as the cloud client requests its pages: the query, the seed, the
    similar-sound parameters and reference, and what the last reply said. The store search
    owns it; the cloud client writes the reply fields from the searching thread. */
struct SearchSpecification : public DownloadSpecification
{
    SearchSpecification() = default;
    SearchSpecification (juce::String queryText, juce::String seedText,
                         std::vector<std::pair<juce::String, juce::String>> parameters)
        : query (std::move (queryText)), seed (std::move (seedText)), extraParameters (std::move (parameters))
    {
    }
    /** With the similar-sound reference copied from the query's spec. */
    SearchSpecification (juce::String queryText, juce::String seedText,
                         std::vector<std::pair<juce::String, juce::String>> parameters,
                         const svsdk::SearchQuery::ZezevaruSpec& reference)
        : SearchSpecification (std::move (queryText), std::move (seedText), std::move (parameters))
    {
        referenceUuid = reference.uuid;
        referenceFileName = reference.fileName;
        referenceContentHash = reference.sha;
        referenceFile = reference.file;
        referenceFeatureText = reference.featureText;
        referenceMode = reference.mode;
        referenceListenOrigin = reference.listenOrigin;
        matchVersion = reference.matchVersion;
        referenceEngineName = reference.engineName;
    }

    int getType() const override { return search; }
    juce::String getDownloadingMessage() const override { return "Getting search results"; }
    int getDownloadPageSize() const override { return Sv::storeSearchPageSize; }
    bool usePostRequest() const override { return true; }

    // The similar-sound reference: mode 0 none, 2 rhythm, any other harmony.
    juce::Uuid referenceUuid = juce::Uuid::null();
    juce::String referenceFileName, referenceContentHash, referenceFeatureText, referenceEngineName;
    juce::File referenceFile;
    int referenceMode = 0;
    bool referenceListenOrigin = false;
    /** 0 takes the "intelligent_match_version" setting. */
    int matchVersion = 0;

    juce::String query, seed;
    std::vector<std::pair<juce::String, juce::String>> extraParameters;
    bool preprocess = false;
    bool exactPhrase = false;
    /** 0 means none. */
    int responseTimeoutMs = 0;

    // Written by the cloud client from each reply.
    mutable int lastStatus = 0;
    mutable std::vector<ProductOrCollectionId> associatedProducts;
};

/** The pages of the items of one order made through a purchase. */
struct OrderSpecification : public DownloadSpecification
{
    explicit OrderSpecification (int id) : orderId (id) {}

    int getType() const override { return order; }
    juce::String getDownloadingMessage() const override { return "Getting order info"; }
    int getDownloadPageSize() const override { return 200; }
    bool usePostRequest() const override { return false; }

    int orderId = 0;
};

/** The pages of one collection's items changed since a server time. */
struct SvCollectionLocalSampleDatabaseSpecification : public DownloadSpecification
{
    explicit SvCollectionLocalSampleDatabaseSpecification (const juce::Uuid& uuid, juce::int64 sinceTime = 0)
        : collectionUuid (uuid), since (sinceTime)
    {
    }

    int getType() const override { return collection; }
    juce::String getDownloadingMessage() const override { return "Updating collections"; }
    int getDownloadPageSize() const override { return 200; }
    bool usePostRequest() const override { return false; }

    juce::Uuid collectionUuid;
    juce::int64 since = 0;
};
