#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

class FreeSpaceProvider;

/** Writes that failed because the disk (or the user's quota) is full, for the whole process.
    The databases and the logs report their failed and their successful writes under a name
    (a database's path, a log folder's path); the core status shows whether any is failing,
    and the work that lost writes tries again until they go in.

    A failing name ends only when there is room again on its volume (at least minimumRoomBytes
    free): a small write that still fits into the last block of a file on a full disk does not
    end it, so the state does not flicker while the disk stays full. Any thread. */
namespace Sv::OutOfSpace
{
/** The free space on a volume that counts as room again. */
constexpr juce::int64 minimumRoomBytes = 1024 * 1024;

/** Whether a system error number means there is no room left: ENOSPC or EDQUOT. */
bool isOutOfSpaceErrno (int errorNumber) noexcept;

/** A write under the name failed for lack of space. True when the name was not failing. */
bool noteWriteFailed (const juce::String& path);
/** A write under the name went in. True when that ended its failing: it was failing, and its
    volume has room again. */
bool noteWriteSucceeded (const juce::String& path);
/** Ends the failing of every name whose volume has room again and whose last failure is at
    least quietMs old; how many ended. For names written too seldom to end it themselves (a
    name that still fails, for a quota say, stays). */
int forgetWhereRoomIsBack (juce::uint32 quietMs = 30000);

/** Whether some name is failing now. */
bool isAnyWriteFailing() noexcept;
/** Whether this name is failing now; one atomic read while none is. */
bool isFailing (const juce::String& path);
/** The failing names, in order. */
juce::StringArray getFailingFiles();
/** Counts every failed write of the process. */
juce::uint32 getFailureCount() noexcept;

/** Where the free space of a volume is asked; the platform's statvfs unless a test gives its
    own (null puts the platform's back). */
void setFreeSpaceProvider (std::shared_ptr<const FreeSpaceProvider> provider);

/** Calls the function whenever isAnyWriteFailing() changes, on the thread that made the
    change, outside the module's state lock, while the object lives; its destructor waits for
    a call in progress. */
class Listener
{
public:
    explicit Listener (std::function<void()> onChange);
    ~Listener();

private:
    int id;
    JUCE_DECLARE_NON_COPYABLE (Listener)
};
} // namespace Sv::OutOfSpace
