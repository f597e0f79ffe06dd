#pragma once

#include "CoreTestSuite.h"

#include <memory>
#include <vector>

/** Owns the self-check suites in their fixed order. The suites arrive with the self-check
    subsystem; until then the registry holds none, and the runner says so. Message thread. */
class CoreTestRegistry
{
public:
    CoreTestRegistry() = default;

    /** Appends a suite; the order of adding is the order of running. */
    void add (std::unique_ptr<CoreTestSuite> suite);

    /** The suites, in order, not owned. */
    std::vector<CoreTestSuite*> getSuites() const;

private:
    std::vector<std::unique_ptr<CoreTestSuite>> suites;
};
