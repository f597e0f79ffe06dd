#include "SvUtf8Text.h"

namespace Sv
{
juce::String textFromUntrustedUtf8 (const char* data, size_t size)
{
    if (data == nullptr || size == 0)
        return {};
    if (juce::CharPointer_UTF8::isValidString (data, (int) size))
        return juce::String::fromUTF8 (data, (int) size);
    return juce::String (juce::CharPointer_UTF8 (data), juce::CharPointer_UTF8 (data + size));
}
} // namespace Sv
