/*
 * Turns text and value trees into padded Blowfish ciphertext and back. Encryption serialises the
 * input into a memory block, pads it to a multiple of 8 bytes, then enciphers it in place.
 * Decryption works on a copy of the ciphertext in the reverse order, and assigns the caller's
 * output only once the padding has been accepted. Both directions share one block walker, which
 * fixes the byte order.
 */
#include "BlowfishExtended.h"

namespace tkf
{
namespace
{
const char* const invalidInputMessage = "Invalid input data";
const char* const corruptDataMessage = "Corrupt data or key";

template <typename Transform>
void forEachBlock (juce::MemoryBlock& block, Transform&& transform)
{
    auto* bytes = static_cast<uint8_t*> (block.getData());
    // Visits whole blocks only, so a tail shorter than 8 bytes would stay untouched; callers
    // therefore pad or check the length first.
    for (size_t offset = 0; offset + 8 <= block.getSize(); offset += 8)
    {
        auto left = juce::ByteOrder::littleEndianInt (bytes + offset);
        auto right = juce::ByteOrder::littleEndianInt (bytes + offset + 4);
        transform (left, right);
        for (int i = 0; i < 4; ++i)
        {
            // Shifting writes the low byte first on any host, matching the little-endian reads
            // above.
            bytes[offset + (size_t) i] = (uint8_t) (left >> (8 * i));
            bytes[offset + 4 + (size_t) i] = (uint8_t) (right >> (8 * i));
        }
    }
}
} // namespace

BlowfishExtended::BlowfishExtended (const void* keyBytes, int numKeyBytes) : blowfish (keyBytes, numKeyBytes)
{
    jassert (numKeyBytes > 0 && numKeyBytes <= 72);
}

void BlowfishExtended::appendStringToMemoryBlock (juce::MemoryBlock& block, const juce::String& text)
{
    block.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void BlowfishExtended::addPaddingPKCS5 (juce::MemoryBlock& block)
{
    // The result is 1 to 8, never 0: 10 bytes gain six bytes of value 6, and 8 bytes gain a whole
    // extra block of 8s.
    const auto padding = (uint8_t) (8 - block.getSize() % 8);
    for (int i = 0; i < padding; ++i)
        block.append (&padding, 1);
}

bool BlowfishExtended::removePaddingPKCS5 (juce::MemoryBlock& block)
{
    const auto size = block.getSize();
    if (size == 0)
        return false;

    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    const auto padding = (size_t) bytes[size - 1];
    // Keeps size - padding below from wrapping round, as both are unsigned.
    if (padding > size)
        return false;

    for (size_t i = size - padding; i < size; ++i)
        if (bytes[i] != padding)
            return false;

    block.setSize (size - padding);
    return true;
}

void BlowfishExtended::encryptMemoryBlock (juce::MemoryBlock& block) const
{
    addPaddingPKCS5 (block);
    forEachBlock (block, [this] (juce::uint32& l, juce::uint32& r) { blowfish.encrypt (l, r); });
}

juce::Result BlowfishExtended::decryptMemoryBlock (juce::MemoryBlock& block) const
{
    if (block.getSize() % 8 != 0)
        return juce::Result::fail (invalidInputMessage);
    // Even empty text encrypts to 8 bytes, so an empty block cannot come from encryption.
    if (block.getSize() == 0)
        return juce::Result::fail (corruptDataMessage);

    forEachBlock (block, [this] (juce::uint32& l, juce::uint32& r) { blowfish.decrypt (l, r); });
    return removePaddingPKCS5 (block) ? juce::Result::ok() : juce::Result::fail (corruptDataMessage);
}

juce::MemoryBlock BlowfishExtended::encrypt (const juce::String& text) const
{
    juce::MemoryBlock block;
    appendStringToMemoryBlock (block, text);
    encryptMemoryBlock (block);
    return block;
}

juce::MemoryBlock BlowfishExtended::encrypt (const juce::ValueTree& tree) const
{
    juce::MemoryBlock block;
    {
        // The inner scope ends the stream before encryption, because its destructor trims the
        // block to the bytes actually written.
        juce::MemoryOutputStream out (block, false);
        tree.writeToStream (out);
    }
    encryptMemoryBlock (block);
    return block;
}

juce::Result BlowfishExtended::decrypt (const juce::MemoryBlock& cipher, juce::String& text) const
{
    auto block = cipher;
    auto result = decryptMemoryBlock (block);
    if (result.wasOk())
        text = juce::String::fromUTF8 (static_cast<const char*> (block.getData()), (int) block.getSize());
    return result;
}

juce::Result BlowfishExtended::decrypt (const juce::MemoryBlock& cipher, juce::ValueTree& tree) const
{
    auto block = cipher;
    auto result = decryptMemoryBlock (block);
    if (result.wasOk())
        tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    return result;
}
} // namespace tkf
