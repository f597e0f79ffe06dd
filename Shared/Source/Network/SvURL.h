#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class SvWebInputStream;

/** One outgoing HTTP(S) request as a value: the address, the query parameters, an optional
    body (bytes, a file or multipart upload parts) and the operations that open it as a
    stream or read its whole answer. Copyable and shared freely between threads: upload
    parts are shared between copies and never change after creation. The request operations
    block their caller until the first body bytes or the end of the transfer arrive.
    @see SvWebInputStream */
class SvURL
{
public:
    /** One part of a multipart upload; immutable once made. */
    struct Upload : public juce::ReferenceCountedObject
    {
        Upload (juce::String parameterName, juce::String filename, juce::String mimeType, juce::File file,
                std::unique_ptr<juce::MemoryBlock> data);

        const juce::String parameterName, filename, mimeType;
        const juce::File file;
        const std::unique_ptr<juce::MemoryBlock> data;

        using Ptr = juce::ReferenceCountedObjectPtr<Upload>;
    };

    class DownloadTask;
    class DownloadTaskListener;

    SvURL() = default;
    /** Parses the text: the query becomes parameters and leaves the address. */
    explicit SvURL (const juce::String& text);
    /** Keeps the text as the address without looking for a query. */
    SvURL (const juce::String& text, int);
    static SvURL createWithoutParsing (const juce::String& text);
    /** What a log report gives of an address (SvError::withFields): "url" as given, then its
        "url_domain" and "url_sub_path", read without looking for a query. */
    static juce::StringPairArray logFieldsOf (const juce::String& url);

    /** The address, with "?" and the escaped query when asked and there are parameters. */
    juce::String toString (bool includeParameters) const;
    bool isEmpty() const noexcept { return address.isEmpty(); }
    bool isWellFormed() const noexcept { return address.isNotEmpty(); }

    juce::String getScheme() const;
    /** The host: after the scheme and its slashes, up to the first "/" or ":". */
    juce::String getDomain() const;
    /** The text after the first "/" that follows the host, without that slash. */
    juce::String getSubPath() const;
    /** The number after ":" behind the host; 0 when none. */
    int getPort() const;

    const juce::StringArray& getParameterNames() const noexcept { return parameterNames; }
    const juce::StringArray& getParameterValues() const noexcept { return parameterValues; }
    const juce::MemoryBlock& getPostData() const noexcept { return postData; }
    const juce::File& getBodyFile() const noexcept { return bodyFile; }
    const juce::Array<Upload::Ptr>& getUploads() const noexcept { return uploads; }

    // Derivations: each returns a changed copy.
    SvURL withNewDomainAndPath (const juce::String& newAddress) const;
    SvURL withNewSubPath (const juce::String& path) const;
    SvURL getChildURL (const juce::String& path) const;
    SvURL withParameter (const juce::String& name, const juce::String& value) const;
    SvURL withParameters (const juce::StringPairArray& pairs) const;
    SvURL withPOSTData (const juce::String& text) const;
    SvURL withPOSTData (const juce::MemoryBlock& bytes) const;
    SvURL withFileAsBody (const juce::File& file) const;
    /** Replaces every part of the same parameter name. */
    SvURL withUpload (Upload::Ptr part) const;
    SvURL withFileToUpload (const juce::String& parameterName, const juce::File& file,
                            const juce::String& mimeType) const;
    SvURL withDataToUpload (const juce::String& parameterName, const juce::String& filename,
                            const juce::MemoryBlock& bytes, const juce::String& mimeType) const;
    void addParameter (const juce::String& name, const juce::String& value);

    /** Percent-escapes every UTF-8 byte outside letters, digits and the legal set
        ("_-.*!'" for parameters, ",$_-.*!'" otherwise, plus "()" when asked). */
    static juce::String addEscapeChars (const juce::String& text, bool isParameter, bool roundBracketsAreLegal = true);
    /** "+" becomes a blank and each valid "%XX" its byte; a malformed escape stays. */
    static juce::String removeEscapeChars (const juce::String& text);
    /** The escaped query text: name=value pairs joined by "&". */
    juce::String getQueryText() const;

    /** For a POST without body file: appends the content-type (and length) header lines and
        fills the body, url-encoded or multipart. */
    void createHeadersAndPostData (juce::String& headers, juce::MemoryBlock& body) const;

    using OpenStreamProgressCallback = bool (*) (void* context, int bytesSent, int totalBytes);

    /** Opens the request; the caller owns the stream. Null on any failure (the reason is in
        network.log); statusCode still tells an HTTP answer from none (0), a cancel (998)
        and a request that could not start (-1). */
    std::unique_ptr<SvWebInputStream>
    createInputStream (bool usePost, OpenStreamProgressCallback progressCallback = nullptr, void* context = nullptr,
                       const juce::String& extraHeaders = {}, int connectionTimeoutMs = 0,
                       juce::StringPairArray* responseHeaders = nullptr, int* statusCode = nullptr,
                       int numRedirectsToFollow = 5, const juce::String& httpRequestCmd = {},
                       int responseTimeoutMs = 0) const;

    /** True when a stream was opened (also when reading stopped early). */
    bool readEntireBinaryStream (juce::MemoryBlock& bytes, bool usePost = false, int connectionTimeoutMs = 0) const;
    juce::String readEntireTextStream (bool usePost = false, int connectionTimeoutMs = 0) const;
    std::unique_ptr<juce::XmlElement> readEntireXmlStream (bool usePost = false, int connectionTimeoutMs = 0) const;

    static bool isProbablyAWebsiteURL (const juce::String& text);
    static bool isProbablyAnEmailAddress (const juce::String& text);

    /** Starts a background download into the file; null when the file cannot be opened
        or the request fails to connect. */
    std::unique_ptr<DownloadTask> downloadToFile (const juce::File& targetFile, const juce::String& extraHeaders,
                                                  DownloadTaskListener* listener) const;

    /** Hands the URL to the desktop's opener, never through a shell, without waiting for it;
        false only when the opener could not be started. */
    bool launchInDefaultBrowser() const;

    bool operator== (const SvURL& other) const;
    bool operator!= (const SvURL& other) const { return ! operator== (other); }

private:
    juce::String address;
    juce::MemoryBlock postData;
    juce::File bodyFile;
    juce::StringArray parameterNames, parameterValues;
    juce::Array<Upload::Ptr> uploads;
};

/** Told how a download task went, on the task's own thread. */
class SvURL::DownloadTaskListener
{
public:
    virtual ~DownloadTaskListener() = default;
    virtual void finished (DownloadTask* task, bool success) = 0;
    virtual void progress (DownloadTask*, juce::int64 /*bytesDownloaded*/, juce::int64 /*totalLength*/) {}
};

/** A download of a URL into a file on a thread of its own. Destroying it ends the transfer
    and waits for the thread; a destroyed task never calls `finished`. */
class SvURL::DownloadTask
{
public:
    using Listener = DownloadTaskListener;

    virtual ~DownloadTask() = default;

    /** Replaces the target file; null when it cannot be opened or the request fails. */
    static std::unique_ptr<DownloadTask> createFallbackDownloader (const SvURL& url, const juce::File& targetFile,
                                                                   const juce::String& extraHeaders,
                                                                   Listener* listener);

    juce::int64 getTotalLength() const noexcept { return contentLength; }
    juce::int64 getLengthDownloaded() const noexcept { return downloaded; }
    bool isFinished() const noexcept { return done; }
    bool hadError() const noexcept { return failed; }
    int statusCode() const noexcept { return httpCode; }

protected:
    DownloadTask() = default;

    std::atomic<juce::int64> contentLength{-1}, downloaded{0};
    std::atomic<bool> done{false}, failed{false};
    std::atomic<int> httpCode{-1};
};
