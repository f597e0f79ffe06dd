#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** The byte forms in which vectors are stored and packed: float32 and float16 (IEEE 754,
    little-endian, no header; the length is that of the blob), and int8 codes with one scale
    that the user of the encoding stores beside them.

    Refused input (an empty, odd or short byte count) gives an empty vector; nothing throws
    or logs. Stateless: every function may run on any thread. */
class VectorCodec
{
public:
    /** Codes -127..127 (-128 is never produced); value i stands for values[i] x scale. */
    struct Int8Vector
    {
        float scale = 1.0f;
        std::vector<int8_t> values;
    };

    /** The binary16 code of a float, rounding half to even; the sign is always kept,
        magnitudes from 65520 up become infinity, a NaN becomes the quiet NaN without payload. */
    static uint16_t floatToHalf (float value) noexcept;
    /** The float of a binary16 code; every code converts exactly, signs of zeros and NaNs kept. */
    static float halfToFloat (uint16_t code) noexcept;

    static std::vector<uint8_t> encodeFloat16 (const std::vector<float>& values);
    /** Empty for a count of 0 or an odd count. */
    static std::vector<float> decodeFloat16 (const void* bytes, size_t numBytes);

    static std::vector<uint8_t> encodeFloat32 (const std::vector<float>& values);
    /** Empty for a count of 0 or one that is not a multiple of 4. */
    static std::vector<float> decodeFloat32 (const void* bytes, size_t numBytes);

    /** The scale is the largest finite magnitude / 127 (1.0 when that is 0); each value is
        divided by it, rounded half to even and clamped to -127..127. A NaN gives the code 0,
        +infinity 127 and -infinity -127; neither counts toward the scale. */
    static Int8Vector encodeInt8 (const std::vector<float>& values);
    static std::vector<float> decodeInt8 (const Int8Vector& codes);
};
