#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** The 64-bit flag word of an item, stored unchanged (as a signed 64-bit integer) in the
    syncFlag column of its row. The low 32 bits hold the item's state as the server and the
    library see it, the high 32 bits the pending analysis requests. It behaves as a 64-bit bit
    set: a bit number of 64 or above throws std::out_of_range("bitset test argument out of
    range"), like std::bitset does; the numbers all come from the Flag enum, so that is a
    programmer error. A plain value; any thread. */
class CloudItemFlags
{
public:
    enum Flag : int
    {
        SYNCED = 0,
        ANALYSE_RESERVED = 1, ///< counts as a pending analysis; nothing sets it
        ROFC = 2,             ///< old factory content, purged
        PURL = 3,
        CLAIMABLE = 4,
        PURCHASABLE = 5,
        OWNED = 6,
        USE_PNAME = 7,
        USER_CONTENT = 8,
        DOWNLOAD_STATUS = 9, ///< the first of the three download-status bits (see DownloadStatus)
        DISPLAY_NAME = 12,
        DEFERRED_HASH = 13,
        CLOUD_STORAGE = 15,
        AWAITING_UPLOAD = 16,
        HIDDEN = 17,

        ANALYSE_HASH = 32,
        ANALYSE_BPM_WIDE = 33,
        ANALYSE_BPM_SLOW = 34,
        ANALYSE_BPM_MED = 35,
        ANALYSE_BPM_FAST = 36,
        ANALYSE_BPM_NOREPLACE = 37,
        ANALYSE_PITCH = 38,
        ANALYSE_PITCH_NOFILENAME = 39,
        ANALYSE_INSTRUMENT = 40,
        ANALYSE_FEATURES = 41,
        ANALYSE_AI = 42,
        ANALYSE_VECTORS = 43,
        ANALYSE_BPM_OPTIONS = 44,
        UNLOADABLE = 48,
        ANALYSE_PITCH_NOTONALCHECK = 49
    };

    /** Bits 9-11 of the word. */
    enum DownloadStatus : int
    {
        notDownloaded = 0,
        downloaded = 1,
        downloading = 2,
        downloadFailed = 3
    };

    /** Any of these bits: the item awaits analysis (bits 1, 32-44 and 49). */
    static constexpr uint64_t analysisFlags = 0x21fff00000002ull;
    /** The analysis requests and UNLOADABLE, cleared together. */
    static constexpr uint64_t analysisAndUnloadableFlags = 0x31fff00000002ull;
    /** Tempo analysis runs when any of bits 33-37 or 44 is set. */
    static constexpr uint64_t tempoAnalysisFlags = 0x103e00000000ull;
    static constexpr uint64_t downloadStatusMask = 0xe00ull;
    /** Bits the server may send in an item record. */
    static constexpr uint64_t serverKnownFlags = 0x91fcull;
    /** Bits a server record decides; all others come from the stored row. */
    static constexpr uint64_t serverOwnedFlags = 0x91bcull;

    /** Words of newly made items. A new cloud-storage file gets ANALYSE_HASH only once its
        donor file is recorded. */
    static constexpr uint64_t newUserContentFolder = 0x100ull;
    static constexpr uint64_t newUserContentFile = 0x100000300ull;
    static constexpr uint64_t newCloudStorageFolder = 0x8000ull;
    static constexpr uint64_t newCloudStorageFile = 0x18000ull;
    static constexpr uint64_t userContentClone = 0x300ull;
    static constexpr uint64_t cloudStorageClone = 0x8000ull;

    constexpr CloudItemFlags() noexcept = default;
    constexpr CloudItemFlags (uint64_t word) noexcept : bits (word) {}

    constexpr uint64_t toUInt64() const noexcept { return bits; }
    /** The form the syncFlag column stores. */
    constexpr int64_t toInt64() const noexcept { return static_cast<int64_t> (bits); }
    static constexpr CloudItemFlags fromInt64 (int64_t stored) noexcept { return {static_cast<uint64_t> (stored)}; }

    bool test (int bit) const;
    CloudItemFlags& set (int bit, bool value = true);
    CloudItemFlags& clear (int bit) { return set (bit, false); }

    constexpr bool anyOf (uint64_t mask) const noexcept { return (bits & mask) != 0; }

    constexpr CloudItemFlags& operator|= (CloudItemFlags other) noexcept
    {
        bits |= other.bits;
        return *this;
    }
    constexpr CloudItemFlags& operator&= (CloudItemFlags other) noexcept
    {
        bits &= other.bits;
        return *this;
    }
    friend constexpr CloudItemFlags operator| (CloudItemFlags a, CloudItemFlags b) noexcept { return a.bits | b.bits; }
    friend constexpr CloudItemFlags operator& (CloudItemFlags a, CloudItemFlags b) noexcept { return a.bits & b.bits; }
    friend constexpr bool operator== (CloudItemFlags a, CloudItemFlags b) noexcept { return a.bits == b.bits; }
    friend constexpr bool operator!= (CloudItemFlags a, CloudItemFlags b) noexcept { return a.bits != b.bits; }

    constexpr DownloadStatus getDownloadStatus() const noexcept
    {
        return static_cast<DownloadStatus> ((bits >> DOWNLOAD_STATUS) & 7);
    }
    constexpr void setDownloadStatus (int status) noexcept
    {
        bits = (bits & ~downloadStatusMask) | ((static_cast<uint64_t> (status) & 7) << DOWNLOAD_STATUS);
    }

    constexpr bool isAwaitingAnalysis() const noexcept { return anyOf (analysisFlags); }

    /** Takes every analysis request off and marks the item DEFERRED_HASH. */
    constexpr void deferAnalysis() noexcept
    {
        bits = (bits & ~analysisFlags & ~bit (DEFERRED_HASH)) | bit (DEFERRED_HASH);
    }

    /** Clears DEFERRED_HASH and asks for the content hash again. */
    constexpr void requireReHash() noexcept
    {
        bits = (bits & ~(bit (ANALYSE_HASH) | bit (DEFERRED_HASH))) | bit (ANALYSE_HASH);
    }

    /** A cloud-storage item the server does not know yet: it must be created there before its
        children. */
    constexpr bool isCloudStorageNotSynced() const noexcept
    {
        return (bits & (bit (CLOUD_STORAGE) | bit (SYNCED))) == bit (CLOUD_STORAGE);
    }

    /** The names of the set bits in a fixed order, each followed by a blank - except
        "ANALYSE AI", which other programs parse glued to the next name. Bits 1, 9-11, 15-17,
        40, 48, 49 and the unused ones never appear. */
    juce::String toString() const;

    static constexpr uint64_t bit (int number) noexcept { return uint64_t{1} << number; }

private:
    uint64_t bits = 0;
};
