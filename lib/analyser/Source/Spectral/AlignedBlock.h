#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace SvAnalysis
{

/** A heap block of trivially copyable elements whose start is aligned, for SIMD-friendly
    spectra. Owned by one object (a spectrogram); moves, never copies.
*/
template <typename T> class AlignedBlock
{
    static_assert (std::is_trivially_copyable<T>::value, "AlignedBlock holds plain values only");

public:
    AlignedBlock() = default;
    ~AlignedBlock() { release(); }

    AlignedBlock (AlignedBlock&& other) noexcept { swap (other); }
    AlignedBlock& operator= (AlignedBlock&& other) noexcept
    {
        if (this != &other)
        {
            release();
            swap (other);
        }
        return *this;
    }

    AlignedBlock (const AlignedBlock&) = delete;
    AlignedBlock& operator= (const AlignedBlock&) = delete;

    /** Frees the old block and allocates room for at least count elements, the byte size
        raised to a multiple of the alignment (a power of two). On failure the block is
        left empty and std::bad_alloc is thrown when throwOnFailure is set; otherwise the
        result is false.
    */
    bool allocate (size_t count, size_t alignmentToUse, bool clear, bool throwOnFailure)
    {
        release();

        if (alignmentToUse == 0 || (alignmentToUse & (alignmentToUse - 1)) != 0)
            alignmentToUse = alignof (T);

        const size_t limit = std::numeric_limits<size_t>::max() - 2 * alignmentToUse;
        void* memory = nullptr;
        size_t bytes = 0;

        if (count <= limit / sizeof (T))
        {
            bytes = (count * sizeof (T) + alignmentToUse - 1) & ~(alignmentToUse - 1);
            memory = std::malloc (bytes + alignmentToUse - 1);
        }

        if (memory == nullptr)
        {
            if (throwOnFailure)
                throw std::bad_alloc();
            return false;
        }

        const auto address = reinterpret_cast<std::uintptr_t> (memory);
        const auto alignedAddress = (address + alignmentToUse - 1) & ~static_cast<std::uintptr_t> (alignmentToUse - 1);

        raw = memory;
        data = reinterpret_cast<T*> (alignedAddress);
        capacity = bytes / sizeof (T);
        alignment = alignedAddress == 0 ? alignmentToUse : (alignedAddress & (~alignedAddress + 1));

        if (clear && bytes > 0)
            std::memset (static_cast<void*> (data), 0, bytes);

        return true;
    }

    void release() noexcept
    {
        std::free (raw);
        raw = nullptr;
        data = nullptr;
        capacity = 0;
        alignment = 0;
    }

    T* get() noexcept { return data; }
    const T* get() const noexcept { return data; }
    size_t getCapacity() const noexcept { return capacity; }

    /** The largest power of two that divides the start address. */
    size_t getAlignment() const noexcept { return alignment; }

    void swap (AlignedBlock& other) noexcept
    {
        std::swap (raw, other.raw);
        std::swap (data, other.data);
        std::swap (capacity, other.capacity);
        std::swap (alignment, other.alignment);
    }

private:
    void* raw = nullptr;
    T* data = nullptr;
    size_t capacity = 0;
    size_t alignment = 0;
};

} // namespace SvAnalysis
