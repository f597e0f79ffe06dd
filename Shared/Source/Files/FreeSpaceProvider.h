#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** Tells how much room is left on the volume that holds a file, before work that needs it
    (a database backup) begins. createPlatformProvider() makes the real one; tests put a fake
    in its place. Any thread. */
class FreeSpaceProvider
{
public:
    virtual ~FreeSpaceProvider() = default;

    /** Bytes this user may still write on the volume holding the file or folder; 0 when that
        cannot be found out. */
    virtual juce::int64 getBytesFree (const juce::File& location) const = 0;

    /** statvfs on Linux. */
    static std::unique_ptr<FreeSpaceProvider> createPlatformProvider();
};
