/*
 * Checks the build cache from two sides. The first test runs the whole tool in process against one
 * shared cache folder and reads from its output text whether the model was trained or copied;
 * later runs meet the entries that earlier ones left, so the order of the runs matters. The second
 * test drives ModelBuildCache directly with small made-up model files: racing writers and readers,
 * the leftovers of an interrupted writer, a damaged entry and the limit on kept models. Models are
 * compared as lists of file contents.
 */
#include "InstrumentModelTool.h"
#include "ModelBuildCache.h"

#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

namespace
{
// A file that is missing reads as an empty string, so two missing models would compare equal; the
// tests therefore also check the exit code or the result of fetch.
juce::StringArray contentsOf (const juce::File& out)
{
    juce::StringArray contents;
    for (const auto& name : ModelBuildCache::modelFiles)
        contents.add (out.getChildFile (name).loadFileAsString());
    return contents;
}

// Every file gets its own name and the tag in its text, then 5000 more characters, so that a
// swapped or cut file shows in a comparison. A failed ASSERT_TRUE leaves this helper alone, not
// the calling test.
void writeModel (const juce::File& out, const juce::String& tag)
{
    out.createDirectory();
    for (const auto& name : ModelBuildCache::modelFiles)
        ASSERT_TRUE (out.getChildFile (name).replaceWithText (name + " of " + tag + juce::String::repeatedString ("x", 5000)));
}

/** The reduced material of the tool's own test: a few kits, samples and synthesised sounds. */
struct ToolRun
{
    int exitCode;
    juce::String output, errors;
};

// Captures both streams of the tool. perLabel is the one training option left to the caller: runs
// with the same value are expected to share a model, another value to need a new one.
ToolRun runTool (const juce::File& out, const juce::File& work, const juce::File& cache, const juce::String& perLabel = "8")
{
    std::ostringstream output, errors;
    const auto exitCode = InstrumentModelTool::run (
        {"--out", out.getFullPathName(), "--work", work.getFullPathName(), "--cache", cache.getFullPathName(),
         "--material", "hydrogen,samples,synth", "--kits", "TR808EmulationKit,Audiophob", "--samples", "12",
         "--synth-scale", "0.05", "--per-label", perLabel, "--min-kits", "1", "--min-files", "1", "--threads", "2"},
        output, errors);
    return {exitCode, output.str(), errors.str()};
}

// These two look for literal pieces of the tool's output, so rewording either message there breaks
// the tests.
bool trained (const ToolRun& run) { return run.output.contains ("time: training"); }
bool copied (const ToolRun& run) { return run.output.contains ("model taken from the build cache"); }
} // namespace

TEST (ModelBuildCacheTest, aFreshWorkFolderCopiesTheSameModelAndAChangedInputOrCorruptEntryIsTrainedAgain)
{
    svtest::TemporaryFolder folder;
    const auto cache = folder.getChildFile ("cache");
    const auto first = runTool (folder.getChildFile ("out1"), folder.getChildFile ("work1"), cache);
    ASSERT_EQ (first.exitCode, 0) << first.errors << first.output;
    EXPECT_TRUE (trained (first));
    const auto model = contentsOf (folder.getChildFile ("out1"));

    // Another build tree: every sound's features and the model come from the cache.
    const auto second = runTool (folder.getChildFile ("out2"), folder.getChildFile ("work2"), cache);
    ASSERT_EQ (second.exitCode, 0) << second.errors << second.output;
    EXPECT_TRUE (copied (second) && ! trained (second)) << second.output;
    EXPECT_EQ (contentsOf (folder.getChildFile ("out2")), model);
    // The feature cache line tells a cold run from a warm one and so may differ; the rest of the
    // two reports has to agree line by line.
    const auto withoutCacheLine = [] (const juce::File& report)
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (report.loadFileAsString()))
            if (! line.startsWith ("feature cache: "))
                lines.add (line);
        return lines;
    };
    EXPECT_EQ (withoutCacheLine (folder.getChildFile ("work2/report.txt")),
               withoutCacheLine (folder.getChildFile ("work1/report.txt")));
    // While the shared cache is usable the work folder gets no cache of its own; the last run
    // below shows the opposite case.
    EXPECT_FALSE (folder.getChildFile ("work2/cache").exists());

    // A damaged entry is not copied: it is trained again and stored whole.
    const auto entries = cache.getChildFile ("models").findChildFiles (juce::File::findDirectories, false, "*");
    // Stops the test here otherwise, since the damage below has to hit the one entry of this
    // model.
    ASSERT_EQ (entries.size(), 1);
    entries[0].getChildFile ("model.pb").replaceWithText ("garbage");
    const auto third = runTool (folder.getChildFile ("out3"), folder.getChildFile ("work3"), cache);
    ASSERT_EQ (third.exitCode, 0) << third.errors << third.output;
    EXPECT_TRUE (trained (third)) << third.output;
    EXPECT_EQ (contentsOf (folder.getChildFile ("out3")), model);
    // Same folders as the third run: a copy now proves that the retrained model took the place of
    // the damaged entry.
    const auto fourth = runTool (folder.getChildFile ("out3"), folder.getChildFile ("work3"), cache);
    EXPECT_TRUE (copied (fourth)) << fourth.output;

    // Other training material is another model.
    const auto changed = runTool (folder.getChildFile ("out4"), folder.getChildFile ("work4"), cache, "10");
    ASSERT_EQ (changed.exitCode, 0) << changed.errors << changed.output;
    EXPECT_TRUE (trained (changed)) << changed.output;
    // The entry for 8 per label stays beside the new one for 10.
    EXPECT_EQ (cache.getChildFile ("models").findChildFiles (juce::File::findDirectories, false, "*").size(), 2);

    // A cache folder that cannot be made: one warning, and the work folder holds everything.
    ASSERT_TRUE (folder.getChildFile ("plain").replaceWithText ("a file, not a folder"));
    const auto unwritable = runTool (folder.getChildFile ("out5"), folder.getChildFile ("work5"),
                                     folder.getChildFile ("plain/cache"));
    ASSERT_EQ (unwritable.exitCode, 0) << unwritable.errors << unwritable.output;
    EXPECT_TRUE (unwritable.errors.contains ("warning: build cache not used")) << unwritable.errors;
    EXPECT_TRUE (trained (unwritable));
    EXPECT_TRUE (folder.getChildFile ("work5/cache/features.tsv").existsAsFile());
    EXPECT_EQ (contentsOf (folder.getChildFile ("out5")), model);
}

TEST (ModelBuildCacheTest, concurrentWritersLeaveOneWholeEntryAndHalfWrittenOnesAreIgnored)
{
    svtest::TemporaryFolder folder;
    ModelBuildCache cache (folder.getChildFile ("cache"));
    ASSERT_TRUE (cache.isUsable()) << cache.getProblem();

    // Writers of the same key race readers of it; a reader sees a whole entry or none.
    std::vector<std::thread> threads;
    std::atomic<int> torn{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            const auto out = folder.getChildFile ("out" + juce::String (t));
            // All threads write the same bytes, so whichever thread's entry a fetch meets, it must
            // equal this thread's own folder.
            writeModel (out, "key");
            for (int i = 0; i < 20; ++i)
            {
                EXPECT_TRUE (cache.store ("key", out, "trainer output").wasOk());
                const auto read = folder.getChildFile ("read" + juce::String (t));
                juce::String trainerOutput;
                if (cache.fetch ("key", read, trainerOutput) &&
                    (contentsOf (read) != contentsOf (out) || trainerOutput != "trainer output"))
                    ++torn;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (torn.load(), 0);
    const auto models = folder.getChildFile ("cache/models");
    // Files and hidden folders are listed too, so a temporary folder left behind by one of the 160
    // stores would be counted.
    EXPECT_EQ (models.findChildFiles (juce::File::findDirectories | juce::File::findFiles, false, "*").size(), 1);

    // A writer killed before its rename leaves a hidden folder that is never read; an entry that
    // lost a file is dropped.
    const auto killed = models.getChildFile (".other.123-abc.partial");
    writeModel (killed, "killed");
    const auto broken = cache.getEntry ("broken");
    ASSERT_TRUE (cache.store ("broken", folder.getChildFile ("out0"), "").wasOk());
    broken.getChildFile ("tags.xml").deleteFile();
    juce::String trainerOutput;
    EXPECT_FALSE (cache.fetch ("other", folder.getChildFile ("read"), trainerOutput));
    EXPECT_FALSE (cache.fetch ("broken", folder.getChildFile ("read"), trainerOutput));
    EXPECT_FALSE (broken.exists());

    // Only the most recently used models are kept.
    for (int i = 0; i < ModelBuildCache::keptModels + 2; ++i)
        ASSERT_TRUE (cache.store ("model" + juce::String (i), folder.getChildFile ("out0"), "").wasOk());
    // One more than the limit, because the hidden folder made by hand above is still there and is
    // no model.
    EXPECT_EQ (models.findChildFiles (juce::File::findDirectories, false, "*").size(), ModelBuildCache::keptModels + 1);
    EXPECT_FALSE (ModelBuildCache (folder.getChildFile ("out0/model.pb/cache")).isUsable());
}
