#pragma once

#include "UserContent/UserContentControl.h"
#include "UserContent/UserContentUiEvents.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace user_content
{
/** A folder to scan. A null rootUuid means the folder is to become a new root. */
struct IndexInstruction
{
    juce::File folder;
    juce::Uuid rootUuid = juce::Uuid::null();
    IndexingOptimisation optimisation = useFolderHash;
};

/** A rename or move that the folder watcher saw. */
struct MoveInstruction
{
    juce::File from, to;
};

/** One piece of work for the worker, as UserContentQueue::identifyWork chooses it. */
struct ScannerWorkItem
{
    Status status = idle;
    std::unique_ptr<IndexInstruction> indexInstruction;
    std::unique_ptr<MoveInstruction> moveInstruction;
    juce::Uuid archiveTarget = juce::Uuid::null();
    std::vector<juce::Uuid> analysisItems;
};
} // namespace user_content
