/*
 * Takes web addresses apart, escapes them and turns them into requests. Parsing cuts the query off
 * the address and keeps it as two parallel lists of unescaped names and values; getQueryText
 * escapes them again for toString and the form body, while a multipart body carries them as they
 * are. The "with" methods change a copy and leave the original alone, so calls can be chained. The
 * XML reader builds on the text reader, that on the binary one, and all of them on
 * createInputStream, which configures a stream, connects it and hands it over only on success.
 */
#include "SvURL.h"
#include "Data/SvOutsideDocument.h"

#include "DesktopOpener.h"
#include "SvWebInputStream.h"

namespace
{
// Index just past "scheme:", or 0 when the text has no scheme.
int findEndOfScheme (const juce::String& url)
{
    int i = 0;
    while (juce::CharacterFunctions::isLetterOrDigit (url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')
        ++i;
    return url.substring (i).startsWith ("://") ? i + 1 : 0;
}

int findStartOfHost (const juce::String& url)
{
    auto start = findEndOfScheme (url);
    while (url[start] == '/')
        ++start;
    return start;
}

juce::String concatenatePaths (juce::String base, const juce::String& path)
{
    // Puts one slash at the joint whether the base ends with one, the path starts with one, both
    // or neither: "a/" and "/b" give "a/b".
    if (! base.endsWithChar ('/'))
        base << '/';
    return base + (path.startsWithChar ('/') ? path.substring (1) : path);
}

int hexValue (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No hex digit; removeEscapeChars relies on the negative value to leave such a "%" as it
    // stands.
    return -1;
}

void appendText (juce::MemoryOutputStream& out, const juce::String& text)
{
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

// Null bytes mean that the content comes from the file, which is read only when the request body
// is built, so it must still exist then.
SvURL::Upload::Upload (juce::String name, juce::String fileName, juce::String mime, juce::File f,
                       std::unique_ptr<juce::MemoryBlock> bytes)
    : parameterName (std::move (name)), filename (std::move (fileName)), mimeType (std::move (mime)),
      file (std::move (f)), data (std::move (bytes))
{
}

SvURL::SvURL (const juce::String& text)
{
    const auto question = text.indexOfChar ('?');
    address = question < 0 ? text : text.substring (0, question);
    if (question < 0)
        return;

    // Pieces without "=", with an empty name, or whose "=" lies beyond the next "&" add nothing.
    auto i = question;
    // Here i is the "?" or "&" before the current piece. For "a?x=1&y&z=2" it is 1, 5 and 7: the
    // first piece adds x=1, the second finds its "=" at 9, past the "&" at 7, and adds nothing,
    // and the last adds z=2.
    for (;;)
    {
        const auto nextAmp = text.indexOfChar (i + 1, '&');
        const auto equals = text.indexOfChar (i + 1, '=');
        if (equals > i + 1)
        {
            if (nextAmp < 0)
            {
                addParameter (removeEscapeChars (text.substring (i + 1, equals)),
                              removeEscapeChars (text.substring (equals + 1)));
                return;
            }
            if (equals < nextAmp)
                addParameter (removeEscapeChars (text.substring (i + 1, equals)),
                              removeEscapeChars (text.substring (equals + 1, nextAmp)));
        }
        if (nextAmp < 0)
            return;
        i = nextAmp;
    }
}

// The unused int only tells this constructor from the parsing one; the text, query included,
// becomes the address unchanged.
SvURL::SvURL (const juce::String& text, int) : address (text) {}

SvURL SvURL::createWithoutParsing (const juce::String& text)
{
    return SvURL (text, 0);
}

juce::StringPairArray SvURL::logFieldsOf (const juce::String& url)
{
    const auto parsed = createWithoutParsing (url);
    juce::StringPairArray fields;
    fields.set ("url", url);
    fields.set ("url_domain", parsed.getDomain());
    fields.set ("url_sub_path", parsed.getSubPath());
    return fields;
}

juce::String SvURL::toString (bool includeParameters) const
{
    if (includeParameters && ! parameterNames.isEmpty())
        return address + "?" + getQueryText();
    return address;
}

juce::String SvURL::getScheme() const
{
    const auto end = findEndOfScheme (address);
    return end > 0 ? address.substring (0, end - 1) : juce::String();
}

juce::String SvURL::getDomain() const
{
    const auto start = findStartOfHost (address);
    auto end = start;
    while (end < address.length() && address[end] != '/' && address[end] != ':')
        ++end;
    return address.substring (start, end);
}

juce::String SvURL::getSubPath() const
{
    const auto start = findStartOfHost (address);
    const auto slash = address.indexOfChar (start, '/');
    return slash < 0 ? juce::String() : address.substring (slash + 1);
}

int SvURL::getPort() const
{
    const auto start = findStartOfHost (address);
    const auto colon = address.indexOfChar (start, ':');
    if (colon < 0)
        return 0;
    // The bound is tested before each digit, so at most six digits are taken and port cannot
    // overflow: "123456789" stops at 123456. Without a colon the result is 0.
    int port = 0;
    for (auto i = colon + 1; i < address.length() && juce::CharacterFunctions::isDigit (address[i]) && port < 100000;
         ++i)
        port = port * 10 + (address[i] - '0');
    return port;
}

SvURL SvURL::withNewDomainAndPath (const juce::String& newAddress) const
{
    auto copy = *this;
    // Parameters, post data and uploads stay; only the address is replaced, and a query in the new
    // one is not parsed.
    copy.address = newAddress;
    return copy;
}

SvURL SvURL::withNewSubPath (const juce::String& path) const
{
    auto copy = *this;
    const auto slash = address.indexOfChar (findStartOfHost (address), '/');
    copy.address = concatenatePaths (slash < 0 ? address : address.substring (0, slash + 1), path);
    return copy;
}

SvURL SvURL::getChildURL (const juce::String& path) const
{
    auto copy = *this;
    copy.address = concatenatePaths (address, path);
    return copy;
}

SvURL SvURL::withParameter (const juce::String& name, const juce::String& value) const
{
    auto copy = *this;
    copy.addParameter (name, value);
    return copy;
}

SvURL SvURL::withParameters (const juce::StringPairArray& pairs) const
{
    auto copy = *this;
    for (int i = 0; i < pairs.size(); ++i)
        copy.addParameter (pairs.getAllKeys()[i], pairs.getAllValues()[i]);
    return copy;
}

SvURL SvURL::withPOSTData (const juce::String& text) const
{
    return withPOSTData (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()));
}

SvURL SvURL::withPOSTData (const juce::MemoryBlock& bytes) const
{
    auto copy = *this;
    copy.postData = bytes;
    return copy;
}

SvURL SvURL::withFileAsBody (const juce::File& file) const
{
    auto copy = *this;
    copy.bodyFile = file;
    return copy;
}

SvURL SvURL::withUpload (Upload::Ptr part) const
{
    auto copy = *this;
    // An upload replaces an earlier one with the same parameter name, unlike a plain parameter,
    // which is added even if its name is taken. The part is dereferenced here, so it must not be
    // null.
    copy.uploads.removeIf ([&] (const Upload::Ptr& p) { return p->parameterName == part->parameterName; });
    copy.uploads.add (part);
    return copy;
}

SvURL SvURL::withFileToUpload (const juce::String& parameterName, const juce::File& file,
                               const juce::String& mimeType) const
{
    return withUpload (new Upload (parameterName, file.getFileName(), mimeType, file, nullptr));
}

SvURL SvURL::withDataToUpload (const juce::String& parameterName, const juce::String& filename,
                               const juce::MemoryBlock& bytes, const juce::String& mimeType) const
{
    // The part gets its own copy of the bytes, so the caller's block may change or go away
    // afterwards.
    return withUpload (
        new Upload (parameterName, filename, mimeType, juce::File(), std::make_unique<juce::MemoryBlock> (bytes)));
}

void SvURL::addParameter (const juce::String& name, const juce::String& value)
{
    // Both lists must grow together, because index i pairs a name with its value everywhere else.
    // Repeated names are kept, in the order they were added.
    parameterNames.add (name);
    parameterValues.add (value);
}

juce::String SvURL::addEscapeChars (const juce::String& text, bool isParameter, bool roundBracketsAreLegal)
{
    // In a parameter "," and "$" are escaped as well. "&", "=", "+" and "%" are in neither set, so
    // a value that contains them cannot break up the query it is put into.
    juce::String legal (isParameter ? "_-.*!'" : ",$_-.*!'");
    if (roundBracketsAreLegal)
        legal << "()";

    static const char* const hex = "0123456789ABCDEF";
    juce::MemoryOutputStream out;
    // Works on UTF-8 bytes, not characters, so one character may yield several escapes: "a b"
    // becomes "a%20b" and "ü" becomes "%C3%BC". The test for 128 comes first, so that no byte of a
    // longer sequence is taken for a letter.
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = static_cast<unsigned char> (*p);
        if (c < 128 && (juce::CharacterFunctions::isLetterOrDigit ((char) c) || legal.containsChar ((char) c)))
            out.writeByte ((char) c);
        else
        {
            out.writeByte ('%');
            out.writeByte (hex[c >> 4]);
            out.writeByte (hex[c & 15]);
        }
    }
    return out.toUTF8();
}

juce::String SvURL::removeEscapeChars (const juce::String& text)
{
    // Plus signs must become spaces before the escapes are decoded, or a decoded "%2B" would turn
    // into a space too: "a%2Bb+c" gives "a+b c".
    auto result = text.replaceCharacter ('+', ' ');
    if (! result.containsChar ('%'))
        return result;

    // Decodes into bytes and reads them as UTF-8 only at the end, since an escaped character may
    // span several escapes.
    const std::string in (result.toRawUTF8());
    std::string out;
    out.reserve (in.size());
    for (size_t i = 0; i < in.size(); ++i)
    {
        // A "%" without two hex digits after it is kept, so "100%" and "%zz" come out unchanged.
        if (in[i] == '%' && i + 2 < in.size() && hexValue (in[i + 1]) >= 0 && hexValue (in[i + 2]) >= 0)
        {
            out += (char) (hexValue (in[i + 1]) * 16 + hexValue (in[i + 2]));
            i += 2;
        }
        else
            out += in[i];
    }
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

juce::String SvURL::getQueryText() const
{
    juce::String query;
    for (int i = 0; i < parameterNames.size(); ++i)
    {
        if (i > 0)
            query << '&';
        query << addEscapeChars (parameterNames[i], true) << '=' << addEscapeChars (parameterValues[i], true);
    }
    return query;
}

void SvURL::createHeadersAndPostData (juce::String& headers, juce::MemoryBlock& body) const
{
    // False makes the stream replace what the body held, not append to it.
    juce::MemoryOutputStream out (body, false);

    if (uploads.isEmpty())
    {
        appendText (out, getQueryText());
        out << postData;
        // The stream may enlarge the block beyond what was written; flush trims it, and the length
        // header below needs that exact size.
        out.flush();
        // A content type the caller has already set wins.
        if (! headers.containsIgnoreCase ("Content-Type"))
            headers << "Content-Type: application/x-www-form-urlencoded\r\n";
        headers << "Content-length: " << (juce::int64) body.getSize() << "\r\n";
        return;
    }

    const auto boundary = juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    headers << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n";

    // Each part starts with a line break and ends with the next delimiter. The first delimiter
    // therefore goes out before the loops, and the "--" after them turns the last one into the
    // closing mark. Post data is not written in this branch.
    appendText (out, "--" + boundary);
    for (int i = 0; i < parameterNames.size(); ++i)
        appendText (out, "\r\nContent-Disposition: form-data; name=\"" + parameterNames[i] + "\"\r\n\r\n" +
                             parameterValues[i] + "\r\n--" + boundary);

    for (const auto& part : uploads)
    {
        juce::String head;
        head << "\r\nContent-Disposition: form-data; name=\"" << part->parameterName << "\"; filename=\""
             << part->filename << "\"\r\n";
        if (part->mimeType.isNotEmpty())
            head << "Content-Type: " << part->mimeType << "\r\n";
        head << "Content-Transfer-Encoding: binary\r\n\r\n";
        appendText (out, head);
        // Bytes in memory take precedence; the file is opened only when there are none.
        if (part->data != nullptr)
            out << *part->data;
        else
            out.writeFromInputStream (*std::make_unique<juce::FileInputStream> (part->file), -1);
        appendText (out, "\r\n--" + boundary);
    }
    appendText (out, "--\r\n");
    out.flush();
}

std::unique_ptr<SvWebInputStream>
SvURL::createInputStream (bool usePost, OpenStreamProgressCallback progressCallback, void* context,
                          const juce::String& extraHeaders, int connectionTimeoutMs,
                          juce::StringPairArray* responseHeaders, int* statusCode, int numRedirectsToFollow,
                          const juce::String& httpRequestCmd, int responseTimeoutMs) const
{
    // Turns the plain function pointer and its context into the listener that the stream expects.
    struct ProgressAdapter final : SvWebInputStream::Listener
    {
        ProgressAdapter (OpenStreamProgressCallback cb, void* ctx) : callback (cb), context (ctx) {}
        bool postDataSendProgress (SvWebInputStream&, int bytesSent, int totalBytes) override
        {
            return callback (context, bytesSent, totalBytes);
        }
        OpenStreamProgressCallback callback;
        void* context;
    };

    auto stream = std::make_unique<SvWebInputStream> (*this, usePost);
    // Owned by this call and destroyed when it returns, so nothing may use the listener after
    // that.
    std::unique_ptr<ProgressAdapter> adapter;
    if (progressCallback != nullptr)
        adapter = std::make_unique<ProgressAdapter> (progressCallback, context);

    // All settings have to be in place before connect. A connection timeout of 0 and a response
    // timeout of 0 or less leave the stream's own values.
    if (extraHeaders.isNotEmpty())
        stream->withExtraHeaders (extraHeaders);
    if (connectionTimeoutMs != 0)
        stream->withConnectionTimeout (connectionTimeoutMs);
    if (responseTimeoutMs > 0)
        stream->withResponseTimeout (responseTimeoutMs);
    if (httpRequestCmd.isNotEmpty())
        stream->withCustomRequestCommand (httpRequestCmd);
    stream->withNumRedirectsToFollow (numRedirectsToFollow);

    const auto connected = stream->connect (adapter.get());

    // Status and headers are copied out before success is judged, so the caller can read them even
    // when the result is null.
    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();
    if (responseHeaders != nullptr)
        *responseHeaders = stream->getResponseHeaders();

    if (connected && ! stream->isError())
        return stream;
    return nullptr;
}

bool SvURL::readEntireBinaryStream (juce::MemoryBlock& bytes, bool usePost, int connectionTimeoutMs) const
{
    auto stream = createInputStream (usePost, nullptr, nullptr, {}, connectionTimeoutMs);
    if (stream == nullptr)
        return false;
    // True appends to what the block already holds. A failed open has returned before this,
    // leaving the block untouched.
    juce::MemoryOutputStream out (bytes, true);
    out.writeFromInputStream (*stream, -1);
    return true;
}

juce::String SvURL::readEntireTextStream (bool usePost, int connectionTimeoutMs) const
{
    juce::MemoryBlock bytes;
    // A failed request and an empty reply both give empty text, so the caller cannot tell them
    // apart.
    if (! readEntireBinaryStream (bytes, usePost, connectionTimeoutMs))
        return {};
    return juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
}

std::unique_ptr<juce::XmlElement> SvURL::readEntireXmlStream (bool usePost, int connectionTimeoutMs) const
{
    return Sv::parseOutsideXml (readEntireTextStream (usePost, connectionTimeoutMs));
}

std::unique_ptr<SvURL::DownloadTask> SvURL::downloadToFile (const juce::File& targetFile,
                                                            const juce::String& extraHeaders,
                                                            DownloadTaskListener* listener) const
{
    return DownloadTask::createFallbackDownloader (*this, targetFile, extraHeaders, listener);
}

bool SvURL::isProbablyAWebsiteURL (const juce::String& text)
{
    for (auto* prefix : {"http:", "https:", "ftp:"})
        if (text.startsWithIgnoreCase (prefix))
            return true;

    if (text.containsChar ('@') || text.containsChar (' '))
        return false;

    // Without a known prefix, the text after the host's last dot decides, and it must have one to
    // three characters: "com" passes, "info" does not.
    const auto host = text.upToFirstOccurrenceOf ("/", false, false);
    const auto ending = host.fromLastOccurrenceOf (".", false, false);
    return ending.length() >= 1 && ending.length() <= 3;
}

bool SvURL::isProbablyAnEmailAddress (const juce::String& text)
{
    const auto at = text.indexOfChar ('@');
    // Needs something before the "@" and at least one character between it and the last dot: with
    // the "@" at 1, that dot must be at 3 or later.
    return at > 0 && text.lastIndexOfChar ('.') > at + 1 && ! text.endsWithChar ('.');
}

bool SvURL::launchInDefaultBrowser() const
{
    auto text = toString (true);
    // An "@" without a colon is taken for a mail address; a colon shows that a scheme such as
    // "mailto:" may already be there. The result only tells whether the opener started.
    if (text.containsChar ('@') && ! text.containsChar (':'))
        text = "mailto:" + text;
    return Sv::openWithDesktopOpener (text);
}

bool SvURL::operator== (const SvURL& other) const
{
    return address == other.address && postData == other.postData && parameterNames == other.parameterNames &&
           parameterValues == other.parameterValues && uploads == other.uploads;
}
