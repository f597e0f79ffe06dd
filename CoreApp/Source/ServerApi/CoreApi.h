#pragma once

#include "CoreOAuthToken.h"
#include "Network/CloudApiInterfaces.h"
#include "Network/CurlManager.h"
#include "Network/SvURL.h"
#include "Tags/TagManagerApiInterface.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class TFileLogger;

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
        to errorBody. httpStatus is 0 when the sign-in failed (its result in authResult). */
    std::unique_ptr<juce::XmlElement> authenticatedXmlRequest (const SvURL& url, bool usePost, int& httpStatus,
                                                               const juce::String& method,
                                                               juce::String* errorBody = nullptr,
                                                               int responseTimeoutMs = 0,
                                                               CoreOAuthToken::Result* authResult = nullptr);
    /** The reply body whatever the status; empty when there is none. */
    juce::String authenticatedTextRequest (const SvURL& url, bool usePost, int& httpStatus, const juce::String& method);

    /** A one-line summary of an error reply: its XML "message" (or "Message") text or the
        body, white space folded, at most 200 characters. */
    static juce::String summariseErrorBody (const juce::String& body);

    const SvURL& getApiBase() const noexcept { return apiBase; }
    const SvURL& getWebBase() const noexcept { return webBase; }
    const CoreOAuthToken& getToken() const noexcept { return token; }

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

    /** The MD5 text of the product catalogue file; stored whatever the status. */
    ServerOutcome getProductInformationDatabaseMd5 (juce::String* checksum);
    /** Downloads the compressed product catalogue into a fresh target file; a failed or
        incomplete download leaves no file. */
    ServerOutcome getProductInformationDatabaseZip (const juce::File& target);
    /** Pages through the web server's products changed since a time. */
    ServerOutcome getPagedProductInformation (juce::int64 since, const PagedElementCallback& callback);
    /** Reads pages 0, 1, ... of base while the answers say more pages follow; pageSize <= 0
        sends none. */
    ServerOutcome applyNewPaging (const SvURL& base, const PagedElementCallback& callback, int pageSize);

    ServerOutcome getCloudItemDownloadLink (const juce::String& uuid, juce::String& link);
    /** Downloads into the target through a hidden temporary file beside it; the target is only
        replaced by a complete download. */
    ServerOutcome downloadFileFromUrl (const juce::String& url, const juce::File& target);

    /** How often applyNewPaging asks again for a later page that came back without XML. */
    static constexpr int maxUnreadablePageRepeats = 5;
    static constexpr int waveformBatchSize = 45;

private:
    struct Answer;
    Answer send (const SvURL& url, bool usePost, int& httpStatus, const juce::String& method, int responseTimeoutMs,
                 CoreOAuthToken::Result* authResult, bool isXml);

    CoreOAuthToken token;
    CurlManager httpManager;
    SvURL apiBase, webBase;
    CoreApiLogger requestLog;
};

/** The product's cloud API client. */
std::unique_ptr<CoreApi> createCoreApi();
