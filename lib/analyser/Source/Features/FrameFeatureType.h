#pragma once

#include <map>
#include <vector>

namespace SvAnalysis
{

/** Ids of the per-frame series that the analysers fill, one value per analysed frame.
    The ids are stored with analyses, so they never change.
*/
enum class FrameFeatureType
{
    rms = 0,
    sideRms = 1,
    peakLevel = 2,
    transientPeak = 3,
    thumpPeak = 4,
    spectralEnergy = 5,
    spectralCentroid = 6,
    spectralSpread = 7,
    spectralSlope = 8,
    spectralFlatness = 9,
    spectralIrregularity = 10,
    spectralEntropy = 11,
    spectralSkew = 12,
    spectralKurtosis = 13,
    spectralFlux = 14,
    lowRolloffFrequency = 15,
    highRolloffFrequency = 16,
    logSpectralCentroid = 17,
    logSpectralSpread = 18,
    logSpectralSlope = 19,
    logSpectralKurtosis = 20,
    logSpectralSkew = 21,
    logLowRolloffFrequency = 22,
    logHighRolloffFrequency = 23,
    energyBand1 = 24, ///< .. energyBand1 + 5
    mfcc1 = 30,       ///< .. mfcc1 + 12
    deltaMfcc1 = 43,  ///< .. deltaMfcc1 + 12
    chromaA = 56,     ///< the twelve pitch classes A, Bb, B, C, Db, D, Eb, E, F, Gb, G, Ab
    chromaBb = 57,
    chromaB = 58,
    chromaC = 59,
    chromaDb = 60,
    chromaD = 61,
    chromaEb = 62,
    chromaE = 63,
    chromaF = 64,
    chromaGb = 65,
    chromaG = 66,
    chromaAb = 67,
    chromaMin = 68,
    chromaMax = 69,
    chromaStdDev = 70,
    chromaEntropy = 71,
    monophonicity = 72,
    harmonicity = 73,
    oddHarmonicEnergy = 74,
    evenHarmonicEnergy = 75
};

/** The per-frame series of one analysis; a series missing from the map is created by its
    first append. Owned by the caller of the analysers.
*/
using FrameFeatures = std::map<FrameFeatureType, std::vector<float>>;

/** The id at a distance from a base id, for the numbered groups (chroma, bands, MFCCs). */
constexpr FrameFeatureType offsetFrameFeature (FrameFeatureType base, int offset) noexcept
{
    return static_cast<FrameFeatureType> (static_cast<int> (base) + offset);
}

} // namespace SvAnalysis
