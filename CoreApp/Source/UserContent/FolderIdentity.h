#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What makes a folder the same folder however it is reached (through links or not), and how
    long a path the platform accepts. The indexer keeps the identities of the folders on its
    walk path, so a folder link back up that path is seen and not followed. */
struct FolderIdentity
{
    juce::uint64 device = 0, node = 0;

    bool operator== (const FolderIdentity& other) const noexcept
    {
        return device == other.device && node == other.node;
    }

    /** The identity of the folder the path leads to (links followed); none when it cannot be
        read. */
    static std::optional<FolderIdentity> of (const juce::File& folder);

    /** Whether a volume is mounted on the folder itself (it lies on another device than its
        parent folder); false when either cannot be read. */
    static bool isMountPoint (const juce::File& folder);

    /** The path with every link in it resolved; the path itself when it cannot be read. */
    static juce::File resolved (const juce::File& file);

    /** The platform's limit on a full path, in bytes. */
    static size_t pathLimitBytes();
};
