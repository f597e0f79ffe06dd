#include "../SvLargeAllocations.h"

#include <cstdlib> // defines __GLIBC__ with the C library's features

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool SvLargeAllocations::returnToTheSystemWhenFreed()
{
#if defined(__GLIBC__)
    // Setting the thresholds explicitly also turns their dynamic growth off. Blocks below
    // 4 MiB (short samples) keep coming from the heaps, which may keep up to 16 MiB of free
    // memory each: handing that back after every decode would halve the files per second.
    return ::mallopt (M_MMAP_THRESHOLD, 4 * 1024 * 1024) == 1 && ::mallopt (M_TRIM_THRESHOLD, 16 * 1024 * 1024) == 1;
#else
    return false;
#endif
}
