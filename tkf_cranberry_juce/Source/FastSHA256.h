#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace tkf
{
/** SHA-256 of a buffer, a file or a stream prefix, as 64 lower-case hex digits.
    The digest is computed in the constructor; it is all zero when a file cannot be
    mapped (missing, unreadable or empty), so callers that care check the file first. */
class FastSHA256
{
public:
    FastSHA256 (const void* data, size_t numBytes);
    explicit FastSHA256 (const juce::MemoryBlock& data);
    explicit FastSHA256 (const juce::File& file);

    /** Hashes at most maxBytes from the stream (all of it when negative), read in 256 KiB blocks. */
    FastSHA256 (juce::InputStream& input, juce::int64 maxBytes);

    juce::MemoryBlock getRawData() const;
    juce::String toHexString() const;

    bool operator== (const FastSHA256& other) const noexcept { return digest == other.digest; }
    bool operator!= (const FastSHA256& other) const noexcept { return digest != other.digest; }

private:
    std::array<uint8_t, 32> digest {};
};
} // namespace tkf
