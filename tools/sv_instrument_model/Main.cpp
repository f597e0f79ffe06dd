/*
 * Passes the command line, read as UTF-8, to InstrumentModelTool::run and returns its result.
 */
#include "InstrumentModelTool.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));
    return InstrumentModelTool::run (arguments, std::cout, std::cerr);
}
