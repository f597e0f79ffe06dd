#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

/** sv-instrument-model: makes the instrument classifier's model from the labelled one-shots of
    installed Debian packages in one run: collect, extract, train (the Python script), report,
    write.

      sv-instrument-model (--out DIR | --install SUPPORT_FOLDER) [--work DIR] [--kits A,B,...]
                          [--samples N] [--min-kits N] [--min-files N] [--threads N]

    --install writes into SUPPORT_FOLDER/assets/classifiers/instruments. --kits and --samples
    (the first N labelled sample-pack files) reduce the material; the work folder keeps the
    feature table, the weights and the report. Returns 0 on success, 1 when the model could
    not be made, 2 for a bad command line. */
namespace InstrumentModelTool
{
int run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err);
}
