/*
 * Wraps one engine factory, built with an empty list of withheld engines, behind the source
 * interface, so both queries pass straight to it.
 */
#include "VectorEngineSource.h"

namespace
{
class FactorySource final : public VectorEngineSource
{
public:
    std::unique_ptr<VectorEngine> create (Engine engine) const override { return factory.create (engine); }
    bool hasEngine (Engine engine) const override { return factory.hasEngine (engine); }

private:
    const VectorEngineFactory factory{juce::StringArray()};
};
} // namespace

std::unique_ptr<VectorEngineSource> VectorEngineSource::makeFactory()
{
    return std::make_unique<FactorySource>();
}
