#include "Files/SvPseudoFileSystem.h"

#include "Files/SvFileStatus.h"

#if __linux__
#include <sys/vfs.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#endif

namespace Sv
{
juce::String pseudoFileSystemOf (const juce::File& folder)
{
#if __linux__
    const auto path = nativePathOf (folder);
    struct statfs info
    {
    };
    if (::statfs (path.c_str(), &info) != 0)
        return {};

    // The type numbers of the kernel's magic.h.
    static const std::pair<unsigned long, const char*> pseudo[] = {
        {0x9fa0, "proc"},          {0x62656572, "sysfs"},      {0x27e0eb, "cgroup"},     {0x63677270, "cgroup2"},
        {0x1cd1, "devpts"},        {0x73636673, "securityfs"}, {0x64626720, "debugfs"},  {0x74726163, "tracefs"},
        {0x6165676c, "pstore"},    {0xcafe4a11, "bpf"},        {0x62656570, "configfs"}, {0x65735543, "fusectl"},
        {0x19800202, "mqueue"},    {0x958458f6, "hugetlbfs"},  {0x0187, "autofs"},       {0x42494e4d, "binfmt_misc"},
        {0xde5e81e4, "efivarfs"},  {0xf97cff8c, "selinuxfs"},  {0x67596969, "rpc_pipefs"}, {0x6e736673, "nsfs"},
        {0x858458f6, "ramfs"}};
    for (const auto& [type, name] : pseudo)
        if ((unsigned long) info.f_type == type)
            return name;

    // The device folder is a tmpfs like any other by its type, and so is a proc or sys folder
    // mounted some other way: they are known by where they lie.
    char resolved[PATH_MAX];
    if (::realpath (path.c_str(), resolved) == nullptr)
        return {};
    const std::string where (resolved);
    for (const auto& [top, name] : {std::pair<std::string, const char*> {"/dev", "devtmpfs"},
                                    {"/proc", "proc"},
                                    {"/sys", "sysfs"}})
        if (where == top || where.rfind (top + "/", 0) == 0)
            return name;
    return {};
#else
    juce::ignoreUnused (folder);
    return {};
#endif
}
} // namespace Sv
