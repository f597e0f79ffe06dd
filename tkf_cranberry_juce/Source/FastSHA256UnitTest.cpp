/*
 * Generates repeatable random buffers and compares the hex digests of the pointer, memory block
 * and stream constructors with the framework's result for the same bytes.
 */
#include "FastSHA256.h"

#include <juce_cryptography/juce_cryptography.h>

namespace tkf
{
/** Holds FastSHA256 against the framework's own SHA-256 on buffers around the 262,144-byte
    block in which streams are read. Registered with the framework's test list; the process
    never runs it. */
class FastSHA256Test : public juce::UnitTest
{
public:
    FastSHA256Test() : juce::UnitTest ("FastSHA256") {}

    void runTest() override
    {
        // 1300000 bytes make four full stream blocks plus 251424 bytes; the next two sizes are one
        // byte below a block and exactly one block, where the read loop's end is most delicate.
        checkAgreement (randomBuffer (1300000, 0x5EED1), "large multi-chunk");
        checkAgreement (randomBuffer (0x3FFFF, 0x5EED2), "just under chunk");
        checkAgreement (randomBuffer (0x40000, 0x5EED3), "exact chunk");
        checkAgreement (randomBuffer (37, 0x5EED4), "small");
        checkAgreement (juce::MemoryBlock(), "empty");
    }

private:
    // The fixed seed yields the same bytes on every run, so a mismatch can be reproduced.
    static juce::MemoryBlock randomBuffer (size_t size, juce::int64 seed)
    {
        juce::MemoryBlock block (size);
        juce::Random random (seed);
        auto* bytes = static_cast<juce::uint8*> (block.getData());
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (juce::uint8) random.nextInt (256);
        return block;
    }

    void checkAgreement (const juce::MemoryBlock& buffer, const juce::String& name)
    {
        beginTest (name);
        const auto expected = juce::SHA256 (buffer).toHexString().toLowerCase();
        // The stream refers to the buffer without copying it, which works because the buffer
        // outlives this call.
        juce::MemoryInputStream stream (buffer, false);
        expectEquals (FastSHA256 (buffer.getData(), buffer.getSize()).toHexString(), expected,
                      "buffer ctor disagrees with juce::SHA256");
        expectEquals (FastSHA256 (buffer).toHexString(), expected, "MemoryBlock ctor disagrees with juce::SHA256");
        expectEquals (FastSHA256 (stream, -1).toHexString(), expected, "InputStream ctor disagrees with juce::SHA256");
    }
};

// The base class constructor adds each instance to the framework's list, so defining this object
// is all the registration needed.
FastSHA256Test fastSha256Test;
} // namespace tkf
