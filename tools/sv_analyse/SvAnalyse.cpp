// sv-analyse: runs the analysis library on one audio file from the command line.
//   sv-analyse features <file>   writes <file>.features.json with the file's features
#include "Features/FeatureExtractor.h"
#include "Features/FeatureSerialisation.h"
#include "RexFormat/RexAudioFormat.h"
#include "RexFormat/RexFormat.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: sv-analyse features <file>" << std::endl;
    return 2;
}

int writeFeatures (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
    {
        std::cerr << "cannot read " << file.getFullPathName() << std::endl;
        return 1;
    }

    // REX loops open through the application's own format, added after the basic ones.
    juce::SharedResourcePointer<RexFormat> rexLibrary;
    SvAnalysis::FeatureExtractor extractor (SvAnalysis::AnalysisReporter::silent(),
                                            [] (juce::AudioFormatManager& manager)
                                            { manager.registerFormat (new RexAudioFormat(), false); });
    SvAnalysis::DeepTaggerFileInfo info;
    info.fileData = &bytes;
    info.path = file.getFullPathName();
    SvAnalysis::FeatureMap features;
    try
    {
        const auto result = extractor.analyse (info, features, false);
        if (result.failed())
        {
            std::cerr << file.getFullPathName() << ": " << result.getErrorMessage() << std::endl;
            return 1;
        }
        SvAnalysis::writeFeaturesToJSON (file, features);
    }
    catch (const std::exception& e)
    {
        std::cerr << file.getFullPathName() << ": " << e.what() << std::endl;
        return 1;
    }
    std::cout << file.getFullPathName() << ".features.json" << std::endl;
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3 || juce::String (argv[1]) != "features")
        return usage();
    return writeFeatures (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
}
