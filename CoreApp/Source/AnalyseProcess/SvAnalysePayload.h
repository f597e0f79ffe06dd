#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Layout of one decode-pipe payload: J and B as signed 64-bit little-endian numbers, J bytes
    of JSON text, B bytes of binary block. Kept apart from the connection so that both
    directions can be checked without a pipe. */
class SvAnalysePayload
{
public:
    static constexpr size_t headerSize = 16;

    /** The payload in one block of exactly 16 + J + B bytes; the binary is copied once. */
    static juce::MemoryBlock assemble (const std::string& jsonText, const juce::MemoryBlock& binary);

    enum class [[nodiscard]] SplitResult{ok, shorterThanHeader, sizesDoNotFit};

    /** Where the parts of a received payload lie; the pointers point into the payload. */
    struct Parts
    {
        juce::int64 jsonSize = 0;   ///< J as sent
        juce::int64 binarySize = 0; ///< B as sent
        const char* json = nullptr;
        const char* binary = nullptr;
    };

    /** Splits a payload without copying. J and B must fit the bytes after the header,
        compared as unsigned numbers so negative sizes never pass; trailing bytes are ignored. */
    static SplitResult split (const juce::MemoryBlock& payload, Parts& parts);
};
