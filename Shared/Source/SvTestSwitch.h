#pragma once

#include <cstdlib>
#include <cstring>

/** The switch that arms test-only behaviour, such as the decoder's hang traps. The self-check
    runner and the test suites set the environment variable to "1"; processes they start
    inherit it. Without it a product install never takes a test path, whatever its files are
    called. */
namespace Sv
{
inline constexpr const char* testSwitchVariable = "SV_TEST_TRAPS";

inline bool isTestSwitchOn()
{
    const auto* value = std::getenv (testSwitchVariable);
    return value != nullptr && std::strcmp (value, "1") == 0;
}
} // namespace Sv
