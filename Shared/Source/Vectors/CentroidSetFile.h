#pragma once

#include "Vectors/VectorsTable.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** A centroid set as a ".svvc" file holds it: k reference vectors of one feature of one
    engine. installCentroidSet stores it; the cluster index groups the stored vectors around
    its centroids. */
struct CentroidSet
{
    VectorsTable::Engine engine;
    VectorFeature feature = VectorFeature::harmony;
    int k = 0;
    /** Sets that differ only in it are installed as separate sets. */
    int fileVersion = 0;
    /** k x dimension() floats, centroid 0 first. */
    std::vector<float> centroids;

    /** The engine's dimension of the set's feature: harmony for harmony, rhythm otherwise. */
    int dimension() const noexcept
    {
        return feature == VectorFeature::harmony ? engine.harmonyDimension : engine.rhythmDimension;
    }
};

/** Reads and writes centroid-set files (".svvc"). Only the content counts, never the name.

    The format, all integers little-endian two's complement, floats IEEE 754 binary32
    little-endian, no padding and no checksum:

        offset      size       field
        0           4          magic "SVVC"
        4           4          format version, int32, 1
        8           4          file version, int32, any value
        12          1          A: byte length of the engine name, 1..255
        13          A          engine name, UTF-8
        13+A        1          B: byte length of the engine version, 1..255
        14+A        B          engine version, UTF-8
        14+A+B      4          harmony dimension, int32
        18+A+B      4          rhythm dimension, int32
        22+A+B      4          feature, int32: 1 harmony, 2 rhythm
        26+A+B      4          k, int32, 1..maxK
        30+A+B      k x d x 4  the centroids, centroid after centroid; d is the dimension of
                               the set's feature, 1..maxDimension (the other dimension may be
                               anything); the file ends right after the last value

    Refusals are silent: the caller names the file it could not use. Stateless; every function
    may run on any thread. */
class CentroidSetFile
{
public:
    /** The largest k and dimension a file or a stored set may declare: beyond them a corrupt
        or hostile size would ask for gigabytes. */
    static constexpr int maxK = 65536;
    static constexpr int maxDimension = 4096;
    static constexpr int formatVersion = 1;

    /** The set of the file; nothing when it cannot be read or does not parse. */
    static std::optional<CentroidSet> read (const juce::File& file);

    /** The set of the bytes; nothing for a wrong magic or format version, an empty or cut
        name or version, a feature other than 1 and 2, k or the set's dimension outside their
        limits, or a payload that is not exactly k x d x 4 bytes. */
    static std::optional<CentroidSet> parse (const void* bytes, size_t size);

    /** The file bytes of a set; fails, naming the rule broken, for a set that parse would
        refuse (so every set written reads back exactly). */
    static juce::Result serialise (const CentroidSet& set, juce::MemoryBlock& bytes);

    /** Writes the set to the file through a temporary file beside it, so a failure leaves any
        earlier file as it was and never a part of the new one. */
    static juce::Result write (const CentroidSet& set, const juce::File& file);
};
