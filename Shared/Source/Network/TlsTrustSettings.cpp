/*
 * Decides which of the system's certificates count as TLS roots, and separately cuts PEM text into
 * blocks. getSystemRootCertificates judges certificates with trustSettingsMakeTlsRoot, user domain
 * before admin, and keeps the refused ones in a set that is consulted before a later certificate
 * is added. The caller supplies the source, so the decision itself touches no platform interface.
 */
#include "TlsTrustSettings.h"

#include <set>
#include <string>

bool trustSettingsMakeTlsRoot (const std::vector<MacTrustSetting>& settings)
{
    if (settings.empty())
        return true;

    for (const auto& setting : settings)
    {
        // Skipped entries decide nothing: a restricted deny followed by an unrestricted trustRoot
        // still gives true.
        if (setting.restricted || setting.policyKind == MacTrustSetting::otherPolicy)
            continue;
        if (setting.result == MacTrustSetting::trustRoot || setting.result == MacTrustSetting::trustAsRoot)
            return true;
        if (setting.result == MacTrustSetting::deny)
            return false;
    }
    return false;
}

std::vector<juce::MemoryBlock> getSystemRootCertificates (TrustSettingsSource& source)
{
    std::vector<juce::MemoryBlock> roots;
    std::set<std::string> excluded;
    // The explicit size keeps zero bytes inside the DER from cutting the key short.
    const auto key = [] (const juce::MemoryBlock& der)
    { return std::string (static_cast<const char*> (der.getData()), der.getSize()); };

    for (const auto domain : {TrustSettingsSource::Domain::user, TrustSettingsSource::Domain::admin})
    {
        for (const auto& certificate : source.readDomain (domain))
        {
            // A certificate refused by the user is already in the set when admin is read, so an
            // admin trustRoot cannot bring it back.
            if (! certificate.readable || certificate.der.isEmpty() || excluded.count (key (certificate.der)) > 0)
                continue;
            if (trustSettingsMakeTlsRoot (certificate.settings))
                roots.push_back (certificate.der);
            else
                excluded.insert (key (certificate.der));
        }
    }

    for (const auto& anchor : source.getAnchorCertificates())
        if (! anchor.isEmpty() && excluded.count (key (anchor)) == 0)
            roots.push_back (anchor);
    return roots;
}

juce::StringArray Sv::splitPemBlocks (const juce::String& text)
{
    juce::StringArray blocks;
    juce::String block;
    bool inBlock = false;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        if (! inBlock && line.contains ("-----BEGIN"))
        {
            inBlock = true;
            block.clear();
        }
        if (! inBlock)
            continue;
        block << line << "\n";
        if (line.contains ("-----END"))
        {
            // Only an END line stores a block, so an unterminated last block is dropped.
            blocks.add (block);
            inBlock = false;
        }
    }
    return blocks;
}
