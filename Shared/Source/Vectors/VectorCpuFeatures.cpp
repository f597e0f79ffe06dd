/*
 * Reports whether the processor offers AVX2, FMA and F16C together, probed once; false when
 * SV_EIGHT_LANE_FLOATS is off.
 */
#include "Vectors/VectorCpuFeatures.h"

bool VectorCpuFeatures::hasEightLaneFloats() noexcept
{
#if SV_EIGHT_LANE_FLOATS
    static const bool supported = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma") && __builtin_cpu_supports ("f16c");
    }();
    return supported;
#else
    return false;
#endif
}
