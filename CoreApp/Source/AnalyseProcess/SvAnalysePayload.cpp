/*
 * Joins JSON text and a binary block into one payload and finds them again on arrival. With 20
 * bytes of JSON and 100 of binary the payload has 136 bytes, the text starting at 16 and the
 * binary at 36.
 */
#include "SvAnalysePayload.h"

juce::MemoryBlock SvAnalysePayload::assemble (const std::string& jsonText, const juce::MemoryBlock& binary)
{
    const auto jsonSize = jsonText.size();
    const auto binarySize = binary.getSize();
    juce::MemoryBlock payload (headerSize + jsonSize + binarySize, false);
    auto* bytes = static_cast<char*> (payload.getData());

    const auto jsonLength = juce::ByteOrder::swapIfBigEndian ((juce::uint64) jsonSize);
    const auto binaryLength = juce::ByteOrder::swapIfBigEndian ((juce::uint64) binarySize);
    memcpy (bytes, &jsonLength, 8);
    memcpy (bytes + 8, &binaryLength, 8);
    memcpy (bytes + headerSize, jsonText.data(), jsonSize);
    // An empty block may have no data pointer, and memcpy must not be given null even for zero
    // bytes.
    if (binarySize > 0)
        memcpy (bytes + headerSize + jsonSize, binary.getData(), binarySize);
    return payload;
}

SvAnalysePayload::SplitResult SvAnalysePayload::split (const juce::MemoryBlock& payload, Parts& parts)
{
    const auto size = (juce::uint64) payload.getSize();
    if (size < headerSize)
        return SplitResult::shorterThanHeader;

    const auto* bytes = static_cast<const char*> (payload.getData());
    parts.jsonSize = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes);
    parts.binarySize = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes + 8);

    const auto remaining = size - headerSize;
    const auto jsonSize = (juce::uint64) parts.jsonSize;
    const auto binarySize = (juce::uint64) parts.binarySize;
    // Testing J first keeps the subtraction from wrapping, while a sum of J and B could overflow.
    // With 84 bytes remaining and J = 50, B may be at most 34.
    if (jsonSize > remaining || binarySize > remaining - jsonSize)
        return SplitResult::sizesDoNotFit;

    parts.json = bytes + headerSize;
    parts.binary = parts.json + jsonSize;
    return SplitResult::ok;
}
