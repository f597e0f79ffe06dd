#include "CurlManager.h"

#include "CurlLogger.h"
#include "CurlWorkerThread.h"
#include "OpenSSLCertificateStore.h"

#include <atomic>

namespace
{
std::atomic<int> numManagers{0};
}

CurlManager::CurlManager()
{
    ++numManagers;
    // The owner of the worker reads the TLS roots up front, so a missing or broken bundle shows
    // in the log at start-up; bare transfers leave them until TLS needs them.
    if (auto* w = worker.get(); w != nullptr && w->getCertificateStore() != nullptr)
        w->getCertificateStore()->ensureLoaded();
}

CurlManager::~CurlManager()
{
    if (--numManagers == 0)
    {
        CurlLogger::getShared()->log ("CurlManager stopping all network connections");
        if (auto* w = worker.get())
            w->cancelAll();
    }
}

bool CurlManager::isReady()
{
    return worker.get() != nullptr;
}

void CurlManager::removeConnectionsForThread (juce::Thread::ThreadID threadId)
{
    if (auto* w = worker.get())
        w->removeConnectionsForThread (threadId);
}

void CurlManager::cancelConnections (bool block)
{
    if (auto* w = worker.get())
    {
        w->blockNewConnections (block);
        w->cancelAll();
    }
}
