#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

/** sv-instrument-model: makes the instrument classifier's model in one run: collect the labelled
    one-shots of installed Debian packages, render the sound banks, the toolkit's models, the
    voices and the loops, synthesise, vary, extract, train and calibrate (the Python script),
    report, write.

      sv-instrument-model (--out DIR | --install SUPPORT_FOLDER) [--work DIR] [--cache DIR] [--material A,B,...]
                          [--kits A,B,...] [--samples N] [--synth-scale X] [--per-label N]
                          [--min-kits N] [--min-files N] [--threads N]

    --install writes into SUPPORT_FOLDER/assets/classifiers/instruments. --material (hydrogen,
    samples, avldrums, freepats, banks, stk, voices, synth, loops), --kits, --samples (the first N labelled
    sample-pack files) and --synth-scale (a share of each recipe's sounds) reduce the material;
    --per-label is how many sounds variations bring each label to. The work folder keeps the
    feature table, the weights, the report, the evaluation groups' sounds and the cache of
    rendered sounds and features, unless --cache names a build cache that build trees share (see
    ModelBuildCache): it then keeps the rendered sounds, the features and finished models, and a
    model found there is copied instead of trained; a cache folder that cannot be written is
    warned about and the work folder is used. --threads defaults to the cores the process may run on.
    Returns 0 on success, 1 when the model could not be made, 2 for a bad command line. */
namespace InstrumentModelTool
{
int run (const juce::StringArray& arguments, std::ostream& out, std::ostream& err);
}
