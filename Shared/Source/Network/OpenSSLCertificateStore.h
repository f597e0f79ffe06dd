#pragma once

#include "TlsTrustSettings.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

class CurlLogger;

/** One trusted certificate: its PEM text, a memory BIO over it and the parsed certificate
    (null for a block that does not parse). */
class OpenSSLX509Certificate
{
public:
    explicit OpenSSLX509Certificate (const juce::String& pemText);
    ~OpenSSLX509Certificate();
    OpenSSLX509Certificate (const OpenSSLX509Certificate&) = delete;
    OpenSSLX509Certificate& operator= (const OpenSSLX509Certificate&) = delete;

    const juce::String pem;
    void* bio = nullptr;         // BIO*
    void* certificate = nullptr; // X509*
};

/** The roots every TLS connection is verified against: the certificates of the shipped
    cacert.pem, then the system's TLS roots that are not among them. Loaded once, by the
    constructor or, for the worker's deferred store, before the first TLS connection needs
    them; read-only afterwards. The worker holds it; libcurl's TLS context hook adds it to
    every new connection. Any thread. */
class OpenSSLCertificateStore
{
public:
    /** Where the certificates come from; tests replace the defaults. */
    struct Sources
    {
        juce::File bundledFile;
        std::function<std::unique_ptr<TrustSettingsSource>()> makeSystemSource;
    };

    explicit OpenSSLCertificateStore (std::shared_ptr<CurlLogger> logger);
    OpenSSLCertificateStore (std::shared_ptr<CurlLogger> logger, const Sources& sources);
    ~OpenSSLCertificateStore();

    /** A store of the default sources (as they are now) that reads them only when
        ensureLoaded() or the TLS context hook first needs them: parsing every root costs far
        more than a plain-http transfer. */
    static std::shared_ptr<OpenSSLCertificateStore> createDeferred (std::shared_ptr<CurlLogger> logger);

    /** Loads the sources unless done already; later calls return at once. */
    void ensureLoaded();

    /** cacert.pem among the assets and the platform's source, unless a test set others. */
    static Sources getDefaultSources();
    /** Empty members restore the default one. */
    static void setSourcesForTesting (const Sources& sources);

    /** libcurl's TLS context hook (CURLOPT_SSL_CTX_FUNCTION): adds the store to the
        context's certificate store; 0 to go on, 42 (aborted by callback) when the context has
        no certificate store. */
    static int sslctx_function (void* curlHandle, void* sslContext, void* store);

    /** Writes OpenSSL's last error (if any) to network.log and clears the queue. */
    void checkError() const;

    // The counts of a loaded store.
    int getBundledCount() const noexcept { return bundledCount; }
    int getSystemCount() const noexcept { return systemCount; }
    /** Every kept certificate that parsed, in order (for tests). */
    int getUsableCount() const;

private:
    struct Deferred
    {
    };
    OpenSSLCertificateStore (std::shared_ptr<CurlLogger> logger, const Sources& sources, Deferred);

    void batchLoadCertificates (const Sources& sources);
    void loadBundledCertificates (const juce::File& file);
    void loadSystemCertificates (TrustSettingsSource& source);
    int addToContext (void* sslContext);

    std::vector<std::unique_ptr<OpenSSLX509Certificate>> certificates;
    juce::CriticalSection lock;
    Sources pendingSources; // guarded by lock; read once by ensureLoaded()
    std::atomic<bool> loaded{false};
    std::shared_ptr<CurlLogger> logger;
    int bundledCount = 0, systemCount = 0;
};

/** A server whose chain failed verification. */
struct UntrustedCertificate
{
    juce::String host;
    juce::int64 verifyResult = 0;
    juce::String reason, issuer;
};

/** Raises the WARNING "tls certificate not trusted" once per (verify result, issuer) for the
    life of the process. Any thread. */
void reportUntrustedCertificate (const UntrustedCertificate& record);

/** What the verification of one connection found: the first failing result and the issuer of
    the last certificate the server sent. Filled by the verify callback the TLS context hook
    installs, read after the transfer. Any thread. */
class TlsVerifyCapture
{
public:
    void record (long result, const juce::String& reason, const juce::String& issuer);
    /** The failure, when there was one. */
    bool getFailure (UntrustedCertificate& out) const;

private:
    mutable std::mutex lock;
    bool failed = false;
    UntrustedCertificate failure;
};
