#include "Network/TlsTrustSettings.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <mutex>

namespace
{
std::mutex bundleLock;
juce::File bundleOverride; // guarded by bundleLock

/** Debian's ca-certificates bundle: the roots the distribution trusts, without those an
    administrator excluded through its update tool. There are no per-certificate trust
    settings on this platform, so both domains are empty. */
class DistributionTrustSettingsSource final : public TrustSettingsSource
{
public:
    std::vector<CertificateSettings> readDomain (Domain) override { return {}; }

    std::vector<juce::MemoryBlock> getAnchorCertificates() override
    {
        const auto bundle = Sv::getSystemCaBundle();
        if (! bundle.existsAsFile())
            return {};
        return Sv::readPemCertificatesAsDer (bundle.loadFileAsString());
    }
};
} // namespace

namespace Sv
{
std::unique_ptr<TrustSettingsSource> createSystemTrustSettingsSource()
{
    return std::make_unique<DistributionTrustSettingsSource>();
}

juce::File getSystemCaBundle()
{
    const std::lock_guard<std::mutex> hold (bundleLock);
    if (bundleOverride != juce::File())
        return bundleOverride;
    return juce::File ("/etc/ssl/certs/ca-certificates.crt");
}

void setSystemCaBundleForTesting (const juce::File& bundle)
{
    const std::lock_guard<std::mutex> hold (bundleLock);
    bundleOverride = bundle;
}

std::vector<juce::MemoryBlock> readPemCertificatesAsDer (const juce::String& pemText)
{
    // Block by block, so a garbled one costs only itself.
    std::vector<juce::MemoryBlock> found;
    for (const auto& block : splitPemBlocks (pemText))
    {
        const auto utf8 = block.toStdString();
        BIO* bio = BIO_new_mem_buf (utf8.data(), (int) utf8.size());
        X509* certificate = bio != nullptr ? PEM_read_bio_X509 (bio, nullptr, nullptr, nullptr) : nullptr;
        if (certificate != nullptr)
        {
            unsigned char* der = nullptr;
            const auto length = i2d_X509 (certificate, &der);
            if (length > 0)
                found.emplace_back (der, (size_t) length);
            OPENSSL_free (der);
            X509_free (certificate);
        }
        BIO_free (bio);
    }
    ERR_clear_error();
    return found;
}
} // namespace Sv
