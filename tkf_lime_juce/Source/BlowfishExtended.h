#pragma once

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_data_structures/juce_data_structures.h>

namespace tkf
{
/** Blowfish in ECB mode with PKCS#5 padding over texts, trees and raw blocks.
    Each 8-byte block is read as two little-endian 32-bit words; that word order is part
    of the stored format and differs from implementations that read them big-endian.
    One thread at a time per object. */
class BlowfishExtended
{
public:
    /** @param keyBytes 1 to 72 bytes of key. */
    BlowfishExtended (const void* keyBytes, int numKeyBytes);

    juce::MemoryBlock encrypt (const juce::String& text) const;
    juce::MemoryBlock encrypt (const juce::ValueTree& tree) const;
    void encryptMemoryBlock (juce::MemoryBlock& block) const;

    /** On failure the output is left unchanged. */
    [[nodiscard]] juce::Result decrypt (const juce::MemoryBlock& cipher, juce::String& text) const;
    [[nodiscard]] juce::Result decrypt (const juce::MemoryBlock& cipher, juce::ValueTree& tree) const;

    /** Decrypts and unpads in place; the block stays decrypted even when the padding is bad. */
    [[nodiscard]] juce::Result decryptMemoryBlock (juce::MemoryBlock& block) const;

    static void appendStringToMemoryBlock (juce::MemoryBlock& block, const juce::String& text);
    static void addPaddingPKCS5 (juce::MemoryBlock& block);
    static bool removePaddingPKCS5 (juce::MemoryBlock& block);

private:
    juce::BlowFish blowfish;
};
} // namespace tkf
