#pragma once

#include "SelfCheck/TestSuite.h"
#include "Vectors/AudioFileLoader.h"
#include "Vectors/VectorEngine.h"

#include <memory>

/** Drives the sound-match engine directly on a synthetic C-major loop it writes and decodes
    once: a harmony vector tagged "sound-match" with 192 finite values that are not all zero,
    with and without a known tempo, and an error for rhythm. Each engine call runs on a worker
    thread of its own while the message thread polls; the workers never run at once. */
class SoundMatchVectorEngineSuite : public TestSuite
{
public:
    /** Checks a SoundMatchVectorEngine, available when the library is built in. */
    SoundMatchVectorEngineSuite();
    /** Checks another engine; available says whether its library is present. */
    SoundMatchVectorEngineSuite (std::unique_ptr<VectorEngine> engine, bool available);
    /** Removes a work folder that a cut-short run left. */
    ~SoundMatchVectorEngineSuite() override;

    juce::String name() const override { return "SoundMatchVectorEngineSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }

    /** The fixture the steps share. The suite's outline is VectorAnalysisSuite's (both are
        TestSuites over a work folder with a synthetic loop), kept apart from it: this one drives
        one engine directly, that one the vector jobs and every engine, and their fixtures differ. */
    struct Fixture
    {
        juce::File loop;
        AudioFileLoader::Loaded decoded;
        std::unique_ptr<VectorEngine> engine;
        bool engineAvailable = false;
    };

private:
    Fixture fixture;
    juce::File workFolder;
};
