/*
 * Finds out what lies at a path by turning its text into the platform's bytes and asking lstat,
 * stat or readlink about them. FileStatus::of and linkTargetOf go from text to bytes through
 * nativePathOf, while textOfOutsidePath goes from bytes to text.
 */
#include "SvFileStatus.h"

#include "Data/SvUtf8Text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace Sv
{
FileStatus FileStatus::of (const juce::File& file)
{
    FileStatus status;
    const auto path = nativePathOf (file);
    if (path.empty())
        return status;
    struct stat info
    {
    };
    // lstat describes the path itself and stat below what it leads to, so a dangling link has
    // isLink set but exists false.
    status.isLink = ::lstat (path.c_str(), &info) == 0 && S_ISLNK (info.st_mode);
    if (::stat (path.c_str(), &info) != 0)
        return status;
    status.exists = true;
    status.isDirectory = S_ISDIR (info.st_mode);
    status.isRegularFile = S_ISREG (info.st_mode);
    status.size = (juce::int64) info.st_size;
    status.modifiedMs = (juce::int64) info.st_mtime * 1000;
    return status;
}

std::string nativePathOf (const juce::File& file)
{
    return fileNameBytesFromText (file.getFullPathName());
}

juce::String asChildName (const juce::String& name)
{
    return name.startsWithChar ('~') ? "./" + name : name;
}

juce::String textOfOutsidePath (const char* data, size_t size)
{
    auto text = textFromUntrustedUtf8 (data, size);
    if (size == 0 || data[0] != '/' || ! standsForOtherBytes (text) || ! isWellFormedUtf8 (data, size))
        return text;
    struct stat info
    {
    };
    const std::string bytes (data, size);
    return ::lstat (bytes.c_str(), &info) == 0 ? textFromFileNameBytes (bytes) : text;
}

juce::File linkTargetOf (const juce::File& file)
{
    const auto path = nativePathOf (file);
    std::vector<char> target (4096);
    for (;;)
    {
        const auto length = ::readlink (path.c_str(), target.data(), target.size());
        if (length < 0)
            return file;
        // readlink does not say when it cuts a target short, so a completely filled buffer is
        // doubled (4096, then 8192) and the link read again.
        if ((size_t) length < target.size())
        {
            const auto text = textFromFileNameBytes (target.data(), (size_t) length);
            return juce::File::isAbsolutePath (text) ? juce::File (text) : file.getSiblingFile (text);
        }
        target.resize (target.size() * 2);
    }
}
} // namespace Sv
