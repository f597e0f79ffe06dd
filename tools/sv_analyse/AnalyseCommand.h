#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

/** The sv-analyse command line: the analysis library's tempo, key or feature analysis of any
    audio files, one tab-separated line per file on the output, in the order of the arguments.
    Files are decoded and analysed on a pool of threads, each with its own analysers.

      sv-analyse tempo|key|features [--threads N] [--json] [--trace] FILE|FOLDER...
      sv-analyse instrument [--threads N] [--model FILE] FILE|FOLDER...

    --trace (tempo and key) writes the analysers' own lines of each file on the error stream, as
    one block headed by the file's path, to show why a verdict came out as it did.
    instrument runs the shipped instrument model (or the given network, with its description
    and "tags.xml" beside it) as the instrument tagger does.

    Returns the exit status: 0 when every file was analysed, 1 when any failed (its line says
    "error: <reason>"), 2 for a bad command line.
*/
class AnalyseCommand
{
public:
    static int run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err);

    /** The files an argument stands for: itself, or the audio files found in a folder,
        recursively, sorted by path. A path that does not exist stands for itself. */
    static juce::Array<juce::File> expandArgument (const juce::String& argument);
};
