#pragma once

#include <juce_core/juce_core.h>

namespace tkf
{
/** A source of the key that StoredCredentials enciphers with. The key is built afresh at
    each use and wiped by clear() straight after. One thread at a time. */
class KeyData
{
public:
    virtual ~KeyData() = default;

    /** Builds the key and returns its bytes; their count goes to *size when size is not null.
        When the key could not be built the count is 0 and getLastResult() says why. */
    virtual const unsigned char* getKeyData (int* size) = 0;

    /** Overwrites the key bytes with zeros and forgets them. */
    virtual void clear() = 0;

    /** Why the last getKeyData failed; ok after a successful one. The text never holds key bytes. */
    virtual juce::Result getLastResult() const { return juce::Result::ok(); }
};
} // namespace tkf
