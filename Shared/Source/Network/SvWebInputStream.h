#pragma once

#include "SvURL.h"

#include <juce_core/juce_core.h>

#include <memory>

/** An input stream over one HTTP(S) transfer of an SvURL, as a GET or a POST. Configure it
    with the builder operations, connect it (or let the first read do so) and read it; the
    transfer runs on the HTTP worker thread and `connect` returns at the first body bytes or
    at the end. A few MiB of the body wait for the reader at most: beyond that the transfer
    pauses until the reader catches up. Failures never throw: they are lines of network.log, a status code and
    `isError()`. The stream belongs to the thread that reads it; only `cancel` may come from
    another thread. */
class SvWebInputStream : public juce::InputStream
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** False aborts the upload. */
        virtual bool postDataSendProgress (SvWebInputStream& stream, int bytesSent, int totalBytes) = 0;
    };

    /** How a finished transfer went. */
    struct TransferReport
    {
        int curlCode = 0;
        juce::String errorText;
        juce::int64 bodyBytes = 0;
        juce::int64 bytesSent = 0;
        /** The most received bytes the stream held at once, waiting for its reader. */
        juce::int64 peakBufferedBytes = 0;
        bool connected = false;
        int totalTimeMs = 0;
        juce::String serverCertificateIssuer;
    };

    /** The status of a cancelled transfer; never a server's status. */
    static constexpr int statusCancelled = 998;

    SvWebInputStream (const SvURL& url, bool usePost);
    ~SvWebInputStream() override;

    SvWebInputStream& withExtraHeaders (const juce::String& headers);
    /** Replaces the method (PUT, PATCH, DELETE...); the POST flag still decides on a body. */
    SvWebInputStream& withCustomRequestCommand (const juce::String& command);
    SvWebInputStream& withConnectionTimeout (int timeoutMs);
    SvWebInputStream& withResponseTimeout (int timeoutMs);
    SvWebInputStream& withNumRedirectsToFollow (int numRedirects);
    SvWebInputStream& withServerCertificateInfo();

    /** The first call runs the request; true also for an HTTP error answer (see isError). */
    bool connect (Listener* listener = nullptr);

    /** The last response's status; 0 without an answer, 998 when cancelled, -1 when the
        request could not start. */
    int getStatusCode();
    juce::StringPairArray getResponseHeaders();
    bool isError() const;
    /** Ends the transfer; safe from another thread while a reader waits (it then returns). */
    void cancel();
    TransferReport getTransferReport() const;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    /** The headers after the status line, one pair per name; repeated names are joined by ",". */
    static juce::StringPairArray parseHttpHeaders (const juce::String& text);
    static void createHeadersAndPostData (const SvURL& url, juce::String& headers, juce::MemoryBlock& body);
    /** "404:Not Found"; an unlisted code gives only its number. */
    static juce::String responseCodeToString (int code);

private:
    class Pimpl;
    std::unique_ptr<Pimpl> pimpl;
    bool hasCalledConnect = false;
};
