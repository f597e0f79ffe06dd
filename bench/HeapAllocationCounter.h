#pragma once

// Linking HeapAllocationCounter.cpp replaces the program's operator new, so a benchmark can
// report how many heap allocations a piece of code makes.

/** Heap allocations made by the whole program so far. Any thread. */
long long heapAllocationCount() noexcept;
