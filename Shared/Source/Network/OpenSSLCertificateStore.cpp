/*
 * Collects trusted root certificates and puts them into the TLS context of each new connection.
 * Loading reads the bundled file first, then adds the system roots whose encoding the file lacks.
 * For a connection, sslctx_function() attaches the handle's capture and a verify callback to the
 * context, then adds the roots. When verification fails, the callback writes to that capture, from
 * which getFailure() later fills a record that reportUntrustedCertificate() can raise. OpenSSL's
 * error queue is cleared around these steps, so that an old error is not taken for a new one.
 */
#include "OpenSSLCertificateStore.h"

#include "CurlLogger.h"
#include "Files/SvAssets.h"
#include "Logging/SvError.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace
{
// The value of CURLE_ABORTED_BY_CALLBACK; any non-zero result from the hook makes libcurl give up
// the connection.
constexpr int abortedByCallback = 42;

// Guards the override only; the loaded certificates have the store's own lock.
std::mutex sourcesLock;
OpenSSLCertificateStore::Sources sourcesOverride; // guarded by sourcesLock

X509* asX509 (void* p) noexcept
{
    return static_cast<X509*> (p);
}

/** The SSL_CTX slot that points the verify callback at its connection's capture. */
int captureIndex()
{
    // Allocated once per process on first use, so storing and reading the capture use the same
    // slot.
    static const int index = SSL_CTX_get_ex_new_index (0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Gives the name as one line, cut to fit 512 bytes with its terminator; a null name gives an empty
// string.
juce::String nameText (X509_NAME* name)
{
    if (name == nullptr)
        return {};
    char buffer[512] = {};
    X509_NAME_oneline (name, buffer, (int) sizeof (buffer));
    return juce::String::fromUTF8 (buffer);
}

// Only observes: the incoming verdict is returned unchanged, so a rejected certificate stays
// rejected whether or not a capture is attached.
int verifyCallback (int preverifyOk, X509_STORE_CTX* context)
{
    if (preverifyOk != 0)
        return preverifyOk;

    // The way back to the capture runs from the store context to the SSL, then to its SSL_CTX,
    // whose slot holds the pointer. Any link may be null, and then nothing is recorded.
    auto* ssl = static_cast<SSL*> (X509_STORE_CTX_get_ex_data (context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* sslContext = ssl != nullptr ? SSL_get_SSL_CTX (ssl) : nullptr;
    auto* capture = sslContext != nullptr
                        ? static_cast<TlsVerifyCapture*> (SSL_CTX_get_ex_data (sslContext, captureIndex()))
                        : nullptr;
    if (capture != nullptr)
    {
        const auto error = X509_STORE_CTX_get_error (context);
        // The issuer of the last certificate the server sent names the authority it relies on.
        X509* last = X509_STORE_CTX_get0_cert (context);
        // If the server sent its own certificate and one intermediate, the intermediate is last
        // and its issuer is the root that was needed. With nothing sent, the certificate under
        // verification is used.
        if (auto* sent = X509_STORE_CTX_get0_untrusted (context); sent != nullptr && sk_X509_num (sent) > 0)
            last = sk_X509_value (sent, sk_X509_num (sent) - 1);
        capture->record (error, X509_verify_cert_error_string (error),
                         nameText (last != nullptr ? X509_get_issuer_name (last) : nullptr));
    }
    return preverifyOk;
}
} // namespace

//==============================================================================
OpenSSLX509Certificate::OpenSSLX509Certificate (const juce::String& pemText) : pem (pemText)
{
    // The BIO reads the text in place without copying it, so pem must stay unchanged for as long
    // as the BIO lives.
    const auto utf8 = pem.toRawUTF8();
    bio = BIO_new_mem_buf (utf8, (int) std::strlen (utf8));
    if (bio != nullptr)
        certificate = PEM_read_bio_X509 (static_cast<BIO*> (bio), nullptr, nullptr, nullptr);
}

OpenSSLX509Certificate::~OpenSSLX509Certificate()
{
    // Both functions accept null, which covers a block that did not parse.
    X509_free (asX509 (certificate));
    BIO_free (static_cast<BIO*> (bio));
}

//==============================================================================
OpenSSLCertificateStore::OpenSSLCertificateStore (std::shared_ptr<CurlLogger> l)
    : OpenSSLCertificateStore (std::move (l), getDefaultSources())
{
}

OpenSSLCertificateStore::OpenSSLCertificateStore (std::shared_ptr<CurlLogger> l, const Sources& sources)
    : OpenSSLCertificateStore (std::move (l), sources, Deferred{})
{
    ensureLoaded();
}

OpenSSLCertificateStore::OpenSSLCertificateStore (std::shared_ptr<CurlLogger> l, const Sources& sources, Deferred)
    : pendingSources (sources), logger (std::move (l))
{
}

std::shared_ptr<OpenSSLCertificateStore> OpenSSLCertificateStore::createDeferred (std::shared_ptr<CurlLogger> l)
{
    // The tagged constructor is private, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<OpenSSLCertificateStore> (
        new OpenSSLCertificateStore (std::move (l), getDefaultSources(), Deferred{}));
}

void OpenSSLCertificateStore::ensureLoaded()
{
    // Once loaded, callers pass here without taking the lock.
    if (loaded.load())
        return;
    const juce::ScopedLock hold (lock);
    // Two threads can both get past the first check; the one that waited for the lock finds the
    // work done.
    if (loaded.load())
        return;
    batchLoadCertificates (pendingSources);
    pendingSources = {};
    // Set last, so a thread that sees true also sees the complete list and counts.
    loaded = true;
}

OpenSSLCertificateStore::~OpenSSLCertificateStore() = default;

OpenSSLCertificateStore::Sources OpenSSLCertificateStore::getDefaultSources()
{
    Sources sources;
    {
        // The override is copied under the lock, and the defaults are looked up after its release.
        // Each member falls back separately, so a test can replace just one source.
        const std::lock_guard<std::mutex> hold (sourcesLock);
        sources = sourcesOverride;
    }
    if (sources.bundledFile == juce::File())
        sources.bundledFile = Sv::getAsset ("certificates", "cacert.pem");
    if (! sources.makeSystemSource)
        sources.makeSystemSource = Sv::createSystemTrustSettingsSource;
    return sources;
}

void OpenSSLCertificateStore::setSourcesForTesting (const Sources& sources)
{
    const std::lock_guard<std::mutex> hold (sourcesLock);
    sourcesOverride = sources;
}

void OpenSSLCertificateStore::batchLoadCertificates (const Sources& sources)
{
    // The bundled file has to come first: the system step compares against what is already in the
    // list. A null system source is skipped.
    loadBundledCertificates (sources.bundledFile);
    if (auto source = sources.makeSystemSource())
        loadSystemCertificates (*source);
    logger->log ("Loaded " + juce::String (bundledCount) + " SSL certificates from cacert.pem and " +
                 juce::String (systemCount) + " more from the system.");
}

void OpenSSLCertificateStore::loadBundledCertificates (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        // A missing or empty file is logged but does not stop the load; the system roots are still
        // read.
        logger->log ("Error: SSL certificates file not found! " + file.getFullPathName());
        return;
    }

    logger->log ("Loading SSL certificates from " + file.getFullPathName());
    const auto text = file.loadFileAsString();
    if (text.isEmpty())
    {
        logger->log ("Error: No SSL certificatess found!");
        return;
    }

    // Every block is kept and counted, parsed or not: three blocks with one broken give a
    // bundledCount of 3 but a usable count of 2.
    for (const auto& block : Sv::splitPemBlocks (text))
    {
        certificates.push_back (std::make_unique<OpenSSLX509Certificate> (block));
        ++bundledCount;
    }
    ERR_clear_error(); // blocks that do not parse leave their errors behind
}

void OpenSSLCertificateStore::loadSystemCertificates (TrustSettingsSource& source)
{
    // The file's certificates by their encoding: one look-up per system root instead of a
    // comparison with every certificate of the file.
    std::set<std::string> inFileEncodings;
    for (const auto& c : certificates)
    {
        // Starting from null makes i2d_X509 allocate the buffer, which OPENSSL_free releases.
        unsigned char* encoded = nullptr;
        const auto length = c->certificate != nullptr ? i2d_X509 (asX509 (c->certificate), &encoded) : 0;
        if (length > 0)
            inFileEncodings.emplace (reinterpret_cast<const char*> (encoded), (size_t) length);
        OPENSSL_free (encoded);
    }

    for (const auto& der : getSystemRootCertificates (source))
    {
        // d2i_X509 moves this pointer past what it reads, so it gets a local one.
        auto* bytes = static_cast<const unsigned char*> (der.getData());
        X509* parsed = d2i_X509 (nullptr, &bytes, (long) der.getSize());
        if (parsed == nullptr)
        {
            ERR_clear_error();
            continue;
        }

        unsigned char* encoded = nullptr;
        // Encoded again rather than compared as received, so both sides of the comparison come
        // from i2d_X509.
        const auto length = i2d_X509 (parsed, &encoded);
        const bool inFile = length > 0 && inFileEncodings.count (std::string (reinterpret_cast<const char*> (encoded),
                                                                              (size_t) length)) > 0;
        OPENSSL_free (encoded);

        if (! inFile)
        {
            BIO* out = BIO_new (BIO_s_mem());
            if (out != nullptr && PEM_write_bio_X509 (out, parsed) == 1)
            {
                char* data = nullptr;
                // The data belongs to the BIO and has no terminator, so the text is copied by
                // length before BIO_free.
                const auto length = BIO_get_mem_data (out, &data);
                certificates.push_back (
                    std::make_unique<OpenSSLX509Certificate> (juce::String::fromUTF8 (data, (int) length)));
                ++systemCount;
            }
            BIO_free (out);
        }
        X509_free (parsed);
    }
    ERR_clear_error();
}

int OpenSSLCertificateStore::getUsableCount() const
{
    int usable = 0;
    for (const auto& c : certificates)
        usable += c->certificate != nullptr ? 1 : 0;
    return usable;
}

void OpenSSLCertificateStore::checkError() const
{
    // Only the newest error is logged; older ones are dropped with the clear.
    const auto code = ERR_peek_last_error();
    if (code != 0)
    {
        char text[257] = {};
        ERR_error_string_n (code, text, 256);
        logger->log (juce::String (text));
    }
    ERR_clear_error();
}

int OpenSSLCertificateStore::addToContext (void* sslContext)
{
    // Loads a deferred store on its first TLS connection; later ones pass straight through.
    ensureLoaded();
    const juce::ScopedLock hold (lock);
    ERR_clear_error();
    X509_STORE* store = SSL_CTX_get_cert_store (static_cast<SSL_CTX*> (sslContext));
    if (store == nullptr)
    {
        checkError();
        return abortedByCallback;
    }

    for (const auto& c : certificates)
    {
        if (c->certificate == nullptr)
            continue;
        // The context's store takes its own reference to the certificate, so the parsed object is
        // shared, not copied. A certificate that cannot be added is logged and the rest still go
        // in.
        if (X509_STORE_add_cert (store, asX509 (c->certificate)) != 1)
        {
            const auto last = ERR_peek_last_error();
            // A root the context already holds is no failure and is not logged.
            if (ERR_GET_LIB (last) == ERR_LIB_X509 && ERR_GET_REASON (last) == X509_R_CERT_ALREADY_IN_HASH_TABLE)
                ERR_clear_error();
            else
                checkError();
        }
    }
    ERR_clear_error();
    return 0;
}

int OpenSSLCertificateStore::sslctx_function (void* curlHandle, void* sslContext, void* store)
{
    auto* context = static_cast<SSL_CTX*> (sslContext);
    if (curlHandle != nullptr)
    {
        char* capture = nullptr;
        // The handle's private pointer is later cast to TlsVerifyCapture, so a handle using this
        // hook must carry one there or null, and the capture must outlive the context's use.
        if (curl_easy_getinfo (static_cast<CURL*> (curlHandle), CURLINFO_PRIVATE, &capture) == CURLE_OK &&
            capture != nullptr)
        {
            SSL_CTX_set_ex_data (context, captureIndex(), capture);
            // The current verify mode is passed back in, so installing the callback does not
            // change how strict the check is.
            SSL_CTX_set_verify (context, SSL_CTX_get_verify_mode (context), verifyCallback);
        }
    }
    return static_cast<OpenSSLCertificateStore*> (store)->addToContext (sslContext);
}

//==============================================================================
void TlsVerifyCapture::record (long result, const juce::String& reason, const juce::String& issuer)
{
    const std::lock_guard<std::mutex> hold (lock);
    // The first failure wins: result 20 followed by 21 keeps 20.
    if (failed)
        return;
    failed = true;
    failure.verifyResult = result;
    failure.reason = reason;
    failure.issuer = issuer;
}

bool TlsVerifyCapture::getFailure (UntrustedCertificate& out) const
{
    const std::lock_guard<std::mutex> hold (lock);
    if (! failed)
        return false;
    // record() never fills the host, so the caller's value is saved across the assignment. Without
    // a failure, out is left untouched.
    const auto host = out.host;
    out = failure;
    out.host = host;
    return true;
}

void reportUntrustedCertificate (const UntrustedCertificate& record)
{
    // The host is not part of the key: a second host failing with the same result and issuer
    // raises nothing. The lock is released before the warning is raised.
    static std::mutex reportedLock;
    static std::set<std::pair<juce::int64, juce::String>> reported;
    {
        const std::lock_guard<std::mutex> hold (reportedLock);
        if (! reported.insert ({record.verifyResult, record.issuer}).second)
            return;
    }

    juce::StringPairArray data;
    data.set ("tls_host", record.host);
    data.set ("tls_verify_result", juce::String (record.verifyResult));
    data.set ("tls_verify_reason", record.reason);
    data.set ("tls_issuer", record.issuer);
    SvError ("tls certificate not trusted", __FILE__, __LINE__, SvStructuredLogger::warning)
        .withStringArray (data)
        .raise();
}
