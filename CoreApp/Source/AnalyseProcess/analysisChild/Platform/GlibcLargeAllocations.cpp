#include "../SvLargeAllocations.h"

#include <cstdlib> // defines __GLIBC__ with the C library's features

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool SvLargeAllocations::returnToTheSystemWhenFreed (int heapKeepsBytes)
{
#if defined(__GLIBC__)
    // Setting the thresholds explicitly also turns their dynamic growth off. Blocks below
    // 4 MiB (short samples) keep coming from the heaps, which may keep up to heapKeepsBytes
    // of free memory each.
    return ::mallopt (M_MMAP_THRESHOLD, 4 * 1024 * 1024) == 1 && ::mallopt (M_TRIM_THRESHOLD, heapKeepsBytes) == 1;
#else
    (void) heapKeepsBytes;
    return false;
#endif
}
