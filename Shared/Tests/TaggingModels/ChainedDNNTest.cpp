/*
 * Checks how ChainedDNN combines a tree of models, using small networks with fixed outputs written
 * to a temporary folder. The root model picks among labels, and a folder named after a label holds
 * the model that refines it, whose confidences are multiplied by the root's. The fixture writes
 * the files first, because the chain reads them when it is constructed.
 */
#include "ChainedDNN.h"

#include "TestModelFiles.h"

using svtest::describe;

namespace
{
/** The chain under test; a concrete chain names itself. */
struct TestChain final : ChainedDNN
{
    using ChainedDNN::ChainedDNN;
    juce::String getName() const override { return "Test chain"; }
};

struct ChainedDNNTest : ::testing::Test
{
    // Only the unique path is wanted, and it serves as a folder. root is initialised from temp, so
    // temp has to be declared first.
    juce::TemporaryFile temp;
    juce::File root = temp.getFile();

    void writeModel (const juce::String& relativeFolder, const juce::String& name, std::vector<float> outputs,
                     const juce::StringArray& labels)
    {
        auto folder = relativeFolder.isEmpty() ? root : root.getChildFile (relativeFolder);
        svtest::writeModel (folder, name, svtest::fixedOutputNetwork (3, outputs),
                            describe (3, (int) outputs.size(), {"Duration"}, labels));
    }

    /** root.pb (KICK 0.8, SNARE 0.2) and KICK/kick.pb (b 0.25, A 0.5). */
    void writeTree()
    {
        // Outputs and labels pair up by position. The smaller value comes first, so sorted and
        // unsorted results differ.
        writeModel ({}, "root.pb", {0.2f, 0.8f}, {"SNARE", "KICK"});
        writeModel ("KICK", "kick.pb", {0.25f, 0.5f}, {"b", "A"});
    }
};

std::vector<std::pair<juce::String, float>> pairs (const std::vector<LabelledConfidence>& results)
{
    std::vector<std::pair<juce::String, float>> out;
    for (const auto& result : results)
        out.emplace_back (result.label, result.confidence);
    return out;
}
} // namespace

TEST_F (ChainedDNNTest, chainScalesSubModelResultsByTheRootConfidence)
{
    writeTree();
    TestChain chain (root.getFullPathName(), "*.pb");
    EXPECT_EQ (chain.getNumInputs(), 3);
    EXPECT_EQ (chain.getNumOutputs(), 2);
    // Labels come back in sorted order, not in the model's order of b, A. SNARE has no folder
    // below the root and adds nothing.
    EXPECT_EQ (chain.getLabels().joinIntoString ("|"), "A|b");
    EXPECT_EQ (chain.getFeatureNames().joinIntoString ("|"), "Duration");
    EXPECT_TRUE (chain.getBinnedFeatures().isEmpty());

    std::vector<float> values{1.0f, 2.0f, 3.0f};
    using P = std::vector<std::pair<juce::String, float>>;
    // Without sorting, the sub-model's own order stays: b gets 0.8 * 0.25 = 0.2 and A gets 0.8 *
    // 0.5 = 0.4. The products are written in float so that exact comparison holds.
    EXPECT_EQ (pairs (chain.process (values, false, true)), (P{{"b", 0.8f * 0.25f}, {"A", 0.8f * 0.5f}}));
    EXPECT_EQ (pairs (chain.process (values, true)), (P{{"A", 0.8f * 0.5f}, {"b", 0.8f * 0.25f}}));
    // A false last argument returns the root's results alone. They come highest first even though
    // sorting is off and the model lists SNARE first.
    EXPECT_EQ (pairs (chain.process (values, false, false)), (P{{"KICK", 0.8f}, {"SNARE", 0.2f}}));

    // The plain C string, as the chain has always thrown it.
    std::vector<float> wrong{1.0f};
    bool threwText = false;
    try
    {
        chain.process (wrong, true);
    }
    catch (const char* text)
    {
        // A handler for std::exception would not catch this, as the thrown object is a const
        // char*.
        threwText = juce::String (text) == "Feature size does not match input size";
    }
    EXPECT_TRUE (threwText);
}

TEST_F (ChainedDNNTest, aRootFileNamesItsFolderAndTheFirstFolderOfANameWins)
{
    writeTree();
    writeModel ("deeper/KICK", "other.pb", {0.9f}, {"Z"});
    TestChain chain (root.getChildFile ("root.pb").getFullPathName(), "*.pb");

    // Whichever KICK folder the listing gives first is the one used.
    juce::File firstKick;
    for (const auto& file : root.findChildFiles (juce::File::findFiles, true, "*.pb"))
        if (file.getParentDirectory().getFileName() == "KICK" && firstKick == juce::File())
            firstKick = file;
    // The two KICK folders give different labels, so the label list shows which one the chain
    // used.
    const auto expected = firstKick.getFileName() == "kick.pb" ? juce::String ("A|b") : juce::String ("Z");
    EXPECT_EQ (chain.getLabels().joinIntoString ("|"), expected);
}

TEST_F (ChainedDNNTest, chainWithoutRootAnswersNothingAndABadModelFailsTheChain)
{
    writeModel ("KICK", "kick.pb", {0.5f}, {"A"});
    TestChain chain (root.getFullPathName(), "*.pb");
    // Without a root model the chain expects zero inputs, which is why an empty vector is accepted
    // below.
    EXPECT_EQ (chain.getNumInputs(), 0);
    EXPECT_TRUE (chain.getLabels().isEmpty());
    std::vector<float> none;
    EXPECT_TRUE (chain.process (none, true).empty());

    // A broken sub-model stops construction even though there is no root model to lead to it.
    root.getChildFile ("KICK/kick.meta.json").deleteFile();
    EXPECT_EQ (svtest::errorOf ([&] { TestChain broken (root.getFullPathName(), "*.pb"); }), "meta file not found");
}
