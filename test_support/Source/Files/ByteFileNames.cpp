/*
 * Makes file names out of raw bytes and creates files and folders under them. For each name make()
 * takes the next of four kinds, gets the bytes from nameOfKind() and appends the suffix. The names
 * go to the POSIX calls as they are, since a conversion to text could change bytes that are not
 * UTF-8.
 */
#include "Files/ByteFileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace svtest
{
namespace
{
// Draws from low to high, both included, and draws again on NUL or "/", which no Linux name can
// hold. The range must contain some other byte, or the loop would not end.
char randomByte (juce::Random& random, int low, int high)
{
    for (;;)
        if (const auto byte = (char) (low + random.nextInt (high - low + 1)); byte != 0 && byte != '/')
            return byte;
}

std::string nameOfKind (int kind, juce::Random& random, size_t room)
{
    std::string name;
    const auto length = kind == 3 ? room : (size_t) (1 + random.nextInt ((int) room));
    while (name.size() < length)
    {
        switch (kind)
        {
        case 1: // readable text with control bytes among it
            name += random.nextInt (3) == 0 ? randomByte (random, 1, 31) : randomByte (random, 'a', 'z');
            break;
        case 2: // text and well-formed characters with lone continuation bytes among them
            // The two-byte character is added only where both bytes fit: with 9 of 10 bytes
            // filled, a letter is taken instead, so the final cut never splits it.
            if (random.nextInt (4) == 0)
                name += randomByte (random, 0x80, 0xbf);
            else if (random.nextInt (3) == 0 && name.size() + 2 <= length)
                name += "\xc3\xa9";
            else
                name += randomByte (random, 'A', 'Z');
            break;
        default: // anything a name can hold
            name += randomByte (random, 1, 255);
            break;
        }
    }
    return name.substr (0, length);
}
} // namespace

std::vector<std::string> ByteFileNames::make (int count, juce::uint32 seed, const std::string& suffix)
{
    juce::Random random ((juce::int64) seed);
    // With the suffix ".wav" this leaves 251 bytes; the suffix must be shorter than 255 bytes so
    // that at least one remains.
    const auto room = (size_t) 255 - suffix.size();
    std::vector<std::string> names;
    std::set<std::string> seen;
    // The kind moves on even when a name is rejected, so the kinds need not come out in equal
    // numbers.
    for (int kind = 0; (int) names.size() < count; kind = (kind + 1) % 4)
    {
        const auto name = nameOfKind (kind, random, room) + suffix;
        if (name != "." && name != ".." && name[0] != '.' && seen.insert (name).second)
            names.push_back (name);
    }
    return names;
}

bool ByteFileNames::write (const std::string& folderBytes, const std::string& name, const void* data, size_t size)
{
    const auto path = folderBytes + "/" + name;
    const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write (fd, data, size) == (ssize_t) size;
    // close() comes first so that the descriptor is also released after a failed or short write.
    return ::close (fd) == 0 && written;
}

bool ByteFileNames::makeFolder (const std::string& folderBytes, const std::string& name)
{
    return ::mkdir ((folderBytes + "/" + name).c_str(), 0700) == 0;
}

juce::String ByteFileNames::percentEncoded (const std::string& bytes)
{
    juce::String encoded;
    for (const auto byte : bytes)
    {
        const auto value = (unsigned char) byte;
        // The 0x80 limit keeps accented Latin-1 letters out: byte 0xe9 becomes %E9, and 0x0a is
        // padded to %0A.
        if (juce::CharacterFunctions::isLetterOrDigit ((juce::juce_wchar) value) && value < 0x80)
            encoded += (char) value;
        else
            encoded += "%" + juce::String::toHexString ((int) value).paddedLeft ('0', 2).toUpperCase();
    }
    return encoded;
}

std::string ByteFileNames::fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    // Passing the size keeps NUL bytes, at which a plain C string would end.
    return {static_cast<const char*> (block.getData()), block.getSize()};
}
} // namespace svtest
