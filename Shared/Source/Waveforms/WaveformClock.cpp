/*
 * Supplies the production clock by passing each call straight to JUCE.
 */
#include "Waveforms/WaveformClock.h"

namespace
{
class SystemWaveformClock final : public WaveformClock
{
public:
    juce::uint32 getMillisecondCounter() const override { return juce::Time::getMillisecondCounter(); }
    juce::int64 currentTimeMillis() const override { return juce::Time::currentTimeMillis(); }
    void wait (juce::Thread& thread, int ms) override { thread.wait (ms); }
};
} // namespace

WaveformClock& WaveformClock::getSystemClock()
{
    // Built on first use, with thread-safe initialisation, and shared by every caller.
    static SystemWaveformClock clock;
    return clock;
}
