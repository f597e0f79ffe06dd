/*
 * Checks the Blowfish wrapper from outside: the padded size, the byte order of its words, the
 * error texts, the trip of texts and trees through it, and the padding helpers alone. Ciphers are
 * built from literal keys and blocks from byte lists, so every result is fixed and comparable byte
 * for byte. Failure tests fill the output first and then check that it still holds that value.
 */
#include "BlowfishExtended.h"

#include <gtest/gtest.h>

namespace
{
tkf::BlowfishExtended makeCipher (const char* key)
{
    // The length stops at the first zero byte, so a key made of zeros cannot come through here;
    // wordsAreReadLittleEndian passes its length itself.
    return { key, (int) std::strlen (key) };
}

juce::MemoryBlock blockOf (std::initializer_list<int> bytes)
{
    juce::MemoryBlock block;
    for (auto b : bytes)
    {
        const auto byte = (uint8_t) b;
        block.append (&byte, 1);
    }
    return block;
}
} // namespace

TEST (BlowfishExtendedTest, textRoundTripsAndPadsToWholeBlocks)
{
    const auto cipher = makeCipher ("secret key");
    const auto encrypted = cipher.encrypt (juce::String ("8 bytes!"));
    EXPECT_EQ (encrypted.getSize(), 16u); // an aligned text gets a whole block of padding

    juce::String text;
    ASSERT_TRUE (cipher.decrypt (encrypted, text).wasOk());
    EXPECT_EQ (text, "8 bytes!");

    const juce::String unicode = juce::CharPointer_UTF8 ("\xc3\xa4 \xe2\x82\xac long enough to span blocks");
    ASSERT_TRUE (cipher.decrypt (cipher.encrypt (unicode), text).wasOk());
    EXPECT_EQ (text, unicode);
}

TEST (BlowfishExtendedTest, wordsAreReadLittleEndian)
{
    // The published Blowfish vector: zero key and block give 4EF99745 6198DD78. Stored
    // with little-endian words, those bytes come out reversed within each half.
    const char zeroKey[8] = {};
    const tkf::BlowfishExtended cipher (zeroKey, 8);
    auto block = blockOf ({ 0, 0, 0, 0, 0, 0, 0, 0 });
    cipher.encryptMemoryBlock (block);

    // encryptMemoryBlock pads in place, so 8 bytes become 16. Only the first half is the known
    // vector; the second is the enciphered padding.
    ASSERT_EQ (block.getSize(), 16u);
    EXPECT_EQ (juce::MemoryBlock (block.getData(), 8), blockOf ({ 0x45, 0x97, 0xf9, 0x4e, 0x78, 0xdd, 0x98, 0x61 }));
}

TEST (BlowfishExtendedTest, failuresCarryTheirMessageAndLeaveTheOutputAlone)
{
    const auto cipher = makeCipher ("right key");
    const auto encrypted = cipher.encrypt (juce::String ("12345678"));

    juce::String text = "unchanged";
    auto wrongKey = makeCipher ("wrong key").decrypt (encrypted, text);
    EXPECT_EQ (wrongKey.getErrorMessage(), "Corrupt data or key");
    EXPECT_EQ (text, "unchanged");

    // Seven bytes are less than one block and give a different message from a wrong key.
    auto shortInput = cipher.decrypt (blockOf ({ 1, 2, 3, 4, 5, 6, 7 }), text);
    EXPECT_EQ (shortInput.getErrorMessage(), "Invalid input data");
    EXPECT_EQ (text, "unchanged");

    juce::MemoryBlock empty;
    EXPECT_EQ (cipher.decryptMemoryBlock (empty).getErrorMessage(), "Corrupt data or key");

    juce::ValueTree tree ("kept");
    EXPECT_TRUE (cipher.decrypt (blockOf ({ 1, 2, 3 }), tree).failed());
    EXPECT_TRUE (tree.hasType ("kept"));
}

TEST (BlowfishExtendedTest, treesRoundTrip)
{
    const auto cipher = makeCipher ("tree key");
    juce::ValueTree original ("Credentials");
    original.setProperty ("user", "alice", nullptr);
    original.appendChild (juce::ValueTree ("Child").setProperty ("n", 3, nullptr), nullptr);

    juce::ValueTree restored;
    ASSERT_TRUE (cipher.decrypt (cipher.encrypt (original), restored).wasOk());
    // The == of ValueTree asks whether both share one underlying object, so the contents need
    // isEquivalentTo.
    EXPECT_TRUE (restored.isEquivalentTo (original));
}

TEST (BlowfishExtendedTest, paddingRules)
{
    struct Case
    {
        juce::MemoryBlock block;
        bool valid;
        size_t sizeAfter;
    };
    // The last byte gives the padding length and that many bytes must repeat it: 3, 3, 3 cuts 5
    // bytes to 2, while 2, 3, 3 is refused and keeps all 5.
    const Case cases[] = {
        { blockOf ({ 'a', 'b', 3, 3, 3 }), true, 2 },
        { blockOf ({ 'a', 'b', 2, 3, 3 }), false, 5 },
        { blockOf ({ 'a', 0 }), true, 2 },   // zero padding removes nothing and passes
        { blockOf ({ 'a', 9 }), false, 2 },  // longer than the block
        { {}, false, 0 },
    };

    // Taken by value because removePaddingPKCS5 shortens the block in place and the table is
    // const.
    for (auto c : cases)
    {
        EXPECT_EQ (tkf::BlowfishExtended::removePaddingPKCS5 (c.block), c.valid);
        EXPECT_EQ (c.block.getSize(), c.sizeAfter);
    }

    juce::MemoryBlock aligned (8, true);
    tkf::BlowfishExtended::addPaddingPKCS5 (aligned);
    EXPECT_EQ (aligned.getSize(), 16u);
    EXPECT_EQ ((int) (uint8_t) aligned[15], 8);
}
