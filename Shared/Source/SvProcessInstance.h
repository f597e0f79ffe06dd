#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

/** The identity of this process: which program of the product it is, and the uuid of this
    instance. Both are set once, early at start-up, before other threads read them. */
namespace Sv
{
enum class ProcessType : int
{
    notYetKnown = 0,
    app = 1,          // the user-interface application
    coreAnalysis = 2, // the analysis child of the core
    core = 3          // the core, also in self-check mode
};

/** 0 (not yet known) until setProcessType. */
inline std::atomic<ProcessType> processType { ProcessType::notYetKnown };

/** The uuid a core gives itself and its analysis child; null until start-up sets it,
    once, before other threads read it. */
inline juce::Uuid processInstanceUuid = juce::Uuid::null();

inline void setProcessType (ProcessType type) noexcept
{
    processType = type;
}

inline void setProcessInstanceUuid (const juce::Uuid& uuid)
{
    processInstanceUuid = uuid;
}

/** The text that crash reports give for a process type. */
inline juce::String getProcessTypeName (ProcessType type)
{
    switch (type)
    {
        case ProcessType::app: return "App";
        case ProcessType::coreAnalysis: return "Core analysis";
        case ProcessType::core: return "Core";
        case ProcessType::notYetKnown: break;
    }
    return "not yet known";
}
} // namespace Sv
