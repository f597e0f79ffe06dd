/*
 * Feeds bytes from memory, a mapped file or a stream into the SHA-256 routines and keeps the
 * 32-byte result, which the accessors only copy or format.
 */
#include "FastSHA256.h"

#include "Sha256Stream.h"

namespace tkf
{
namespace
{
constexpr int streamBlockBytes = 262144;
}

FastSHA256::FastSHA256 (const void* data, size_t numBytes)
{
    detail::sha256DigestOfBuffer (data, numBytes, digest.data());
}

FastSHA256::FastSHA256 (const juce::MemoryBlock& data) : FastSHA256 (data.getData(), data.getSize())
{
}

FastSHA256::FastSHA256 (const juce::File& file)
{
    // Hash the mapped file rather than reading it, so large files cost no copy.
    juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
    if (mapped.getData() != nullptr && mapped.getSize() > 0)
        detail::sha256DigestOfBuffer (mapped.getData(), mapped.getSize(), digest.data());
}

FastSHA256::FastSHA256 (juce::InputStream& input, juce::int64 maxBytes)
{
    detail::Sha256Stream stream;
    juce::HeapBlock<char> buffer (streamBlockBytes);
    // A negative limit becomes the largest 64-bit value, so in practice the end of the stream
    // stops the loop.
    auto remaining = maxBytes < 0 ? std::numeric_limits<juce::int64>::max() : maxBytes;

    while (remaining > 0)
    {
        // A limit of 300000 asks for 262144 bytes and then 37856; short reads are fine because
        // only the bytes received are subtracted.
        const auto wanted = (int) std::min<juce::int64> (remaining, streamBlockBytes);
        const auto got = input.read (buffer.get(), wanted);
        // End of stream and a read error look alike here, and the digest covers what arrived
        // before.
        if (got <= 0)
            break;
        stream.update (buffer.get(), (size_t) got);
        remaining -= got;
    }
    stream.finalize (digest.data());
}

juce::MemoryBlock FastSHA256::getRawData() const
{
    return { digest.data(), digest.size() };
}

juce::String FastSHA256::toHexString() const
{
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0);
}
} // namespace tkf
