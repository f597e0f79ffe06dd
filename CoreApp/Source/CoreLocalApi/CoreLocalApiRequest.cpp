/*
 * Decodes a CivetWeb request and reads its body. The constructor takes path, method, wildcards,
 * query and content type at once, while the body stays on the connection until readBody pulls it
 * in blocks, checking size and progress at each one. The bytes read are added to a counter of the
 * worker thread, which BodyMemoryScope resets when it begins and consults when it ends. The scope
 * must therefore enclose the whole request on the same thread.
 */
#include "CoreLocalApiRequest.h"

#include "BodyReadWatchdog.h"

#include "Data/SvUtf8Text.h"
#include "Files/SvFileStatus.h"

#include <civetweb.h>
#include <malloc.h>

namespace
{
// Empty parts are dropped, so "/api//v1/" gives "api", "v1". Patterns and request paths are both
// split here, which keeps their indexes comparable.
juce::StringArray splitPath (const juce::String& path)
{
    juce::StringArray parts;
    parts.addTokens (path, "/", {});
    parts.removeEmptyStrings (false);
    return parts;
}

// CivetWeb reports an absent header or field as null, which becomes empty text here.
juce::String textOf (const char* text)
{
    return text != nullptr ? Sv::textFromUntrustedUtf8 (text, std::strlen (text)) : juce::String();
}

constexpr int readBlockBytes = 4096;

/** The body bytes read on this worker thread since its BodyMemoryScope began. */
thread_local juce::int64 bodyBytesInScope = 0;
} // namespace

CoreLocalApiRequest::BodyMemoryScope::BodyMemoryScope()
{
    bodyBytesInScope = 0;
}

CoreLocalApiRequest::BodyMemoryScope::~BodyMemoryScope()
{
    // The count covers every body read in the scope, refused ones included: two of 600,000 bytes
    // make 1,200,000 and pass the mark of 1,048,576.
    if (bodyBytesInScope >= releaseAfterBodyBytes)
        malloc_trim (0);
    bodyBytesInScope = 0;
}

// The limit is clamped to 0..maxBodyBytes, so a route can lower the general limit but not raise
// it. Without request information the object stays invalid and its fields keep their empty
// defaults.
CoreLocalApiRequest::CoreLocalApiRequest (mg_connection* conn, const juce::String& routePattern, juce::int64 maxBody)
    : connection (conn), info (conn != nullptr ? mg_get_request_info (conn) : nullptr),
      bodyLimit (juce::jlimit ((juce::int64) 0, maxBodyBytes, maxBody))
{
    if (info == nullptr)
        return;

    valid = true;
    uriParts = splitPath (uriToSimpleString());
    method = methodFromText (getMethodString());

    // A trailing "$" stays on the last pattern part, so "*$" is no wildcard.
    const auto patternParts = splitPath (routePattern);
    for (int i = 0; i < patternParts.size(); ++i)
        if (patternParts[i] == "*")
            wildcards.add (uriParts[i]);

    if (info->query_string != nullptr)
        parameters = parseQueryString (textOf (info->query_string));

    contentType = getHeader ("Content-Type");
}

juce::String CoreLocalApiRequest::getMethodString() const
{
    return info != nullptr ? textOf (info->request_method) : juce::String();
}

juce::String CoreLocalApiRequest::uriToSimpleString() const
{
    if (info == nullptr)
        return {};
    return textOf (info->local_uri != nullptr ? info->local_uri : info->request_uri);
}

juce::String CoreLocalApiRequest::getSimpleUrlParam (const juce::String& name) const
{
    for (const auto& [parameterName, value] : parameters)
        if (parameterName == name)
            return value;
    return {};
}

juce::StringArray CoreLocalApiRequest::getSetOfSimpleUrlParams (const juce::String& name) const
{
    juce::StringArray values;
    for (const auto& [parameterName, value] : parameters)
        if (parameterName == name)
            values.add (value);
    return values;
}

juce::String CoreLocalApiRequest::readIncomingDataAsString() const
{
    return readBody (connection, info, bodyLimit);
}

// CivetWeb gives -1 for an unknown length, which is never over a limit of 0 or more; readBody has
// to count such a body as it arrives.
bool CoreLocalApiRequest::declaresBodyOverLimit (const mg_request_info* info, juce::int64 limit)
{
    return info != nullptr && info->content_length > limit;
}

juce::String CoreLocalApiRequest::describeBodyLimit (juce::int64 limit)
{
    return "Request body too large: the limit is " + juce::String (limit) + " bytes";
}

juce::String CoreLocalApiRequest::describeBodyTimeout()
{
    return "Request body timed out: nothing arrived for " + juce::String (bodyTimeoutMs) + " ms";
}

juce::String CoreLocalApiRequest::readBody (mg_connection* connection, const mg_request_info* info,
                                            juce::int64 limit)
{
    if (connection == nullptr || info == nullptr)
        return {};
    if (declaresBodyOverLimit (info, limit))
        throw BodyTooLarge();
    // CivetWeb reads a request with neither a length nor chunks as one without a body.
    if (info->content_length == 0 ||
        (info->content_length < 0 && textOf (mg_get_header (connection, "Transfer-Encoding")).isEmpty()))
        return {};

    // Each read waits for its block as long as the request time-out; the watchdog ends the
    // wait sooner when the body stops arriving.
    const BodyReadWatchdog::Connection ends{info->server_port, info->remote_addr, info->remote_port};
    // The declared length is reserved up front, which is acceptable only because the check above
    // has already held it to the limit.
    juce::MemoryOutputStream body ((size_t) juce::jmax ((juce::int64) 0, info->content_length));
    char block[readBlockBytes];
    for (;;)
    {
        // Made anew for each block, so the time-out restarts with every read: it bounds the wait
        // for one block, not the time for the whole body.
        BodyReadWatchdog::Watch watch (ends, bodyTimeoutMs);
        const int bytesRead = mg_read (connection, block, sizeof (block));
        // Asked before bytesRead is looked at: once the watchdog has shut the reading side,
        // mg_read can return as if the body had ended, and a cut-off body would pass for a whole
        // one.
        if (watch.disarm())
            throw BodyTimedOut();
        if (bytesRead <= 0)
            break;
        // Counted before the limit check, so the bytes of a body refused below still reach
        // BodyMemoryScope.
        bodyBytesInScope += bytesRead;
        // Catches a chunked body, which declares no length. With a limit of 65,536, sixteen full
        // blocks fit and one byte more throws, before it is stored.
        if ((juce::int64) body.getDataSize() + bytesRead > limit)
            throw BodyTooLarge();
        body.write (block, (size_t) bytesRead);
    }
    return Sv::textFromUntrustedUtf8 (static_cast<const char*> (body.getData()), body.getDataSize());
}

juce::String CoreLocalApiRequest::getHeader (const juce::String& name) const
{
    if (connection == nullptr || info == nullptr)
        return {};
    return textOf (mg_get_header (connection, name.toRawUTF8()));
}

// Works on bytes, not characters, because one character may be spread over several escapes:
// "%C3%A9" becomes two bytes that only together read as "é". A "%" without two hexadecimal digits
// after it stays as it is, so "50%" and "%zz" come out unchanged.
juce::String CoreLocalApiRequest::urlDecode (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    const auto hexValue = [bytes] (size_t index)
    { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) bytes[index]); };

    juce::MemoryOutputStream out (size);
    for (size_t i = 0; i < size; ++i)
    {
        if (bytes[i] == '%' && i + 2 < size && hexValue (i + 1) >= 0 && hexValue (i + 2) >= 0)
        {
            out.writeByte ((char) (hexValue (i + 1) * 16 + hexValue (i + 2)));
            i += 2;
        }
        else
        {
            out.writeByte (bytes[i]);
        }
    }
    return Sv::textOfOutsidePath (static_cast<const char*> (out.getData()), out.getDataSize());
}

// Splitting comes before decoding, so an escaped "&" or "=" stays inside its value: "a=1%262&b"
// gives "a" with "1&2", and "b" with empty text. Repeated names are all kept, in order.
std::vector<CoreLocalApiRequest::Parameter> CoreLocalApiRequest::parseQueryString (const juce::String& query)
{
    juce::StringArray pieces;
    pieces.addTokens (query, "&", {});
    pieces.removeEmptyStrings (false);

    std::vector<Parameter> result;
    for (const auto& piece : pieces)
    {
        // A piece that starts with "=" is all name: "=x" names a parameter "=x".
        const auto equals = piece.indexOfChar (1, '=');
        if (equals > 0)
            result.emplace_back (urlDecode (piece.substring (0, equals)), urlDecode (piece.substring (equals + 1)));
        else
            result.emplace_back (urlDecode (piece), juce::String());
    }
    return result;
}

CoreLocalApiRequest::Method CoreLocalApiRequest::methodFromText (const juce::String& text)
{
    // The order must match the values of Method, since the index is cast to it. Other methods,
    // such as HEAD, end as httpOther.
    static const char* const names[] = {"GET", "POST", "PUT", "DELETE"};
    for (int i = 0; i < 4; ++i)
        if (text.equalsIgnoreCase (names[i]))
            return (Method) i;
    return httpOther;
}
