#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace svtest
{
/** File names as a Linux folder holds them: bytes, which need not be UTF-8. Made from a seed, so
    a failing name can be made again. Any thread. */
struct ByteFileNames
{
    /** Distinct names, each ending in the suffix and at most 255 bytes long, of four kinds in
        turn: random bytes (anything but NUL and "/"), text with control bytes, text with lone
        continuation bytes, and random bytes of exactly 255 bytes. */
    static std::vector<std::string> make (int count, juce::uint32 seed, const std::string& suffix);

    /** Writes the data to the file of that name (its bytes) in the folder (given by its bytes);
        false when the disk refuses it. */
    static bool write (const std::string& folderBytes, const std::string& name, const void* data, size_t size);
    /** Makes the folder of that name (its bytes) in the folder (given by its bytes). */
    static bool makeFolder (const std::string& folderBytes, const std::string& name);

    /** The bytes as a URL's query value: every byte but letters and digits as %XX. */
    static juce::String percentEncoded (const std::string& bytes);

    /** The bytes from their hexadecimal text. */
    static std::string fromHex (const char* hex);
};
} // namespace svtest
