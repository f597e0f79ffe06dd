/*
 * Deletes single entries or whole trees with calls relative to an open descriptor, so a step acts
 * on the folder already held rather than on a path looked up afresh. Names are checked before
 * anything is opened. deleteTreeInFolder walks down to the parent of the last name and leaves that
 * name to removeEntry, which empties folders depth first.
 */
#include "SvContainedDelete.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Sv
{
namespace
{
/** Deeper trees than this are left alone: each level holds a descriptor open. */
constexpr int maxTreeDepth = 64;

// Owns one descriptor, negative meaning none. It cannot be copied, as two owners would close the
// same number twice, the second time perhaps after it was given to another file.
class Descriptor
{
public:
    explicit Descriptor (int fd) noexcept : value (fd) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close (value);
    }
    Descriptor (const Descriptor&) = delete;
    Descriptor& operator= (const Descriptor&) = delete;

    int get() const noexcept { return value; }
    int release() noexcept { return std::exchange (value, -1); }
    // The old value moves into a local whose destructor closes it.
    void reset (int fd) noexcept { Descriptor old (std::exchange (value, fd)); }

private:
    int value;
};

// A "/" would let one call cross several levels, following links in the middle ones, and ".."
// would climb out of the folder.
bool isEntryName (const juce::String& name)
{
    return name.isNotEmpty() && name != "." && name != ".." && ! name.containsChar ('/');
}

juce::String lastError()
{
    return std::strerror (errno);
}

// No O_NOFOLLOW here: the starting folder may itself be reached through links. The ban on links
// begins below it.
int openFolder (const juce::File& folder)
{
    return ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Fails when the name is a link, even one that leads to a folder.
int openSubfolderWithoutLinks (int parent, const char* name)
{
    return ::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/** Removes `name` of the open folder `parent`, a folder with everything in it; returns
    false when something stayed behind. */
bool removeEntry (int parent, const char* name, int depth)
{
    struct stat info;
    if (::fstatat (parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // Links end up here too, since the stat did not follow them; unlinkat removes the link and
    // leaves its target.
    if (! S_ISDIR (info.st_mode))
        return ::unlinkat (parent, name, 0) == 0 || errno == ENOENT;
    // The caller's entry has depth 0, so folders at depths 0 to 63 are opened. One at 64 stays,
    // even when empty, and so do the folders around it.
    if (depth >= maxTreeDepth)
        return false;

    // If the folder was swapped for a link since the stat, this open refuses it.
    Descriptor folder (openSubfolderWithoutLinks (parent, name));
    if (folder.get() < 0)
        return false;
    DIR* listing = ::fdopendir (folder.get());
    if (listing == nullptr)
        return false;
    folder.release(); // the listing owns it now

    // Names first: what readdir returns once entries are removed meanwhile is unspecified.
    std::vector<std::string> children;
    while (const auto* entry = ::readdir (listing))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            children.emplace_back (entry->d_name);

    bool complete = true;
    // The recursive call stands left of &&, so the remaining children are still removed after one
    // has failed.
    for (const auto& child : children)
        complete = removeEntry (::dirfd (listing), child.c_str(), depth + 1) && complete;
    ::closedir (listing);
    return (::unlinkat (parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && complete;
}
} // namespace

juce::Result deleteFileInFolder (const juce::File& folder, const juce::String& name)
{
    if (! isEntryName (name))
        return juce::Result::fail ("deleteFileInFolder: '" + name + "' is not a name inside '" +
                                   folder.getFullPathName() + "'");
    Descriptor parent (openFolder (folder));
    if (parent.get() < 0)
        return errno == ENOENT
                   ? juce::Result::ok()
                   : juce::Result::fail ("deleteFileInFolder: '" + folder.getFullPathName() + "': " + lastError());
    // With flag 0 unlinkat refuses a folder, which is then reported as a failure.
    if (::unlinkat (parent.get(), name.toRawUTF8(), 0) != 0 && errno != ENOENT)
        return juce::Result::fail ("deleteFileInFolder: '" + folder.getChildFile (name).getFullPathName() +
                                   "': " + lastError());
    return juce::Result::ok();
}

juce::Result deleteTreeInFolder (const juce::File& folder, const juce::String& relativePath)
{
    // Empty tokens are kept, so "/take", "a//b" and "take/" contain an empty name and are refused
    // below.
    const auto names = juce::StringArray::fromTokens (relativePath, "/", {});
    const auto fail = [&] (const juce::String& problem)
    {
        return juce::Result::fail ("deleteTreeInFolder: '" + relativePath + "' in '" + folder.getFullPathName() +
                                   "': " + problem);
    };
    if (names.isEmpty())
        return fail ("not a path of names inside the folder");
    for (const auto& name : names)
        if (! isEntryName (name))
            return fail ("not a path of names inside the folder");

    Descriptor current (openFolder (folder));
    if (current.get() < 0)
        return errno == ENOENT ? juce::Result::ok() : fail (lastError());
    // "session/take" opens "session" here and leaves "take" to removeEntry; a single name skips
    // the loop.
    for (int i = 0; i < names.size() - 1; ++i)
    {
        const auto next = openSubfolderWithoutLinks (current.get(), names[i].toRawUTF8());
        if (next < 0)
            return errno == ENOENT ? juce::Result::ok() : fail ("'" + names[i] + "': " + lastError());
        current.reset (next);
    }
    if (! removeEntry (current.get(), names[names.size() - 1].toRawUTF8(), 0))
        return fail ("could not delete all of it");
    return juce::Result::ok();
}
} // namespace Sv
