#include "../LoopbackPeerCheck.h"

#if __linux__

#include <unistd.h>

namespace
{
/** Finds the peer's socket in the kernel's TCP tables (/proc/net/tcp, and /proc/net/tcp6 for
    IPv6 sockets connected through a v4-mapped address): the row whose local end is our
    remote end and whose remote end is our local end. Its uid column is the owner of that
    socket's inode, which no claim over the wire can change. */
class ProcNetTcpPeerCheck final : public LoopbackPeerCheck
{
public:
    explicit ProcNetTcpPeerCheck (juce::File tablesFolder) : folder (std::move (tablesFolder)) {}

    Verdict checkPeer (const BusSocket::Endpoints& endpoints) const override
    {
        for (const auto* table : {"tcp", "tcp6"})
        {
            juce::StringArray rows;
            folder.getChildFile (table).readLines (rows);
            for (int i = 1; i < rows.size(); ++i)
            {
                const auto uid = findOwner (rows[i], endpoints);
                if (uid >= 0)
                    return (uid_t) uid == geteuid() ? Verdict::sameUser : Verdict::otherUser;
            }
        }
        return Verdict::unknown;
    }

private:
    /** "0100007F:4B54" (tcp) or 32 hex digits and a port (tcp6): the kernel prints each
        32-bit word of the address as a native integer, so the word's bytes in memory are
        the address bytes. */
    static bool parseEndpoint (const juce::String& text, BusSocket::Endpoint& result)
    {
        const auto address = text.upToFirstOccurrenceOf (":", false, false);
        const auto port = text.fromFirstOccurrenceOf (":", false, false);
        if (port.isEmpty() || ! port.containsOnly ("0123456789abcdefABCDEF") ||
            ! address.containsOnly ("0123456789abcdefABCDEF") || (address.length() != 8 && address.length() != 32))
            return false;

        std::array<juce::uint8, 16> bytes{};
        const auto words = address.length() / 8;
        for (int w = 0; w < words; ++w)
        {
            const auto word = (juce::uint32) address.substring (w * 8, w * 8 + 8).getHexValue32();
            std::memcpy (bytes.data() + w * 4, &word, 4);
        }

        if (words == 4)
        {
            // Only the v4-mapped form ::ffff:a.b.c.d can be the other end of an IPv4 connection.
            static constexpr std::array<juce::uint8, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            if (! std::equal (mappedPrefix.begin(), mappedPrefix.end(), bytes.begin()))
                return false;
            std::memcpy (result.address.data(), bytes.data() + 12, 4);
        }
        else
        {
            std::memcpy (result.address.data(), bytes.data(), 4);
        }
        result.port = port.getHexValue32();
        return true;
    }

    /** The uid of the row that is the peer's socket, or -1. Columns: sl, local, remote, st,
        queues, timer, retransmits, uid, timeout, inode. */
    static juce::int64 findOwner (const juce::String& row, const BusSocket::Endpoints& endpoints)
    {
        juce::StringArray columns;
        columns.addTokens (row, " ", {});
        columns.removeEmptyStrings();
        if (columns.size() < 10)
            return -1;

        BusSocket::Endpoint rowLocal, rowRemote;
        if (! parseEndpoint (columns[1], rowLocal) || ! parseEndpoint (columns[2], rowRemote) ||
            ! (rowLocal == endpoints.remote) || ! (rowRemote == endpoints.local))
            return -1;

        // A row without an inode has no owning socket any more (it is closing).
        if (! columns[7].containsOnly ("0123456789") || ! columns[9].containsOnly ("0123456789") ||
            columns[9].getLargeIntValue() == 0)
            return -1;
        return columns[7].getLargeIntValue();
    }

    const juce::File folder;
};
} // namespace

std::shared_ptr<const LoopbackPeerCheck> LoopbackPeerCheck::createForPlatform()
{
    return std::make_shared<ProcNetTcpPeerCheck> (juce::File ("/proc/net"));
}

#else

namespace
{
/** Without a way to learn a socket's owner every peer is unknown, so the bus admits nobody
    rather than trusting a claimed name. */
class UnavailablePeerCheck final : public LoopbackPeerCheck
{
public:
    Verdict checkPeer (const BusSocket::Endpoints&) const override { return Verdict::unknown; }
};
} // namespace

std::shared_ptr<const LoopbackPeerCheck> LoopbackPeerCheck::createForPlatform()
{
    return std::make_shared<UnavailablePeerCheck>();
}

#endif
