/*
 * Signs in to the cloud API when a request needs it, sends the request and turns the reply into
 * XML, text or an outcome. The XML and text requests go through send, which repeats a request once
 * after a 401, holds the body in bounded memory and logs the result. configure has to set the
 * addresses and credentials first. A status of 0 stands for no usable answer, and it is also left
 * in a per-thread variable that callers can read after the request.
 */
#include "CoreApi.h"
#include "Data/SvOutsideDocument.h"

#include "Files/SvFileLocations.h"
#include "Logging/CoreLogger.h"
#include "Logging/TFileLogger.h"
#include "Network/SvServerEndpoints.h"
#include "Network/SvTransferCopy.h"
#include "Network/SvWebInputStream.h"
#include "Settings/SvOptions.h"
#include "SvBuildId.h"
#include "SvOptionKeys.h"

namespace
{
constexpr int connectionTimeoutMs = 10000;
constexpr int maxRedirects = 5;
constexpr juce::int64 requestLogKeptBytes = 0x80000;
constexpr int loggedBodyCharacters = 2000;

/** A reply body held in memory up to a bound; a write past it fails and marks the body as
    too large, so a transfer copy into it stops there. */
class BoundedBody : public juce::MemoryOutputStream
{
public:
    explicit BoundedBody (juce::int64 maximum) : limit (maximum) {}

    bool write (const void* data, size_t bytes) override
    {
        // Checked before anything is stored, so memory never grows past the limit; a body of
        // exactly the limit still fits.
        if ((juce::int64) (getDataSize() + bytes) > limit)
        {
            tooLarge = true;
            return false;
        }
        return juce::MemoryOutputStream::write (data, bytes);
    }

    const juce::int64 limit;
    bool tooLarge = false;
};

bool isApiDebugLoggingOn()
{
    // Without an options object, debug logging counts as off.
    auto* options = Sv::getAppOptionsIfExists();
    return options != nullptr && (bool) (*options)[Sv::optionDebugLoggingApi];
}
} // namespace

//==============================================================================
CoreApiLogger::CoreApiLogger() = default;
CoreApiLogger::~CoreApiLogger() = default;

TFileLogger& CoreApiLogger::getLogger()
{
    // The lock covers only making the logger. The reference stays valid after it is released,
    // because the logger is never replaced while this object lives.
    const juce::ScopedLock hold (lock);
    if (logger == nullptr)
        logger = std::make_unique<TFileLogger> (Sv::getLogsLocation().getChildFile ("coreServerApi.log"),
                                                "CoreApp Server API Log", requestLogKeptBytes);
    return *logger;
}

void CoreApiLogger::logRequest (const juce::String& method, const SvURL& url)
{
    getLogger().logMessage (">> " + method + " " + url.toString (true));
}

void CoreApiLogger::logResponse (const juce::String& method, const SvURL& url, int status, const juce::String& body)
{
    juce::StringArray lines;
    lines.add ("<< " + method + " " + url.toString (true) + " - " + juce::String (status));
    // The reasons that send passes as the body, such as "auth failed", are also written only with
    // debug logging on; otherwise the log shows just the status.
    if (body.isNotEmpty() && isApiDebugLoggingOn())
        lines.add ("   " + body.substring (0, loggedBodyCharacters));
    getLogger().logMessages (lines);
}

//==============================================================================
struct CoreApi::Answer
{
    // Tells a reply with an empty body from no usable reply; both have an empty body text.
    bool hasStream = false;
    juce::String body;
};

CoreApi::CoreApi() = default;
CoreApi::~CoreApi() = default;

SvURL CoreApi::getApiUrl (int serverSelection)
{
    return SvURL (Sv::getServerEndpointSet (serverSelection).apiUrl);
}

SvURL CoreApi::getHarrowlightUrl (int serverSelection)
{
    return SvURL (Sv::getServerEndpointSet (serverSelection).websiteUrl);
}

SvURL CoreApi::getAuthUrl (int serverSelection)
{
    return SvURL (Sv::getServerEndpointSet (serverSelection).authUrl);
}

void CoreApi::configure (const juce::String& userName, const juce::String& password, int serverSelection)
{
    apiBase = getApiUrl (serverSelection);
    webBase = getHarrowlightUrl (serverSelection);
    token.setUrl (getAuthUrl (serverSelection));
    token.setCredentials (userName, password);

    // Stays empty when there are no options, and the parameter is then added with an empty value.
    juce::String installId;
    if (auto* options = Sv::getAppOptionsIfExists())
        installId = (*options)[Sv::optionInstallId].toString();
    token.addCustomParameter ("sv_client_app_id", installId);
    token.addCustomParameter ("sv_client_app_version", Sv::appVersion);
    token.addCustomParameter ("sv_client_app_name", juce::SystemStats::getComputerName());

    SV_CORE_LOG (info, "CoreApi configured for server: " + juce::String (serverSelection));
}

CoreOAuthToken::Result CoreApi::authenticate()
{
    return token.updateToken();
}

CoreOAuthToken::Result CoreApi::ensureAuthenticated()
{
    // Only asks whether a token is held. One the server no longer accepts is noticed by the 401 in
    // send.
    return token.hasToken() ? CoreOAuthToken::success : token.updateToken();
}

namespace
{
// One value per thread, shared by all CoreApi objects, so a later request on the same thread
// overwrites it.
thread_local int lastHttpStatusOnThread = 0;

/** Leaves the request's final status for getLastHttpStatusOnThisThread, on every path. */
struct StatusRecorder
{
    // A reference, so the value recorded is the one at the end of the request, including a late
    // change to 0.
    const int& status;
    ~StatusRecorder() { lastHttpStatusOnThread = status; }
};
} // namespace

int CoreApi::getLastHttpStatusOnThisThread() noexcept
{
    return lastHttpStatusOnThread;
}

CoreApi::Answer CoreApi::send (const SvURL& url, bool usePost, int& httpStatus, const juce::String& method,
                               int responseTimeoutMs, CoreOAuthToken::Result* authResult, bool isXml)
{
    requestLog.logRequest (method, url);
    // Has to stand before the first return, or a failed sign-in would leave the previous request's
    // status for this thread.
    const StatusRecorder recordStatus{httpStatus};

    if (! token.hasToken())
    {
        const auto result = token.updateToken();
        if (result != CoreOAuthToken::success)
        {
            if (authResult != nullptr)
                *authResult = result;
            httpStatus = 0;
            requestLog.logResponse (method, url, 0, "auth failed");
            return {};
        }
    }

    // The authorization header is fetched on each call, so the repeat after a 401 carries the
    // renewed token.
    const auto open = [&]
    {
        return url.createInputStream (usePost, nullptr, nullptr, token.getAuthHeader(), connectionTimeoutMs, nullptr,
                                      &httpStatus, maxRedirects, method, responseTimeoutMs);
    };

    auto stream = open();
    if (httpStatus == 401)
    {
        SV_CORE_LOG (info, "CoreApi: got 401, re-authenticating");
        const auto result = token.updateToken();
        if (result != CoreOAuthToken::success)
        {
            if (authResult != nullptr)
                *authResult = result;
            // The status stays 401 here, unlike the failed first sign-in above, which reports 0.
            requestLog.logResponse (method, url, 401, "re-auth failed");
            return {};
        }
        // Closes the refused reply before the repeat is sent; the assignment alone would do so
        // only after the second open returned.
        stream.reset();
        stream = open(); // once only: a second 401 goes back to the caller
    }

    // Set before the body is read. A body refused or cut off below turns the status into 0 but
    // leaves success here, since the sign-in was not the cause.
    if (authResult != nullptr)
        *authResult = httpStatus == 0 ? CoreOAuthToken::serverOrNetworkError : CoreOAuthToken::success;

    // A success whose body was cut off is no answer: the caller cannot tell what the server did.
    const auto isSuccess = [&] { return httpStatus >= 200 && httpStatus <= 299; };
    if (stream == nullptr)
    {
        // A 200 without a stream becomes 0, while a 404 without one keeps its status.
        if (isSuccess())
            httpStatus = 0;
        requestLog.logResponse (method, url, httpStatus, isXml ? "no body (connection failed)" : "null stream");
        return {};
    }

    // A body past the bound is refused as it arrives (or at once, when announced), before it
    // can take the memory its parse would need.
    BoundedBody body (maxReplyBodyBytes);
    auto copied = Sv::TransferCopyResult::incomplete;
    // The bound is 64 << 20, or 67108864 bytes. A longer announced length skips the copy;
    // otherwise BoundedBody counts the bytes as they arrive.
    if (stream->getTotalLength() > maxReplyBodyBytes)
        body.tooLarge = true;
    else
        copied = Sv::copyTransferBody (*stream, body);
    // Applies to error replies too: an oversized 500 ends as 0. The log line comes first so that
    // it still holds the server's status.
    if (body.tooLarge)
    {
        const auto reason = "body larger than " + juce::String (maxReplyBodyBytes) + " bytes, refused";
        requestLog.logResponse (method, url, httpStatus, reason);
        SV_CORE_LOG (warn, "CoreApi: the reply to " + method + " " + url.toString (false) + " has a " + reason);
        httpStatus = 0;
        return {};
    }
    // Only a success is dropped when cut off. An error reply keeps its status and whatever text
    // arrived, which is enough for a message.
    if (isSuccess() && copied != Sv::TransferCopyResult::complete)
    {
        requestLog.logResponse (method, url, httpStatus, "body cut off: " + stream->getTransferReport().errorText);
        httpStatus = 0;
        return {};
    }

    Answer answer;
    answer.hasStream = true;
    answer.body = body.toString();
    requestLog.logResponse (method, url, httpStatus, answer.body.isEmpty() && isXml ? "empty body" : answer.body);
    return answer;
}

std::unique_ptr<juce::XmlElement> CoreApi::authenticatedXmlRequest (const SvURL& url, bool usePost, int& httpStatus,
                                                                    const juce::String& method, juce::String* errorBody,
                                                                    int responseTimeoutMs,
                                                                    CoreOAuthToken::Result* authResult,
                                                                    juce::String* parseError)
{
    const auto answer = send (url, usePost, httpStatus, method, responseTimeoutMs, authResult, true);
    // errorBody and parseError are left untouched on this path, so a caller should not expect text
    // in them.
    if (! answer.hasStream)
        return nullptr;

    // A 2xx body that does not parse gives null while httpStatus stays 2xx, so null alone does not
    // mean that the request failed.
    if (httpStatus >= 200 && httpStatus <= 299)
        return Sv::parseOutsideXml (answer.body, parseError);

    if (errorBody != nullptr)
        *errorBody = answer.body;
    return nullptr;
}

juce::String CoreApi::authenticatedTextRequest (const SvURL& url, bool usePost, int& httpStatus,
                                                const juce::String& method)
{
    return send (url, usePost, httpStatus, method, 0, nullptr, false).body;
}

SvURL CoreApi::makeApiUrl (const juce::String& path) const
{
    return apiBase.withNewSubPath (path);
}

SvURL CoreApi::withRepeatedParameter (SvURL url, const juce::String& name, const juce::StringArray& values)
{
    for (const auto& value : values)
        url = url.withParameter (name, value);
    return url;
}

ServerOutcome CoreApi::sendForOutcome (const SvURL& url, bool usePost, const juce::String& method)
{
    int status = 0;
    // The parsed reply is discarded, so a 2xx with an unreadable body still counts by its status.
    authenticatedXmlRequest (url, usePost, status, method);
    return Sv::serverOutcomeFromStatus (status);
}

std::unique_ptr<juce::XmlElement> CoreApi::requestAccountInfoXml (CoreOAuthToken::Result& signIn)
{
    int status = 0;
    // send sets the sign-in result on each of its paths, so signIn is filled even when null is
    // returned.
    return authenticatedXmlRequest (makeApiUrl ("/api/me.xml"), false, status, "GET", nullptr, 0, &signIn);
}

juce::String CoreApi::summariseErrorBody (const juce::String& body)
{
    auto text = body;
    // Only direct children of the root are searched. XML with neither element, like text that is
    // not XML, is summarised as the whole body, markup included.
    if (const auto document = Sv::parseOutsideXml (body))
    {
        if (const auto* message = document->getChildByName ("message"))
            text = message->getAllSubText();
        else if (const auto* upperMessage = document->getChildByName ("Message"))
            text = upperMessage->getAllSubText();
    }

    // Each of the three characters becomes one space, so the replacement text must have three as
    // well. The loop then folds runs: "Not\r\n found" has three spaces, then two, then one.
    text = text.replaceCharacters ("\r\n\t", "   ").trim();
    while (text.contains ("  "))
        text = text.replace ("  ", " ");
    return text.substring (0, 200);
}

void CoreApi::logToApiLog (ApiLogCriticality criticality, const juce::String& text)
{
    switch (criticality)
    {
    case ApiLogCriticality::error:
        SV_CORE_LOG (error, text);
        break;
    case ApiLogCriticality::warning:
        SV_CORE_LOG (warn, text);
        break;
    case ApiLogCriticality::info:
        SV_CORE_LOG (info, text);
        break;
    default:
        break;
    }
}

bool CoreApi::isTagManagerApiEnabled()
{
    // Reports false until something has signed in; asking does not start a sign-in.
    return token.hasToken();
}

int CoreApi::getTagsXml (juce::XmlElement** document)
{
    int status = 0;
    auto root = authenticatedXmlRequest (makeApiUrl ("/api/tags.xml"), false, status, "GET");
    // The caller takes ownership and must delete the element; it receives null when the request
    // gave no XML. With a null document pointer, root frees the element itself.
    if (document != nullptr)
        *document = root.release();

    // Refusals (429 included) are not worth the tag manager's retries; a missing answer is.
    if (status == 200)
        return ok;
    if (status >= 400 && status <= 499)
        return doNotRetry;
    // A failed sign-in, a lost connection and a cut off or oversized success all arrive as 0 and
    // give noResponse; a 503 gives failed.
    return status == 0 ? noResponse : failed;
}

// The client comes back without addresses or credentials, so configure has to run before its first
// request.
std::unique_ptr<CoreApi> createCoreApi()
{
    return std::make_unique<CoreApi>();
}
