#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** Text from bytes that came from outside (a peer, a request): valid UTF-8 is decoded,
    anything else is taken byte by byte rather than trusted, so bad input never asserts. */
juce::String textFromUntrustedUtf8 (const char* data, size_t size);
} // namespace Sv
