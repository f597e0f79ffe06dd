/*
 * Checks that the three embedded font blocks carry the OpenType signature, and that each getter
 * hands out one and the same typeface however many threads ask first. Pointers are compared, not
 * names, since all weights come from the same font data.
 */
#include "FontAwesomePro.h"
#include "FontAwesomeProData.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST (FontAwesomePro, DataBlocksAreOpenTypeFonts)
{
    using namespace fontawesomepro::FontAwesomeProData;
    for (auto* block :
         {Font_Awesome_5_ProSolid900_otf, Font_Awesome_5_ProLight300_otf, Font_Awesome_5_ProRegular400_otf})
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) block, 4), "OTTO");
}

// Fetched from 8 threads at once, each getter still makes exactly one typeface.
TEST (FontAwesomePro, EachGetterMakesOneTypefaceFromAnyThread)
{
    using Getter = juce::ReferenceCountedObjectPtr<juce::Typeface> (*)();
    const Getter getters[] = {fontawesomepro::getTypeface, fontawesomepro::getLightTypeface,
                              fontawesomepro::getRegularTypeface};
    // Sized before the threads start, so each thread appends only to its own inner vector and no
    // lock is needed.
    std::vector<std::vector<juce::Typeface*>> seen (8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back (
            [&, t]
            {
                for (auto getter : getters)
                    seen[(size_t) t].push_back (getter().get());
            });
    for (auto& thread : threads)
        thread.join();

    for (size_t g = 0; g < 3; ++g)
    {
        ASSERT_NE (seen[0][g], nullptr);
        for (auto& s : seen)
            EXPECT_EQ (s[g], seen[0][g]) << g;
        // A call after the race must still give the typeface the threads saw.
        EXPECT_EQ (getters[g]().get(), seen[0][g]);
    }
    EXPECT_TRUE (seen[0][0]->getName().containsIgnoreCase ("awesome"));
}
