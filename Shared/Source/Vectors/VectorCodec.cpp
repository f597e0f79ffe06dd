/*
 * Converts float vectors to and from little-endian bytes, as binary16 or float32, and to int8
 * codes that share one scale. Each vector function walks its values and hands the bit work to the
 * scalar helpers, which build codes by integer shifts, so the bytes come out the same whatever the
 * machine's byte order. Only encodeInt8 depends on the current floating-point rounding mode. No
 * state survives a call.
 */
#include "Vectors/VectorCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
uint32_t bitsOf (float value) noexcept
{
    // Copying the bytes is the defined way to view a float as an integer; a pointer cast would
    // break strict aliasing.
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatOf (uint32_t bits) noexcept
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

uint32_t readLittleEndian32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}
} // namespace

uint16_t VectorCodec::floatToHalf (float value) noexcept
{
    const uint32_t bits = bitsOf (value);
    const auto sign = (uint16_t) ((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xffu;
    const uint32_t fraction = bits & 0x7fffffu;

    if (exponent == 255)
        return (uint16_t) (sign | (fraction != 0 ? 0x7e00u : 0x7c00u));
    // 143 is 127 + 16: magnitudes from 65536 up exceed every finite half.
    if (exponent >= 143)
        return (uint16_t) (sign | 0x7c00u);

    // 113 is 127 - 14, the exponent of the smallest normal half. Subtracting 112 changes the bias
    // from 127 to 15, so 1.0 gives 15 << 10 = 0x3c00.
    if (exponent >= 113)
    {
        // The carry of the rounding may run into the exponent, up to infinity.
        uint32_t code = ((exponent - 112) << 10) | (fraction >> 13);
        const uint32_t dropped = fraction & 0x1fffu;
        // 0x1000 is exactly half a unit of the 13 dropped bits, and a tie goes to the even code.
        // 65520 gives code 0x7bff with dropped 0x1000; the code is odd, so it becomes 0x7c00,
        // infinity.
        if (dropped > 0x1000u || (dropped == 0x1000u && (code & 1u) != 0))
            ++code;
        return (uint16_t) (sign | code);
    }

    if (exponent >= 102)
    {
        const uint32_t full = fraction | 0x800000u;
        // Shifting the full significand by k counts units of 2^-24, the subnormal step. At 2^-25,
        // k is 24, q is 0 and the remainder equals half, so the tie stays at 0; anything larger
        // rounds to 1. A carry to 0x400 is correctly the smallest normal half.
        const uint32_t k = 126 - exponent; // 14..24
        uint32_t q = full >> k;
        const uint32_t remainder = full & ((1u << k) - 1u);
        const uint32_t half = 1u << (k - 1);
        if (remainder > half || (remainder == half && (q & 1u) != 0))
            ++q;
        return (uint16_t) (sign | q);
    }

    return sign;
}

float VectorCodec::halfToFloat (uint16_t code) noexcept
{
    const uint32_t sign = (uint32_t) (code & 0x8000u) << 16;
    const int exponent = (code >> 10) & 0x1f;
    const int fraction = code & 0x3ff;

    if (exponent == 31)
        return floatOf (sign | (fraction != 0 ? 0x7fc00000u : 0x7f800000u));

    if (exponent == 0) // subnormal: fraction x 2^-24, exact in float
        return floatOf (sign | bitsOf ((float) fraction * 0x1p-24f));
    return floatOf (sign | ((uint32_t) (exponent + 112) << 23) | ((uint32_t) fraction << 13));
}

std::vector<uint8_t> VectorCodec::encodeFloat16 (const std::vector<float>& values)
{
    std::vector<uint8_t> bytes (values.size() * 2);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const uint16_t code = floatToHalf (values[i]);
        bytes[2 * i] = (uint8_t) (code & 0xff);
        bytes[2 * i + 1] = (uint8_t) (code >> 8);
    }
    return bytes;
}

std::vector<float> VectorCodec::decodeFloat16 (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes % 2 != 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    std::vector<float> values (numBytes / 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = halfToFloat ((uint16_t) (bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return values;
}

std::vector<uint8_t> VectorCodec::encodeFloat32 (const std::vector<float>& values)
{
    std::vector<uint8_t> bytes (values.size() * 4);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const uint32_t word = bitsOf (values[i]);
        for (size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = (uint8_t) (word >> (8 * b));
    }
    return bytes;
}

std::vector<float> VectorCodec::decodeFloat32 (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0 || numBytes % 4 != 0)
        return {};

    const auto* bytes = static_cast<const uint8_t*> (data);
    std::vector<float> values (numBytes / 4);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = floatOf (readLittleEndian32 (bytes + 4 * i));
    return values;
}

VectorCodec::Int8Vector VectorCodec::encodeInt8 (const std::vector<float>& values)
{
    Int8Vector codes;
    if (values.empty())
        return codes;

    // Only finite values set the scale: an infinite one would make every other code 0.
    float largest = 0.0f;
    for (const float value : values)
        if (std::isfinite (value))
            largest = std::max (largest, std::abs (value));
    // With no finite nonzero value the scale stays 1, which avoids dividing by zero below.
    if (largest > 0.0f)
        codes.scale = largest / 127.0f;

    codes.values.reserve (values.size());
    for (const float value : values)
    {
        // Without this branch a NaN would come out as 127, because std::min keeps its first
        // argument when the comparison is false.
        if (std::isnan (value))
        {
            codes.values.push_back (0);
            continue;
        }
        // The default rounding mode rounds halves to even; the clamp also takes infinities.
        const float rounded = std::nearbyint (value / codes.scale);
        // With a largest magnitude of 254 the scale is 2, so 5 becomes 2.5 and then code 2.
        codes.values.push_back ((int8_t) std::max (-127.0f, std::min (127.0f, rounded)));
    }
    return codes;
}

std::vector<float> VectorCodec::decodeInt8 (const Int8Vector& codes)
{
    std::vector<float> values (codes.values.size());
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (float) codes.values[i] * codes.scale;
    return values;
}
