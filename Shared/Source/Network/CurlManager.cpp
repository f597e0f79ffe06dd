#include "CurlManager.h"

void CurlManager::removeConnectionsForThread (juce::Thread::ThreadID) {}

void CurlManager::cancelConnections (bool) {}
