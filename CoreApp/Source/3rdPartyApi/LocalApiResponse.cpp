/*
 * Writes answers for a CivetWeb connection as raw bytes. Most senders put the header out first,
 * through setHeaderAndContentType or, for plain and error answers, writeHeader, and then pass the
 * body to write. The two-argument sendFile differs: CivetWeb produces header and body, and only
 * the type and status are recorded here. The array methods share two flags, so the opening bracket
 * and the separators come out right in whatever order a handler starts, fills and completes the
 * array. PNG and WAV bodies are built in memory before any header.
 */
#include "LocalApiResponse.h"

#include "CoreLocalApi/CoreLocalApiResponse.h"
#include "Data/SvUtf8Text.h"
#include "Files/SvAudioFileReader.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"
#include "Logging/SvLogger.h"
#include "Logging/SvStructuredLogger.h"

#include <civetweb.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

namespace
{
const juce::String lineEnd ("\r\n");
constexpr int maxMinutes = 15;
} // namespace

LocalApiResponse::LocalApiResponse (mg_connection* conn, SvLogger& requestLogger)
    : connection (conn), logger (requestLogger)
{
}

void LocalApiResponse::write (const void* data, size_t size)
{
    // A client that went away makes the write fail inside CivetWeb; nobody is left to tell.
    if (connection != nullptr && size > 0)
        mg_write (connection, data, size);
}

void LocalApiResponse::sendRaw (const juce::String& text)
{
    // The count is in bytes without the terminator, not in characters: "é" is one character but
    // two bytes.
    write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void LocalApiResponse::writeHeader (int newStatus, const juce::StringArray& extraLines)
{
    // The status is recorded even when the connection is null or the client has gone. headerSent
    // is left alone: setHeaderAndContentType sets it, so it stays false after a plain or error
    // answer.
    status = newStatus;
    sendRaw (CoreLocalApiResponse::headerBlock (newStatus, "Stemvault local api", extraLines));
}

int LocalApiResponse::sendSimpleResponse (int newStatus, const juce::StringArray& extraLines,
                                          const juce::String& message)
{
    writeHeader (newStatus, extraLines);
    if (message.isNotEmpty())
        sendRaw (message + lineEnd);
    if (newStatus >= 500)
        SvStructuredLogger::handleError (__FILE__, __LINE__, SvStructuredLogger::warning, message);
    return newStatus;
}

int LocalApiResponse::sendErrorState (int newStatus, const juce::StringArray& extraLines, const juce::String& message)
{
    logger.debug ("Sending error response " + juce::String (newStatus) + " with message: " + message);
    return sendSimpleResponse (newStatus, extraLines, message);
}

void LocalApiResponse::setHeaderAndContentType (juce::StringRef type, int newStatus)
{
    contentType = type;
    headerSent = true;
    writeHeader (newStatus, {"Content-Type: " + contentType, "Connection: close"});
}

void LocalApiResponse::sendSimpleJson (const nlohmann::json& document, int newStatus, bool pretty)
{
    setHeaderAndContentType ("application/json", newStatus);
    const auto text = CoreLocalApiResponse::toJsonText (document, pretty);
    write (text.data(), text.size());
}

void LocalApiResponse::startJsonArray (bool pretty)
{
    // Repeated calls do nothing, which lets sendJsonArrayItem and completeJsonArray call this
    // without checking first.
    if (arrayStarted)
        return;
    if (! headerSent)
        setHeaderAndContentType ("application/json", 200);
    sendRaw (pretty ? "[\r\n" : "[");
    arrayStarted = true;
}

void LocalApiResponse::sendJsonArrayItem (const nlohmann::json& document, bool pretty)
{
    // The separator goes between elements only: "[" followed by "," would not be JSON. It
    // goes out in the element's write: a long array is one write per element, not two.
    std::string text;
    // Compact documents 1 and 2 go out as "[", "1", ",2" and, on completion, "]" CR LF. A handler
    // that wants the line break after the bracket must call startJsonArray (true) before the first
    // item, because the call below opens the array in compact form.
    if (arrayItemWritten)
        text = pretty ? ",\r\n" : ",";
    else
        startJsonArray (false);
    arrayItemWritten = true;
    text += CoreLocalApiResponse::toJsonText (document, pretty);
    write (text.data(), text.size());
}

void LocalApiResponse::completeJsonArray()
{
    startJsonArray (false);
    sendRaw ("]" + lineEnd);
}

void LocalApiResponse::sendHtml (juce::StringRef page)
{
    setHeaderAndContentType ("text/html", 200);
    sendRaw (juce::String (page) + lineEnd);
}

void LocalApiResponse::sendMemoryBlock (const juce::MemoryBlock& bytes, juce::StringRef type)
{
    setHeaderAndContentType (type, 200);
    write (bytes.getData(), bytes.getSize());
}

void LocalApiResponse::sendFile (const juce::File& file)
{
    sendFile (file, mg_get_builtin_mime_type (file.getFileName().toRawUTF8()));
}

void LocalApiResponse::sendFile (const juce::File& file, juce::StringRef type)
{
    if (! Sv::FileStatus::of (file).existsAsFile())
    {
        sendErrorState (500, {}, "Attempt to send non-existant file");
        return;
    }
    contentType = type;
    // CivetWeb sends its own status line and headers here and returns no result, so writeHeader
    // must not be called before it. The status is set by hand for the dispatch to read.
    mg_send_mime_file (connection, Sv::nativePathOf (file).c_str(), contentType.toRawUTF8());
    status = 200;
}

void LocalApiResponse::sendAudioFile (const juce::File& file)
{
    juce::String type (mg_get_builtin_mime_type (file.getFileName().toRawUTF8()));
    // CivetWeb answers "text/plain" for an extension it does not know, so that value counts as
    // unknown here. "loop.rx2" then gives ".rx2", trimmed to "rx2" and mapped to "audio/rex2"; an
    // extension missing from that table too ends as "audio/other".
    if (type == "text/plain")
        type = getAudioMimeType (file.getFileExtension().trimCharactersAtStart ("."));
    if (type.isEmpty())
        type = "audio/other";
    sendFile (file, type);
}

juce::String LocalApiResponse::getAudioMimeType (const juce::String& extension)
{
    // Names are compared without the leading dot: "WAV" matches, ".wav" does not, so callers strip
    // it first.
    static const char* const types[][2] = {
        {"wav", "audio/wav"}, {"rx2", "audio/rex2"}, {"ogg", "audio/ogg"}, {"mp3", "audio/mpeg"}};
    for (const auto& [name, type] : types)
        if (extension.equalsIgnoreCase (name))
            return type;
    return {};
}

void LocalApiResponse::sendAsPNG (const juce::Image& image)
{
    if (! image.isValid())
    {
        sendErrorState (500, {}, "EmptyImage");
        return;
    }
    // 256 is only the starting size; the stream grows with the image.
    juce::MemoryOutputStream png (256);
    juce::PNGImageFormat().writeImageToStream (image, png);
    setHeaderAndContentType ("image/png", 200);
    write (png.getData(), png.getDataSize());
}

void LocalApiResponse::sendAsWav (const juce::File& file)
{
    const auto wav = transcodeAudioFileToWavBlock (file);
    // An empty block is the only sign of failure, so a missing file, an unreadable format and an
    // exceeded limit all give the same 404. That status is still possible because no header has
    // gone out yet.
    if (wav.isEmpty())
    {
        sendErrorState (404, {}, "cannot decode file " + file.getFullPathName() + " to Wav");
        return;
    }
    sendMemoryBlock (wav, "audio/wav");
}

juce::MemoryBlock transcodeAudioFileToWavBlock (const juce::File& file)
{
    if (! Sv::FileStatus::of (file).existsAsFile())
        return {};

    // The format manager belongs to this call, so worker threads transcoding at once do not share
    // one.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto reader = Sv::openAudioFileReader (formats, file);
    // Zero channels would make the byte estimate below 0 and slip past the cap.
    if (reader == nullptr || reader->sampleRate < 1.0 || reader->numChannels < 1)
        return {};

    // Minutes bound the time taken; the byte cap bounds memory for many channels.
    const auto frames = reader->lengthInSamples;
    // At 44100 Hz the limit is 39,690,000 frames; a file of exactly 15 minutes still passes.
    if ((double) frames > reader->sampleRate * 60.0 * maxMinutes)
        return {};
    // Two bytes per sample: 15 stereo minutes at 44100 Hz need 158,760,000 bytes and pass. At
    // 192000 Hz they would need 691,200,000, so there the cap of 536,870,912 bytes takes effect
    // before the time limit.
    if (frames * (juce::int64) reader->numChannels * 2 > maxWavBytes)
        return {};

    // The inner scope must end before the return: destroying the writer also destroys its stream,
    // which trims the block to the bytes written.
    juce::MemoryBlock result;
    {
        auto* stream = new juce::MemoryOutputStream (result, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream, reader->sampleRate, reader->numChannels, 16, {}, 0));
        // The writer owns the stream only if it was created; without one the stream has to be
        // deleted here.
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        if (! writer->writeFromAudioReader (*reader, 0, frames))
            return {};
        writer->flush();
    }
    return result;
}
