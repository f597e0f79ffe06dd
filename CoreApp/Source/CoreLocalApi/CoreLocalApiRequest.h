#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

struct mg_connection;
struct mg_request_info;

/** One decoded request of the core local API: method, path parts, wildcards, query
    parameters and the Content-Type header, taken from CivetWeb's request information when
    constructed; headers and the body are read on demand.
    Lives on the stack of the server's request callback, on one CivetWeb worker thread.
    @see CoreLocalApiResponse, CoreLocalApiHandler */
class CoreLocalApiRequest
{
public:
    enum Method
    {
        httpGet = 0,
        httpPost = 1,
        httpPut = 2,
        httpDelete = 3,
        httpOther = 4
    };

    using Parameter = std::pair<juce::String, juce::String>;

    /** No route takes a body near this size; a larger one is refused rather than held in memory. */
    static constexpr juce::int64 maxBodyBytes = 16 * 1024 * 1024;

    /** The limit of a route whose body holds a few short fields (paths, numbers, names): a
        path of the longest the system takes, written with every byte escaped, fits many
        times over. */
    static constexpr juce::int64 smallBodyBytes = 64 * 1024;

    /** After a request whose body reached this size its worker hands free heap memory back
        to the system (see BodyMemoryScope). */
    static constexpr juce::int64 releaseAfterBodyBytes = 1024 * 1024;

    /** How long a body read waits for more of the body, far below the servers' request
        time-outs: a client that stops sending its body holds a worker this long at most. */
    static constexpr int bodyTimeoutMs = 5000;

    /** Thrown by readIncomingDataAsString for a body over maxBodyBytes; the server answers
        413. Deliberately no std::exception, so that a handler's catch of those (for JSON
        errors, say) lets it through to the server. */
    struct BodyTooLarge
    {
    };

    /** Thrown by readIncomingDataAsString when more of the body is due but none arrives
        within bodyTimeoutMs; the server answers 408. No std::exception, like BodyTooLarge. */
    struct BodyTimedOut
    {
    };

    /** Decodes the request. @param routePattern the route's full pattern, e.g. "/api/v1/health$".
        @param maxBody the route's body limit, at most maxBodyBytes. */
    CoreLocalApiRequest (mg_connection* connection, const juce::String& routePattern,
                         juce::int64 maxBody = maxBodyBytes);

    /** False when CivetWeb gave no request information; everything else is then empty. */
    bool isValid() const noexcept { return valid; }

    /** A Method value; handlers compare it with httpGet and httpPost. */
    int getMethod() const noexcept { return method; }
    /** The method text as sent. */
    juce::String getMethodString() const;
    /** The request's path, without the query string. */
    juce::String uriToSimpleString() const;

    /** The value of the first parameter with exactly this name (case-sensitive), or empty
        text; an empty value cannot be told from a missing parameter. */
    juce::String getSimpleUrlParam (const juce::String& name) const;
    /** Every value of parameters with this name, in order. */
    juce::StringArray getSetOfSimpleUrlParams (const juce::String& name) const;
    std::vector<Parameter> getAllParams() const { return parameters; }

    /** Path part index ("/api/v1/sync/status": "api", "v1", "sync", "status"); empty when out of range. */
    juce::String getUriPart (int index) const { return uriParts[index]; }
    /** The path part under the index-th "*" part of the route pattern; empty when out of range. */
    juce::String getUriWildcard (int index) const { return wildcards[index]; }

    /** The whole body as UTF-8 text; empty when there is none.
        @throws BodyTooLarge when the body exceeds the route's limit (nothing more is read).
        @throws BodyTimedOut when the body stops arriving (see bodyTimeoutMs). */
    juce::String readIncomingDataAsString() const;

    /** Whether the request declares a body length over the route's limit. */
    bool declaresBodyOverLimit() const noexcept { return declaresBodyOverLimit (info, bodyLimit); }

    /** The route's body limit. */
    juce::int64 getMaxBodyBytes() const noexcept { return bodyLimit; }

    /** A request header, the name matched without regard to case; empty when absent. */
    juce::String getHeader (const juce::String& name) const;

    const juce::String& getContentType() const noexcept { return contentType; }

    /** Each "%" with two hexadecimal digits becomes that byte; everything else, "+"
        included, is kept. The bytes are read as UTF-8, or as the path of a file whose name is
        those bytes (Sv::textOfOutsidePath). */
    static juce::String urlDecode (const juce::String& text);

    /** The query string's parameters in order: pieces split at "&" (empty ones skipped),
        each split at its first "=" after the first character, name and value URL-decoded. */
    static std::vector<Parameter> parseQueryString (const juce::String& query);

    /** The method text's value, compared ignoring case. */
    static Method methodFromText (const juce::String& text);

    /** Both local APIs read bodies this way: the whole body as UTF-8 text, empty when there
        is none. @throws BodyTooLarge when the body exceeds limit, by its declared length
        before anything is read, or while reading one sent without a length.
        @throws BodyTimedOut when a read of the next block of up to 4,096 bytes gets nothing
        more for bodyTimeoutMs (the connection's reading side is then shut). */
    static juce::String readBody (mg_connection* connection, const mg_request_info* info,
                                  juce::int64 limit = maxBodyBytes);

    /** Whether the request declares a body length over the limit. */
    static bool declaresBodyOverLimit (const mg_request_info* info, juce::int64 limit = maxBodyBytes);

    /** The text of the 413 answer: "Request body too large: the limit is <n> bytes". */
    static juce::String describeBodyLimit (juce::int64 limit = maxBodyBytes);

    /** Held by a server's request callback around all of one request, on its worker thread.
        When the bodies read on the thread meanwhile reached releaseAfterBodyBytes, it hands
        the free memory of every heap arena back to the system as it ends (malloc_trim): by
        then the body's copies and its parsed document are freed, but the allocator keeps
        freed memory for reuse by the arena it came from, and each worker thread gets an arena
        of its own, so every worker that once read a large body would keep that much for good.
        Bodies below the mark skip it (it takes a lock of each arena in turn). */
    class BodyMemoryScope
    {
    public:
        BodyMemoryScope();
        ~BodyMemoryScope();
        BodyMemoryScope (const BodyMemoryScope&) = delete;
        BodyMemoryScope& operator= (const BodyMemoryScope&) = delete;
    };
    /** The text of the 408 answer: "Request body timed out: nothing arrived for <n> ms". */
    static juce::String describeBodyTimeout();

private:
    mg_connection* connection;
    const mg_request_info* info = nullptr;
    bool valid = false;
    juce::int64 bodyLimit = maxBodyBytes;
    Method method = httpOther;
    juce::StringArray uriParts, wildcards;
    std::vector<Parameter> parameters;
    juce::String contentType;
};
