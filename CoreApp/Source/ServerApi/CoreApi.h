#pragma once

#include "CoreOAuthToken.h"
#include "PackPriceInformation.h"
#include "Network/CloudApiInterfaces.h"
#include "Network/CurlManager.h"
#include "Network/ServerOutcomeDetails.h"
#include "Network/SvURL.h"
#include "Tags/TagManagerApiInterface.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TFileLogger;
struct SvCollectionRow;

/** The request log "coreServerApi.log": one line per request and one per answer, and the
    answer's body when "debug_logging_api" is on. The authorization header is never written.
    Any thread. */
class CoreApiLogger
{
public:
    CoreApiLogger();
    ~CoreApiLogger();

    void logRequest (const juce::String& method, const SvURL& url);
    void logResponse (const juce::String& method, const SvURL& url, int status, const juce::String& body);

private:
    TFileLogger& getLogger();

    juce::CriticalSection lock;
    std::unique_ptr<TFileLogger> logger; // made on the first line
};

/** The core's client of the cloud REST API: configured per server selection, it signs in
    lazily, sends every authenticated request with one renewal after a 401, and logs each
    request and answer. One instance lives as long as the core services; any thread may call
    any operation, each request on its own transfer. The service container owns it. */
class CoreApi : public InboundSyncApiInterface,
                public svsdk::TagManagerApiInterface,
                public PreviewApiInterface,
                public WaveformApiInterface,
                public SearchApiInterface
{
public:
    CoreApi();
    ~CoreApi() override;

    /** Points the client at the selection's servers (1 staging, 2 development, 3 local,
        any other value live) and hands the token holder the credentials and endpoint; the
        token is dropped only when those changed. Virtual so a test can record the calls. */
    virtual void configure (const juce::String& userName, const juce::String& password, int serverSelection);

    /** The HTTP manager that keeps the worker alive and carries every transfer. */
    virtual CurlManager& getHttpManager() { return httpManager; }

    static SvURL getApiUrl (int serverSelection);
    static SvURL getHarrowlightUrl (int serverSelection);
    static SvURL getAuthUrl (int serverSelection);

    CoreOAuthToken::Result authenticate();
    /** success at once while a token is held. */
    CoreOAuthToken::Result ensureAuthenticated();

    /** The reply's root element for a 2xx answer that parses, else null; a non-2xx body goes
        to errorBody, why a 2xx body did not parse to parseError. httpStatus is 0 when the
        sign-in failed (its result in authResult), when the body was cut off or when it was
        larger than maxReplyBodyBytes. */
    std::unique_ptr<juce::XmlElement> authenticatedXmlRequest (const SvURL& url, bool usePost, int& httpStatus,
                                                               const juce::String& method,
                                                               juce::String* errorBody = nullptr,
                                                               int responseTimeoutMs = 0,
                                                               CoreOAuthToken::Result* authResult = nullptr,
                                                               juce::String* parseError = nullptr);
    /** The reply body whatever the status; empty when there is none. */
    juce::String authenticatedTextRequest (const SvURL& url, bool usePost, int& httpStatus, const juce::String& method);

    /** The final HTTP status (after any renewal of the sign-in) of the last request the
        calling thread sent through any client; 0 when it got no answer. Callers that must
        tell one refusal from another (an expired sign-in, a time-out) read it right after
        the request. */
    static int getLastHttpStatusOnThisThread() noexcept;

    /** A one-line summary of an error reply: its XML "message" (or "Message") text or the
        body, white space folded, at most 200 characters. */
    static juce::String summariseErrorBody (const juce::String& body);

    const SvURL& getApiBase() const noexcept { return apiBase; }
    const SvURL& getWebBase() const noexcept { return webBase; }
    const CoreOAuthToken& getToken() const noexcept { return token; }

    //==============================================================================
    // Cloud REST operations: one request each, no state kept, nothing retried. Uuids are
    // sent as passed; a path holds them as given.

    /** The API base with the path in place of its own. */
    SvURL makeApiUrl (const juce::String& path) const;
    /** An authenticated XML request whose reply is not read: the outcome of its status. */
    ServerOutcome sendForOutcome (const SvURL& url, bool usePost, const juce::String& method);

    ServerOutcome sendSetTag (const juce::String& uuid, const juce::String& name, const juce::String& parentUuid,
                              const juce::String& colour);
    ServerOutcome sendUpdateTag (const juce::String& uuid, const juce::String& name, const juce::String& parentUuid,
                                 const juce::String& colour);
    ServerOutcome sendDeleteTag (const juce::String& uuid);
    ServerOutcome sendAddTagsToCloudItem (const juce::String& itemUuid, const juce::StringArray& tagUuids);
    ServerOutcome sendRemoveTagsFromCloudItem (const juce::String& itemUuid, const juce::StringArray& tagUuids);
    ServerOutcome sendAddOrRemoveTagToCloudItems (const juce::StringArray& itemUuids, const juce::String& tagUuid,
                                                  bool add);

    /** A file or folder; attributes by SvAttribs name ("pinned", and for a file
        "favourite_added_date", "bpm", "format"). */
    ServerOutcome sendCreateCloudItem (const juce::String& uuid, const juce::String& parentUuid,
                                       const juce::String& name, const juce::String& fingerprint,
                                       const juce::String& description, bool directory,
                                       const juce::NamedValueSet& attributes);
    ServerOutcome sendSetAttribute (const juce::String& uuid, const juce::String& key, const juce::String& value);
    ServerOutcome sendMoveRenameCloudItem (const juce::String& uuid, const juce::String& parentUuid,
                                           const juce::String& name);
    ServerOutcome sendRemoveCloudItem (const juce::String& uuid);
    /** The reply body (JSON "items") goes to body whatever the status. */
    ServerOutcome requestVectors (const juce::StringArray& uuids, juce::String& body, int& httpStatus);

    /** rejected without a request when the uuid or the name is empty; the position is zero-based. */
    ServerOutcome createCollection (const juce::String& uuid, const juce::String& name, int position,
                                    const juce::String& description, const juce::String& acl, bool userFavourites);
    /** rejected without a request when the uuid or the name is empty. The picture is sent only
        when imageFile is an existing file. */
    ServerOutcome updateCollection (const juce::String& uuid, const juce::String& name, juce::int64 version,
                                    const juce::String& description, int position, const juce::String& acl,
                                    bool deleted, const juce::StringArray& tags, const juce::StringArray& keywords,
                                    const juce::File& imageFile, bool userImage);
    ServerOutcome deleteCollection (const juce::String& uuid);
    ServerOutcome followCollection (const juce::String& uuid);
    ServerOutcome unfollowCollection (const juce::String& uuid);
    ServerOutcome addItemsToCollection (const juce::String& uuid, const juce::StringArray& itemUuids);
    ServerOutcome removeItemsFromCollection (const juce::String& uuid, const juce::StringArray& itemUuids);
    /** Appends a row per collection of a 200 reply (dashed uuid texts in ids). */
    ServerOutcome getCollectionInformation (const juce::StringArray& ids, std::vector<SvCollectionRow>* rows);
    /** Fills the row from one "collection" element; fetches a private picture's address. */
    void decodeCollectionXml (const juce::XmlElement& element, SvCollectionRow& row);

    /** The account document's root, or null; signIn receives the sign-in result. */
    std::unique_ptr<juce::XmlElement> requestAccountInfoXml (CoreOAuthToken::Result& signIn);

    struct OutcomeWithDetails
    {
        ServerOutcome outcome = ServerOutcome::connectionError;
        ServerOutcomeDetails details;
    };
    /** Buys the pack with points; the order id goes to orderId (-1 when the reply has none,
        which makes the outcome postponed). */
    OutcomeWithDetails buyOrCompletePack (int productId, int* orderId);
    ServerOutcome getPackPrice (int productId, Sv::PackPriceInformation* price);
    /** Appends (product id, "favourited_at") per favourite. Virtual, as are the product
        catalogue requests, so that a test can script the answers. */
    virtual ServerOutcome getPackFavourites (std::vector<std::pair<int, juce::int64>>* favourites);
    /** The web shop's page for paying cash, for the system browser; no request. The address
        carries the access token: never log it with its parameters. */
    SvURL getBuyPackWithCashUrl (int productId) const;

    struct PresignResult
    {
        ServerOutcome outcome = ServerOutcome::connectionError;
        bool uploadRequired = false;
        juce::String uploadUrl, httpMethod, headerContentType;
        int httpStatus = 0;
        juce::String message;
    };
    struct PutResult
    {
        ServerOutcome outcome = ServerOutcome::connectionError;
        int httpStatus = 0;
        juce::String message;
        juce::int64 elapsedMs = 0;
    };
    struct CompleteResult
    {
        ServerOutcome outcome = ServerOutcome::connectionError;
        int httpStatus = 0;
        juce::String message;
    };
    PresignResult sendPresignCloudData (const juce::String& fingerprint, const juce::String& fileName,
                                        const juce::String& contentType, juce::int64 size);
    /** PUTs the file to the signed address exactly as given, without the token. */
    PutResult putFileToPresignedUrl (const juce::String& url, const juce::File& file, const juce::String& contentType);
    CompleteResult sendCompleteCloudData (const juce::String& fingerprint);

    // InboundSyncApiInterface / SearchApiInterface
    ServerOutcome requestTimeStamp (juce::int64& serverTime) override;
    ServerOutcome requestDatabaseCopyXml (int page, int& pagesCount, int& totalCount, std::vector<svsdk::Item>& items,
                                          const DownloadSpecification& specification,
                                          std::set<juce::Uuid>* availableTags) override;
    void logToApiLog (ApiLogCriticality criticality, const juce::String& text) override;

    // svsdk::TagManagerApiInterface
    bool isTagManagerApiEnabled() override;
    int getTagsXml (juce::XmlElement** document) override;

    // PreviewApiInterface
    ServerOutcome requestPreviewLink (const juce::String& id, SvURL* link, bool* noised) override;
    ServerOutcome requestPreviewLinks (const juce::StringArray& ids,
                                       std::vector<PreviewLinkResponse>& responses) override;

    // WaveformApiInterface
    ServerOutcome getCloudItemWaveformBulk (const juce::StringArray& shas,
                                            std::vector<WaveformResults>& results) override;

    //==============================================================================
    // Paged downloads, the product catalogue files, item files and media links.

    /** The request of a specification's pages without paging parameters; empty for null or
        an unknown kind. */
    SvURL getUrlForSpecification (const DownloadSpecification* specification) const;

    /** Receives one element of a paged answer; false stops the paging. */
    using PagedElementCallback = std::function<bool (const juce::XmlElement&)>;

    /** Appends the rows of every page of the collections index changed since a time. */
    ServerOutcome getCollectionsIndex (std::vector<SvCollectionRow>& rows, juce::int64 since);

    /** The MD5 text of the product catalogue file; stored whatever the status. */
    virtual ServerOutcome getProductInformationDatabaseMd5 (juce::String* checksum);
    /** Downloads the compressed product catalogue into a fresh target file; a failed or
        incomplete download leaves no file. */
    virtual ServerOutcome getProductInformationDatabaseZip (const juce::File& target);
    /** Pages through the web server's products changed since a time. */
    virtual ServerOutcome getPagedProductInformation (juce::int64 since, const PagedElementCallback& callback);
    /** Reads pages 0, 1, ... of base while the answers say more pages follow; pageSize <= 0
        sends none. */
    ServerOutcome applyNewPaging (const SvURL& base, const PagedElementCallback& callback, int pageSize);

    ServerOutcome getCloudItemDownloadLink (const juce::String& uuid, juce::String& link);
    /** Downloads into the target through a hidden temporary file beside it; the target is only
        replaced by a complete download. */
    ServerOutcome downloadFileFromUrl (const juce::String& url, const juce::File& target);

    /** The largest reply body held in memory, far above any real page. */
    static constexpr juce::int64 maxReplyBodyBytes = (juce::int64) 64 << 20;
    /** How often applyNewPaging asks again for a later page that came back without XML. */
    static constexpr int maxUnreadablePageRepeats = 5;
    static constexpr int waveformBatchSize = 45;
    static constexpr int collectionsIndexPageSize = 50;

private:
    struct Answer;
    /** The URL with "name" once per value, in order. */
    static SvURL withRepeatedParameter (SvURL url, const juce::String& name, const juce::StringArray& values);
    Answer send (const SvURL& url, bool usePost, int& httpStatus, const juce::String& method, int responseTimeoutMs,
                 CoreOAuthToken::Result* authResult, bool isXml);

    CoreOAuthToken token;
    CurlManager httpManager;
    SvURL apiBase, webBase;
    CoreApiLogger requestLog;
};

/** The product's cloud API client. */
std::unique_ptr<CoreApi> createCoreApi();
