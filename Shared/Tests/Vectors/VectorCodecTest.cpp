/*
 * Checks VectorCodec's conversions between float vectors and three compact forms: half-precision
 * bytes, single-precision bytes and scaled int8. Half-precision encoding is judged against a
 * second implementation in the anonymous namespace, which searches exact double magnitudes, so the
 * two share no rounding logic. The first test ties that magnitude formula to the decoder over all
 * 65536 codes, and the second relies on it to judge rounding. The remaining tests pin byte order,
 * refused lengths, error bounds and int8 scaling. Random inputs come from fixed seeds, so a
 * failure repeats.
 */
#include "Vectors/VectorCodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
// Copying the bytes with memcpy is the defined way to see a float's bits; reading through a cast
// pointer would break the aliasing rules.
uint32_t bitsOf (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatOf (uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The magnitude of a non-negative binary16 code, exactly, in double; 0x7C00 stands for 65536,
    the first magnitude past the largest finite code, so rounding can run into it. */
double magnitudeOf (int code)
{
    const int exponent = code >> 10;
    const int fraction = code & 0x3ff;
    // Exponent 0 holds zero and the subnormals, which have no implicit leading bit and step by
    // 2^-24. Other codes add the implicit 1024: 0x3c00 has exponent 15 and fraction 0, giving 1024
    // * 2^-10 = 1.
    return exponent == 0 ? std::ldexp ((double) fraction, -24) : std::ldexp (1024.0 + fraction, exponent - 25);
}

/** The binary16 code nearest the float, halves to even, worked out from the exact magnitudes
    of the codes rather than from bit manipulation. */
uint16_t referenceHalf (float value)
{
    // signbit rather than a comparison with zero, so that -0.0 keeps its sign and becomes 0x8000.
    const uint16_t sign = std::signbit (value) ? 0x8000 : 0;
    // NaN must leave before the search: each comparison with it is false, so the search would end
    // at code 0.
    if (std::isnan (value))
        return sign | 0x7e00;
    const double magnitude = std::fabs ((double) value);
    // Establishes the upper bound the search needs, and takes infinity out as well.
    if (magnitude >= 65536.0)
        return sign | 0x7c00;

    int lo = 0, hi = 0x7c00; // magnitudeOf (lo) <= magnitude < magnitudeOf (hi)
    // Codes rise in the same order as their magnitudes, so bisection works; it ends with lo and hi
    // as neighbours around the value.
    while (hi - lo > 1)
    {
        const int mid = (lo + hi) / 2;
        (magnitudeOf (mid) <= magnitude ? lo : hi) = mid;
    }
    const double midpoint = (magnitudeOf (lo) + magnitudeOf (hi)) / 2.0; // exact: a few more bits than a half
    int code = lo;
    // On a tie the even code wins. For 65520, lo is 0x7bff (65504) and hi stands for 65536; the
    // value is the midpoint and lo is odd, so the result is 0x7c00, infinity.
    if (magnitude > midpoint || (magnitude == midpoint && (lo & 1) != 0))
        code = hi;
    return (uint16_t) (sign | code);
}
} // namespace

TEST (VectorCodecTest, everyHalfCodeConvertsExactlyAndBack)
{
    for (int code = 0; code < 0x10000; ++code)
    {
        const float value = VectorCodec::halfToFloat ((uint16_t) code);
        const bool negative = (code & 0x8000) != 0;
        // Comparing sign bits also tells the two zeros apart, which the magnitude check below
        // cannot do.
        ASSERT_EQ (std::signbit (value), negative) << std::hex << code;
        const int magnitudeCode = code & 0x7fff;
        if (magnitudeCode > 0x7c00)
        {
            ASSERT_TRUE (std::isnan (value)) << std::hex << code;
            const auto back = VectorCodec::floatToHalf (value);
            // NaN payloads are not kept: whatever the fraction was, the way back gives 0x7e00 plus
            // the original sign.
            ASSERT_EQ (back & 0x7fff, 0x7e00) << std::hex << code;
            ASSERT_EQ (back & 0x8000, code & 0x8000) << std::hex << code;
            continue;
        }
        if (magnitudeCode == 0x7c00)
            ASSERT_TRUE (std::isinf (value)) << std::hex << code;
        else
            ASSERT_EQ (std::fabs ((double) value), magnitudeOf (magnitudeCode)) << std::hex << code;
        ASSERT_EQ (VectorCodec::floatToHalf (value), code) << std::hex << code;
    }
}

TEST (VectorCodecTest, floatToHalfMatchesTheExactReferenceAtEveryEdge)
{
    // Every exponent with the fractions that sit on and beside the rounding points of both
    // the normal (13 dropped bits) and the subnormal range (14 to 24 dropped bits).
    std::vector<uint32_t> fractions{0, 1, 0x7fffff, 0x400000, 0x3fffff, 0x1000, 0x0fff, 0x1001, 0x3000, 0x2fff, 0x3001};
    // With k bits dropped, 1 << (k - 1) is exactly half a step, tested with its neighbours on both
    // sides; 3 << (k - 1) is a tie above an odd kept bit. The mask stops large k from spilling
    // into the exponent field.
    for (int k = 14; k <= 24; ++k)
        for (const uint32_t f : {(1u << (k - 1)), (1u << (k - 1)) - 1, (1u << (k - 1)) + 1, (3u << (k - 1))})
            fractions.push_back (f & 0x7fffff);

    // Stops before 255, the exponent of infinity and NaN; exponent 0 brings in zero and the float
    // subnormals.
    for (uint32_t exponent = 0; exponent < 255; ++exponent)
        for (const auto fraction : fractions)
            for (const uint32_t sign : {0u, 0x80000000u})
            {
                const float value = floatOf (sign | (exponent << 23) | fraction);
                ASSERT_EQ (VectorCodec::floatToHalf (value), referenceHalf (value))
                    << "exponent " << exponent << " fraction " << std::hex << fraction;
            }

    std::mt19937 random (71);
    for (int i = 0; i < 200000; ++i)
    {
        const float value = floatOf ((uint32_t) random());
        if (std::isnan (value))
            continue;
        ASSERT_EQ (VectorCodec::floatToHalf (value), referenceHalf (value)) << std::hex << bitsOf (value);
    }

    struct Case
    {
        float value;
        uint16_t code;
    };
    // Expected codes written out by hand, so they hold independently of referenceHalf. Several are
    // ties: 2^-25 lies between codes 0 and 1 and goes to 0, while 2051 lies between 2050 (0x6801)
    // and 2052 (0x6802) and goes to the even 0x6802.
    const Case named[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.5f, 0xc100},
        {0.1f, 0x2e66},
        {0.33333334f, 0x3555},
        {65504.0f, 0x7bff},
        {65520.0f, 0x7c00},
        {std::ldexp (1.0f, -24), 0x0001},
        {std::ldexp (1.0f, -25), 0x0000},
        {3.0f * std::ldexp (1.0f, -25), 0x0002},
        {1.0f + std::ldexp (1.0f, -11), 0x3c00},
        {1.0f + 3.0f * std::ldexp (1.0f, -11), 0x3c02},
        {2051.0f, 0x6802},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {-std::numeric_limits<float>::infinity(), 0xfc00},
    };
    for (const auto& c : named)
        EXPECT_EQ (VectorCodec::floatToHalf (c.value), c.code) << c.value;
}

TEST (VectorCodecTest, byteFormatsAreLittleEndianAndRefuseCountsThatDoNotFit)
{
    EXPECT_EQ (VectorCodec::encodeFloat16 ({1.0f}), (std::vector<uint8_t>{0x00, 0x3c}));
    EXPECT_EQ (VectorCodec::encodeFloat32 ({1.0f, -2.5f}),
               (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));

    const uint8_t bytes[8] = {0x00, 0x3c, 0x00, 0xc1, 0x00, 0x00, 0x00, 0x00};
    // The second argument counts bytes, not values: 4 bytes give two halves.
    EXPECT_EQ (VectorCodec::decodeFloat16 (bytes, 4), (std::vector<float>{1.0f, -2.5f}));
    EXPECT_EQ (VectorCodec::decodeFloat32 (bytes + 4, 4), (std::vector<float>{0.0f}));

    struct Refusal
    {
        size_t count;
        bool float16;
    };
    // Zero is refused as well as partial values; 6 bytes would suit float16 but is not a multiple
    // of 4.
    for (const auto& r : {Refusal{0, true}, Refusal{3, true}, Refusal{0, false}, Refusal{6, false}, Refusal{7, false}})
        EXPECT_TRUE (
            (r.float16 ? VectorCodec::decodeFloat16 (bytes, r.count) : VectorCodec::decodeFloat32 (bytes, r.count))
                .empty())
            << r.count << (r.float16 ? " float16" : " float32");
    // The count of 8 is valid here, so only the null pointer can cause the empty result.
    EXPECT_TRUE (VectorCodec::decodeFloat32 (nullptr, 8).empty());

    // A rhythm vector over -8..8 with one tiny value survives float16 within its precision.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> spread (-8.0f, 8.0f);
    std::vector<float> rhythm (704);
    for (auto& v : rhythm)
        v = spread (random);
    // Below 2^-14, the smallest normal half, so this element exercises the subnormal range.
    rhythm[17] = 3e-5f;
    const auto encoded = VectorCodec::encodeFloat16 (rhythm);
    ASSERT_EQ (encoded.size(), 1408u);
    const auto decoded = VectorCodec::decodeFloat16 (encoded.data(), encoded.size());
    ASSERT_EQ (decoded.size(), rhythm.size());
    // The bound is half a step: relative 2^-11 for normal halves, and a floor of 2^-25 where
    // subnormals have the fixed step 2^-24.
    for (size_t i = 0; i < rhythm.size(); ++i)
        EXPECT_LE (std::fabs (decoded[i] - rhythm[i]),
                   std::max (std::ldexp (1.0f, -25), std::fabs (rhythm[i]) * std::ldexp (1.0f, -11)))
            << i;

    const auto exact = VectorCodec::encodeFloat32 (rhythm);
    EXPECT_EQ (VectorCodec::decodeFloat32 (exact.data(), exact.size()), rhythm);
}

TEST (VectorCodecTest, int8ScalesByTheLargestFiniteMagnitudeAndRoundsHalvesToEven)
{
    // The largest magnitude is 127, so the scale is 127 / 127 = 1 and the codes show the rounding
    // alone: 2.5 goes to 2, 31.5 to 32 and -63.5 to -64.
    const auto exact = VectorCodec::encodeInt8 ({0.0f, 0.5f, 2.5f, 31.5f, -63.5f, 16.25f, 127.0f, -127.0f});
    EXPECT_EQ (exact.scale, 1.0f);
    EXPECT_EQ (exact.values, (std::vector<int8_t>{0, 0, 2, 32, -64, 16, 127, -127}));

    // A largest magnitude of zero would give a scale of 0; the expected scale is 1, as for an
    // empty vector.
    const auto zeros = VectorCodec::encodeInt8 (std::vector<float> (192, 0.0f));
    EXPECT_EQ (zeros.scale, 1.0f);
    EXPECT_EQ (zeros.values, std::vector<int8_t> (192, 0));

    const auto none = VectorCodec::encodeInt8 ({});
    EXPECT_EQ (none.scale, 1.0f);
    EXPECT_TRUE (none.values.empty());
    EXPECT_TRUE (VectorCodec::decodeInt8 (none).empty());

    std::mt19937 random (5);
    std::uniform_real_distribution<float> spread (-0.37f, 0.37f);
    std::vector<float> harmony (192);
    for (auto& v : harmony)
        v = spread (random);
    // Lies outside the random spread, so it alone sets the scale, and being negative it shows that
    // the magnitude counts. It must land on -127, not -128.
    harmony[40] = -0.83f;
    const auto codes = VectorCodec::encodeInt8 (harmony);
    EXPECT_EQ (codes.scale, 0.83f / 127.0f);
    EXPECT_EQ (codes.values[40], -127);
    const auto back = VectorCodec::decodeInt8 (codes);
    ASSERT_EQ (back.size(), harmony.size());
    // Rounding to the nearest code costs at most half a scale step, about 0.0033 here; the extra
    // 1e-6 allows for float arithmetic.
    for (size_t i = 0; i < harmony.size(); ++i)
        EXPECT_LE (std::fabs (back[i] - harmony[i]), codes.scale / 2.0f + 1e-6f) << i;

    // Values that are not finite get defined codes and never set the scale.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN becomes 0 and the infinities saturate at 127 and -127, while the finite 127 sets the
    // scale to 1.
    const auto odd = VectorCodec::encodeInt8 ({std::nanf (""), inf, -inf, 127.0f, -63.5f});
    EXPECT_EQ (odd.scale, 1.0f);
    EXPECT_EQ (odd.values, (std::vector<int8_t>{0, 127, -127, 127, -64}));
    // With no finite value to measure, the scale falls back to 1.
    const auto onlyOdd = VectorCodec::encodeInt8 ({std::nanf (""), -inf});
    EXPECT_EQ (onlyOdd.scale, 1.0f);
    EXPECT_EQ (onlyOdd.values, (std::vector<int8_t>{0, -127}));
}
