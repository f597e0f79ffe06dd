/*
 * Checks a 64-bit word of item flags against literal values: its text form, its limit on bit
 * numbers, and the changes made to analysis and download state. Where a change is applied, the
 * whole word is usually compared, so a neighbouring bit disturbed by mistake shows up too. The
 * literals pin down the stored number, which passes through a signed 64-bit column value, so
 * moving a bit to another position breaks these tests.
 */
#include "Databases/CloudItemFlags.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using Flags = CloudItemFlags;

TEST (CloudItemFlagsTest, textNamesTheSetBitsInItsFixedOrder)
{
    struct Case
    {
        uint64_t word;
        const char* text;
    };
    // Spaces are part of the expected text. ANALYSE AI has no trailing space, so the next name
    // runs straight on from it. The order is not bit order either: for 0x7f, SYNCED (bit 0) comes
    // last.
    const Case cases[] = {
        {0, ""},
        {0x1, "SYNCED "},
        {Flags::bit (Flags::ANALYSE_AI) | Flags::bit (Flags::ANALYSE_VECTORS), "ANALYSE AIANALYSE_VECTORS "},
        {Flags::bit (Flags::ANALYSE_AI), "ANALYSE AI"},
        {0x7f, "ROFC PURL CLAIMABLE PURCHASABLE OWNED SYNCED "}, // bit 1 never shows
        {0x3180, "USE_PNAME USER_CONTENT DISPLAY_NAME DEFERRED_HASH "},
        {0xff00000000ull | Flags::bit (Flags::ANALYSE_FEATURES) | Flags::bit (Flags::ANALYSE_BPM_OPTIONS), // 32-39
         "ANALYSE_HASH ANALYSE_FEATURES ANALYSE_PITCH ANALYSE_PITCH_NOFILENAME ANALYSE_BPM_WIDE "
         "ANALYSE_BPM_NOREPLACE ANALYSE_BPM_OPTIONS ANALYSE_BPM_FAST ANALYSE_BPM_MED ANALYSE_BPM_SLOW "},
        // never named: download status, cloud storage, awaiting upload, hidden, instrument rules,
        // unloadable, no tonal check and the unused bits
        {0xe00 | 0x8000 | 0x10000 | 0x20000 | 0x4000, ""},
        {Flags::bit (40) | Flags::bit (48) | Flags::bit (49) | Flags::bit (63) | Flags::bit (20), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (Flags (c.word).toString(), c.text) << std::hex << c.word;
}

TEST (CloudItemFlagsTest, bitNumbersBeyond63ThrowTheBitsetError)
{
    Flags flags;
    EXPECT_NO_THROW (flags.set (63));
    EXPECT_TRUE (flags.test (63));
    EXPECT_EQ (flags.toUInt64(), 0x8000000000000000ull);
    EXPECT_EQ (flags.toInt64(), std::numeric_limits<int64_t>::min()); // stored as the signed column value
    EXPECT_EQ (Flags::fromInt64 (flags.toInt64()), flags);

    // The first number past the end, one far beyond it, and a negative one must all be refused in
    // the same way.
    for (int bad : {64, 100, -1})
    {
        try
        {
            flags.test (bad);
            ADD_FAILURE() << bad << " did not throw";
        }
        catch (const std::out_of_range& e)
        {
            EXPECT_STREQ (e.what(), "bitset test argument out of range");
        }
        EXPECT_THROW (flags.set (bad), std::out_of_range);
        EXPECT_THROW (flags.clear (bad), std::out_of_range);
    }
    EXPECT_EQ (flags.toUInt64(), 0x8000000000000000ull) << "a refused change changes nothing";
}

TEST (CloudItemFlagsTest, masksAndWordTransformationsMatchTheStoredFormat)
{
    EXPECT_EQ (Flags::analysisFlags, 0x21fff00000002ull);
    EXPECT_EQ (Flags::analysisAndUnloadableFlags, Flags::analysisFlags | Flags::bit (Flags::UNLOADABLE));

    Flags userFile (Flags::newUserContentFile);
    EXPECT_TRUE (userFile.isAwaitingAnalysis());
    EXPECT_EQ (userFile.getDownloadStatus(), Flags::downloaded);
    // Deferral sets bit 13. The result 0x2300 is that bit, bit 8, and download status 1 in bits 9
    // to 11.
    userFile.deferAnalysis();
    EXPECT_EQ (userFile.toUInt64(), 0x2300u);
    EXPECT_FALSE (userFile.isAwaitingAnalysis());
    // Bit 13 is exchanged for bit 32 here, so 0x2300 becomes 0x100000300 and the status is kept.
    userFile.requireReHash();
    EXPECT_EQ (userFile.toUInt64(), 0x100000300u);

    // Starting from all ones shows what deferral removes: the analysis mask, which is bits 1, 32
    // to 44 and 49. Bit 13 stays set.
    Flags everything (~uint64_t{0});
    everything.deferAnalysis();
    EXPECT_EQ (everything.toUInt64(), 0xfffde000ffffdffdull | 0x2000u);

    // The status fills bits 9 to 11. A failed download is 3, so from all ones just bit 11 drops.
    // The value 9 is binary 1001, whose low three bits give 1, the downloaded state.
    Flags status (0xffffffffffffffffull);
    status.setDownloadStatus (Flags::downloadFailed);
    EXPECT_EQ (status.toUInt64(), 0xfffffffffffff7ffull);
    status.setDownloadStatus (9); // only three bits are kept
    EXPECT_EQ (status.getDownloadStatus(), Flags::downloaded);

    EXPECT_TRUE (Flags (Flags::newCloudStorageFile).isCloudStorageNotSynced());
    // Setting bit 0 (SYNCED) is enough to turn the answer to false.
    EXPECT_FALSE (Flags (Flags::newCloudStorageFile | 0x1).isCloudStorageNotSynced());
    EXPECT_FALSE (Flags (0x1).isCloudStorageNotSynced());
    EXPECT_TRUE (Flags (Flags::bit (Flags::ANALYSE_RESERVED)).isAwaitingAnalysis());
}
