/*
 * Scans a byte stream for product markers and collects what lies between them. The search for the
 * start marker drops bytes until it matches; the search for the end marker keeps them. Both take
 * their bytes from nextByte, whose block position survives between calls, so each fragment begins
 * where the last one ended.
 */
#include "ServerQueue/Products/ProductExtractor.h"

#include <cstring>

namespace
{
constexpr const char* startMarker = "<product>";
constexpr const char* endMarker = "</product>";

/** Advances a byte-wise match of the marker: the marker's only repeated start is '<', so a
    mismatch restarts the match at that byte. */
size_t advanceMatch (size_t matched, char byte, const char* marker)
{
    if (byte == marker[matched])
        return matched + 1;
    // In "<<product>" the second '<' fails against 'p' but counts as a new first byte, so the
    // marker is still found.
    return byte == marker[0] ? 1 : 0;
}
} // namespace

ProductExtractor::ProductExtractor (juce::InputStream& stream, size_t maxBytes)
    : source (stream), maxFragmentBytes (maxBytes), block ((size_t) blockSize)
{
}

int ProductExtractor::nextByte()
{
    if (blockPosition >= blockUsed)
    {
        // After the first empty or failed read the source is not asked again.
        if (exhausted)
            return -1;
        blockUsed = source.read (block.get(), blockSize);
        blockPosition = 0;
        if (blockUsed <= 0)
        {
            blockUsed = 0;
            exhausted = true;
            return -1;
        }
    }
    // The cast keeps a byte such as 0xFF at 255, so it cannot be taken for the -1 that means the
    // end.
    return (unsigned char) block[blockPosition++];
}

ProductExtractor::Result ProductExtractor::next (juce::String& fragment)
{
    const auto startLength = std::strlen (startMarker);
    const auto endLength = std::strlen (endMarker);

    for (size_t matched = 0; matched < startLength;)
    {
        const auto byte = nextByte();
        if (byte < 0)
            return Result::end;
        matched = advanceMatch (matched, (char) byte, startMarker);
    }

    current.reset();
    // The search has already consumed the start marker, so it is put back to make the fragment
    // complete XML.
    current.write (startMarker, startLength);
    for (size_t matched = 0; matched < endLength;)
    {
        const auto byte = nextByte();
        // Tested before the byte is stored, so a fragment of exactly maxFragmentBytes still
        // passes.
        if (byte < 0 || current.getDataSize() >= maxFragmentBytes)
            return Result::cutOff;
        current.writeByte ((char) byte);
        matched = advanceMatch (matched, (char) byte, endMarker);
    }

    // Decoding waits for the whole fragment, so a multi-byte character split between two blocks
    // stays intact.
    fragment = juce::String::fromUTF8 (static_cast<const char*> (current.getData()), (int) current.getDataSize());
    return Result::product;
}
