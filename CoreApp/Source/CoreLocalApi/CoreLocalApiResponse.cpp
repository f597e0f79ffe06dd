/*
 * Builds replies and writes them straight to the connection. The sending methods all pass through
 * writeHeader, which records the status and sends the header block, and then write the body, if
 * there is one. Nothing is buffered or taken back: once a header is out, its code is final, and a
 * second sending call would land in the body of the first.
 */
#include "CoreLocalApiResponse.h"

#include "Logging/CoreLogger.h"

#include <civetweb.h>
#include <nlohmann/json.hpp>

namespace
{
const juce::String lineEnd ("\r\n");
}

CoreLocalApiResponse::CoreLocalApiResponse (mg_connection* conn) : connection (conn) {}

void CoreLocalApiResponse::write (const char* data, size_t size)
{
    // A client that went away makes the write fail; there is nobody left to tell.
    if (connection != nullptr && size > 0)
        mg_write (connection, data, size);
}

void CoreLocalApiResponse::sendRaw (const juce::String& text)
{
    write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void CoreLocalApiResponse::writeHeader (int code, const juce::StringArray& headers)
{
    status = code;
    sendRaw (headerBlock (code, "Stemvault Core Local API", headers));
}

// Needs no connection and no state. Removing CR and LF joins a broken header into one line: "X:
// a\r\nY: b" goes out as "X: aY: b", so a value cannot add a header or end the block early.
juce::String CoreLocalApiResponse::headerBlock (int code, const juce::String& serverName,
                                                const juce::StringArray& headers)
{
    juce::String block;
    block << "HTTP/1.1 " << code << " " << mg_get_response_code_text (nullptr, code) << lineEnd
          << "Server: " << serverName << lineEnd;
    for (const auto& header : headers)
        block << header.removeCharacters ("\r\n") << lineEnd;
    block << lineEnd;
    return block;
}

int CoreLocalApiResponse::sendSimpleResponse (int code, const juce::StringArray& headers, const juce::String& body)
{
    writeHeader (code, headers);
    // An empty body ends the reply at the header block's empty line, without a further CR LF.
    if (body.isNotEmpty())
        sendRaw (body + lineEnd);
    if (code >= 500)
        SV_CORE_LOG (warn, "CoreLocalAPI: HTTP " + juce::String (code) + " - " + body);
    return code;
}

int CoreLocalApiResponse::sendErrorState (int code, const juce::StringArray& headers, const juce::String& message)
{
    SV_CORE_LOG (warn, "CoreLocalAPI: sending error " + juce::String (code) + ": " + message);
    return sendSimpleResponse (code, headers, message);
}

void CoreLocalApiResponse::setHeaderAndContentType (const juce::String& type, int code)
{
    contentType = type;
    contentTypeSet = true;
    // With no Content-Length, the closing connection is what tells the client that the body is
    // complete.
    writeHeader (code, {"Content-Type: " + type, "Connection: close"});
}

int CoreLocalApiResponse::sendSimpleJson (const nlohmann::json& json, int code, bool pretty)
{
    setHeaderAndContentType ("application/json", code);
    const auto text = toJsonText (json, pretty);
    write (text.data(), text.size());
    return code;
}

void CoreLocalApiResponse::sendText (const juce::String& text)
{
    setHeaderAndContentType ("text/plain", 200);
    sendRaw (text + lineEnd);
}

// The replace handler keeps dump from throwing on invalid UTF-8. That matters to sendSimpleJson,
// which has already written its header when it calls this and could no longer change to an error
// reply.
std::string CoreLocalApiResponse::toJsonText (const nlohmann::json& json, bool pretty)
{
    return json.dump (pretty ? 4 : 0, ' ', false, nlohmann::json::error_handler_t::replace);
}
