#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tkf
{
/** A queue of calls, with their captured values, over a byte ring of a fixed size.

    Contract: exactly one writer thread calls push() and exactly one reader thread calls
    synchronize(); neither blocks. A call that does not fit is dropped (push returns false),
    so a slow reader never makes the writer wait. Destruction discards the stored calls
    without running them; it must not race with either side. */
class LockFreeCallQueueV2
{
public:
    explicit LockFreeCallQueueV2 (std::size_t capacityBytes)
        : capacity (juce::jmax (roundUp (capacityBytes), 2 * slotSize)), storage (new Slot[capacity / slotSize])
    {
    }

    ~LockFreeCallQueueV2() { drain (false); }

    /** Stores the call when there is room; false when it was dropped. Writer thread. */
    template <typename Callable> bool push (Callable&& call)
    {
        using Stored = std::decay_t<Callable>;
        static_assert (alignof (Stored) <= slotSize, "the call's captures need a stricter alignment");
        const auto size = roundUp (sizeof (Header) + sizeof (Stored));

        const auto write = writePosition.load (std::memory_order_relaxed);
        const auto read = readPosition.load (std::memory_order_acquire);
        const auto offset = write % capacity;
        const auto tailRoom = capacity - offset;
        const auto padding = tailRoom < size ? tailRoom : 0;
        if (size > capacity || (write - read) + padding + size > capacity)
            return false;

        auto position = write;
        if (padding > 0)
        {
            new (bytesAt (position)) Header{padding, nullptr};
            position += padding;
        }
        auto* header = new (bytesAt (position)) Header{size, &runStored<Stored>};
        new (header + 1) Stored (std::forward<Callable> (call));
        writePosition.store (position + size, std::memory_order_release);
        return true;
    }

    /** Runs the stored calls in the order they were pushed; returns how many ran. Reader thread. */
    int synchronize() { return drain (true); }

    bool isEmpty() const noexcept
    {
        return readPosition.load (std::memory_order_acquire) == writePosition.load (std::memory_order_acquire);
    }

private:
    struct Header
    {
        std::size_t size;
        /** Null marks the unused end of the ring before a wrap. */
        void (*run) (void* stored, bool invoke);
    };

    struct alignas (std::max_align_t) Slot
    {
        std::byte bytes[alignof (std::max_align_t)];
    };

    static constexpr std::size_t slotSize = sizeof (Slot);
    static_assert (sizeof (Header) <= slotSize, "a header fits one slot");

    template <typename Stored> static void runStored (void* stored, bool invoke)
    {
        auto* call = static_cast<Stored*> (stored);
        if (invoke)
            (*call)();
        call->~Stored();
    }

    static constexpr std::size_t roundUp (std::size_t bytes) noexcept
    {
        return (bytes + slotSize - 1) / slotSize * slotSize;
    }

    void* bytesAt (std::size_t position) noexcept
    {
        return reinterpret_cast<std::byte*> (storage.get()) + position % capacity;
    }

    int drain (bool invoke)
    {
        int ran = 0;
        auto read = readPosition.load (std::memory_order_relaxed);
        const auto end = writePosition.load (std::memory_order_acquire);
        while (read != end)
        {
            auto* header = static_cast<Header*> (bytesAt (read));
            const auto size = header->size;
            if (header->run != nullptr)
            {
                header->run (header + 1, invoke);
                ++ran;
            }
            header->~Header();
            read += size;
            readPosition.store (read, std::memory_order_release);
        }
        return ran;
    }

    const std::size_t capacity;
    std::unique_ptr<Slot[]> storage;
    std::atomic<std::size_t> writePosition{0}, readPosition{0};

    JUCE_DECLARE_NON_COPYABLE (LockFreeCallQueueV2)
};
} // namespace tkf
