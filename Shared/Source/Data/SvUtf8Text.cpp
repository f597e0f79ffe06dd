/*
 * Converts between raw bytes and juce::String so that bytes which are not UTF-8 survive the round
 * trip. One function measures the well-formed sequence at a position, and the conversions step
 * through their input by that length. Going to text, bad bytes become private-use characters, the
 * escapes; going back, each escape becomes its byte again. Both directions use the same test for
 * an escape, which keeps the mapping reversible.
 */
#include "SvUtf8Text.h"

namespace
{
// Every character from firstEscape to lastEscape is three bytes long in UTF-8 and starts with this
// byte.
constexpr unsigned char escapeLead = 0xee;
constexpr juce::uint32 firstEscape = 0xef80, lastEscape = 0xefff, escapeBase = 0xef00;

/** The length of the well-formed UTF-8 sequence that starts at the bytes, 0 when none does
    (the table of well-formed byte sequences of the Unicode standard, section 3.9). */
size_t wellFormedLength (const unsigned char* bytes, size_t remaining)
{
    // Read without a check, so the caller must have at least one byte remaining.
    const auto first = bytes[0];
    if (first < 0x80)
        return 1;
    // The index is tested before the byte is read, so a sequence cut off by the end of the data
    // counts as ill-formed and nothing past it is touched.
    const auto continuation = [&] (size_t index, unsigned char low = 0x80, unsigned char high = 0xbf)
    { return index < remaining && bytes[index] >= low && bytes[index] <= high; };
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII, and 0x80 to 0xbf are continuation
    // bytes; they fall through to 0.
    if (first >= 0xc2 && first <= 0xdf)
        return continuation (1) ? 2 : 0;
    if (first >= 0xe0 && first <= 0xef)
    {
        // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f would
        // be a surrogate.
        const unsigned char low = first == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = first == 0xed ? 0x9f : 0xbf;
        return continuation (1, low, high) && continuation (2) ? 3 : 0;
    }
    if (first >= 0xf0 && first <= 0xf4)
    {
        // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f would
        // exceed U+10FFFF.
        const unsigned char low = first == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = first == 0xf4 ? 0x8f : 0xbf;
        return continuation (1, low, high) && continuation (2) && continuation (3) ? 4 : 0;
    }
    return 0;
}

/** Whether the well-formed 3-byte sequence is one of U+EF80 to U+EFFF. */
bool isEscapeSequence (const unsigned char* bytes, size_t length)
{
    // The range runs from EE BE 80 to EE BF BF, so the third byte needs no test. The length comes
    // first because it guarantees that the second byte exists.
    return length == 3 && bytes[0] == escapeLead && (bytes[1] == 0xbe || bytes[1] == 0xbf);
}

// The byte must be 0x80 or above, or the character would fall outside the range that is converted
// back. Callers keep to this, since an ASCII byte is always well-formed. For 0xff the character is
// U+EFFF, written as EE BF BF.
void appendEscape (std::string& out, unsigned char byte)
{
    const auto character = escapeBase + byte;
    out += (char) (0xe0 | (character >> 12));
    out += (char) (0x80 | ((character >> 6) & 0x3f));
    out += (char) (0x80 | (character & 0x3f));
}
} // namespace

namespace Sv
{
bool isWellFormedUtf8 (const char* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size;)
    {
        const auto length = wellFormedLength (bytes + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String textFromFileNameBytes (const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    std::string text;
    text.reserve (size);
    for (size_t i = 0; i < size;)
    {
        const auto length = wellFormedLength (bytes + i, size - i);
        if (length == 0 || isEscapeSequence (bytes + i, length))
        {
            // A length of 0 escapes a single byte and resumes at the next, so good text after a
            // bad byte is kept: 61 FF 62 becomes "a", U+EFFF, "b". A genuine EE BE 80 becomes
            // U+EFEE, U+EFBE, U+EF80.
            for (size_t b = 0; b < juce::jmax ((size_t) 1, length); ++b)
                appendEscape (text, bytes[i + b]);
            i += juce::jmax ((size_t) 1, length);
            continue;
        }
        text.append (data + i, length);
        i += length;
    }
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

juce::String textFromFileNameBytes (const std::string& bytes)
{
    return textFromFileNameBytes (bytes.data(), bytes.size());
}

std::string fileNameBytesFromText (const juce::String& text)
{
    const auto* utf8 = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto size = text.getNumBytesAsUTF8();
    std::string bytes;
    bytes.reserve (size);
    for (size_t i = 0; i < size;)
    {
        // At least 1, so that the loop always advances; a byte that starts no sequence is copied
        // as it is.
        const auto length = juce::jmax ((size_t) 1, wellFormedLength (utf8 + i, size - i));
        if (isEscapeSequence (utf8 + i, length))
        {
            // Joins the payload bits of the three bytes: EE BF BF gives 0xefff, and taking off
            // escapeBase leaves 0xff.
            const auto character = ((juce::uint32) (utf8[i] & 0x0f) << 12) |
                                   ((juce::uint32) (utf8[i + 1] & 0x3f) << 6) | (juce::uint32) (utf8[i + 2] & 0x3f);
            jassert (character >= firstEscape && character <= lastEscape);
            bytes += (char) (character - escapeBase);
        }
        else
        {
            bytes.append (reinterpret_cast<const char*> (utf8 + i), length);
        }
        i += length;
    }
    return bytes;
}

bool standsForOtherBytes (const juce::String& text)
{
    // In well-formed UTF-8 the lead byte of U+EF80 to U+EFFF is never a continuation byte.
    const auto* utf8 = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    // Reading the second byte is within bounds: after a non-zero byte there is at least the
    // terminating null.
    for (; *utf8 != 0; ++utf8)
        if (utf8[0] == escapeLead && (utf8[1] == 0xbe || utf8[1] == 0xbf))
            return true;
    return false;
}

juce::String textFromUntrustedUtf8 (const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    // Escapes in well-formed input stay as they are here, whereas textFromFileNameBytes would
    // escape them a second time.
    if (isWellFormedUtf8 (data, size))
        return juce::String::fromUTF8 (data, (int) size);
    return textFromFileNameBytes (data, size);
}
} // namespace Sv
