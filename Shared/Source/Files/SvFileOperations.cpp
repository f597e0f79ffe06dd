/*
 * Changes files and folders through system calls on the bytes that nativePathOf gives for a path.
 * moveFile and copyFile both clear the target with removeEntry first; moveFile tries a rename and
 * falls back on copyFile and an unlink when the paths lie on different file systems. The two
 * naming functions only look for a free name and create nothing, so another process can take that
 * name before the caller uses it.
 */
#include "SvFileOperations.h"

#include "Files/SvFileStatus.h"
#include "Files/SvRegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
/** Removes a file, a link or an empty folder at the path; true when nothing is left there. */
bool removeEntry (const std::string& path)
{
    struct stat info
    {
    };
    // lstat looks at a link itself, so a link is removed and what it leads to stays.
    if (::lstat (path.c_str(), &info) != 0)
        return errno == ENOENT;
    // rmdir refuses a folder that still has entries, so such a target makes the move or copy fail
    // and keeps its contents.
    return S_ISDIR (info.st_mode) ? ::rmdir (path.c_str()) == 0 : ::unlink (path.c_str()) == 0;
}

} // namespace

namespace Sv
{
bool writeAll (int fd, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);
    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);
        // Interrupted before any byte went in, so the same range is tried again.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= (size_t) written;
    }
    return true;
}

bool moveFile (const juce::File& from, const juce::File& to)
{
    if (from == to)
        return true;
    const auto source = nativePathOf (from), target = nativePathOf (to);
    // The source is checked before the target is removed, so a missing source does not cost the
    // user the target.
    if (source.empty() || target.empty() || ! FileStatus::of (from).exists || ! removeEntry (target))
        return false;
    if (::rename (source.c_str(), target.c_str()) == 0)
        return true;
    if (errno != EXDEV || ! copyFile (from, to))
        return false;
    // When the original cannot be deleted, the copy is taken away again, so the file does not end
    // up in both places.
    if (::unlink (source.c_str()) == 0)
        return true;
    ::unlink (target.c_str());
    return false;
}

bool copyFile (const juce::File& from, const juce::File& to)
{
    if (from == to)
        return true;
    const auto target = nativePathOf (to);
    auto input = openRegularFileForReading (from);
    if (input == nullptr || target.empty() || ! removeEntry (target))
        return false;

    // O_EXCL makes the open fail when an entry has appeared since removeEntry, instead of writing
    // into it.
    const int fd = ::open (target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    juce::HeapBlock<char> block (65536);
    bool ok = true;
    for (;;)
    {
        const auto got = input->read (block.get(), 65536);
        if (got <= 0)
            break;
        if (! writeAll (fd, block.get(), (size_t) got))
        {
            ok = false;
            break;
        }
    }
    // The loop ends alike at the end of the file and on a read error; only the position tells a
    // complete copy from a short one.
    ok = ok && input->getPosition() == input->getTotalLength();
    // close comes first in the condition so that it also runs after a failure; it can itself
    // report a late write error.
    ok = ::close (fd) == 0 && ok;
    if (! ok)
        ::unlink (target.c_str());
    return ok;
}

juce::File nonexistentChildFile (const juce::File& folder, const juce::String& suggestedPrefix,
                                 const juce::String& suffix, bool putNumbersInBrackets)
{
    auto file = folder.getChildFile (suggestedPrefix + suffix);
    if (! FileStatus::of (file).exists)
        return file;

    // A number in brackets already at the end is counted on from.
    int number = 1;
    auto prefix = suggestedPrefix;
    if (prefix.trim().endsWithChar (')'))
    {
        putNumbersInBrackets = true;
        const auto open = prefix.lastIndexOfChar ('('), close = prefix.lastIndexOfChar (')');
        if (open > 0 && close > open && prefix.substring (open + 1, close).containsOnly ("0123456789"))
        {
            // "kick(2)" gives number 2 and prefix "kick", so the first name tried is "kick(3)".
            number = prefix.substring (open + 1, close).getIntValue();
            prefix = prefix.substring (0, open);
        }
    }
    do
    {
        auto name = prefix;
        // Without brackets, a prefix that ends in a digit gets an underscore: "take1" becomes
        // "take1_2", not "take12".
        if (putNumbersInBrackets)
            name << '(' << ++number << ')';
        else
            name << (juce::CharacterFunctions::isDigit (prefix.getLastCharacter()) ? "_" : "") << ++number;
        file = folder.getChildFile (name + suffix);
    } while (FileStatus::of (file).exists);
    return file;
}

juce::File nonexistentSibling (const juce::File& file, bool putNumbersInBrackets)
{
    if (! FileStatus::of (file).exists)
        return file;
    return nonexistentChildFile (file.getParentDirectory(), asChildName (file.getFileNameWithoutExtension()),
                                 file.getFileExtension(), putNumbersInBrackets);
}

juce::Result createFolder (const juce::File& folder)
{
    if (FileStatus::of (folder).isDirectory)
        return juce::Result::ok();
    const auto parent = folder.getParentDirectory();
    if (parent != folder)
        if (const auto made = createFolder (parent); made.failed())
            return made;
    // Another thread or process may have made the folder since the check above; that counts as
    // success.
    if (::mkdir (nativePathOf (folder).c_str(), 0777) == 0 || (errno == EEXIST && FileStatus::of (folder).isDirectory))
        return juce::Result::ok();
    const auto* why = std::strerror (errno);
    return juce::Result::fail (juce::String::fromUTF8 (why));
}
} // namespace Sv
