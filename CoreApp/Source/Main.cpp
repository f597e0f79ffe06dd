#include "StemvaultCoreApplication.h"

START_JUCE_APPLICATION (StemvaultCoreApplication)
