#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace Sv
{
/** Hash of a juce::Uuid for unordered containers: equal uuids hash equally. */
struct UuidHashFunctionClass
{
    std::size_t operator() (const juce::Uuid& uuid) const noexcept { return static_cast<std::size_t> (uuid.hash()); }
};
} // namespace Sv
