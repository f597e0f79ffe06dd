/*
 * Runs one HTTP request through libcurl and offers the answer as a JUCE input stream. The public
 * methods mostly forward to a private connection object, which turns the settings into libcurl
 * options, waits for the transfer and holds received bytes in a bounded buffer. libcurl's
 * callbacks fill that buffer and the header text, while reading and skipping empty it; both sides
 * share one recursive mutex. Settings must be made before the first connect, because the options
 * are built from them once. Reading, seeking and asking for the status, headers or length open the
 * connection on their own if that has not happened yet.
 */
#include "SvWebInputStream.h"

#include "CurlConnection.h"
#include "CurlLogger.h"
#include "CurlWorkerThread.h"
#include "OpenSSLCertificateStore.h"
#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"

#include <curl/curl.h>

#include <algorithm>
#include <vector>

namespace
{
// Empty text stays empty, so no blank header line arises; "A: 1" becomes "A: 1\r\n", and text that
// already ends in a line feed is left as it is.
juce::String withFinalLineEnd (juce::String text)
{
    if (text.isNotEmpty() && ! text.endsWithChar ('\n'))
        text << "\r\n";
    return text;
}

// The password goes before the cut, so no part of it can stay in the log.
juce::String maskedFormBody (const juce::String& body)
{
    // "user=a&password=b" comes out as "user=a&password=***"; the other pieces keep their order
    // and text.
    auto pieces = juce::StringArray::fromTokens (body, "&", "");
    for (auto& piece : pieces)
        if (piece.upToFirstOccurrenceOf ("=", false, false) == "password" && piece.containsChar ('='))
            piece = "password=***";
    auto text = pieces.joinIntoString ("&");
    // A body of 600 characters is logged as its first 500 and "...".
    if (text.length() > 500)
        text = text.substring (0, 500) + "...";
    return text;
}

// Query values that grant access on their own: the web shop's token and the signatures of
// presigned storage addresses. The log keeps their names, never their values.
juce::String maskedUrl (const juce::String& text)
{
    const auto queryStart = text.indexOfChar ('?');
    if (queryStart < 0)
        return text;
    auto pieces = juce::StringArray::fromTokens (text.substring (queryStart + 1), "&", "");
    for (auto& piece : pieces)
    {
        const auto name = piece.upToFirstOccurrenceOf ("=", false, false);
        if (piece.containsChar ('=') &&
            (name.equalsIgnoreCase ("token") || name.equalsIgnoreCase ("signature") ||
             name.equalsIgnoreCase ("X-Amz-Signature") || name.equalsIgnoreCase ("X-Amz-Credential")))
            piece = name + "=***";
    }
    return text.substring (0, queryStart + 1) + pieces.joinIntoString ("&");
}

// "Authorization: Basic abc" becomes "Authorization: ***"; the name is compared without regard to
// case or surrounding blanks.
juce::String maskedHeaderLine (const juce::String& line)
{
    if (line.upToFirstOccurrenceOf (":", false, false).trim().equalsIgnoreCase ("Authorization"))
        return line.upToFirstOccurrenceOf (":", true, false) + " ***";
    return line;
}
} // namespace

// The state of one transfer. libcurl gets a pointer to this object as the user data of its
// callbacks, so it must stay at one address while the handle lives. The callbacks take no lock
// themselves: whoever drives libcurl must hold the mutex around them, since they change the same
// buffer and counters as the reader.
class SvWebInputStream::Pimpl final : public CurlConnection
{
public:
    // The command starts out matching the POST flag, and setOptions overrides libcurl's own choice
    // only when the two differ. The debug switch is read once, so changing it later does not
    // affect this request.
    Pimpl (SvWebInputStream& s, const SvURL& u, bool post)
        : owner (s), url (u), isPost (post), requestCommand (post ? "POST" : "GET"),
          networkDebug (CurlLogger::isNetworkDebug())
    {
        // An empty first byte lets getTransferReport tell that libcurl wrote no message and fall
        // back to the general text for the code.
        errorBuffer[0] = 0;
    }

    // The clean-up has to run here, before the members go: libcurl holds raw pointers to the error
    // buffer, the verify capture and this object, and members are destroyed before the base class.
    ~Pimpl() override { cleanup(); }

    // Blocks until the first body bytes are buffered or the transfer is over. True does not mean
    // success: a transfer that ended in a curl error or an HTTP error status also returns true,
    // and isError and the status tell them apart. False means that the request could not start or
    // that the listener stopped it.
    bool connect (Listener* newListener)
    {
        std::unique_lock<std::recursive_mutex> lock (mutex);
        // setOptions also builds the POST body and adds its content headers, so it must come
        // before the logging and the header list below, which both read them.
        if (getHandle() == nullptr || ! setOptions())
        {
            logError ("Internal error: curl setOptions() failed!");
            return failBeforeStart (lock);
        }
        listener = newListener;

        if (networkDebug)
            logRequest();

        auto lines = juce::StringArray::fromLines (requestHeaders);
        lines.removeEmptyStrings();
        // A header name with nothing after the colon makes libcurl leave that header out, so it
        // does not hold back a POST body to wait for a "100 Continue" answer.
        if (isPost)
            lines.add ("Expect:");
        if (! lines.isEmpty())
        {
            curl_slist* list = nullptr;
            for (const auto& line : lines)
            {
                auto* next = curl_slist_append (list, line.toRawUTF8());
                // On failure the append returns null and leaves the old list intact, so the result
                // goes into a separate variable; assigning it straight to the list would lose the
                // pointer needed to free it.
                if (next == nullptr)
                {
                    curl_slist_free_all (list);
                    logError ("Internal error: couldn't construct headers list!");
                    return failBeforeStart (lock);
                }
                list = next;
            }
            // libcurl does not copy the list, so it is kept in a member that outlives this method,
            // and it is stored before the option call that may fail.
            headerList = list;
            if (curl_easy_setopt (easy(), CURLOPT_HTTPHEADER, list) != CURLE_OK)
            {
                logError ("Internal error: curl setting headers failed!");
                return failBeforeStart (lock);
            }
        }

        // Must be open before the wait below: readCallback takes the body from this stream when
        // there is one and from the memory block otherwise.
        if (isPost && url.getBodyFile() != juce::File())
        {
            bodyStream = Sv::openRegularFileForReading (url.getBodyFile());
            if (bodyStream == nullptr)
            {
                logError ("Could not open body file " + url.getBodyFile().getFullPathName());
                return failBeforeStart (lock);
            }
        }

        // Starting at -1 makes the first round report progress even when 0 bytes have been handed
        // over; after that the listener is called from here only when the count has changed.
        juce::int64 lastReported = -1;
        while (bufferedBytes() == 0 && getHandle() != nullptr && ! isDone())
        {
            waitForWorkerThread (lock);
            if (getResult() != 0)
            {
                logError (juce::String ("Curl error: ") + curl_easy_strerror ((CURLcode) getResult()));
                reportVerifyFailure();
            }
            if (isPost && listener != nullptr && bytesHandedOver != lastReported)
            {
                lastReported = bytesHandedOver;
                if (! listener->postDataSendProgress (owner, (int) bytesHandedOver, (int) getBodySize()))
                {
                    logError ("Transaction aborted");
                    lock.unlock();
                    cleanup();
                    return false;
                }
            }
        }

        // Without any HTTP answer libcurl reports 0, which replaces the initial -1. So -1 stands
        // for a request that did not start and 0 for one that got no answer; an abort overrides
        // both.
        long code = 0;
        if (getHandle() != nullptr && curl_easy_getinfo (easy(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
            statusCode = (int) code;
        if (getResult() == resultAborted)
            statusCode = statusCancelled;

        curl_off_t length = -1;
        if (getHandle() != nullptr &&
            curl_easy_getinfo (easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            contentLength = length;
        // With a content encoding the announced length counts encoded bytes, which need not match
        // what the reader receives. If 300 encoded bytes unpack to 1000, a total of 300 would be
        // passed by the position, so the length is given as unknown (-1).
        const auto encoding = parseHttpHeaders (responseHeaders)["Content-Encoding"].trim();
        if (encoding.isNotEmpty() && ! encoding.equalsIgnoreCase ("identity"))
            contentLength = -1;

        long port = 0;
        if (getHandle() != nullptr)
            curl_easy_getinfo (easy(), CURLINFO_LOCAL_PORT, &port);
        // An HTTP error is only logged; the stream stays open so that the caller can still read
        // the body of the error answer.
        if (statusCode >= 500)
            logError ("Server error " + responseCodeToString (statusCode), (int) port);
        else if (statusCode >= 400)
            logError ("Client error " + responseCodeToString (statusCode), (int) port);
        return true;
    }

    /** Reads (or, with dest null, skips) up to n bytes; with the mutex held once. */
    juce::int64 readOrSkip (char* dest, juce::int64 n, std::unique_lock<std::recursive_mutex>& lock)
    {
        // Loops until n bytes are delivered, so a smaller result means that the transfer ended or
        // failed first. Bytes already buffered are handed out before the end or an error is looked
        // at.
        juce::int64 delivered = 0;
        while (delivered < n)
        {
            if (bufferedBytes() == 0)
            {
                if (isDone() || getHandle() == nullptr)
                    break;
                // A paused transfer delivers nothing, so it has to be resumed before waiting on an
                // empty buffer.
                resumeWhenDrained();
                // Tells writeCallback to drop arriving bytes instead of storing them. Skipping
                // 1000 with 300 buffered takes those 300 first and then asks for 700; if a piece
                // of 500 arrives, 200 remain, so 500 are counted as skipped and the next round
                // asks for 200.
                bytesToSkip = dest == nullptr ? n - delivered : 0;
                const auto skippedBefore = bytesToSkip;
                waitForWorkerThread (lock);
                if (getResult() != 0)
                {
                    logError (juce::String ("Curl error: ") + curl_easy_strerror ((CURLcode) getResult()));
                    reportVerifyFailure();
                }
                if (dest == nullptr)
                {
                    const auto skipped = skippedBefore - bytesToSkip;
                    delivered += skipped;
                    position += skipped;
                    // Reset after each wait, otherwise a later read would lose bytes to a skip
                    // that is already accounted for.
                    bytesToSkip = 0;
                }
                continue;
            }

            const auto take = std::min<juce::int64> ((juce::int64) bufferedBytes(), n - delivered);
            if (dest != nullptr)
                std::copy_n (buffer.data() + bufferStart, (size_t) take, dest + delivered);
            // Reading only moves the start index; the bytes in front of it are removed here once
            // everything is read, or in writeCallback when they make up half of the buffer.
            bufferStart += (size_t) take;
            if (bufferStart == buffer.size())
            {
                buffer.clear();
                bufferStart = 0;
            }
            delivered += take;
            position += take;
            resumeWhenDrained();
        }
        return delivered;
    }

    /** A paused transfer goes on once the reader has taken half of the buffer, so the next
        bytes arrive while the rest is read; with the mutex held. */
    void resumeWhenDrained()
    {
        // The buffer limit is 4194304 bytes, so a paused transfer resumes at 2097152 unread bytes
        // or fewer. The gap between the two marks avoids pausing and resuming for every small
        // read.
        if (paused && bufferedBytes() <= maxBufferedBytes / 2)
        {
            // Cleared before the request, so further reads do not ask again for the same pause.
            paused = false;
            requestResume();
        }
    }

    // The unread bytes only. The start index must not exceed the buffer size, or this unsigned
    // difference would wrap round.
    size_t bufferedBytes() const noexcept { return buffer.size() - bufferStart; }

    // A missing handle counts as an error too, since no transfer can go on without one.
    bool isError() const { return getHandle() == nullptr || getResult() != 0; }

    // Bytes that arrived before an error or the end can still be read, so the stream is exhausted
    // only once the buffer is empty as well.
    bool isExhausted() const
    {
        return (getHandle() == nullptr || getResult() != 0 || isDone()) && bufferedBytes() == 0;
    }

    void cancel()
    {
        logError ("Cancelling connection");
        disconnect();
        cleanup();
    }

    // The caller holds the mutex. Without a handle the figures that come from libcurl keep their
    // defaults, while the result code, body size and peak buffer size are still filled in.
    TransferReport getTransferReport()
    {
        TransferReport report;
        report.curlCode = getResult();
        if (report.curlCode != 0)
            report.errorText = errorBuffer[0] != 0 ? juce::String (errorBuffer)
                                                   : juce::String (curl_easy_strerror ((CURLcode) report.curlCode));
        report.bodyBytes = isPost ? getBodySize() : 0;
        report.peakBufferedBytes = (juce::int64) peakBufferedBytes;
        if (getHandle() != nullptr)
        {
            curl_off_t value = 0;
            if (curl_easy_getinfo (easy(), CURLINFO_SIZE_UPLOAD_T, &value) == CURLE_OK)
                report.bytesSent = value;
            // libcurl sets this time once the connection, including any TLS handshake, is ready
            // for the request, so 0 means that this point was not reached.
            if (curl_easy_getinfo (easy(), CURLINFO_PRETRANSFER_TIME_T, &value) == CURLE_OK)
                report.connected = value > 0;
            // The time comes in microseconds: 1500000 gives 1500 ms.
            if (curl_easy_getinfo (easy(), CURLINFO_TOTAL_TIME_T, &value) == CURLE_OK)
                report.totalTimeMs = (int) (value / 1000);
            curl_certinfo* certificates = nullptr;
            // The list belongs to libcurl and is filled only when certificate information was
            // asked for. Entry 0 is the server's own certificate, whose fields are "name:value"
            // texts.
            if (curl_easy_getinfo (easy(), CURLINFO_CERTINFO, &certificates) == CURLE_OK && certificates != nullptr &&
                certificates->num_of_certs > 0)
                for (auto* entry = certificates->certinfo[0]; entry != nullptr; entry = entry->next)
                    if (juce::String (entry->data).startsWith ("Issuer:"))
                    {
                        report.serverCertificateIssuer =
                            juce::String (entry->data).fromFirstOccurrenceOf (":", false, false).trim();
                        break;
                    }
        }
        return report;
    }

    SvWebInputStream& owner;
    // A copy, so the caller's URL may change or go away during the transfer.
    const SvURL url;
    // A timeout of 0 leaves the matching libcurl options unset.
    int connectionTimeoutMs = 0, responseTimeoutMs = 0, numRedirects = 5;
    bool certificateInfo = false;
    const bool isPost;
    juce::String requestCommand;
    // A length of -1 means unknown. The position counts the bytes read or skipped by the caller,
    // not those received.
    juce::int64 contentLength = -1, position = 0;

    /** The most received bytes held for the reader. The write callback pauses the transfer
        rather than go past it (unless the buffer is empty, so a large piece still gets in),
        and the reader resumes it once half is taken: a download's memory stays bounded
        however much faster the network is than the reader. */
    static constexpr size_t maxBufferedBytes = 4 << 20;
    std::vector<char> buffer; // received bytes from bufferStart on; guarded by mutex
    size_t bufferStart = 0, peakBufferedBytes = 0;
    // Set by writeCallback when the buffer is full and cleared by resumeWhenDrained.
    bool paused = false;
    juce::MemoryBlock postBody;
    juce::String responseHeaders, requestHeaders;
    int statusCode = -1;
    // Above 0 only while readOrSkip waits during a skip.
    juce::int64 bytesToSkip = 0;
    std::unique_ptr<juce::InputStream> bodyStream;
    // Also the read offset into the POST body when that is held in memory.
    juce::int64 bytesHandedOver = 0;
    // Not owned and may be null; it must outlive the transfer, because progressCallback uses it as
    // well.
    Listener* listener = nullptr;
    const bool networkDebug;
    // libcurl keeps this pointer and writes to it during the transfer, so it has to live as long
    // as the handle.
    char errorBuffer[CURL_ERROR_SIZE];
    std::shared_ptr<OpenSSLCertificateStore> certificateStore; // lives as long as the handle
    TlsVerifyCapture tlsVerify;
    // Both connect and readOrSkip may come across the same failure; this keeps it to one report.
    bool verifyReported = false;

private:
    CURL* easy() const noexcept { return static_cast<CURL*> (getHandle()); }

    // For a body held in memory this is right only after setOptions has filled the block.
    juce::int64 getBodySize() const
    {
        return url.getBodyFile() != juce::File() ? Sv::FileStatus::of (url.getBodyFile()).size : (juce::int64) postBody.getSize();
    }

    bool failBeforeStart (std::unique_lock<std::recursive_mutex>& lock)
    {
        lock.unlock();
        cleanup();
        return false;
    }

    // The query is left out, and masking still runs because an address kept without parsing may
    // contain a "?" of its own. The optional number at the end is the local port of the
    // connection, not the server's.
    void logError (const juce::String& message, int port = 0)
    {
        auto line = message + " - url=" + maskedUrl (url.toString (false));
        if (port > 0)
            line << ":" << port;
        logger->log (line);
    }

    void logRequest()
    {
        juce::StringArray lines;
        // A POST carries its parameters in the body, so they appear in the logged address only for
        // other requests.
        lines.add ("HTTP " + requestCommand + " " + maskedUrl (url.toString (! isPost)));
        for (auto line : juce::StringArray::fromLines (requestHeaders))
            if ((line = line.trim()).isNotEmpty())
                lines.add ("  header: " + maskedHeaderLine (line));
        if (isPost)
        {
            if (url.getBodyFile() != juce::File())
                lines.add ("  body: [file " + url.getBodyFile().getFullPathName() + "]");
            else if (requestHeaders.contains ("multipart/form-data"))
                lines.add ("  body: [multipart upload]");
            else
                lines.add ("  body: " + maskedFormBody (juce::String::fromUTF8 (
                                            static_cast<const char*> (postBody.getData()), (int) postBody.getSize())));
        }
        for (const auto& line : lines)
            logger->log (line);
    }

    // The order matters: the POST body is built first, because its size is set as an option
    // further down. libcurl copies the strings given here, so temporaries are fine, but it keeps
    // the raw pointers to this object and the error buffer.
    bool setOptions()
    {
        const auto urlText = url.toString (! isPost);
        requestHeaders = withFinalLineEnd (requestHeaders);
        if (isPost && url.getBodyFile() == juce::File())
        {
            url.createHeadersAndPostData (requestHeaders, postBody);
            requestHeaders = withFinalLineEnd (requestHeaders);
        }
        const juce::String userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

        auto* h = easy();
        bool ok = curl_easy_setopt (h, CURLOPT_URL, urlText.toRawUTF8()) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_WRITEDATA, this) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, &Pimpl::writeCallback) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_MAXREDIRS, (long) numRedirects) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, numRedirects > 0 ? 1L : 0L) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_XFERINFOFUNCTION, &Pimpl::progressCallback) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_XFERINFODATA, this) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
                  curl_easy_setopt (h, CURLOPT_TRANSFER_ENCODING, 1L) == CURLE_OK;
        // Giving the size up front lets libcurl announce a Content-Length, while readCallback
        // supplies the bytes piece by piece.
        if (ok && isPost)
            ok = curl_easy_setopt (h, CURLOPT_READDATA, this) == CURLE_OK &&
                 curl_easy_setopt (h, CURLOPT_READFUNCTION, &Pimpl::readCallback) == CURLE_OK &&
                 curl_easy_setopt (h, CURLOPT_POST, 1L) == CURLE_OK &&
                 curl_easy_setopt (h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) getBodySize()) == CURLE_OK;
        // Changes only the word in the request line; whether a body is sent still depends on the
        // POST flag. "PUT" with that flag set sends the body.
        if (ok && requestCommand != (isPost ? "POST" : "GET"))
            ok = curl_easy_setopt (h, CURLOPT_CUSTOMREQUEST, requestCommand.toRawUTF8()) == CURLE_OK;
        ok = ok && curl_easy_setopt (h, CURLOPT_HEADERDATA, this) == CURLE_OK &&
             curl_easy_setopt (h, CURLOPT_HEADERFUNCTION, &Pimpl::headerCallback) == CURLE_OK;
        // Rounded up to whole seconds: 1500 ms gives 2, and 1 ms gives 1 rather than 0, which
        // libcurl would take as its long default. The other two options end a transfer that stays
        // below 100 bytes per second for 25 seconds.
        if (ok && connectionTimeoutMs > 0)
            ok =
                curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT, (long) ((connectionTimeoutMs + 999) / 1000)) == CURLE_OK &&
                curl_easy_setopt (h, CURLOPT_LOW_SPEED_LIMIT, 100L) == CURLE_OK &&
                curl_easy_setopt (h, CURLOPT_LOW_SPEED_TIME, 25L) == CURLE_OK;
        // A reused connection has no new handshake to take certificates from, so a fresh one is
        // forced.
        if (ok && certificateInfo)
            ok = curl_easy_setopt (h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK &&
                 curl_easy_setopt (h, CURLOPT_CERTINFO, 1L) == CURLE_OK;
        // This limit covers the whole transfer, body included, not just the wait for the first
        // answer.
        if (ok && responseTimeoutMs > 0)
            ok = curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) responseTimeoutMs) == CURLE_OK;
        return ok && setTrustOptions (h);
    }

    // Only the worker's store decides which roots count: libcurl's built-in bundle and
    // folder would add roots behind its back.
    bool setTrustOptions (CURL* h)
    {
        // Keeping a shared pointer here is what keeps the raw store pointer given to libcurl below
        // valid.
        if (worker.get() != nullptr)
            certificateStore = worker->getCertificateStore();
        if (certificateStore == nullptr)
            return false;
        // Loaded here, off the worker's thread, when the transfer starts with TLS; a redirect
        // to https loads it in the TLS context hook instead.
        if (url.getScheme().equalsIgnoreCase ("https"))
            certificateStore->ensureLoaded();
        return curl_easy_setopt (h, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
               curl_easy_setopt (h, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
               curl_easy_setopt (h, CURLOPT_PRIVATE, &tlsVerify) == CURLE_OK &&
               curl_easy_setopt (h, CURLOPT_SSL_CTX_FUNCTION, &Pimpl::sslContextCallback) == CURLE_OK &&
               curl_easy_setopt (h, CURLOPT_SSL_CTX_DATA, certificateStore.get()) == CURLE_OK;
    }

    static CURLcode sslContextCallback (CURL* curl, void* sslContext, void* store)
    {
        return (CURLcode) OpenSSLCertificateStore::sslctx_function (curl, sslContext, store);
    }

    /** A failed verification is reported once the transfer is over: the TLS connection may be
        gone by the time libcurl reports the failure. */
    void reportVerifyFailure()
    {
        if (getResult() == 0 || verifyReported)
            return;
        UntrustedCertificate record;
        record.host = url.getDomain();
        // A transfer that failed for another reason has no record to give, and the flag then stays
        // unset.
        if (tlsVerify.getFailure (record))
        {
            verifyReported = true;
            reportUntrustedCertificate (record);
        }
    }

    // Returning anything other than the full size makes libcurl end the transfer, which is how the
    // early return of 0 stops one that already has a result or no handle.
    static size_t writeCallback (char* data, size_t size, size_t count, void* userData)
    {
        auto& self = *static_cast<Pimpl*> (userData);
        if (self.getHandle() == nullptr || self.getResult() != 0)
            return 0;
        auto total = size * count;
        const auto skip = std::min<juce::int64> (self.bytesToSkip, (juce::int64) total);
        // Paused, libcurl keeps these bytes and hands them over again on resuming.
        const auto kept = total - (size_t) skip;
        // With 4190000 bytes unread, a piece of 16384 would pass the limit of 4194304 and pauses
        // the transfer. An empty buffer takes a piece of any size; pausing then would leave the
        // reader nothing to drain.
        if (kept > 0 && self.bufferedBytes() > 0 && self.bufferedBytes() + kept > maxBufferedBytes)
        {
            self.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Lowered only after the pause check: a paused piece is delivered again, and its skipped
        // part would otherwise count twice.
        self.bytesToSkip -= skip;
        // Moves the unread rest to the front only when at least half has been read, so no more
        // bytes are moved than were consumed. With 1000 bytes and a start of 600, 400 are moved.
        if (self.bufferStart > 0 && self.bufferStart >= self.buffer.size() / 2)
        {
            self.buffer.erase (self.buffer.begin(), self.buffer.begin() + (std::ptrdiff_t) self.bufferStart);
            self.bufferStart = 0;
        }
        self.buffer.insert (self.buffer.end(), data + skip, data + total);
        self.peakBufferedBytes = std::max (self.peakBufferedBytes, self.bufferedBytes());
        return total;
    }

    static size_t readCallback (char* dest, size_t size, size_t count, void* userData)
    {
        auto& self = *static_cast<Pimpl*> (userData);
        if (self.getHandle() == nullptr || self.getResult() != 0)
            return 0;
        // Capped to the range of int, which the stream's read method takes.
        const auto wanted = (juce::int64) std::min<size_t> (size * count, 2147483647);
        juce::int64 got = 0;
        if (self.bodyStream != nullptr)
            got = std::max (0, self.bodyStream->read (dest, (int) wanted));
        else
        {
            // With a body of 10 bytes and 8 handed over, a request for 16384 gets 2 and the next
            // one 0, which tells libcurl that the body has ended.
            got = std::min (wanted, (juce::int64) self.postBody.getSize() - self.bytesHandedOver);
            std::copy_n (static_cast<const char*> (self.postBody.getData()) + self.bytesHandedOver, (size_t) got, dest);
        }
        self.bytesHandedOver += got;
        return (size_t) got;
    }

    // libcurl calls this once per header line, without a terminating zero. A status line starts
    // the text afresh, so after a redirect only the headers of the last answer remain.
    static size_t headerCallback (char* data, size_t size, size_t count, void* userData)
    {
        auto& self = *static_cast<Pimpl*> (userData);
        if (self.getHandle() == nullptr || self.getResult() != 0)
            return 0;
        const auto total = size * count;
        const auto line = juce::String::fromUTF8 (data, (int) total);
        if (! line.containsChar (':') && line.startsWithIgnoreCase ("HTTP/"))
            self.responseHeaders = line;
        else
            self.responseHeaders << line;
        return total;
    }

    // A non-zero result makes libcurl abort the transfer. The listener is called from here as well
    // as from the wait loop in connect, so it must cope with both callers.
    static int progressCallback (void* userData, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded)
    {
        auto& self = *static_cast<Pimpl*> (userData);
        if (self.isPost && self.listener != nullptr &&
            ! self.listener->postDataSendProgress (self.owner, (int) uploaded, (int) uploadTotal))
            return 1;
        return 0;
    }
};

// Only stores the settings; nothing is sent before the first connect.
SvWebInputStream::SvWebInputStream (const SvURL& url, bool usePost)
    : pimpl (std::make_unique<Pimpl> (*this, url, usePost))
{
}

SvWebInputStream::~SvWebInputStream() = default;

// Calls add up: "A: 1" followed by "B: 2" gives two complete lines, because the line end is
// ensured both before and after the new text.
SvWebInputStream& SvWebInputStream::withExtraHeaders (const juce::String& headers)
{
    auto& text = pimpl->requestHeaders;
    text = withFinalLineEnd (text) + headers;
    text = withFinalLineEnd (text);
    return *this;
}

SvWebInputStream& SvWebInputStream::withCustomRequestCommand (const juce::String& command)
{
    pimpl->requestCommand = command;
    return *this;
}

// A value above 0 also turns on the limit for stalled transfers; see setOptions.
SvWebInputStream& SvWebInputStream::withConnectionTimeout (int timeoutMs)
{
    pimpl->connectionTimeoutMs = timeoutMs;
    return *this;
}

SvWebInputStream& SvWebInputStream::withResponseTimeout (int timeoutMs)
{
    pimpl->responseTimeoutMs = timeoutMs;
    return *this;
}

// With 0 redirects are not followed, and the 3xx answer itself is what the caller gets.
SvWebInputStream& SvWebInputStream::withNumRedirectsToFollow (int numRedirects)
{
    pimpl->numRedirects = numRedirects;
    return *this;
}

SvWebInputStream& SvWebInputStream::withServerCertificateInfo()
{
    pimpl->certificateInfo = true;
    return *this;
}

bool SvWebInputStream::connect (Listener* listener)
{
    // Set before the call, so a listener that asks for the status or headers while connecting does
    // not start a second attempt. Later calls ignore their listener and only tell whether the
    // transfer is free of errors so far.
    if (! hasCalledConnect)
    {
        hasCalledConnect = true;
        return pimpl->connect (listener);
    }
    return pimpl->getHandle() != nullptr && pimpl->getResult() == 0;
}

int SvWebInputStream::getStatusCode()
{
    // Connects without a listener if needed, so a caller that wants progress reports must call
    // connect with its listener first.
    connect();
    const std::lock_guard<std::recursive_mutex> guard (pimpl->getMutex());
    return pimpl->statusCode;
}

juce::StringPairArray SvWebInputStream::getResponseHeaders()
{
    connect();
    const std::lock_guard<std::recursive_mutex> guard (pimpl->getMutex());
    return parseHttpHeaders (pimpl->responseHeaders);
}

bool SvWebInputStream::isError() const
{
    return pimpl->isError();
}

void SvWebInputStream::cancel()
{
    pimpl->cancel();
}

SvWebInputStream::TransferReport SvWebInputStream::getTransferReport() const
{
    const std::lock_guard<std::recursive_mutex> guard (pimpl->getMutex());
    return pimpl->getTransferReport();
}

juce::int64 SvWebInputStream::getTotalLength()
{
    connect();
    const std::lock_guard<std::recursive_mutex> guard (pimpl->getMutex());
    return pimpl->contentLength;
}

bool SvWebInputStream::isExhausted()
{
    const std::lock_guard<std::recursive_mutex> guard (pimpl->getMutex());
    return pimpl->isExhausted();
}

int SvWebInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Comes before the size check, so even a read of 0 bytes opens the connection.
    connect();
    if (maxBytesToRead <= 0)
        return 0;
    std::unique_lock<std::recursive_mutex> lock (pimpl->getMutex());
    return (int) pimpl->readOrSkip (static_cast<char*> (destBuffer), maxBytesToRead, lock);
}

juce::int64 SvWebInputStream::getPosition()
{
    return pimpl->position;
}

bool SvWebInputStream::setPosition (juce::int64 newPosition)
{
    connect();
    std::unique_lock<std::recursive_mutex> lock (pimpl->getMutex());
    // Only forward moves work, by dropping bytes: from 100 to 250 skips 150, while going back to
    // 50 fails. If the transfer ends early the result is false and the position stays where the
    // data stopped.
    const auto distance = newPosition - pimpl->position;
    if (distance < 0)
        return false;
    if (distance == 0)
        return true;
    return pimpl->readOrSkip (nullptr, distance, lock) == distance;
}

juce::StringPairArray SvWebInputStream::parseHttpHeaders (const juce::String& text)
{
    juce::StringPairArray headers (true);
    auto lines = juce::StringArray::fromLines (text);
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        if (line.isEmpty())
            continue;
        // A line without ": " becomes a name with an empty value.
        const auto key = line.upToFirstOccurrenceOf (": ", false, false);
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);
        const auto previous = headers.getValue (key, {});
        headers.set (key, headers.containsKey (key) ? previous + "," + value : value);
    }
    return headers;
}

void SvWebInputStream::createHeadersAndPostData (const SvURL& url, juce::String& headers, juce::MemoryBlock& body)
{
    url.createHeadersAndPostData (headers, body);
}

// Gives 404 as "404:Not Found"; a code outside the table, such as 599, comes back as the bare
// number.
juce::String SvWebInputStream::responseCodeToString (int code)
{
    static const std::pair<int, const char*> texts[] = {
        {100, "Continue"},
        {101, "Switching Protocol"},
        {102, "Processing"},
        {103, "Early Hints"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choice"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {425, "Too Early"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (const auto& [number, text] : texts)
        if (number == code)
            return juce::String (code) + ":" + text;
    return juce::String (code);
}
