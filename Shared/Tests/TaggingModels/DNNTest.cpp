/*
 * Tests DNN against small networks generated for each case: which network and description files it
 * accepts, what it reads from the description, and whether its results equal the generated
 * network's own evaluation. Each model is a .pb file with a .meta.json description beside it, and
 * both must be written before a DNN is constructed. Refusals are compared as text through errorOf,
 * where an empty text means that nothing was thrown.
 */
#include "DNN.h"

#include "TestModelFiles.h"

#include <thread>

using svtest::describe;
using svtest::errorOf;

namespace
{
struct DNNTest : ::testing::Test
{
    juce::TemporaryFile temp;
    juce::File folder = temp.getFile();

    /** A network of the given inputs and outputs with the description text beside it. */
    juce::File write (const juce::String& description, int inputs = 2, int outputs = 2)
    {
        // Every output is 0.5, as the tests using this helper look at loading and the description,
        // not at results.
        return svtest::writeModel (folder, "model.pb", svtest::fixedOutputNetwork (inputs, std::vector<float> ((size_t) outputs, 0.5f)),
                                   description);
    }
};

// Standardises each value as (x - mean) / scale. x is a copy, so the caller's values stay as they
// are; mean and scale need at least as many entries as x.
std::vector<float> scaled (std::vector<float> x, const std::vector<float>& mean, const std::vector<float>& scale)
{
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (x[i] - mean[i]) / scale[i];
    return x;
}
} // namespace

TEST_F (DNNTest, loadingAcceptsOrRefusesEachKindOfFile)
{
    // Leaves out the input and output counts so that each row can put its own in front.
    const auto plain = R"("features": ["Duration"], "labels": ["KICK", "SNARE"])";
    // Wraps one definition in a description without a "features" list. The row with integer splits
    // loads, so binned features alone are enough, while a description with neither list is
    // refused.
    auto binned = [] (const juce::String& definition)
    {
        return R"({"numInputs": 2, "numOutputs": 2, "labels": ["KICK", "SNARE"], "binnedFeatures": [)" + definition + "]}";
    };
    struct Row
    {
        const char* name;
        juce::String description; // "-": no description file
        std::string error;
        // Outputs of the network actually written, separate from the numOutputs in the
        // description.
        int outputs = 2;
    };
    // The label count must equal the described outputs, with one exception: two labels may share
    // one output. Two labels with three outputs are refused, and zero with zero is accepted. That
    // last row still writes a network with two outputs, so loading compares the labels with the
    // description and not with the network.
    const Row rows[] = {
        {"missing description", "-", "meta file not found"},
        {"not JSON", "{numInputs: 2,", "malformed meta file"},
        {"labels without features", R"({"numInputs": 2, "numOutputs": 2, "labels": ["KICK", "SNARE"]})", "malformed meta file"},
        {"features of the wrong type", R"({"numInputs": 2, "numOutputs": 2, "features": "Duration", "labels": ["KICK", "SNARE"]})",
         "malformed meta file"},
        {"labels match outputs", "{\"numInputs\": 2, \"numOutputs\": 2, " + juce::String (plain) + "}", ""},
        {"two labels, one output", "{\"numInputs\": 2, \"numOutputs\": 1, " + juce::String (plain) + "}", "", 1},
        {"two labels, three outputs", "{\"numInputs\": 2, \"numOutputs\": 3, " + juce::String (plain) + "}", "malformed meta file", 3},
        {"zero labels, zero outputs", R"({"numInputs": 2, "numOutputs": 0, "features": ["Duration"], "labels": []})", ""},
        {"binned: not an array", binned (R"("Duration")"), "binned feature definition is not an array"},
        {"binned: one element", binned (R"(["Duration"])"), "binned feature definition expected two elements, has 1"},
        {"binned: three elements", binned (R"(["Duration", [1], [2]])"), "binned feature definition expected two elements, has 3"},
        {"binned: number as name", binned (R"([6, [1.0]])"), "binned feature definition missing feature name"},
        {"binned: splits not an array", binned (R"(["Duration", 1.0])"), "binned feature definition expected value split array"},
        {"binned: unknown name", binned (R"(["Loudness", [1.0]])"), "unknown feature name Loudness"},
        {"binned: text split", binned (R"(["Duration", [1.0, "2"]])"), "binned feature split array contains a non-numerical value"},
        {"binned: integer splits", binned (R"(["Duration", [0, 2]])"), ""},
        {"scaler matching the inputs", describe (2, 2, {"Duration"}, {"A", "B"}, R"(, "scaler": {"mean": [1, 2], "scale": [3, 4]})"), ""},
        {"scale shorter than mean", describe (2, 2, {"Duration"}, {"A", "B"}, R"(, "scaler": {"mean": [1, 2], "scale": [3]})"),
         "malformed meta file"},
        {"scaler for other inputs", describe (2, 2, {"Duration"}, {"A", "B"}, R"(, "scaler": {"mean": [1], "scale": [3]})"),
         "malformed meta file"},
        {"scaler without lists", describe (2, 2, {"Duration"}, {"A", "B"}, R"(, "scaler": {})"), "malformed meta file"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Clears the previous row's files, so that a leftover description cannot satisfy a row
        // that should lack one.
        folder.deleteRecursively();
        const auto file = write (row.description == "-" ? juce::String() : row.description, 2, row.outputs);
        // The helper has just written an empty description, so it is removed to make it truly
        // missing. withFileExtension turns model.pb into model.meta.json.
        if (row.description == "-")
            file.withFileExtension ("meta.json").deleteFile();
        EXPECT_EQ (errorOf ([&] { DNN model (file); }), row.error);
    }
}

TEST_F (DNNTest, aMissingOrGarbageNetworkIsRefused)
{
    // Nothing has been written yet, so the description is missing too; the error shows that the
    // network file is checked first.
    EXPECT_EQ (errorOf ([&] { DNN model (folder.getChildFile ("model.pb")); }), "model file not found");

    // The description is valid, which leaves the network as the only reason for a refusal.
    const auto file = write (describe (2, 2, {"Duration"}, {"A", "B"}));
    juce::MemoryBlock garbage;
    // The fixed seed gives the same 4096 bytes on each run, so a failure can be repeated.
    juce::Random random (7);
    for (int i = 0; i < 4096; ++i)
        garbage.append (std::array<char, 1>{char (random.nextInt (256))}.data(), 1);
    // OpenCV's own error passes through.
    for (const auto& content : {juce::String ("not a network at all"), juce::String()})
    {
        // Deleting comes first because appendText adds to what is there. The existence check
        // matters for the empty text: without a file, the error would be "model file not found"
        // instead of OpenCV's.
        ASSERT_TRUE (file.deleteFile() && file.appendText (content) && file.existsAsFile());
        EXPECT_NE (errorOf ([&] { DNN model (file); }).find ("OpenCV"), std::string::npos) << content;
    }
    ASSERT_TRUE (file.replaceWithData (garbage.getData(), garbage.getSize()));
    EXPECT_NE (errorOf ([&] { DNN model (file); }).find ("OpenCV"), std::string::npos);
}

TEST_F (DNNTest, descriptionOrdersFeaturesAndNamesTheModel)
{
    const auto file = write (R"({"numInputs": 9, "numOutputs": 1, "labels": ["KICK", "SNARE"],
        "features": ["MFCCs", "chroma", "Duration"],
        "binnedFeatures": [["Duration", [0.5, 2.0, 8.0]], ["Analyser version", [0.2]]]})", 9, 1);
    DNN model (file);
    // Names are sorted without regard to case. A case-sensitive sort would put chroma last, after
    // Duration and MFCCs.
    EXPECT_EQ (model.getFeatureNames().joinIntoString ("|"), "chroma|Duration|MFCCs");
    const auto binned = model.getBinnedFeatures();
    ASSERT_EQ (binned.size(), 2);
    // Binned features are reordered too: the description lists Duration first, yet it comes second
    // here, with its own splits still attached.
    EXPECT_EQ (binned[0].feature, SvAnalysis::FeatureType::analyserVersion);
    EXPECT_EQ (binned[1].feature, SvAnalysis::FeatureType::duration);
    EXPECT_EQ (binned[1].splits, (std::vector<float>{0.5f, 2.0f, 8.0f}));
    // The model has no name of its own in the description; the name is its labels joined with "/
    // ".
    EXPECT_EQ (model.getName(), "KICK/ SNARE");
    EXPECT_EQ (model.getLabels().joinIntoString ("|"), "KICK|SNARE");
    EXPECT_EQ (model.getNumInputs(), 9);
    EXPECT_EQ (model.getNumOutputs(), 1);
}

TEST_F (DNNTest, forwardPassEqualsTheNetworksOwnComputation)
{
    // These numbers must match the scaler in the description text below, or the expected values
    // are computed from other inputs than the model's.
    const std::vector<float> mean{0.5f, -1.0f, 2.0f, 0.0f}, scale{2.0f, 0.5f, 1.0f, 4.0f};
    const auto network = svtest::denseNetwork (4, 6, 3);
    const auto file = svtest::writeModel (folder, "model.pb", network,
                                          describe (4, 3, {"Duration"}, {"A", "B", "C"},
                                                    R"(, "scaler": {"mean": [0.5, -1, 2, 0], "scale": [2, 0.5, 1, 4]})"));
    DNN model (file);
    std::vector<float> values{1.0f, -2.0f, 3.5f, 0.25f};
    const auto unchanged = values;
    // Scaling turns the inputs 1, -2, 3.5, 0.25 into 0.25, -2, 1.5, 0.0625, for example (1 - 0.5)
    // / 2 = 0.25. The network is evaluated directly on these, without going through DNN.
    const auto expected = network.evaluate (scaled (values, mean, scale));

    const auto unsorted = model.process (values, false);
    // process() takes a non-const reference, so this makes sure that scaling does not write into
    // the caller's vector.
    EXPECT_EQ (values, unchanged);
    ASSERT_EQ (unsorted.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (unsorted[i].label, juce::String::charToString (juce::juce_wchar ('A' + i)));
        // The two computations may round differently in float, hence a tolerance rather than
        // equality.
        EXPECT_NEAR (unsorted[i].confidence, expected[i], 1e-5);
    }

    const auto sorted = model.process (values, true);
    ASSERT_EQ (sorted.size(), 3u);
    EXPECT_TRUE (std::is_sorted (sorted.begin(), sorted.end(), cmpLabelledConfidence));
    // Sorting must move label and confidence together. The comparison is exact, so a second pass
    // over the same values has to give identical floats.
    EXPECT_TRUE (std::is_permutation (sorted.begin(), sorted.end(), unsorted.begin(),
                                      [] (const auto& a, const auto& b) { return a.label == b.label && a.confidence == b.confidence; }));

    // Parentheses make three zeros; braces would make a list of the two values 3 and 0.
    std::vector<float> shortList (3, 0.0f);
    EXPECT_EQ (errorOf ([&] { model.process (shortList, true); }), "Feature size (3) does not match input size (4)");
}

TEST_F (DNNTest, outputCountsOtherThanTheLabels)
{
    // Two classes on one sigmoid output: one result, the first label.
    const auto twoClass = svtest::denseNetwork (2, 3, 1, ModelWriter::Activation::sigmoid);
    DNN binary (svtest::writeModel (folder.getChildFile ("binary"), "model.pb", twoClass,
                                    describe (2, 1, {"Duration", "Peak level"}, {"LOOP", "ONESHOT"})));
    std::vector<float> values{0.3f, 0.9f};
    const auto results = binary.process (values, true);
    // The second label, ONESHOT, gets no result of its own; callers see only the confidence of
    // LOOP.
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].label, "LOOP");
    EXPECT_NEAR (results[0].confidence, twoClass.evaluate (values)[0], 1e-5);

    // A network with more outputs than labels: the extra values have empty labels.
    DNN wide (svtest::writeModel (folder.getChildFile ("wide"), "model.pb", svtest::fixedOutputNetwork (2, {0.1f, 0.2f, 0.3f}),
                                  describe (2, 1, {"Duration"}, {"ONLY"})));
    // The description promises one output but the network has three, and the number of results
    // follows the network.
    const auto all = wide.process (values, false);
    ASSERT_EQ (all.size(), 3u);
    EXPECT_EQ (all[0].label, "ONLY");
    EXPECT_EQ (all[1].label, "");
    EXPECT_EQ (all[2].label, "");
    EXPECT_FLOAT_EQ (all[2].confidence, 0.3f);
}

TEST_F (DNNTest, oneModelPerThreadOnManyThreads)
{
    // Shared by all the threads, which only evaluate it; the DNN objects are not shared.
    const auto network = svtest::denseNetwork (8, 16, 4);
    const auto file = svtest::writeModel (folder, "model.pb", network, describe (8, 4, {"MFCCs"}, {"A", "B", "C", "D"}));
    // Atomic because the eight threads may increment them at the same time.
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t]
        {
            try
            {
                // Built inside the thread, so loading runs in parallel as well as the 200 forward
                // passes.
                DNN model (file);
                for (int n = 0; n < 200; ++n)
                {
                    std::vector<float> values (8);
                    // Inputs vary with thread, pass and position: t = 1, n = 50, i = 2 gives 1.5 -
                    // 0.2 = 1.3. Results mixed up between threads would therefore show as
                    // mismatches.
                    for (size_t i = 0; i < values.size(); ++i)
                        values[i] = 0.01f * (float) (t * 100 + n) - 0.1f * (float) i;
                    const auto expected = network.evaluate (values);
                    const auto results = model.process (values, false);
                    for (size_t i = 0; i < results.size(); ++i)
                        if (std::abs (results[i].confidence - expected[i]) > 1e-5f)
                            ++mismatches;
                }
            }
            catch (const std::exception&)
            {
                // An exception leaving a thread function would end the whole process, so it is
                // counted here instead.
                ++failures;
            }
        });
    // Joining comes before the counters are read, and before the locals captured by reference go
    // out of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (mismatches.load(), 0);
}
