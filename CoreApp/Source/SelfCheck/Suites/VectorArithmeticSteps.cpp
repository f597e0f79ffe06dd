/*
 * Checks the number handling behind the vectors: text and byte encodings, the harmony shift search
 * and the refusal of non-finite values. The steps call the functions held in an Arithmetic rather
 * than the library directly, so the same checks can be run against another set; real() supplies
 * the library's own. Each step computes its verdict at once in start() and poll() merely reports
 * it. The inputs are constants or come from fixed seeds, so a failure can be repeated.
 */
#include "VectorArithmeticSteps.h"

#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorEncoding.h"

#include <cmath>
#include <limits>

namespace VectorArithmeticSteps
{
namespace
{
// Used in failure texts only. The digits are not padded: 0x0001 is shown as 0x1.
juce::String hex (uint16_t code)
{
    return "0x" + juce::String::toHexString ((int) code);
}

/** Decides in start(): the check's text is the failure reason, empty meaning passed. */
class ArithmeticStep : public TestStep
{
public:
    ArithmeticStep (const char* stepName, const Arithmetic& arithmetic) : stepName (stepName), maths (arithmetic) {}

    juce::String name() const override { return stepName; }
    // The whole check runs inside this call, so the step has its verdict before the first poll.
    // Without start() a poll answers failed, because passed begins as false.
    void start() override
    {
        failureReason = check();
        passed = failureReason.isEmpty();
    }
    Status poll (int, int) override { return passed ? succeeded : failed; }

protected:
    virtual juce::String check() const = 0;

    // Only the pointer is kept, so the text must outlive the step; the steps here pass string
    // literals.
    const char* const stepName;
    // A copy, so the step does not depend on the Arithmetic it was made from staying alive.
    const Arithmetic maths;

private:
    bool passed = false;
};

class EncodingStep final : public ArithmeticStep
{
public:
    explicit EncodingStep (const Arithmetic& a)
        : ArithmeticStep ("f32le+base64 encoding matches the server's and round-trips", a)
    {
    }

private:
    juce::String check() const override
    {
        const std::vector<float> values{0.0f, 1.0f, -1.0f, 0.5f, 3.1415927f};
        // Fixed text rather than a mere round trip: an encoder and decoder that shared the same
        // wrong byte order would still agree with each other. Five floats of 4 bytes make 20
        // bytes, hence 28 characters including one pad.
        const juce::String expected = "AAAAAAAAgD8AAIC/AAAAP9sPSUA=";
        const auto text = maths.encodeF32Base64 (values);
        if (text != expected)
            return "encoded '" + text + "', expected '" + expected + "'";
        if (maths.decodeF32Base64 (text) != values)
            return "decode did not reproduce the input";
        // Malformed text must give an empty vector. The first is valid base64 but carries only two
        // bytes, less than one float; the second has characters outside the alphabet.
        if (! maths.decodeF32Base64 ("AAA=").empty() || ! maths.decodeF32Base64 ("not base64!").empty())
            return "decode accepted malformed input";
        return {};
    }
};

class ShiftMathsStep final : public ArithmeticStep
{
public:
    explicit ShiftMathsStep (const Arithmetic& a) : ArithmeticStep ("a rotated harmony vector recovers its shift", a) {}

private:
    juce::String check() const override
    {
        std::vector<float> v (192);
        // Gives the blocks of 16 different contents, so that a wrong shift does not match by
        // chance. For j = 3 the value is 111 % 101 = 10, so 0.10; for j = 16 it is 592 % 101 = 87,
        // so 0.87 + 0.05 = 0.92.
        for (int j = 0; j < 192; ++j)
            v[(size_t) j] = (float) ((37 * j) % 101) / 100.0f + (float) (j / 16) * 0.05f;

        // The expected shift is the one that undoes the rotation: a vector rotated by 4 must
        // report -4. The distance must be exactly zero, not just small.
        const std::pair<int, int> pairs[] = {{0, 0}, {-3, 3}, {4, -4}, {-5, 5}, {-6, 6}};
        for (const auto& [rotation, expected] : pairs)
        {
            const auto result = maths.bestShift (v, maths.rotate (v, rotation));
            if (! result.found || result.shift != expected || result.distance != 0.0f)
                return "expected " + juce::String (expected) + ", got " + juce::String (result.shift) +
                       " at distance " + juce::String (result.distance);
        }
        if (maths.bestShift (v, {}).found)
            return "accepted a vector of the wrong size";
        return {};
    }
};

class Float16CodecStep final : public ArithmeticStep
{
public:
    explicit Float16CodecStep (const Arithmetic& a)
        : ArithmeticStep ("float16 codec matches IEEE binary16 and round-trips", a)
    {
    }

private:
    juce::String check() const override
    {
        // The same reference codes as the half-float unit test's table, kept apart on purpose:
        // the self-check ships in the core and must not lean on test sources, and each side keeps
        // its own expected values so neither checks against numbers the other could change.
        const struct
        {
            float input;
            // Several rows sit exactly halfway between two half floats and must go to the even
            // code. 1 + 2^-11 falls back to 1, 1 + 3 x 2^-11 goes up, 2051 lies between 2050 and
            // 2052 and becomes 2052, and 2^-25 becomes zero. 65504 is the largest finite half, and
            // 65520 already rounds to infinity.
            uint16_t code;
        } table[] = {
            {0.0f, 0x0000},
            {-0.0f, 0x8000},
            {1.0f, 0x3c00},
            {-2.5f, 0xc100},
            {0.1f, 0x2e66},
            {1.0f / 3.0f, 0x3555},
            {65504.0f, 0x7bff},
            {65520.0f, 0x7c00},
            {std::ldexp (1.0f, -24), 0x0001},
            {std::ldexp (1.0f, -25), 0x0000},
            {3.0f * std::ldexp (1.0f, -25), 0x0002},
            {1.0f + std::ldexp (1.0f, -11), 0x3c00},
            {1.0f + 3.0f * std::ldexp (1.0f, -11), 0x3c02},
            {2051.0f, 0x6802},
        };
        for (const auto& row : table)
            if (const auto code = maths.floatToHalf (row.input); code != row.code)
                return juce::String (row.input) + " encoded as " + hex (code) + ", expected " + hex (row.code);

        // Decoding a code and sending the value through the codec once more must change nothing,
        // because a value that came from a half is exactly representable as one.
        for (const auto& row : table)
        {
            // Infinity is checked by itself below, together with NaN.
            if (row.code == 0x7c00)
                continue;
            const auto x = maths.halfToFloat (row.code);
            const auto again = maths.halfToFloat (maths.floatToHalf (x));
            const bool negative = row.code == 0x8000 || row.code == 0xc100;
            // The sign is tested separately because -0.0f == 0.0f is true, so a lost minus on zero
            // would pass the comparison. The negated equality also makes a NaN fail.
            if (! (again == x) || std::signbit (x) != negative || std::signbit (again) != negative)
                return hex (row.code) + " did not decode to a stable value";
        }

        const auto infinity = maths.halfToFloat (0x7c00);
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        if (! (std::isinf (infinity) && infinity > 0) || ! std::isnan (maths.halfToFloat (maths.floatToHalf (nan))))
            return "infinity or NaN not preserved";

        // The code for 1.0 is 0x3c00, so its low byte 0x00 must come first.
        if (maths.encodeFloat16 ({1.0f}) != std::vector<uint8_t>{0x00, 0x3c})
            return "encoded bytes are not little-endian";

        // The seed is fixed, so each run tests the same 704 values, spread from -8 up to 8.
        juce::Random random (704);
        std::vector<float> values (704);
        for (auto& x : values)
            x = (random.nextFloat() * 2.0f - 1.0f) * 8.0f;
        // Lies below 2^-14, about 6.1e-5, the smallest normal half, so the round trip also covers
        // a subnormal value.
        values[0] = 3e-5f;
        const auto bytes = maths.encodeFloat16 (values);
        const auto decoded = maths.decodeFloat16 (bytes.data(), bytes.size());
        if (bytes.size() != 2 * values.size() || decoded.size() != values.size())
            return "round trip changed the size";
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto x = values[i], y = decoded[i];
            // Allows half a step of rounding: relative 2^-11 for normal halves, about 0.0039 near
            // 8, and absolute 2^-25 for subnormal ones. For 3e-5 the absolute bound of about
            // 3.0e-8 is the larger and applies. Written as a negated <= so that a NaN fails.
            if (! (std::abs (y - x) <= std::max (std::ldexp (1.0f, -25), std::abs (x) * std::ldexp (1.0f, -11))))
                return "value " + juce::String (x) + " came back as " + juce::String (y);
        }
        // Three bytes hold one value and a half; the decoder must refuse them all rather than
        // return the one whole value.
        if (! maths.decodeFloat16 (bytes.data(), 3).empty())
            return "decode accepted an odd byte count";
        return {};
    }
};

class Int8CodecStep final : public ArithmeticStep
{
public:
    explicit Int8CodecStep (const Arithmetic& a)
        : ArithmeticStep ("int8-per-vector codec scales to 127 and rounds half to even", a)
    {
    }

private:
    juce::String check() const override
    {
        // The largest magnitude is 127, so the scale is 127 / 127 = 1 and the codes show the
        // rounding alone: 0.5 goes to 0, 2.5 to 2, 31.5 to 32 and -63.5 to -64.
        const auto ties = maths.encodeInt8 ({0.0f, 0.5f, 2.5f, 31.5f, -63.5f, 16.25f, 127.0f, -127.0f});
        if (ties.scale != 1.0f || ties.values != std::vector<int8_t>{0, 0, 2, 32, -64, 16, 127, -127})
        {
            auto text = "scale " + juce::String (ties.scale) + ", values";
            for (const auto value : ties.values)
                text << " " << (int) value;
            return text;
        }

        // The largest magnitude is zero here, which would give a scale of zero; the codec must
        // answer 1 instead.
        const auto zeros = maths.encodeInt8 (std::vector<float> (192, 0.0f));
        if (zeros.scale != 1.0f || zeros.values != std::vector<int8_t> (192, 0))
            return "an all-zero vector did not encode to zeros with scale 1";

        juce::Random random (192);
        std::vector<float> values (192);
        for (auto& x : values)
            x = (random.nextFloat() * 2.0f - 1.0f) * 0.37f;
        // The random values stay within 0.37 of zero, so this one sets the scale, 0.83 / 127 or
        // about 0.0065, and must get the code -127.
        values[57] = -0.83f;
        const auto codes = maths.encodeInt8 (values);
        const auto decoded = maths.decodeInt8 (codes);
        // The sizes are tested first so that index 57 is read only when it exists.
        if (decoded.size() != 192 || codes.values.size() != 192 || codes.values[57] != -127)
            return "largest magnitude did not map to -127";
        // Rounding may move a value by half a scale step, about 0.0033 here; the extra 1e-6 allows
        // for float error in the arithmetic.
        for (size_t i = 0; i < values.size(); ++i)
            if (! (std::abs (decoded[i] - values[i]) <= codes.scale * 0.5f + 1e-6f))
                return "value " + juce::String (values[i]) + " came back as " + juce::String (decoded[i]);
        return {};
    }
};

class NonFiniteResultStep final : public ArithmeticStep
{
public:
    explicit NonFiniteResultStep (const Arithmetic& a)
        : ArithmeticStep ("a vector holding a non-finite value becomes a failed result", a)
    {
    }

private:
    static VectorResult rhythmOfQuarters()
    {
        VectorResult result;
        result.feature = VectorFeature::rhythm;
        result.vector.assign (704, 0.25f);
        return result;
    }

    juce::String check() const override
    {
        // The counterpart to the loop below: a function that refused every vector would pass that
        // loop but fails here.
        auto finite = rhythmOfQuarters();
        maths.failIfNotFinite (finite);
        if (finite.error.isNotEmpty() || finite.vector.size() != 704)
            return "a finite vector was refused: " + finite.error;

        const float inf = std::numeric_limits<float>::infinity();
        for (const float w : {std::numeric_limits<float>::quiet_NaN(), inf, -inf})
        {
            auto result = rhythmOfQuarters();
            // Two entries are spoilt so that the count in the error is tested too: it must say 2
            // of 704 and not just report the first one found. The vector must also be emptied, so
            // that it cannot be used by mistake.
            result.vector[534] = result.vector[535] = w;
            maths.failIfNotFinite (result);
            if (! result.vector.empty() || ! result.error.contains ("rhythm") || ! result.error.contains ("2 of 704"))
                return "a vector holding " + juce::String (w) +
                       " was not refused, or its error does not say what was wrong: " + result.error;
        }
        return {};
    }
};
} // namespace

Arithmetic Arithmetic::real()
{
    Arithmetic a;
    a.encodeF32Base64 = VectorEncoding::encodeF32Base64;
    a.decodeF32Base64 = VectorEncoding::decodeF32Base64;
    a.rotate = HarmonyVectorMaths::rotate;
    // Wrapped to turn the library's result type into the Shift that the steps read.
    a.bestShift = [] (const std::vector<float>& reference, const std::vector<float>& candidate)
    {
        const auto found = HarmonyVectorMaths::bestShift (reference, candidate);
        return Shift{found.found, found.shift, found.distance};
    };
    a.floatToHalf = VectorCodec::floatToHalf;
    a.halfToFloat = VectorCodec::halfToFloat;
    a.encodeFloat16 = VectorCodec::encodeFloat16;
    a.decodeFloat16 = VectorCodec::decodeFloat16;
    a.encodeInt8 = VectorCodec::encodeInt8;
    a.decodeInt8 = VectorCodec::decodeInt8;
    a.failIfNotFinite = [] (VectorResult& result) { result.failIfNotFinite(); };
    return a;
}

// The steps come in a fixed order, and each copies the functions, so the argument need not outlive
// this call.
TestSuite::Steps create (const Arithmetic& arithmetic)
{
    TestSuite::Steps steps;
    steps.push_back (std::make_unique<EncodingStep> (arithmetic));
    steps.push_back (std::make_unique<ShiftMathsStep> (arithmetic));
    steps.push_back (std::make_unique<Float16CodecStep> (arithmetic));
    steps.push_back (std::make_unique<Int8CodecStep> (arithmetic));
    steps.push_back (std::make_unique<NonFiniteResultStep> (arithmetic));
    return steps;
}
} // namespace VectorArithmeticSteps
