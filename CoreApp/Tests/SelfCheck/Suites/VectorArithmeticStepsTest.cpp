/*
 * Checks that the arithmetic steps pass on the real codecs and that each faulty version of one
 * function fails the one step meant to catch it. Arithmetic is a set of replaceable functions: a
 * case takes the real set, swaps one function, and runSteps() runs the steps over it and collects
 * their results. halfWith() is a small model of binary16 encoding with a choice of rounding; the
 * first test holds it against the real codec, so that in the second its rounding is the only
 * fault.
 */
#include "SelfCheck/Suites/VectorArithmeticSteps.h"

#include "Vectors/HarmonyVectorMaths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using VectorArithmeticSteps::Arithmetic;

enum class Rounding
{
    halfToEven,
    halfAwayFromZero,
    truncate
};

/** binary16 of a finite float with the given rounding of the bits that do not fit; magnitudes
    from 65520 up still give infinity, so only the rounding differs from the real codec. */
uint16_t halfWith (Rounding rounding, float value)
{
    // signbit() also sees the sign of -0.0, which a comparison with 0 would lose.
    const uint16_t sign = std::signbit (value) ? 0x8000 : 0;
    const double magnitude = std::abs ((double) value);
    // 65520 lies halfway between 65504, the largest finite binary16 value, and the next step up.
    if (magnitude >= 65520.0)
        return (uint16_t) (sign | 0x7c00);
    // Zero has to leave here, since its log2 is minus infinity and gives no usable exponent.
    if (magnitude == 0.0)
        return sign;
    // Values below 2^-14 keep the exponent -14, so they are counted in the fixed subnormal step of
    // 2^-24.
    const int exponent = std::max (-14, (int) std::floor (std::log2 (magnitude)));
    // The magnitude in units of the last place that binary16 keeps. For 1/3 the exponent is -2 and
    // the unit 2^-12, which gives 1365.33 and rounds to 1365.
    const double steps = magnitude / std::ldexp (1.0, exponent - 10);
    // nearbyint() follows the current rounding mode of the floating-point environment, which is
    // half to even unless something has changed it.
    const double rounded = rounding == Rounding::truncate           ? std::floor (steps)
                           : rounding == Rounding::halfAwayFromZero ? std::floor (steps + 0.5)
                                                                    : std::nearbyint (steps);
    const auto q = (int) rounded;
    // A subnormal has a zero exponent field, so the step count is the result itself. If rounding
    // reaches 1024, the line below gives 0x400, the smallest normal value.
    if (exponent == -14 && q < 1024)
        return (uint16_t) (sign | q);
    // Adding, rather than combining bits, lets a round-up to 2048 carry into the exponent: at
    // exponent 0 it gives 0x4000, which is 2.0.
    return (uint16_t) (sign | (((exponent + 15) << 10) + (q - 1024)));
}

struct StepResult
{
    juce::String name;
    TestStep::Status status;
    juce::String reason;
};

// Polls each step once, so a step that needed a second poll would be stored as unfinished and fail
// the comparison with succeeded.
std::vector<StepResult> runSteps (const Arithmetic& arithmetic)
{
    std::vector<StepResult> results;
    for (auto& step : VectorArithmeticSteps::create (arithmetic))
    {
        step->start();
        const auto status = step->poll (1, 0);
        results.push_back ({step->name(), status, step->getFailureReason()});
    }
    return results;
}

TEST (VectorArithmeticStepsTest, theRealCodecsPassEveryStep)
{
    const auto results = runSteps (Arithmetic::real());
    // The cases of the next test refer to these five steps by index, 0 to 4.
    ASSERT_EQ (results.size(), 5u);
    for (const auto& result : results)
        EXPECT_EQ (result.status, TestStep::succeeded) << result.name << ": " << result.reason;

    // The model codec of the tests agrees with the real one, so its faults are the only difference.
    for (const float x : {0.1f, 1.0f / 3.0f, 2051.0f, std::ldexp (1.0f, -25), 3.0f * std::ldexp (1.0f, -25), -2.5f})
        EXPECT_EQ (halfWith (Rounding::halfToEven, x), VectorCodec::floatToHalf (x)) << x;
}

TEST (VectorArithmeticStepsTest, faultyArithmeticFailsItsStepWithTheTextThatNamesTheFault)
{
    // Half of the smallest binary16 step, so it is a tie between 0 and 1: half to even gives 0x0,
    // half away from zero 0x1. Three times this value is 1.5 steps, which truncation turns into 1
    // instead of 2.
    const float quarterUlpOfOne = std::ldexp (1.0f, -25);
    struct Case
    {
        const char* fault;
        std::function<void (Arithmetic&)> breakIt;
        size_t step;
        // A reason that ends in a space is only the start of the expected text.
        juce::String reason;
    };
    const Case cases[] = {
        {"float32 written big-endian",
         [] (Arithmetic& a)
         {
             a.encodeF32Base64 = [] (const std::vector<float>& values)
             {
                 juce::MemoryOutputStream out;
                 for (const auto v : values)
                     out.writeFloatBigEndian (v);
                 return juce::Base64::toBase64 (out.getData(), out.getDataSize());
             };
         },
         0, "encoded 'AAAAAD+AAAC/gAAAPwAAAEBJD9s=', expected 'AAAAAAAAgD8AAIC/AAAAP9sPSUA='"},
        {"malformed Base64 accepted",
         [] (Arithmetic& a) { a.decodeF32Base64 = [] (const juce::String&) { return std::vector<float> (1, 0.0f); }; },
         0, "decode did not reproduce the input"},
        {"rotation the wrong way round",
         [] (Arithmetic& a) { a.rotate = [] (const std::vector<float>& v, int s) { return HarmonyVectorMaths::rotate (v, -s); }; },
         1, "expected 3, got -3 at distance 0"},
        {"a wrong-sized vector accepted",
         [] (Arithmetic& a)
         {
             // The real function is copied out first; calling a.bestShift from its own replacement
             // would never end.
             const auto real = a.bestShift;
             a.bestShift = [real] (const std::vector<float>& r, const std::vector<float>& c)
             { return c.empty() ? Arithmetic::Shift{true, 0, 0.0f} : real (r, c); };
         },
         1, "accepted a vector of the wrong size"},
        {"binary16 rounding half away from zero",
         [] (Arithmetic& a) { a.floatToHalf = [] (float x) { return halfWith (Rounding::halfAwayFromZero, x); }; },
         2, juce::String (quarterUlpOfOne) + " encoded as 0x1, expected 0x0"},
        {"binary16 truncation",
         [] (Arithmetic& a) { a.floatToHalf = [] (float x) { return halfWith (Rounding::truncate, x); }; },
         2, juce::String (3.0f * quarterUlpOfOne) + " encoded as 0x1, expected 0x2"},
        {"binary16 bytes written big-endian",
         [] (Arithmetic& a)
         {
             a.encodeFloat16 = [] (const std::vector<float>& values)
             {
                 // Encodes with the real codec and swaps the two bytes of each value, so the
                 // values are right and only their order is wrong.
                 auto bytes = VectorCodec::encodeFloat16 (values);
                 for (size_t i = 0; i + 1 < bytes.size(); i += 2)
                     std::swap (bytes[i], bytes[i + 1]);
                 return bytes;
             };
         },
         2, "encoded bytes are not little-endian"},
        {"int8 rounding half away from zero",
         [] (Arithmetic& a)
         {
             a.encodeInt8 = [] (const std::vector<float>& values)
             {
                 // The scale is the real one and only the codes are worked out again, so ties are
                 // the only values that can differ.
                 auto codes = VectorCodec::encodeInt8 (values);
                 for (size_t i = 0; i < values.size(); ++i)
                     codes.values[i] = (int8_t) juce::jlimit (-127.0f, 127.0f, std::round (values[i] / codes.scale));
                 return codes;
             };
         },
         3, "scale 1, values 0 1 3 32 -64 16 127 -127"},
        {"int8 scale taken from the largest positive value",
         [] (Arithmetic& a)
         {
             a.encodeInt8 = [] (const std::vector<float>& values)
             {
                 // Starting from 0 leaves negative values out of the search. One that is larger in
                 // magnitude than every positive value is then clamped to -127 and comes back too
                 // small. The scale falls back to 1 when nothing is positive, which avoids a
                 // division by zero.
                 float largest = 0.0f;
                 for (const auto v : values)
                     largest = std::max (largest, v);
                 VectorCodec::Int8Vector codes;
                 codes.scale = largest > 0.0f ? largest / 127.0f : 1.0f;
                 for (const auto v : values)
                     codes.values.push_back ((int8_t) juce::jlimit (-127.0f, 127.0f, std::nearbyint (v / codes.scale)));
                 return codes;
             };
         },
         3, "value -0.83 came back as "},
        {"non-finite values let through",
         [] (Arithmetic& a) { a.failIfNotFinite = [] (VectorResult&) {}; },
         4, "a vector holding " + juce::String (std::nanf ("")) + " was not refused, or its error does not say what was wrong: "},
    };

    for (const auto& c : cases)
    {
        // A fresh copy for each case keeps one fault from leaking into the next.
        auto arithmetic = Arithmetic::real();
        c.breakIt (arithmetic);
        const auto results = runSteps (arithmetic);
        for (size_t i = 0; i < results.size(); ++i)
        {
            // The other steps must still pass, which shows that a fault is caught by its own step
            // and not by a general failure.
            if (i != c.step)
            {
                EXPECT_EQ (results[i].status, TestStep::succeeded) << c.fault << ": " << results[i].reason;
                continue;
            }
            EXPECT_EQ (results[i].status, TestStep::failed) << c.fault;
            if (c.reason.endsWith (" "))
                EXPECT_TRUE (results[i].reason.startsWith (c.reason)) << c.fault << ": " << results[i].reason;
            else
                EXPECT_EQ (results[i].reason, c.reason) << c.fault;
        }
    }
}
} // namespace
