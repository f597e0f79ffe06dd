#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

struct mg_connection;
class SvLogger;

namespace juce
{
class Image;
}

/** Writes one plug-in API answer onto the connection: the status line with CivetWeb's
    reason phrase, "Server: Stemvault local api", the extra header lines (CR and LF
    removed), a blank line, then the body. No Content-Length is ever written: the answer
    ends with the connection. A handler sends one header and its body; a streamed JSON
    array may take many elements, but nothing may follow it. Lives on the stack of the
    dispatch, on one CivetWeb worker thread.

    The status is -1 until a header has been written; the dispatch reads it afterwards.
    @see LocalApiRequest */
class LocalApiResponse
{
public:
    /** @param logger the request's logger; error answers are written to it. */
    LocalApiResponse (mg_connection* connection, SvLogger& logger);

    void writeHeader (int status, const juce::StringArray& extraLines);

    /** The header, then the message and CR LF unless it is empty. A status of 500 or more
        is also queued as a WARNING in the structured log. Returns the status. */
    int sendSimpleResponse (int status, const juce::StringArray& extraLines, const juce::String& message);
    /** Logs the answer, then sendSimpleResponse. Error answers carry no content type. */
    int sendErrorState (int status, const juce::StringArray& extraLines, const juce::String& message);

    void setHeaderAndContentType (juce::StringRef contentType, int status);

    void sendSimpleJson (const nlohmann::json& document, int status = 200, bool pretty = false);

    /** Opens a streamed array (with a 200 "application/json" header unless one was sent). */
    void startJsonArray (bool pretty);
    void sendJsonArrayItem (const nlohmann::json& document, bool pretty);
    /** Closes the array, opening it first if need be: an empty result is "[]" CR LF. */
    void completeJsonArray();

    void sendHtml (juce::StringRef page);
    void sendRaw (const juce::String& text);
    void sendMemoryBlock (const juce::MemoryBlock& bytes, juce::StringRef contentType);

    /** With CivetWeb's built-in content type for the file's name. */
    void sendFile (const juce::File& file);
    /** CivetWeb writes the whole answer; a missing file gets 500 instead. */
    void sendFile (const juce::File& file, juce::StringRef contentType);
    /** With an audio content type when CivetWeb does not know the extension. */
    void sendAudioFile (const juce::File& file);
    /** "wav", "rx2", "ogg" and "mp3" (any case); empty for anything else. */
    static juce::String getAudioMimeType (const juce::String& extension);

    /** 200 "image/png"; a null image gets 500 "EmptyImage". */
    void sendAsPNG (const juce::Image& image);
    /** The file as 16-bit WAV; 404 when it cannot be decoded or is too long. */
    void sendAsWav (const juce::File& file);

    int getStatus() const noexcept { return status; }
    bool isHeaderSent() const noexcept { return headerSent; }
    const juce::String& getContentType() const noexcept { return contentType; }

private:
    void write (const void* data, size_t size);

    mg_connection* connection;
    bool headerSent = false;
    bool arrayStarted = false;
    bool arrayItemWritten = false;
    int status = -1;
    juce::String contentType;
    SvLogger& logger;
};

/** The whole file decoded and written as 16-bit WAV at its own rate and channel count;
    empty when it cannot be opened, is longer than 15 minutes, or its 16-bit form would
    exceed maxWavBytes. Built whole in memory, which is why it is bounded. */
juce::MemoryBlock transcodeAudioFileToWavBlock (const juce::File& file);

/** The largest 16-bit sample data transcodeAudioFileToWavBlock builds: 512 MiB. */
constexpr juce::int64 maxWavBytes = (juce::int64) 512 * 1024 * 1024;
