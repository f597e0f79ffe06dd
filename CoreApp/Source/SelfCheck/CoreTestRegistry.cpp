#include "CoreTestRegistry.h"

void CoreTestRegistry::add (std::unique_ptr<CoreTestSuite> suite)
{
    suites.push_back (std::move (suite));
}

std::vector<CoreTestSuite*> CoreTestRegistry::getSuites() const
{
    std::vector<CoreTestSuite*> list;
    for (auto& suite : suites)
        list.push_back (suite.get());
    return list;
}
