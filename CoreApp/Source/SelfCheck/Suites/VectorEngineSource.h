#pragma once

#include "Vectors/VectorEngineFactory.h"

#include <memory>

/** Where the vector self-check suites get their engines: the engine factory of the process,
    built with no engine withheld, or fakes in tests. create and hasEngine may be called from
    any thread once the source is built. */
class VectorEngineSource
{
public:
    using Engine = VectorEngineFactory::Engine;

    virtual ~VectorEngineSource() = default;

    /** A new engine owned by the caller, or null when this build or machine lacks it. */
    virtual std::unique_ptr<VectorEngine> create (Engine engine) const = 0;
    virtual bool hasEngine (Engine engine) const = 0;

    /** A VectorEngineFactory that withholds no engine; it probes the engines once, here. */
    static std::unique_ptr<VectorEngineSource> makeFactory();
};
