#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** A number as a standard output stream writes it by default, whatever the process's locale:
    six significant digits, trailing zeros dropped, exponent form below 1e-4 and from 1e6
    (120, 0.25, 1.23457e+06, 1e-05). The server's parameters and queries expect this form. */
juce::String toGeneralNumberText (double value);
} // namespace svsdk
