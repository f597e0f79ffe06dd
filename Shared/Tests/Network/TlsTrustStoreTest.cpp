/*
 * Checks which root certificates the OpenSSL store accepts and how a TLS transfer behaves with
 * them. Tests make throwaway authorities, write them as PEM to a bundled and a system file, and
 * either build a store directly to compare its counts or let a real request to a local TLS server
 * succeed or fail. The network log and the core log show what was loaded and which certificates
 * were refused. The source overrides are process-wide, so they must be set before the store is
 * built or the request made, and TearDown resets them. Two tests need no files and check the macOS
 * trust rules through a fake source.
 */
#include "Network/OpenSSLCertificateStore.h"

#include "DevCloudServer.h"
#include "Files/SvFileLocations.h"
#include "Helpers/TlsTestServer.h"
#include "Network/CurlLogger.h"
#include "Network/SvURL.h"
#include "Network/SvWebInputStream.h"
#include "SharedTestEnvironment.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

using svtest::TestCertificate;
using svtest::TlsTestServer;

namespace
{
// A refused certificate is reported once per issuer, so a name used twice in one process could
// hide a report that a test waits for. The counter and the UUID keep names apart within a run and
// between runs. The given stem stays in front, so tests can search for it.
std::string uniqueName (const char* stem)
{
    static int counter = 0;
    return std::string (stem) + " " + std::to_string (++counter) + " " + juce::Uuid().toString().toStdString();
}

/** A private home with its structured log, and the store's files in a temporary folder. */
class TlsTrustStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Logging starts first, because the tests judge much of the behaviour by log lines.
        environment.startLogging();
        folder = environment.getTemporaryFolder().getChildFile ("certs");
        ASSERT_TRUE (folder.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // Both overrides outlive the fixture, and the files they name are in its temporary folder.
        // Left in place, they would point later tests at files that are gone.
        OpenSSLCertificateStore::setSourcesForTesting ({});
        Sv::setSystemCaBundleForTesting ({});
    }

    /** The store of the next worker reads these (the system source is the Linux one). */
    void useFiles (const juce::StringArray& bundled, const juce::StringArray& system)
    {
        // Both files are written anew on each call, and an empty list gives an empty file, not a
        // missing one. The empty second member supplies no source object, so the system roots come
        // from the system file.
        const auto bundledFile = folder.getChildFile ("cacert.pem");
        const auto systemFile = folder.getChildFile ("system.pem");
        bundledFile.replaceWithText (bundled.joinIntoString (""));
        systemFile.replaceWithText (system.joinIntoString (""));
        Sv::setSystemCaBundleForTesting (systemFile);
        OpenSSLCertificateStore::setSourcesForTesting ({bundledFile, {}});
    }

    static int get (const juce::String& address)
    {
        int status = 0;
        auto stream = SvURL (address).createInputStream (false, nullptr, nullptr, {}, 5000, nullptr, &status);
        // Folds two results into one number. A stream gives its HTTP status, while no stream gives
        // a negative number, for example -1000 for status 0, so a test can check for a failure
        // with "less than 0".
        return stream != nullptr ? status : -status - 1000;
    }

    static juce::StringArray networkLogLinesWith (const juce::String& text)
    {
        juce::StringArray found;
        // The file is read again on each call, so lines added since the last one are found too. An
        // absent file simply gives no lines.
        for (const auto& line :
             juce::StringArray::fromLines (Sv::getLogsLocation().getChildFile ("network.log").loadFileAsString()))
            if (line.contains (text))
                found.add (line);
        return found;
    }

    juce::StringArray untrustedReports() const
    {
        juce::StringArray found;
        for (const auto& line : environment.readCoreLog())
            if (line.contains ("tls certificate not trusted"))
                found.add (line);
        return found;
    }

    svtest::SharedTestEnvironment environment;
    juce::File folder;
};

// Stands in for the system's trust settings, so the rules can be tested on a machine without them.
// Tests fill the lists directly, and any domain other than the user's returns the administrator's
// list.
struct FakeTrustSource final : TrustSettingsSource
{
    std::vector<CertificateSettings> user, admin;
    std::vector<juce::MemoryBlock> anchors;
    std::vector<CertificateSettings> readDomain (Domain domain) override
    {
        return domain == Domain::user ? user : admin;
    }
    std::vector<juce::MemoryBlock> getAnchorCertificates() override { return anchors; }
};

// Turns text into the bytes of a certificate entry, without the closing zero. The selection of
// roots just compares such blocks, so readable words will do there.
juce::MemoryBlock der (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}
} // namespace

TEST (TlsTrustSettingsTest, trustSettingsDecideWhatIsARoot)
{
    using S = MacTrustSetting;
    struct Case
    {
        const char* what;
        std::vector<S> settings;
        bool root;
    };
    // An empty list means trust. Otherwise the entries are read in order: restricted ones, those
    // for another policy and unspecified ones are skipped, and the first that remains decides. In
    // "restricted entries skipped" the trust entry is passed over, so the deny after it counts. If
    // none decides, the certificate is not a root.
    const std::vector<Case> cases{
        {"empty list", {}, true},
        {"trust root for all", {{S::anyPolicy, false, S::trustRoot}}, true},
        {"trust as root for TLS", {{S::tlsPolicy, false, S::trustAsRoot}}, true},
        {"deny", {{S::anyPolicy, false, S::deny}}, false},
        {"only another policy", {{S::otherPolicy, false, S::trustRoot}}, false},
        {"restricted entries skipped", {{S::tlsPolicy, true, S::trustRoot}, {S::tlsPolicy, false, S::deny}}, false},
        {"restricted deny skipped", {{S::anyPolicy, true, S::deny}, {S::anyPolicy, false, S::trustRoot}}, true},
        {"unspecified decides nothing", {{S::anyPolicy, false, S::unspecified}}, false},
        {"first decision counts", {{S::tlsPolicy, false, S::deny}, {S::anyPolicy, false, S::trustRoot}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (trustSettingsMakeTlsRoot (c.settings), c.root) << c.what;
}

TEST (TlsTrustSettingsTest, aUserDenyBeatsAnAdministratorTrustAndRemovesTheAnchor)
{
    using S = MacTrustSetting;
    FakeTrustSource source;
    // The user's entry for "denied" must win over the administrator's trust and also take it out
    // of the anchors. For "unreadable" the flag says the settings could not be read, so its deny
    // is ignored and it stays a plain anchor. Empty blocks are dropped.
    source.user = {{der ("denied"), true, {{S::tlsPolicy, false, S::deny}}},
                   {der ("user-root"), true, {}},
                   {der ("unreadable"), false, {{S::anyPolicy, false, S::deny}}},
                   {{}, true, {}}};
    source.admin = {{der ("denied"), true, {{S::anyPolicy, false, S::trustRoot}}},
                    {der ("codesign"), true, {{S::otherPolicy, false, S::trustRoot}}}};
    // "codesign" is an anchor too, but its settings trust it just for another policy, so it must
    // not come out as a TLS root.
    source.anchors = {der ("anchor"), der ("denied"), der ("codesign"), der ("unreadable"), {}};

    juce::StringArray roots;
    for (const auto& block : getSystemRootCertificates (source))
        roots.add (block.toString());
    // The order is part of the check: the root from the settings comes first, then the anchors
    // that are left, in their own order.
    EXPECT_EQ (roots, juce::StringArray ({"user-root", "anchor", "unreadable"}));
}

TEST_F (TlsTrustStoreTest, countsTheFileAndTheSystemAndSkipsWhatDoesNotParse)
{
    const auto a = TestCertificate::makeAuthority (uniqueName ("File A"));
    const auto b = TestCertificate::makeAuthority (uniqueName ("Both B"));
    const auto c = TestCertificate::makeAuthority (uniqueName ("System C"));
    const auto d = TestCertificate::makeAuthority (uniqueName ("System D"));
    const juce::String garbled = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
    // The file has a, the garbled block and b, so its count is 3. The system adds c and d: its
    // garbled block is skipped and b is already known, which leaves 2. Usable are a, b, c and d,
    // so 4.
    useFiles ({"comment line\n", a->toPem(), garbled, b->toPem()},
              {c->toPem(), garbled, b->toPem(), "junk between\n", d->toPem()});

    const auto sources = OpenSSLCertificateStore::getDefaultSources();
    OpenSSLCertificateStore store (CurlLogger::getShared(), sources);
    EXPECT_EQ (store.getBundledCount(), 3) << "every block of the file is kept, parsed or not";
    EXPECT_EQ (store.getSystemCount(), 2) << "the certificate in both is counted once";
    EXPECT_EQ (store.getUsableCount(), 4);
    EXPECT_FALSE (
        networkLogLinesWith ("Loaded 3 SSL certificates from cacert.pem and 2 more from the system.").isEmpty());

    // A DER blob that does not parse is skipped, leaving no error behind.
    FakeTrustSource broken;
    broken.anchors = {der ("\x30\x03\x02\x01"), der ("plain")};
    // The factory refers to the local object and copies it when called, so that object has to live
    // as long as the factory may be used.
    OpenSSLCertificateStore::setSourcesForTesting (
        {sources.bundledFile, [&] { return std::make_unique<FakeTrustSource> (broken); }});
    OpenSSLCertificateStore withBroken (CurlLogger::getShared(), OpenSSLCertificateStore::getDefaultSources());
    EXPECT_EQ (withBroken.getSystemCount(), 0);
    // OpenSSL keeps errors in a queue for each thread. An entry left from a failed parse could be
    // taken for the error of a later, unrelated TLS call.
    EXPECT_EQ (ERR_peek_error(), 0u);
}

TEST_F (TlsTrustStoreTest, twoCertificateFileCountLine)
{
    const auto a = TestCertificate::makeAuthority (uniqueName ("File A"));
    const auto b = TestCertificate::makeAuthority (uniqueName ("File B"));
    const auto c = TestCertificate::makeAuthority (uniqueName ("System C"));
    // The first authority is in both files and counts for the bundled one, so the system adds just
    // one more.
    useFiles ({a->toPem(), b->toPem()}, {a->toPem(), c->toPem()});
    OpenSSLCertificateStore store (CurlLogger::getShared(), OpenSSLCertificateStore::getDefaultSources());
    EXPECT_FALSE (
        networkLogLinesWith ("Loaded 2 SSL certificates from cacert.pem and 1 more from the system.").isEmpty());
}

TEST_F (TlsTrustStoreTest, aServerSignedByTheFilesAuthorityIsTrusted)
{
    const auto authority = TestCertificate::makeAuthority (uniqueName ("Trusted CA"));
    const auto certificate = TestCertificate::makeServer (*authority);
    // The authority is in the bundled file and the system file is empty, so a success can come
    // just from the bundled roots. The server sends its own certificate alone, and the store has
    // to supply the issuer.
    useFiles ({authority->toPem()}, {});
    TlsTestServer server (*certificate);

    EXPECT_EQ (get (server.getUrl()), 200);
    EXPECT_TRUE (untrustedReports().isEmpty());
}

TEST_F (TlsTrustStoreTest, rootsAreReadOnlyOnceATransferNeedsTls)
{
    const auto authority = TestCertificate::makeAuthority (uniqueName ("Late CA"));
    const auto certificate = TestCertificate::makeServer (*authority);
    useFiles ({authority->toPem()}, {});
    TlsTestServer tls (*certificate);

    devcloud::DevCloudServer plain;
    ASSERT_TRUE (plain.start (devcloud::DevCloudServer::Options::onFreePorts (SV_DEVCLOUD_FIXTURE)).empty());
    const auto base = juce::String (plain.getBaseUrl (devcloud::Port::web));
    devcloud::ScriptedAnswer ok;
    ok.body = "plain";
    plain.setScriptedAnswer (devcloud::Port::web, "/plain", ok);
    devcloud::ScriptedAnswer toTls;
    toTls.status = 302;
    // The plain server sends the client on to the TLS server, so the request starts without TLS
    // and needs it on the way.
    toTls.headers = {{"Location", tls.getUrl().toStdString()}};
    plain.setScriptedAnswer (devcloud::Port::web, "/to-tls", toTls);

    const juce::String loadedLine = "Loaded 1 SSL certificates from cacert.pem and 0 more from the system.";
    // The number of such lines is compared before and after, so earlier loads cannot disturb the
    // result.
    const auto loadsBefore = networkLogLinesWith (loadedLine).size();
    EXPECT_EQ (get (base + "/plain"), 200);
    EXPECT_EQ (get (base + "/plain"), 200);
    EXPECT_EQ (networkLogLinesWith (loadedLine).size(), loadsBefore) << "plain http reads no roots";

    // The redirect reaches TLS only inside the worker: the roots are read there, in time to
    // verify the server.
    EXPECT_EQ (get (base + "/to-tls"), 200);
    EXPECT_EQ (networkLogLinesWith (loadedLine).size(), loadsBefore + 1);
    EXPECT_TRUE (untrustedReports().isEmpty());
    plain.stop();
}

TEST_F (TlsTrustStoreTest, aMissingFileLeavesTheSystemRoots)
{
    const auto authority = TestCertificate::makeAuthority (uniqueName ("System CA"));
    const auto certificate = TestCertificate::makeServer (*authority);
    useFiles ({}, {authority->toPem()});
    // useFiles has just written an empty file. Deleting it tests the missing file, which is logged
    // as an error and still must not stop the system roots from being used.
    folder.getChildFile ("cacert.pem").deleteFile();
    TlsTestServer server (*certificate);

    EXPECT_EQ (get (server.getUrl()), 200);
    EXPECT_FALSE (networkLogLinesWith ("Error: SSL certificates file not found! " +
                                       folder.getChildFile ("cacert.pem").getFullPathName())
                      .isEmpty());
    EXPECT_FALSE (
        networkLogLinesWith ("Loaded 0 SSL certificates from cacert.pem and 1 more from the system.").isEmpty());
}

TEST_F (TlsTrustStoreTest, anUntrustedServerFailsAndIsReportedOncePerIssuer)
{
    const auto trusted = TestCertificate::makeAuthority (uniqueName ("Trusted CA"));
    const auto unknown = TestCertificate::makeAuthority (uniqueName ("Unknown CA"));
    const auto other = TestCertificate::makeAuthority (uniqueName ("Other CA"));
    useFiles ({trusted->toPem()}, {});

    const auto unknownLeaf = TestCertificate::makeServer (*unknown);
    {
        TlsTestServer server (*unknownLeaf);
        EXPECT_LT (get (server.getUrl()), 0);
        // A second failure with the same issuer must fail again but add no second report, although
        // path and connection are new.
        EXPECT_LT (get (server.getUrl ("/again")), 0);
    }
    EXPECT_FALSE (networkLogLinesWith ("Curl error: ").isEmpty());
    auto reports = untrustedReports();
    ASSERT_EQ (reports.size(), 1) << reports.joinIntoString ("\n");
    EXPECT_TRUE (reports[0].contains ("array_data_tls_host=127.0.0.1")) << reports[0];
    // 20 is OpenSSL's code for an issuer that is not among the known roots, as the reason text in
    // the next check says.
    EXPECT_TRUE (reports[0].contains ("array_data_tls_verify_result=20")) << reports[0];
    EXPECT_TRUE (reports[0].contains ("array_data_tls_verify_reason=unable to get local issuer certificate"))
        << reports[0];
    // Just the start of the issuer is compared, since uniqueName adds a number and a UUID.
    EXPECT_TRUE (reports[0].contains ("array_data_tls_issuer=/CN=Unknown CA")) << reports[0];

    const auto otherLeaf = TestCertificate::makeServer (*other);
    {
        // Host and error are the same as before and just the issuer is new, which is enough for a
        // second report.
        TlsTestServer server (*otherLeaf);
        EXPECT_LT (get (server.getUrl()), 0);
    }
    EXPECT_EQ (untrustedReports().size(), 2);

    // This certificate comes from the trusted authority but ran out a day ago. It shows that a
    // known issuer is not enough; 10 is OpenSSL's code for an expired certificate. Its issuer has
    // not been reported yet, so a third report appears.
    const auto expired = TestCertificate::makeServer (*trusted, -1);
    {
        TlsTestServer server (*expired);
        EXPECT_LT (get (server.getUrl()), 0);
    }
    reports = untrustedReports();
    ASSERT_EQ (reports.size(), 3);
    EXPECT_TRUE (reports[2].contains ("array_data_tls_verify_result=10")) << reports[2];
}

TEST_F (TlsTrustStoreTest, theDistributionBundleLoads)
{
    // The path is common on Debian-like systems but not on others, so the test is skipped where
    // the file is missing.
    if (! juce::File ("/etc/ssl/certs/ca-certificates.crt").existsAsFile())
        GTEST_SKIP() << "no distribution bundle here";
    Sv::setSystemCaBundleForTesting ({});
    // The bundled file is never created, so it adds nothing and the usable certificates must be
    // exactly those from the system. The call above takes back the test's system file, so the real
    // bundle is read.
    OpenSSLCertificateStore::setSourcesForTesting ({folder.getChildFile ("none.pem"), {}});
    OpenSSLCertificateStore store (CurlLogger::getShared(), OpenSSLCertificateStore::getDefaultSources());
    EXPECT_GT (store.getSystemCount(), 0);
    EXPECT_EQ (store.getUsableCount(), store.getSystemCount());
}
