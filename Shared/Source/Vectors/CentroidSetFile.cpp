/*
 * Converts centroid sets to and from a little-endian binary format, in memory or in a file.
 * Reading checks the magic, then takes the fields in their fixed order through a bounds-checked
 * cursor and validates them before the floats are decoded. Writing tests the same limits first,
 * builds all bytes in memory and only then touches the disk. The order of the reads in parse and
 * of the writes in serialise must stay the same, since the fields carry no tags.
 */
#include "Vectors/CentroidSetFile.h"

#include "Vectors/VectorCodec.h"

#include <cstring>

namespace
{
constexpr char magic[4] = {'S', 'V', 'V', 'C'};
constexpr int maxTextBytes = 255;

/** Reads the file's fields in order; like a memory stream, an int32 read where fewer than 4
    bytes are left gives 0 and a byte read at the end gives 0. */
class FieldReader
{
public:
    FieldReader (const uint8_t* data, size_t size) : bytes (data), numBytes (size) {}

    // The position never passes numBytes, because skip clamps and the reads test first; the
    // unsigned subtraction therefore cannot wrap.
    size_t remaining() const noexcept { return numBytes - position; }
    const uint8_t* current() const noexcept { return bytes + position; }
    void skip (size_t count) noexcept { position += std::min (count, remaining()); }

    uint8_t readByte() noexcept
    {
        if (remaining() < 1)
            return 0;
        return bytes[position++];
    }

    int32_t readInt32() noexcept
    {
        if (remaining() < 4)
        {
            // Going to the end makes every later field read as 0 too, so a header cut anywhere is
            // refused: a format version, text length, feature or k of 0 fails its check.
            position = numBytes;
            return 0;
        }
        const auto* p = current();
        position += 4;
        // Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more
        // would not fit a signed int. FF FF FF FF gives -1.
        return (int32_t) ((uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24));
    }

    /** A length byte, then that many bytes of UTF-8 up to the first NUL; nothing when they are
        cut off, decode to nothing, or are no valid UTF-8. */
    std::optional<juce::String> readText()
    {
        const size_t length = readByte();
        if (remaining() < length)
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*> (current());
        // The text has no terminator in the file, so the search for a NUL is bounded by the
        // declared length.
        const auto used = (int) strnlen (text, length);
        // Skips the declared length, not the used one, so that the next field starts at the right
        // byte even after an early NUL.
        skip (length);
        if (used == 0 || ! juce::CharPointer_UTF8::isValidString (text, used))
            return std::nullopt;
        return juce::String::fromUTF8 (text, used);
    }

private:
    const uint8_t* bytes;
    size_t numBytes;
    size_t position = 0;
};

void appendInt32 (juce::MemoryOutputStream& out, int32_t value)
{
    [[maybe_unused]] const bool written = out.writeInt (value); // juce writes little-endian
}

bool isStorableText (const juce::String& text)
{
    const auto bytes = text.getNumBytesAsUTF8();
    return bytes >= 1 && bytes <= (size_t) maxTextBytes;
}
} // namespace

std::optional<CentroidSet> CentroidSetFile::read (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
        return std::nullopt;
    return parse (bytes.getData(), bytes.getSize());
}

std::optional<CentroidSet> CentroidSetFile::parse (const void* data, size_t size)
{
    // The size is tested before the comparison, which would otherwise read past data shorter than
    // 4 bytes.
    if (data == nullptr || size < sizeof (magic) || std::memcmp (data, magic, sizeof (magic)) != 0)
        return std::nullopt;

    FieldReader reader (static_cast<const uint8_t*> (data), size);
    reader.skip (sizeof (magic));
    if (reader.readInt32() != formatVersion)
        return std::nullopt;

    CentroidSet set;
    set.fileVersion = reader.readInt32();
    const auto name = reader.readText();
    if (! name)
        return std::nullopt;
    const auto version = reader.readText();
    if (! version)
        return std::nullopt;
    set.engine.name = *name;
    set.engine.version = *version;
    set.engine.harmonyDimension = reader.readInt32();
    set.engine.rhythmDimension = reader.readInt32();
    const auto feature = reader.readInt32();
    set.k = reader.readInt32();

    // Must come before dimension(), which takes whatever is not harmony for rhythm and would
    // accept an unknown feature.
    if (feature != (int) VectorFeature::harmony && feature != (int) VectorFeature::rhythm)
        return std::nullopt;
    set.feature = (VectorFeature) feature;
    const int d = set.dimension();
    // Both limits keep k x d x 4 far inside 64 bits and the allocation reasonable.
    if (set.k < 1 || set.k > maxK || d < 1 || d > maxDimension || reader.remaining() == 0)
        return std::nullopt;
    // With k 2 and d 3 this is 24 bytes; at both limits it is 65536 x 4096 x 4 = 2^30 bytes.
    const auto payload = (uint64_t) set.k * (uint64_t) d * 4u;
    // Compared for equality, so extra bytes after the last value are refused just as a cut payload
    // is.
    if ((uint64_t) reader.remaining() != payload)
        return std::nullopt;

    set.centroids = VectorCodec::decodeFloat32 (reader.current(), (size_t) payload);
    return set;
}

juce::Result CentroidSetFile::serialise (const CentroidSet& set, juce::MemoryBlock& bytes)
{
    const auto fail = [] (const juce::String& rule) { return juce::Result::fail ("CentroidSetFile::write: " + rule); };
    if (! isStorableText (set.engine.name) || ! isStorableText (set.engine.version))
        return fail ("engine name and version must each take 1 to 255 bytes of UTF-8, not '" + set.engine.name +
                     "' '" + set.engine.version + "'");
    if (set.feature != VectorFeature::harmony && set.feature != VectorFeature::rhythm)
        return fail ("feature " + juce::String ((int) set.feature) + " is neither harmony nor rhythm");
    const int d = set.dimension();
    if (set.k < 1 || set.k > maxK || d < 1 || d > maxDimension)
        return fail ("k " + juce::String (set.k) + " and dimension " + juce::String (d) + " must lie in 1.." +
                     juce::String (maxK) + " and 1.." + juce::String (maxDimension));
    // Comes after the limits, so k and d are known to be positive and the casts to size_t keep
    // their values.
    if (set.centroids.size() != (size_t) set.k * (size_t) d)
        return fail (juce::String ((juce::int64) set.centroids.size()) + " centroid values where k x d is " +
                     juce::String ((juce::int64) set.k * d));

    // False makes the stream replace what the block held instead of appending to it.
    juce::MemoryOutputStream out (bytes, false);
    out.write (magic, sizeof (magic));
    appendInt32 (out, formatVersion);
    appendInt32 (out, set.fileVersion);
    for (const auto* text : {&set.engine.name, &set.engine.version})
    {
        // The length was checked to be at most 255, so it fits one byte. A length of 200 may be
        // negative as a char, but the bits are the same and readByte returns 200.
        [[maybe_unused]] const bool lengthWritten = out.writeByte ((char) text->getNumBytesAsUTF8());
        out.write (text->toRawUTF8(), text->getNumBytesAsUTF8());
    }
    appendInt32 (out, set.engine.harmonyDimension);
    appendInt32 (out, set.engine.rhythmDimension);
    appendInt32 (out, (int) set.feature);
    appendInt32 (out, set.k);
    const auto values = VectorCodec::encodeFloat32 (set.centroids);
    out.write (values.data(), values.size());
    // The stream grows the block ahead of its data; flushing trims it to the bytes written, as
    // parse refuses any surplus.
    out.flush();
    return juce::Result::ok();
}

juce::Result CentroidSetFile::write (const CentroidSet& set, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (const auto made = serialise (set, bytes); made.failed())
        return made;

    juce::TemporaryFile temporary (file);
    // The target is replaced only after the temporary file has been written in full.
    if (! temporary.getFile().replaceWithData (bytes.getData(), bytes.getSize()) ||
        ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("CentroidSetFile::write: '" + file.getFullPathName() + "' could not be written");
    return juce::Result::ok();
}
