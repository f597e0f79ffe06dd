#pragma once

#include <juce_core/juce_core.h>

/** The handshake's challenge and token: the server sends a random challenge, and client
    and server both hash it with the client's shared secret, so the secret never travels. */
namespace LocalApiChallenge
{
/** The 73 characters a challenge is made of. */
extern const char* const alphabet;
constexpr int alphabetSize = 73;
constexpr int length = 64;

/** 64 characters, each drawn uniformly from the alphabet with the operating system's
    cryptographic random source; empty when that source fails. */
juce::String make();

/** SHA-256 of the UTF-8 challenge followed by the secret, as 64 lower-case hex digits. */
juce::String tokenFor (const juce::String& challenge, const juce::String& secret);
} // namespace LocalApiChallenge
