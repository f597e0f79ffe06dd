/*
 * Drives the engine with fault libraries and compares its error texts word for word. One loaded
 * object per library file is shared by the whole process, and countersOf reads the counts held
 * inside that same loaded library. Those counts carry over from test to test, so the tests that
 * share the library "none" compare against a count taken at their start. Engines are made per
 * test, or per thread in the last one, on a configuration folder whose files a test may change.
 */
#include "Vectors/ZezevaruVectorEngine.h"

#include "Support/SignatureConfigFolder.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::File faultLibraryFile (const juce::String& name)
{
    return juce::File (SV_FAULT_LIBRARY_DIR).getChildFile (name + ".so");
}

/** One library object per file for the whole process: libraries are never closed. */
const ZazizLibrary& library (const juce::File& file)
{
    static std::map<juce::String, std::unique_ptr<ZazizLibrary>> loaded;
    static std::mutex lock;
    // Held across lookup and loading, so two callers asking for the same file cannot both load it.
    const std::lock_guard<std::mutex> guard (lock);
    auto& entry = loaded[file.getFullPathName()];
    if (entry == nullptr)
        entry = std::make_unique<ZazizLibrary> (file);
    // The static map owns the object, so the reference outlives the test that asked first, and
    // engines may keep using it.
    return *entry;
}

const ZazizLibrary& faultLibrary (const juce::String& name)
{
    return library (faultLibraryFile (name));
}

using ConfigFolder = svtest::SignatureConfigFolder;

// The fixed seed gives the same samples on every call. nextFloat lies from 0 up to but not
// including 1, so the samples run from -1 to just below 1: 0.75 becomes 0.5.
juce::AudioBuffer<float> noise (int numSamples, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (7);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
    return buffer;
}

// Process-wide figures of one fault library. The concurrency test reads lifecycle and later as the
// highest number of calls seen at once, and created as the number of contexts made so far.
struct Counters
{
    int lifecycle = 0, later = 0, created = 0;
};

Counters countersOf (const juce::String& name)
{
    // The same file opens the same loaded library, counters included.
    juce::DynamicLibrary handle (faultLibraryFile (name).getFullPathName());
    // A library without this function leaves the counters at zero instead of failing here, so a
    // wrong name shows up only in the caller's expectations.
    auto* read = reinterpret_cast<void (*) (int*, int*, int*)> (handle.getFunction ("sv_fault_counters"));
    Counters counters;
    if (read != nullptr)
        read (&counters.lifecycle, &counters.later, &counters.created);
    return counters;
}
} // namespace

TEST (ZezevaruVectorEngineTest, eachDefectOfALibraryGivesItsOwnTextAndNoVector)
{
    const ConfigFolder config;
    svtest::TemporaryFolder temp;
    // This file exists but cannot be opened as a library, while the next one does not exist at
    // all; the two must give different texts.
    const auto notALibrary = temp.getChildFile ("libnot.so");
    ASSERT_TRUE (notALibrary.replaceWithText ("plain text, not a shared object"));
    const auto missing = temp.getChildFile ("absent/libxpx_zaziz_jhlm_api.so");
    const auto missingSymbolPath = faultLibraryFile ("missing_symbol").getFullPathName();

    struct Case
    {
        juce::File file;
        VectorFeature feature;
        juce::String whyNotUsable, error;
    };
    // Analysis wraps the loader's reason in its own create error. For the reason "not found: /x"
    // the text is "create failed: error 1 (library not loaded) (library not loaded: not found:
    // /x)".
    const auto notLoaded = [] (const juce::String& why)
    { return "create failed: error 1 (library not loaded) (library not loaded: " + why + ")"; };
    // The first three files fail to load, so whyNotUsable already names the cause. The other five
    // load and look usable, and their defect appears only when analyse runs.
    const Case cases[] = {
        {faultLibraryFile ("missing_symbol"), VectorFeature::rhythm,
         "Zezevaru library not loaded: symbol xpx_zaziz_jhlm_api_free_signature not found in " + missingSymbolPath,
         notLoaded ("symbol xpx_zaziz_jhlm_api_free_signature not found in " + missingSymbolPath)},
        {notALibrary, VectorFeature::harmony,
         "Zezevaru library not loaded: could not open " + notALibrary.getFullPathName(),
         notLoaded ("could not open " + notALibrary.getFullPathName())},
        {missing, VectorFeature::harmony, "Zezevaru library not loaded: not found: " + missing.getFullPathName(),
         notLoaded ("not found: " + missing.getFullPathName())},
        {faultLibraryFile ("create_fails"), VectorFeature::harmony, {}, "create failed: fault code 4"},
        {faultLibraryFile ("191_floats"),
         VectorFeature::harmony,
         {},
         "unexpected harmony vector dimension 191, expected 192"},
        {faultLibraryFile ("nan"),
         VectorFeature::rhythm,
         {},
         "rhythm vector refused: 704 of 704 values are not finite numbers"},
        {faultLibraryFile ("no_signature"), VectorFeature::harmony, {}, "process_audio returned no signature"},
        {faultLibraryFile ("empty_data"), VectorFeature::rhythm, {}, "process_audio returned no signature"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ZezevaruVectorEngine engine (config.folder(), library (c.file));
        EXPECT_EQ (engine.whyNotUsable(), c.whyNotUsable);
        // Called even when the engine has just said it is not usable: analyse must answer with an
        // error text and not rely on the caller having asked first.
        const auto result = engine.analyse (noise (44100), 44100.0, 120.0, c.feature);
        EXPECT_EQ (result.error, c.error);
        // Also holds where the library did deliver numbers, as with 191 floats or 704 NaNs: a
        // faulty vector is dropped, not handed on in part.
        EXPECT_TRUE (result.vector.empty());
        EXPECT_EQ (result.feature, c.feature);
        EXPECT_EQ (result.engine, "zezevaru");
    }

    // The 191-float library's rhythm is whole, and so passes.
    ZezevaruVectorEngine engine (config.folder(), faultLibrary ("191_floats"));
    const auto rhythm = engine.analyse (noise (44100), 44100.0, 120.0, VectorFeature::rhythm);
    EXPECT_TRUE (rhythm.succeeded()) << rhythm.error;
    EXPECT_EQ (rhythm.vector.size(), 704u);
    EXPECT_EQ (rhythm.engineVersion, "9.9.9");
}

TEST (ZezevaruVectorEngineTest, withoutALibraryEveryCallAnswersWithTheLoadersWords)
{
    const ConfigFolder config;
    const auto missing = config / "nowhere/libxpx_zaziz_jhlm_api.so";
    const auto& absent = library (missing);
    EXPECT_FALSE (absent.isLoaded());

    ZezevaruVectorEngine engine (config.folder(), absent);
    EXPECT_EQ (engine.getVersion(), "");
    EXPECT_FALSE (engine.isUsable());
    // The code passed in is kept in the text even though there is no library to describe it.
    EXPECT_EQ (ZazizContext::errorString (3, absent), "error 3 (library not loaded)");
    // A squared distance cannot be negative, so -1 is free to mean that nothing was computed.
    EXPECT_EQ (ZazizContext::squaredL2 ({1.0f}, {1.0f}, absent), -1.0f);
    EXPECT_EQ (ZazizContext::vectorFromSignature ("n:1:1", absent).error, 1);
    EXPECT_EQ (engine.contextFor (VectorFeature::harmony).libraryDistance ("a", "b").error, 1);

    // The default is the file beside the executable, which the test program does not have.
    EXPECT_EQ (ZazizLibrary::getDefaultLibraryFile().getFileName(), "libxpx_zaziz_jhlm_api.so");
    EXPECT_EQ (ZezevaruVectorEngine::getDefaultConfigDirectory(),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("zaziz"));
}

TEST (ZezevaruVectorEngineTest, configurationFilesAreCheckedForExistenceThenReadAtCreateWhichIsRetried)
{
    ConfigFolder config;
    const auto& fake = faultLibrary ("none");
    ZezevaruVectorEngine engine (config.folder(), fake);
    EXPECT_EQ (engine.whyNotUsable(), "");

    // An empty file passes the existence check, so the fault surfaces only when the context is
    // created and the file is read.
    const auto empty = config / "zaziz.rhythm.distance.cfg.dat";
    ASSERT_TRUE (empty.replaceWithText (""));
    EXPECT_EQ (engine.whyNotUsable(), "") << "only existence is tested";
    const auto failed = engine.analyse (noise (44100), 44100.0, 0.0, VectorFeature::rhythm);
    EXPECT_EQ (failed.error, "create failed: fault code 2 (could not read " + empty.getFullPathName() + ")");
    // A failed create leaves no handle behind, which is what lets the next analyse try again on
    // the same engine.
    EXPECT_FALSE (engine.contextFor (VectorFeature::rhythm).hasHandle());

    ASSERT_TRUE (empty.replaceWithText ("rhythm"));
    const auto retried = engine.analyse (noise (44100), 44100.0, 0.0, VectorFeature::rhythm);
    EXPECT_TRUE (retried.succeeded()) << retried.error;

    // The rhythm context already exists by now, yet the missing file is reported: whyNotUsable
    // looks at the disk at each call and does not remember its earlier answer.
    const auto missing = config / "xpx.rhythm.buffer.cfg.dat";
    ASSERT_TRUE (missing.deleteFile());
    EXPECT_EQ (engine.whyNotUsable(), "Zezevaru config missing: " + missing.getFullPathName());
    // Now one file of each feature is missing, which shows the order of the check.
    ASSERT_TRUE ((config / "xpx.temporal.harmony.buffer.cfg.dat").deleteFile());
    EXPECT_EQ (engine.whyNotUsable(),
               "Zezevaru config missing: " + (config / "xpx.temporal.harmony.buffer.cfg.dat").getFullPathName())
        << "harmony's files are named first";
}

TEST (ZezevaruVectorEngineTest, audioUnderAQuarterSecondOrWithoutARateIsRefusedBeforeTheLibrary)
{
    const ConfigFolder config;
    // Other tests also create contexts in this library, so only the difference from this count
    // means anything.
    const auto before = countersOf ("none").created;
    ZezevaruVectorEngine engine (config.folder(), faultLibrary ("none"));
    struct Case
    {
        int samples;
        double rate;
        juce::String error;
    };
    // A quarter second at 44100 Hz is 11025 samples, so 11024 is one short and 11025 is the
    // smallest accepted length. At 22050 Hz the limit is 5512.5, so 5512 is refused. 441000
    // samples are plenty, so those two cases fail on the rate alone.
    const Case cases[] = {
        {11024, 44100.0,
         "audio refused: 11024 samples at 44100 Hz (the library hangs below 0.25 s or with no sample rate)"},
        {11025, 44100.0, ""},
        {5512, 22050.0,
         "audio refused: 5512 samples at 22050 Hz (the library hangs below 0.25 s or with no sample rate)"},
        {441000, 0.0, "audio refused: 441000 samples at 0 Hz (the library hangs below 0.25 s or with no sample rate)"},
        {441000, -8000.0,
         "audio refused: 441000 samples at -8000 Hz (the library hangs below 0.25 s or with no sample rate)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.error);
        const auto result = engine.analyse (noise (c.samples, 1), c.rate, 100.0, VectorFeature::harmony);
        EXPECT_EQ (result.error, c.error);
        EXPECT_EQ (result.vector.empty(), c.error.isNotEmpty());
    }
    EXPECT_EQ (countersOf ("none").created, before + 1) << "refusals never made a context; the one success made one";
}

TEST (ZezevaruVectorEngineTest, eachFeatureHasOneContextThatLaterCallsReuse)
{
    const ConfigFolder config;
    const auto before = countersOf ("none").created;
    {
        // The block ends the engine's life before the squaredL2 checks below, which need only the
        // library.
        ZezevaruVectorEngine engine (config.folder(), faultLibrary ("none"));
        EXPECT_EQ (countersOf ("none").created, before) << "the constructor makes no library context";
        EXPECT_TRUE (engine.analyse (noise (44100), 44100.0, 0.0, VectorFeature::harmony).succeeded());
        EXPECT_TRUE (engine.contextFor (VectorFeature::harmony).hasHandle());
        EXPECT_FALSE (engine.contextFor (VectorFeature::rhythm).hasHandle());
        EXPECT_TRUE (engine.analyse (noise (44100), 44100.0, 0.0, VectorFeature::harmony).succeeded());
        // The second harmony analysis found the context of the first, so two calls added one.
        EXPECT_EQ (countersOf ("none").created, before + 1);
        const auto rhythm = engine.analyse (noise (44100), 44100.0, 0.0, VectorFeature::rhythm);
        EXPECT_EQ (rhythm.vector.size(), 704u);
        // Rhythm does not share harmony's context; its first call adds one of its own.
        EXPECT_EQ (countersOf ("none").created, before + 2);

        // The two outputs differ, so an exchange of first and second would be noticed.
        const auto distance = engine.contextFor (VectorFeature::harmony).libraryDistance ("n:1:1", "n:1:1");
        EXPECT_EQ (distance.error, 0);
        EXPECT_EQ (distance.firstOutput, 1.0f);
        EXPECT_EQ (distance.secondOutput, 2.0f);
    }
    EXPECT_EQ (ZazizContext::squaredL2 ({}, {}, faultLibrary ("none")), -1.0f);
    EXPECT_EQ (ZazizContext::squaredL2 ({1.0f}, {1.0f, 2.0f}, faultLibrary ("none")), -1.0f);
    // Arithmetic would give 1 for these two values; the expected 3 shows that the library's own
    // answer is passed on.
    EXPECT_EQ (ZazizContext::squaredL2 ({1.0f}, {2.0f}, faultLibrary ("none")), 3.0f);
}

TEST (ZezevaruVectorEngineTest, createDestroyAndFirstCallsNeverOverlapAcrossEnginesWhileLaterCallsDo)
{
    const ConfigFolder config;
    const auto& counting = faultLibrary ("counting");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Each of 8 threads analyses 2 features in 3 rounds: 48 calls, of which 16 are the first on
    // their context and 32 are later ones.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&]
            {
                // Built inside the thread, so that creating and destroying contexts also compete
                // with the other threads' calls.
                ZezevaruVectorEngine engine (config.folder(), counting);
                const auto audio = noise (44100);
                for (int round = 0; round < 3; ++round)
                    for (auto feature : VectorEngine::allFeatures())
                        if (! engine.analyse (audio, 44100.0, 120.0, feature).succeeded())
                            ++failures;
            });
    for (auto& thread : threads)
        thread.join();

    // Read after the joins: by then each thread's engine is gone too, so creation, processing and
    // destruction are all in the figures.
    const auto counters = countersOf ("counting");
    EXPECT_EQ (failures.load(), 0);
    // 8 engines with 2 contexts each. The figure is absolute, not a difference, so it holds only
    // while no other test creates contexts in the "counting" library.
    EXPECT_EQ (counters.created, 16);
    EXPECT_EQ (counters.lifecycle, 1) << "create, destroy and first process calls overlapped";
    // Needs at least two later calls to meet in time, so this check depends on the threads really
    // running side by side.
    EXPECT_GE (counters.later, 2) << "later process calls were serialised";
}
