#pragma once

#include <juce_core/juce_core.h>

/** Cuts the decompressed product catalogue into one "<product>" ... "</product>" fragment
    at a time, so the catalogue is never held as one XML tree. Reads the stream in blocks of
    4096 bytes; a fragment longer than the cap counts as a cut-off stream, so a missing end
    marker cannot grow one without bound. One thread. */
class ProductExtractor
{
public:
    enum class Result
    {
        product, ///< the next fragment, markers included
        end,     ///< the stream ran out before another "<product>"
        cutOff   ///< the stream ran out inside a product, or the product exceeded the cap
    };

    static constexpr int blockSize = 4096;
    static constexpr size_t defaultMaxFragmentBytes = 4 * 1024 * 1024;

    explicit ProductExtractor (juce::InputStream& source, size_t maxFragmentBytes = defaultMaxFragmentBytes);

    /** The next fragment as UTF-8 text in fragment when the result is product. */
    Result next (juce::String& fragment);

private:
    /** The next byte, or -1 at the end of the stream. */
    int nextByte();

    juce::InputStream& source;
    const size_t maxFragmentBytes;
    juce::HeapBlock<char> block;
    int blockUsed = 0, blockPosition = 0;
    bool exhausted = false;
    juce::MemoryOutputStream current;

    JUCE_DECLARE_NON_COPYABLE (ProductExtractor)
};
