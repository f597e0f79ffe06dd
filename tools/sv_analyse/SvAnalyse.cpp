// sv-analyse: runs the analysis library's tempo, key or feature analysis on audio files from
// the command line, the way the core's taggers run it; see AnalyseCommand.h for the usage.
#include "AnalyseCommand.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));
    return AnalyseCommand::run (arguments, std::cout, std::cerr);
}
