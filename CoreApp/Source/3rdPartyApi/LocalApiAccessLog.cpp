/*
 * Turns each request into one log line, such as `peer "GET /x?auth=abcd… 200`, with the closing
 * quote before the status. The request text comes from the caller's own arguments; only the status
 * is parsed out of CivetWeb's line, and the query passes through the redaction before it is joined
 * on.
 */
#include "LocalApiAccessLog.h"

#include "CoreLocalApi/CoreLocalApiRequest.h"
#include "Files/SvFileLocations.h"
#include "Logging/TFileLogger.h"

namespace
{
constexpr juce::int64 maxLogBytes = 524288;
const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

/** The status CivetWeb wrote after the request line ("GET /x HTTP/1.1" 200 ...); empty when absent. */
juce::String statusOf (const juce::String& civetLine)
{
    // Each cut yields empty text when its marker is missing, so a malformed line gives no status.
    // `"GET /x HTTP/1.1" 200 512` shrinks to `1.1" 200 512`, then `200 512`, then `200`.
    const auto afterVersion = civetLine.fromFirstOccurrenceOf (" HTTP/", false, false);
    const auto afterQuote = afterVersion.fromFirstOccurrenceOf ("\" ", false, false);
    return afterQuote.upToFirstOccurrenceOf (" ", false, false).retainCharacters ("0123456789");
}
} // namespace

LocalApiAccessLog::LocalApiAccessLog() : file (std::make_unique<TFileLogger> (getFile(), juce::String(), maxLogBytes))
{
}

LocalApiAccessLog::~LocalApiAccessLog() = default;

juce::File LocalApiAccessLog::getFile()
{
    return Sv::getLogsLocation().getChildFile ("LocalApiAccess.log");
}

juce::String LocalApiAccessLog::redactQuery (const juce::String& query)
{
    juce::StringArray pieces;
    pieces.addTokens (query, "&", {});
    for (auto& piece : pieces)
    {
        // The name is decoded before comparing, so `%61uth=` is cut too. `auth=abcdefgh` becomes
        // `auth=abcd…`; a value of four characters or fewer stays whole before the ellipsis.
        const auto equals = piece.indexOfChar (1, '=');
        if (equals > 0 && CoreLocalApiRequest::urlDecode (piece.substring (0, equals)) == "auth")
            piece = piece.substring (0, equals + 1) + piece.substring (equals + 1, equals + 5) + ellipsis;
    }
    return pieces.joinIntoString ("&");
}

void LocalApiAccessLog::write (const juce::String& peer, const juce::String& method, const juce::String& path,
                               const juce::String& query, const juce::String& civetLine)
{
    auto line = peer + " \"" + method + " " + path;
    if (query.isNotEmpty())
        line << "?" << redactQuery (query);
    line << "\" " << statusOf (civetLine);
    // Line breaks go last, over the joined text, so one request cannot span several log lines.
    file->logMessage (line.removeCharacters ("\r\n"));
}
