// The main of the benchmarks whose code posts messages or runs JUCE threads: JUCE is set up
// for the whole run, as it is in the program.
#include "BenchSupport.h"

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    return benchsupport::runBenchmarks (argc, argv);
}
