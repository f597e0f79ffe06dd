#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include <string>

struct mg_connection;

/** Writes one reply of the core local API onto the connection, piece by piece as it is
    produced: a status line with the standard reason phrase, "Server: Stemvault Core Local
    API", the extra headers (CR and LF removed, so a header is never split), an empty line,
    then the body. No Content-Length is sent; the reply ends when the connection closes.
    A handler calls exactly one sending operation, once. Lives on the stack of the server's
    request callback, on one CivetWeb worker thread.
    @see CoreLocalApiRequest, CoreLocalApiHandler */
class CoreLocalApiResponse
{
public:
    explicit CoreLocalApiResponse (mg_connection* connection);

    /** The status line and the header block; sets the status. */
    void writeHeader (int code, const juce::StringArray& headers);

    /** The header block, then the body and CR LF unless the body is empty. A code of 500 or
        more is logged at WARN. Returns the code. */
    int sendSimpleResponse (int code, const juce::StringArray& headers, const juce::String& body);

    /** Logs the refusal at WARN, then sends the message as plain text. Every failure reply
        goes through here. Returns the code. */
    int sendErrorState (int code, const juce::StringArray& headers, const juce::String& message);

    /** Remembers the content type and writes the header block with "Content-Type" and
        "Connection: close". */
    void setHeaderAndContentType (const juce::String& contentType, int code);

    /** "application/json" with the JSON text (toJsonText) and nothing after it. Returns the code. */
    int sendSimpleJson (const nlohmann::json& json, int code, bool pretty);

    /** 200 "text/plain" with the text and CR LF. */
    void sendText (const juce::String& text);

    /** Writes the text as it is. */
    void sendRaw (const juce::String& text);

    /** −1 until a status line is written, then the code written. */
    int getStatusCode() const noexcept { return status; }
    bool isContentTypeSet() const noexcept { return contentTypeSet; }
    const juce::String& getContentType() const noexcept { return contentType; }

    /** The library's text: members sorted by name, a blank after each ":", non-ASCII as
        UTF-8, invalid UTF-8 replaced by U+FFFD. Indent 4 when pretty, else 0, which still
        puts every member on its own line. */
    static std::string toJsonText (const nlohmann::json& json, bool pretty);

    /** "HTTP/1.1 <code> <reason>", "Server: <serverName>", each header with CR and LF
        removed, then the empty line; every line ends in CR LF. */
    static juce::String headerBlock (int code, const juce::String& serverName, const juce::StringArray& headers);

private:
    void write (const char* data, size_t size);

    mg_connection* connection;
    bool contentTypeSet = false;
    int status = -1;
    juce::String contentType;
};
