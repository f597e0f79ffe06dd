#pragma once

#include "SelfCheck/TestSuite.h"
#include "Vectors/VectorCodec.h"
#include "Vectors/VectorResult.h"

#include <functional>
#include <vector>

/** The five steps that open the vector analysis suite: the Base64 transport of float vectors,
    harmony rotation and best shift, the binary16 and int8 storage codecs with their exact ties,
    and the refusal of non-finite results. They need no fixture, files or engine; each does its
    whole work in start() on the message thread against fixed inputs and exact outputs. */
namespace VectorArithmeticSteps
{
/** The arithmetic the steps check; the real codecs by default, faulty ones in tests. */
struct Arithmetic
{
    struct Shift
    {
        bool found = false;
        int shift = 0;
        float distance = 0.0f;
    };

    std::function<juce::String (const std::vector<float>&)> encodeF32Base64;
    std::function<std::vector<float> (const juce::String&)> decodeF32Base64;
    std::function<std::vector<float> (const std::vector<float>&, int)> rotate;
    std::function<Shift (const std::vector<float>&, const std::vector<float>&)> bestShift;
    std::function<uint16_t (float)> floatToHalf;
    std::function<float (uint16_t)> halfToFloat;
    std::function<std::vector<uint8_t> (const std::vector<float>&)> encodeFloat16;
    std::function<std::vector<float> (const void*, size_t)> decodeFloat16;
    std::function<VectorCodec::Int8Vector (const std::vector<float>&)> encodeInt8;
    std::function<std::vector<float> (const VectorCodec::Int8Vector&)> decodeInt8;
    std::function<void (VectorResult&)> failIfNotFinite;

    /** VectorEncoding, HarmonyVectorMaths, VectorCodec and VectorResult::failIfNotFinite. */
    static Arithmetic real();
};

/** The five steps in their order, over the given arithmetic. */
TestSuite::Steps create (const Arithmetic& arithmetic = Arithmetic::real());
} // namespace VectorArithmeticSteps
