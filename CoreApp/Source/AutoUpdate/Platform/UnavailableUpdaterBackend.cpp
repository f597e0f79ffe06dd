#include "AutoUpdate/UpdaterBackend.h"

namespace
{
/** Linux has no update framework: the product is updated by its package, so the core
    checks no feed and says so on every call instead of pretending to. */
class UnavailableUpdaterBackend final : public UpdaterBackend
{
public:
    void setInstallGate (std::function<bool()>) override {}

    juce::Result configure (const juce::String&) override { return unavailable(); }

    juce::Result checkNow (bool) override { return unavailable(); }

    bool isAvailable() const override { return false; }

private:
    static juce::Result unavailable() { return juce::Result::fail ("Updates are not available on this platform"); }
};
} // namespace

std::unique_ptr<UpdaterBackend> createPlatformUpdaterBackend()
{
    return std::make_unique<UnavailableUpdaterBackend>();
}
