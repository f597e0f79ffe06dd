#include "CoreApi.h"

#include "Logging/CoreLogger.h"
#include "Network/CurlManager.h"

namespace
{
/** Stands for the cloud API client until server communication exists: it records the
    configuration and makes no transfers, so the account information it serves reports the
    server as unreachable. */
class UnconnectedCoreApi final : public CoreApi
{
public:
    void configure (const juce::String&, const juce::String&, int serverSelection) override
    {
        SV_CORE_LOG (info, "CoreApi configured for server: " + juce::String (serverSelection));
    }

    CurlManager& getHttpManager() override { return httpManager; }

private:
    CurlManager httpManager;
};
} // namespace

std::unique_ptr<CoreApi> createCoreApi()
{
    return std::make_unique<UnconnectedCoreApi>();
}
