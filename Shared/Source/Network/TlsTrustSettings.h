#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** One entry of a certificate's trust settings, reduced to what decides whether it may act as
    a TLS root. */
struct MacTrustSetting
{
    enum PolicyKind : int
    {
        anyPolicy = 0,
        tlsPolicy = 1,
        otherPolicy = 2
    };
    enum TrustResult : int
    {
        trustRoot = 0,
        trustAsRoot = 1,
        deny = 2,
        unspecified = 3
    };

    int policyKind = anyPolicy;
    /** Names an application or a policy string, so it says nothing about every TLS use. */
    bool restricted = false;
    int result = trustRoot;
};

/** Whether a certificate's settings make it a TLS root: an empty list does; otherwise the
    first unrestricted entry of any or the TLS policy with a trust result does, the first
    with deny does not, and a list where nothing decides does not. */
bool trustSettingsMakeTlsRoot (const std::vector<MacTrustSetting>& settings);

/** Where the system's roots and the user's and administrator's trust settings come from. */
class TrustSettingsSource
{
public:
    enum class Domain
    {
        user,
        admin
    };

    struct CertificateSettings
    {
        juce::MemoryBlock der;
        /** False when the settings could not be read: the certificate is then skipped. */
        bool readable = true;
        std::vector<MacTrustSetting> settings;
    };

    virtual ~TrustSettingsSource() = default;
    /** The certificates with trust settings in the domain; nothing when it cannot be read. */
    virtual std::vector<CertificateSettings> readDomain (Domain domain) = 0;
    /** DER encodings of the system's anchor certificates. */
    virtual std::vector<juce::MemoryBlock> getAnchorCertificates() = 0;
};

/** The DER encodings of the system certificates that are TLS roots: those the user domain
    and then the administrator domain trust, then the anchors that neither excluded. A
    decision of the user domain stands for the administrator domain. */
std::vector<juce::MemoryBlock> getSystemRootCertificates (TrustSettingsSource& source);

namespace Sv
{
/** The platform's source: on Linux the distribution's CA bundle, with no per-certificate
    settings (the distribution's own update already drops the roots an administrator
    excluded). */
std::unique_ptr<TrustSettingsSource> createSystemTrustSettingsSource();

/** The distribution bundle the Linux source reads; a test may point it elsewhere (an empty
    file restores the default). */
juce::File getSystemCaBundle();
void setSystemCaBundleForTesting (const juce::File& bundle);

/** The "-----BEGIN" ... "-----END" blocks of a text, each line followed by "\n"; lines
    outside a block are dropped. */
juce::StringArray splitPemBlocks (const juce::String& text);

/** The DER encoding of every certificate in a PEM text, in order; blocks that do not parse
    are skipped. */
std::vector<juce::MemoryBlock> readPemCertificatesAsDer (const juce::String& pemText);
} // namespace Sv
