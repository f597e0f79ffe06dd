/*
 * Builds the random challenge by rejection sampling and derives the token by hashing challenge and
 * secret joined without a separator, so both sides must use the same order.
 */
#include "LocalApiChallenge.h"

#include "FastSHA256.h"

#include <openssl/rand.h>

namespace LocalApiChallenge
{
const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789$-_.+!*'(),";

juce::String make()
{
    // Bytes at or above 219 (3 x 73) are drawn again, so that every character is equally likely.
    constexpr int acceptBelow = (256 / alphabetSize) * alphabetSize;
    juce::String challenge;
    challenge.preallocateBytes (length + 1);
    unsigned char bytes[128];
    while (challenge.length() < length)
    {
        // A failed draw discards the characters gathered so far; callers must check for an empty
        // challenge.
        if (RAND_bytes (bytes, (int) sizeof (bytes)) != 1)
            return {};
        // Byte 218 maps to index 72, the last character; surplus bytes are ignored once the length
        // is reached.
        for (auto byte : bytes)
            if (byte < acceptBelow && challenge.length() < length)
                challenge << alphabet[byte % alphabetSize];
    }
    return challenge;
}

juce::String tokenFor (const juce::String& challenge, const juce::String& secret)
{
    const auto text = challenge + secret;
    return tkf::FastSHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
}
} // namespace LocalApiChallenge
