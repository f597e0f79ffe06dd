/*
 * Covers what RexFormat offers around the files themselves: texts for error codes, the check for
 * openable files, and starting and stopping the library along with its holders. Two tests install
 * the fake before any RexFormat exists, so that its start and shutdown reach the fake. The last
 * test goes without it and meets the platform's own library.
 */
#include "RexFormat/RexFormat.h"

#include "FakeRexLibrary.h"
#include "RexFormat/RexFile.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

TEST (RexFormatTest, errorTextsAreTheLibrarysAndEmptyForCodesWithoutOne)
{
    EXPECT_EQ (RexFormat::errorToString (REX::kREXError_NoError), "");
    EXPECT_EQ (RexFormat::errorToString ((REX::REXError) 999), "");
    // A code can have a name and still no text.
    EXPECT_EQ (RexFormat::errorToString (REX::kREXError_DLLNotFound), "");
    EXPECT_EQ (RexFormat::errorToString (REX::kREXError_FileHasZeroLoopLength),
               "This ReCycle file cannot be used because its \"Bars\" and \"Beats\" settings have not been set.");
    EXPECT_EQ (RexFormat::errorToString (REX::kREXError_FileCorrupt),
               "The format of this file is unknown or the file is corrupt.");
    EXPECT_TRUE (RexFormat::errorToString (REX::kREXImplError_InvalidSize)
                     .contains ("Please set the field to \"sizeof(REXInfo)\" or \"sizeof(REXSliceInfo)\""));
}

TEST (RexFormatTest, canOpenExistingFilesWithARexExtensionInAnyCase)
{
    svtest::ScopedFakeRexLibrary fake;
    RexFormat format;
    svtest::TemporaryFolder temp;
    temp.getChildFile ("folder.rex").createDirectory();

    struct Case
    {
        const char* name;
        bool create;
        bool expected;
    };
    // The content is just "x", so it plays no part in the decision. The name rex has no dot and
    // thus no extension, and folder.rex exists but is a directory.
    for (auto [name, create, expected] :
         {Case{"x.REX", true, true}, Case{"x.rx2", true, true}, Case{"x.rcy", true, true}, Case{"x.Rex2", true, true},
          Case{"x.wav", true, false}, Case{"rex", true, false}, Case{"missing.rex", false, false},
          Case{"folder.rex", false, false}})
    {
        const auto file = temp.getChildFile (name);
        if (create)
            file.replaceWithText ("x");
        EXPECT_EQ (format.canOpen (file), expected) << name;
        EXPECT_EQ (format.createRexFile (file, 44100.9) != nullptr, expected) << name;
    }
    // The fraction is cut, not rounded: 44100.9 becomes 44100.
    EXPECT_EQ (format.createRexFile (temp.getChildFile ("x.rx2"), 44100.9)->getOutputSampleRate(), 44100);
}

TEST (RexFormatTest, firstHolderStartsTheLibraryAndLastHolderStopsIt)
{
    svtest::ScopedFakeRexLibrary fake;
    {
        juce::SharedResourcePointer<RexFormat> first;
        // Shares the object made for first, so the library is started once; it is stopped when the
        // block ends and the last pointer goes.
        juce::SharedResourcePointer<RexFormat> second;
        EXPECT_TRUE (first->isInitialised());
        EXPECT_EQ (fake->initCalls, 1);
    }
    EXPECT_EQ (fake->uninitCalls, 1);

    fake->failures = {{"initializeDLL", REX::kREXError_DLLNotFound}};
    {
        RexFormat failed;
        EXPECT_FALSE (failed.isInitialised());
    }
    EXPECT_EQ (fake->uninitCalls, 1) << "a library that did not start is not shut down";
}

TEST (RexFormatTest, withoutTheVendorLibraryRexFilesFailWithTheLibrarysText)
{
    RexFormat format;
    // Holds only where the platform's REX library cannot be started; on a machine that has a
    // working one, this test would fail here.
    EXPECT_FALSE (format.isInitialised());

    juce::MemoryInputStream stream (svtest::FakeRexLibrary::makeFile ({}), true); // a copy: the block is a temporary
    RexFile rex (&stream);
    juce::AudioBuffer<float> buffer;
    EXPECT_FALSE (rex.generatePreview (buffer));
    EXPECT_EQ (rex.getErrorMessage(), RexFormat::errorToString (REX::kREXImplError_DLLNotInitialized));
}
