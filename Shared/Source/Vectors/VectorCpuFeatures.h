#pragma once

/** What the processor offers the vector maths beyond the baseline the program is built for.
    The fast paths that use it give the same answers as the plain ones (or differ only where
    their contract leaves the order of single-precision additions open). Any thread. */
namespace VectorCpuFeatures
{
/** Eight-lane single precision with fused multiply-add and half-precision conversion (AVX2,
    FMA and F16C on x86-64); false elsewhere. Asked of the processor once. */
bool hasEightLaneFloats() noexcept;
} // namespace VectorCpuFeatures

/** Marks a function compiled for those instructions; it may run only when hasEightLaneFloats(). */
#if defined(__x86_64__) || defined(__i386__)
    #define SV_EIGHT_LANE_FLOATS 1
    #define SV_EIGHT_LANE_FUNCTION __attribute__ ((target ("avx2,fma,f16c")))
#else
    #define SV_EIGHT_LANE_FLOATS 0
    #define SV_EIGHT_LANE_FUNCTION
#endif
