#pragma once

#include "VectorEngine.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

class ZazizLibrary;

/** Finds out once, at construction, which of the two vector engines this installation can run,
    and makes them. The sound-signature engine ("zezevaru") is probed over its library and
    configuration folder; the sound-match engine is asked of its library each time. Names that
    the command line withheld are neither probed nor made. create is virtual so that a test can
    hand out engines of its own.

    Built once by the service container on the message thread and never changed afterwards:
    any thread may then read it and call create without a lock. */
class VectorEngineFactory
{
public:
    enum class Engine
    {
        zezevaru = 0,
        soundMatch = 1
    };

    /** The one-time probe, over the process's sound-signature library and its default
        configuration folder unless the caller gives others. */
    explicit VectorEngineFactory (const juce::StringArray& withheldNames);
    virtual ~VectorEngineFactory() = default;
    VectorEngineFactory (const juce::StringArray& withheldNames, const ZazizLibrary& signatureLibrary,
                         const juce::File& signatureConfigDirectory);

    /** "sound-match" for soundMatch, "zezevaru" for any other value. */
    static juce::String nameOf (Engine engine);
    /** Exactly "zezevaru" or "sound-match" (letter case included); anything else is none. */
    static std::optional<Engine> fromName (const juce::String& name);

    bool hasEngine (Engine engine) const;
    /** Empty when the engine can be made. */
    juce::String getUnavailableReason (Engine engine) const;
    /** A new engine owned by the caller, or null when it cannot be made. Opens no library
        context. */
    virtual std::unique_ptr<VectorEngine> create (Engine engine) const;

    /** Whether the sound-signature engine passed the probe; read directly by the analysis pool. */
    bool zezevaruUsable = false;
    /** When usable, the library's version, "/" and the engine's vector generation: the digest
        of the vectors the analysis pool stores. Empty otherwise. */
    juce::String zezevaruVersion;
    /** Why the sound-signature engine is not usable; empty when it is. */
    juce::String zezevaruUnavailableReason;
    /** "withheld by --without-engines" when the sound-match engine is withheld, else empty. */
    juce::String soundMatchWithheldReason;

private:
    const ZazizLibrary& signatureLibrary;
    const juce::File signatureConfigDirectory;
};
