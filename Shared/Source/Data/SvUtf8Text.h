#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Text from bytes. The program's text is UTF-8, but a Linux file name, a peer's message or a
    request's percent-decoded query is any bytes, and the framework's string reads bytes that
    are not well-formed UTF-8 past their end and writes past its own buffers. Such bytes are
    therefore never handed to it: they reach it only through these functions. Any thread. */
namespace Sv
{
/** Whether the bytes are well-formed UTF-8 in the strict sense: no overlong forms, no
    surrogates, nothing above U+10FFFF, no lone or missing continuation bytes. */
bool isWellFormedUtf8 (const char* data, size_t size);

/** The text a file name (or a path) of these bytes is shown and stored as. The mapping is
    one to one, so the text leads back to exactly the bytes (fileNameBytesFromText):
    - every byte that is not part of a well-formed UTF-8 sequence becomes the character
      U+EF00 + the byte, one of U+EF80 to U+EFFF of the Private Use Area;
    - the characters U+EF80 to U+EFFF, where a name holds them, become three such characters
      (one per byte), so that they never stand for a byte;
    - everything else, every well-formed name without those characters, is its own text. */
juce::String textFromFileNameBytes (const char* data, size_t size);
juce::String textFromFileNameBytes (const std::string& bytes);

/** The bytes the text stands for: each of U+EF80 to U+EFFF becomes its byte, everything
    else its UTF-8. The platform's calls take these, never the text itself. */
std::string fileNameBytesFromText (const juce::String& text);

/** Whether the text holds a character that stands for a byte, so that its bytes differ from
    its UTF-8. */
bool standsForOtherBytes (const juce::String& text);

/** Text from bytes that came from outside (a peer, a request): well-formed UTF-8 is taken as
    it is; anything else is taken as the bytes of a file name (textFromFileNameBytes), so a path
    sent as its raw bytes finds the item its name is stored as, and bad input never asserts. */
juce::String textFromUntrustedUtf8 (const char* data, size_t size);
} // namespace Sv
