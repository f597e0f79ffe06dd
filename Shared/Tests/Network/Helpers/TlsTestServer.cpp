/*
 * Provides certificates made in memory and a small HTTPS server on the loopback address for TLS
 * tests. makeAuthority creates a self-signed root, makeServer issues a certificate signed by it,
 * and TlsTestServer presents that certificate, while toPem gives a certificate as text. The
 * OpenSSL objects are kept behind untyped pointers and cast back where they are used. The server
 * handles one connection at a time on its own thread until its destructor stops it.
 */
#include "TlsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace svtest
{
namespace
{
EVP_PKEY* makeKey()
{
    return EVP_EC_gen ("P-256");
}

// The issuer is handed to OpenSSL because some values, such as "keyid", are taken from its
// certificate. X509_add_ext stores a copy, so the extension is freed here.
void addExtension (X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX v3;
    X509V3_set_ctx_nodb (&v3);
    X509V3_set_ctx (&v3, issuer, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION* extension = X509V3_EXT_conf_nid (nullptr, &v3, nid, value))
    {
        X509_add_ext (certificate, extension, -1);
        X509_EXTENSION_free (extension);
    }
}

// Returns an unsigned certificate. Callers add their extensions first and sign last, since the
// signature covers them. The two times are offsets in seconds from now, and a null issuer makes
// the certificate name itself as issuer.
X509* makeCertificate (EVP_PKEY* key, const std::string& commonName, X509* issuer, long notBeforeSeconds,
                       long notAfterSeconds)
{
    // Shared by all certificates of the process, so no two from the same authority have the same
    // serial number.
    static std::atomic<long> serial{1000};
    X509* certificate = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version (certificate, 2);
    ASN1_INTEGER_set (X509_get_serialNumber (certificate), ++serial);
    X509_gmtime_adj (X509_getm_notBefore (certificate), notBeforeSeconds);
    X509_gmtime_adj (X509_getm_notAfter (certificate), notAfterSeconds);
    X509_set_pubkey (certificate, key);
    X509_NAME* name = X509_get_subject_name (certificate);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> (commonName.c_str()),
                                -1, -1, 0);
    X509_set_issuer_name (certificate, issuer != nullptr ? X509_get_subject_name (issuer) : name);
    return certificate;
}
} // namespace

std::unique_ptr<TestCertificate> TestCertificate::makeAuthority (const std::string& commonName)
{
    std::unique_ptr<TestCertificate> made (new TestCertificate());
    auto* key = makeKey();
    auto* certificate = makeCertificate (key, commonName, nullptr, -3600, 30L * 86400);
    addExtension (certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension (certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Needed by makeServer, whose "keyid" extension copies this identifier from the authority.
    addExtension (certificate, certificate, NID_subject_key_identifier, "hash");
    X509_sign (certificate, key, EVP_sha256());
    made->key = key;
    made->certificate = certificate;
    return made;
}

std::unique_ptr<TestCertificate> TestCertificate::makeServer (const TestCertificate& authority, int validDays)
{
    std::unique_ptr<TestCertificate> made (new TestCertificate());
    auto* key = makeKey();
    auto* issuer = static_cast<X509*> (authority.certificate);
    // A negative validDays gives an expired certificate: -1 makes it run from 11 days ago to 1 day
    // ago. Otherwise it starts an hour ago.
    const long start = validDays < 0 ? (long) (validDays - 10) * 86400 : -3600;
    auto* certificate = makeCertificate (key, "127.0.0.1", issuer, start, (long) validDays * 86400);
    // Clients that connect to an IP address compare it with an IP entry here, not with a DNS name.
    addExtension (certificate, issuer, NID_subject_alt_name, "IP:127.0.0.1");
    addExtension (certificate, issuer, NID_basic_constraints, "CA:FALSE");
    addExtension (certificate, issuer, NID_ext_key_usage, "serverAuth");
    addExtension (certificate, issuer, NID_authority_key_identifier, "keyid");
    // Signed with the authority's key, while the certificate itself carries the new one.
    X509_sign (certificate, static_cast<EVP_PKEY*> (authority.key), EVP_sha256());
    made->key = key;
    made->certificate = certificate;
    return made;
}

TestCertificate::~TestCertificate()
{
    X509_free (static_cast<X509*> (certificate));
    EVP_PKEY_free (static_cast<EVP_PKEY*> (key));
}

juce::String TestCertificate::toPem() const
{
    BIO* out = BIO_new (BIO_s_mem());
    PEM_write_bio_X509 (out, static_cast<X509*> (certificate));
    char* data = nullptr;
    // data points into the BIO's own memory, so the text is copied before BIO_free.
    const auto length = BIO_get_mem_data (out, &data);
    const auto text = juce::String::fromUTF8 (data, (int) length);
    BIO_free (out);
    return text;
}

//==============================================================================
TlsTestServer::TlsTestServer (const TestCertificate& server)
{
    auto* ctx = SSL_CTX_new (TLS_server_method());
    // The context takes its own references to the certificate and key, so it does not depend on
    // the TestCertificate staying alive.
    SSL_CTX_use_certificate (ctx, static_cast<X509*> (server.certificate));
    SSL_CTX_use_PrivateKey (ctx, static_cast<EVP_PKEY*> (server.key));
    context = ctx;

    listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    address.sin_port = 0;
    ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::listen (listener, 8);
    socklen_t length = sizeof (address);
    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    // Started last, because run() uses the context and the listening socket.
    thread = std::thread ([this] { run(); });
}

TlsTestServer::~TlsTestServer()
{
    stopping = true;
    // The thread still uses the socket and the context, so both are released only after it has
    // ended.
    thread.join();
    ::close (listener);
    SSL_CTX_free (static_cast<SSL_CTX*> (context));
}

void TlsTestServer::run()
{
    while (! stopping)
    {
        pollfd waiting{listener, POLLIN, 0};
        // Wakes at least every 20 ms while idle, so that stopping is noticed.
        if (::poll (&waiting, 1, 20) <= 0)
            continue;
        const int client = ::accept (listener, nullptr, nullptr);
        if (client < 0)
            continue;
        // A client that sends nothing for two seconds makes the read fail instead of holding up
        // the loop and the destructor.
        timeval timeout{2, 0};
        ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

        SSL* ssl = SSL_new (static_cast<SSL_CTX*> (context));
        SSL_set_fd (ssl, client);
        // Fails when, for example, the client rejects the certificate; the connection is then
        // dropped and the server waits for the next.
        if (SSL_accept (ssl) == 1)
        {
            std::string request;
            char buffer[1024];
            // Reads up to the blank line that ends the headers; a request body is not awaited.
            while (request.find ("\r\n\r\n") == std::string::npos)
            {
                const int got = SSL_read (ssl, buffer, (int) sizeof (buffer));
                if (got <= 0)
                    break;
                request.append (buffer, (size_t) got);
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            SSL_write (ssl, reply.data(), (int) reply.size());
            SSL_shutdown (ssl);
        }
        // SSL_set_fd leaves the socket with the caller, so it is closed separately.
        SSL_free (ssl);
        ::close (client);
    }
}
} // namespace svtest
