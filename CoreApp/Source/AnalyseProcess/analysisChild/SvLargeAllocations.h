#pragma once

/** How the core and its analysis child ask the C library to hand large blocks back to the
    system. */
namespace SvLargeAllocations
{
/** The free memory a heap of the analysis child keeps: handing back more after every decode
    would halve its files per second. */
constexpr int childHeapKeepsBytes = 16 * 1024 * 1024;
/** The free memory a heap of the core keeps: each of its HTTP servers' workers has a heap of
    its own, and a worker that parsed a large request body would otherwise keep up to the
    child's amount for good. */
constexpr int coreHeapKeepsBytes = 1024 * 1024;

/** Makes every block of 4 MiB or more a mapping of its own that goes back to the system when
    freed, and lets a heap keep at most heapKeepsBytes of free memory. By default the C library raises
    the first threshold to the size of the last large block freed (up to 32 MiB) and then
    serves such blocks from per-thread heaps, which keep the memory: ten decode threads would
    each hold on to their largest decode, and the decode memory budget would no longer bound
    the process; each HTTP worker of the core would keep the largest body it read. Call once,
    early.
    @returns false where the C library has no such setting. */
bool returnToTheSystemWhenFreed (int heapKeepsBytes);
} // namespace SvLargeAllocations
