#pragma once

#include <cstddef>
#include <cstdint>

namespace SvSignature
{

enum class Feature
{
    harmony,
    rhythm
};

/** What one context computes, read from its two configuration texts ("key = value" lines,
    '#' comments). The layout values are checked against the signature this library makes: a
    file asking for another layout is refused, not half honoured. */
struct Settings
{
    Feature feature = Feature::harmony;
    double maxSeconds = 0.0;
    int bars = 4;
    // harmony
    double bassLowHz = 0.0, bassHighHz = 0.0, tuningHz = 440.0;
    // rhythm
    int frameSize = 0, hopSize = 0, bands = 0, positions = 0;
    double topHz = 0.0;

    int dimension() const noexcept { return feature == Feature::harmony ? 192 : 704; }
};

/** Parses both texts into settings: 0, or the library's error code (4 for a missing key or a
    bad value, 5 for an unknown format version). */
int32_t parseSettings (const char* bufferConfig, size_t bufferLength, const char* signatureConfig,
                       size_t signatureLength, Settings& settings);

} // namespace SvSignature
