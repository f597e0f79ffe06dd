/*
 * Settles at construction whether the sound-signature engine can run, then answers questions and
 * makes engines from what it stored. The constructor fills the public result fields, hasEngine and
 * getUnavailableReason read them, and create asks hasEngine before it makes anything. For the
 * sound-match engine just the withheld reason is stored; its availability is asked again on each
 * call.
 */
#include "VectorEngineFactory.h"

#include "CoreOptionalFeatures.h"
#include "Logging/CoreLogger.h"
#include "SoundMatchVectorEngine.h"
#include "ZezevaruVectorEngine.h"

VectorEngineFactory::VectorEngineFactory (const juce::StringArray& withheldNames)
    : VectorEngineFactory (withheldNames, ZazizLibrary::get(), ZezevaruVectorEngine::getDefaultConfigDirectory())
{
}

// The library is held by reference, so one passed in here must outlive the factory.
VectorEngineFactory::VectorEngineFactory (const juce::StringArray& withheldNames, const ZazizLibrary& library,
                                          const juce::File& configDirectory)
    : signatureLibrary (library), signatureConfigDirectory (configDirectory)
{
    if (withheldNames.contains (nameOf (Engine::soundMatch)))
        soundMatchWithheldReason = CoreOptionalFeatures::withheldReason;

    // Returning before the probe leaves zezevaruUsable false and zezevaruVersion empty, the same
    // state as after a failed probe, so readers need no separate case for a withheld engine.
    if (withheldNames.contains (nameOf (Engine::zezevaru)))
    {
        zezevaruUnavailableReason = CoreOptionalFeatures::withheldReason;
        SV_CORE_LOG (warn, "Vector engine unavailable: " + zezevaruUnavailableReason);
        return;
    }

    // The probe engine reads the library's version but makes no library context.
    const ZezevaruVectorEngine probe (signatureConfigDirectory, signatureLibrary);
    if (probe.isUsable())
    {
        zezevaruUsable = true;
        // A change in either half gives a different text.
        zezevaruVersion = probe.getVersion() + "/" + probe.getVectorGeneration();
        SV_CORE_LOG (info, "Vector engine " + nameOf (Engine::zezevaru) + " " + probe.getVersion());
    }
    else
    {
        zezevaruUnavailableReason = probe.whyNotUsable();
        SV_CORE_LOG (warn, "Vector engine unavailable: " + zezevaruUnavailableReason);
    }
}

juce::String VectorEngineFactory::nameOf (Engine engine)
{
    return engine == Engine::soundMatch ? "sound-match" : "zezevaru";
}

std::optional<VectorEngineFactory::Engine> VectorEngineFactory::fromName (const juce::String& name)
{
    // Searching through nameOf keeps both directions in agreement. An engine missing from this
    // list could not be found by name.
    for (auto engine : {Engine::zezevaru, Engine::soundMatch})
        if (name == nameOf (engine))
            return engine;
    return std::nullopt;
}

bool VectorEngineFactory::hasEngine (Engine engine) const
{
    switch (engine)
    {
    case Engine::soundMatch:
        return soundMatchWithheldReason.isEmpty() && SoundMatchVectorEngine::isAvailable();
    case Engine::zezevaru:
        return zezevaruUsable;
    }
    // Reached only by a value outside the enum, such as a cast integer, since both enumerators
    // return above.
    return false;
}

juce::String VectorEngineFactory::getUnavailableReason (Engine engine) const
{
    switch (engine)
    {
    case Engine::soundMatch:
        // The withheld reason comes first, so a withheld engine reports that even when its library
        // is also absent.
        if (soundMatchWithheldReason.isNotEmpty())
            return soundMatchWithheldReason;
        return SoundMatchVectorEngine::isAvailable() ? juce::String() : juce::String ("Built without the sound-match library");
    case Engine::zezevaru:
        return zezevaruUsable ? juce::String() : zezevaruUnavailableReason;
    }
    return {};
}

std::unique_ptr<VectorEngine> VectorEngineFactory::create (Engine engine) const
{
    if (! hasEngine (engine))
        return nullptr;
    if (engine == Engine::soundMatch)
        return std::make_unique<SoundMatchVectorEngine>();
    // The engine gets the same folder and library that the constructor probed.
    return std::make_unique<ZezevaruVectorEngine> (signatureConfigDirectory, signatureLibrary);
}
