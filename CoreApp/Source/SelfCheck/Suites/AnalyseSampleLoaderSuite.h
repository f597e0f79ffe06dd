#pragma once

#include "AnalyseProcess/SvAnalyseProcessFileLoader.h"
#include "SelfCheck/TestSuite.h"

#include <functional>
#include <memory>

class SvLogger;

/** Checks the analysis child's decoder on audio the suite synthesises in a private folder of
    the temporary folder: chunked reads give exactly the samples of one whole read in every
    format the framework writes, low rates still read in chunks of the minimum size, a full
    load reports its chunks and sends back the same samples, a stopped load sends no audio,
    and an MP3 with zeros after its tag loads. Every comparison is bit-exact. Message thread;
    each check runs in one tick. */
class AnalyseSampleLoaderSuite : public TestSuite
{
public:
    /** What the suite needs of the decoder; the real one is SvAnalyseProcessFileLoader. */
    class Loader
    {
    public:
        using ReadResult = SvAnalyseProcessFileLoader::ReadResult;
        using DecodeListener = SvAnalyseProcessFileLoader::DecodeListener;

        virtual ~Loader() = default;
        virtual ReadResult readInChunks (juce::AudioFormatReader& reader, juce::AudioBuffer<float>& buffer,
                                         DecodeListener* listener) = 0;
        virtual void loadSample (const SampleLoadRequestVO& request, SampleLoadedVO& reply,
                                 DecodeListener* listener) = 0;
    };
    /** Makes one loader per check, with the check's logger. */
    using LoaderFactory = std::function<std::unique_ptr<Loader> (SvLogger& logger)>;

    /** Checks SvAnalyseProcessFileLoader. */
    AnalyseSampleLoaderSuite();
    explicit AnalyseSampleLoaderSuite (LoaderFactory makeLoader);
    /** Removes a work folder that a cut-short run left. */
    ~AnalyseSampleLoaderSuite() override;

    juce::String name() const override { return "AnalyseSampleLoaderSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }

private:
    const LoaderFactory makeLoader;
    juce::File workFolder;
};
