#include "../FreeSpaceProvider.h"

#include <sys/statvfs.h>

namespace
{
/** f_bavail: the blocks left to unprivileged users, not the root reserve. */
class StatvfsFreeSpaceProvider : public FreeSpaceProvider
{
public:
    juce::int64 getBytesFree (const juce::File& location) const override
    {
        // A file that does not exist yet is asked about through its folder.
        auto existing = location;
        while (! existing.exists() && existing != existing.getParentDirectory())
            existing = existing.getParentDirectory();

        struct statvfs info
        {
        };
        if (statvfs (existing.getFullPathName().toRawUTF8(), &info) != 0)
            return 0;
        return static_cast<juce::int64> (info.f_bavail) * static_cast<juce::int64> (info.f_frsize);
    }
};
} // namespace

std::unique_ptr<FreeSpaceProvider> FreeSpaceProvider::createPlatformProvider()
{
    return std::make_unique<StatvfsFreeSpaceProvider>();
}
