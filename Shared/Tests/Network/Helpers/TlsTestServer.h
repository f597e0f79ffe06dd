#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace svtest
{
/** A key and certificate made with OpenSSL for one test. */
class TestCertificate
{
public:
    /** A self-signed authority. */
    static std::unique_ptr<TestCertificate> makeAuthority (const std::string& commonName);
    /** A server certificate for IP 127.0.0.1 signed by the authority, valid from now for the
        days given (negative: expired that many days ago). */
    static std::unique_ptr<TestCertificate> makeServer (const TestCertificate& authority, int validDays = 30);

    ~TestCertificate();
    juce::String toPem() const;

    void* key = nullptr;         // EVP_PKEY*
    void* certificate = nullptr; // X509*

private:
    TestCertificate() = default;
};

/** HTTPS on 127.0.0.1 (system-chosen port): answers every request "200 ok" and closes. The
    chain it sends is the server certificate alone. */
class TlsTestServer
{
public:
    explicit TlsTestServer (const TestCertificate& server);
    ~TlsTestServer();

    int getPort() const noexcept { return port; }
    juce::String getUrl (const juce::String& path = "/") const
    {
        return "https://127.0.0.1:" + juce::String (port) + path;
    }

private:
    void run();

    void* context = nullptr; // SSL_CTX*
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};
} // namespace svtest
