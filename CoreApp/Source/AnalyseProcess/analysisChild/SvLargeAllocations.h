#pragma once

/** How the analysis child asks the C library to hand large blocks back to the system. */
namespace SvLargeAllocations
{
/** Makes every block of 4 MiB or more a mapping of its own that goes back to the system when
    freed, and lets a heap keep at most 16 MiB of free memory. By default the C library raises
    the first threshold to the size of the last large block freed (up to 32 MiB) and then
    serves such blocks from per-thread heaps, which keep the memory: ten decode threads would
    each hold on to their largest decode, and the decode memory budget would no longer bound
    the process. Call once, early.
    @returns false where the C library has no such setting. */
bool returnToTheSystemWhenFreed();
} // namespace SvLargeAllocations
