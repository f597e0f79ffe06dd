/*
 * Starts the thread as the last act of construction, once the function and timeout it depends on
 * are in place.
 */
#include "Utilities/LightweightThread.h"

namespace tkf
{
LightweightThread::LightweightThread (std::function<void (juce::Thread*)> f, int timeoutMs)
    : juce::Thread ("sv lightweight thread"), function (std::move (f)), stopTimeoutMs (timeoutMs)
{
    startThread();
}

LightweightThread::~LightweightThread()
{
    stopThread (stopTimeoutMs);
    function = nullptr;
}

void LightweightThread::run()
{
    if (function)
        function (this);
}
} // namespace tkf
