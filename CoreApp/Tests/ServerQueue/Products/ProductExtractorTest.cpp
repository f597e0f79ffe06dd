/*
 * Checks how ProductExtractor cuts single product elements out of a stream as text. A helper calls
 * next() until it returns something other than a product; the tests then compare the fragments and
 * that last result, which tells a regular end from a cut-off stream.
 */
#include "ServerQueue/Products/ProductExtractor.h"

#include <gtest/gtest.h>

namespace
{
std::vector<juce::String> fragmentsOf (const juce::String& text, ProductExtractor::Result& last, size_t cap = 1 << 22)
{
    // The stream reads the string's own bytes without a copy, so the text has to outlive it.
    juce::MemoryInputStream input (text.toRawUTF8(), text.getNumBytesAsUTF8(), false);
    ProductExtractor extractor (input, cap);
    std::vector<juce::String> fragments;
    juce::String fragment;
    while ((last = extractor.next (fragment)) == ProductExtractor::Result::product)
        fragments.push_back (fragment);
    return fragments;
}
} // namespace

TEST (ProductExtractor, CutsProductsAcrossBlockBoundariesAndReportsTheEnd)
{
    // Padding puts markers across the 4096-byte block boundaries.
    for (const int padding : {0, 4090, 4093, 4096, 8190})
    {
        // Longer than 4096 bytes, so this product spans a block boundary whatever the padding is.
        const auto first =
            "<product><id>1</id><title>" + juce::String::repeatedString ("x", 5000) + "</title></product>";
        const juce::String second = "<product><id>2</id><title>Zw\xc3\xb6lf</title></product>";
        // Two near misses stand between the products: a longer element name, and a marker start
        // that breaks off right where the real one begins.
        const auto text = "<?xml version=\"1.0\"?><products>" + juce::String::repeatedString (" ", padding) + first +
                          "<productx/><<product" + second + "</products>";
        auto last = ProductExtractor::Result::product;
        const auto fragments = fragmentsOf (text, last);
        ASSERT_EQ (fragments.size(), 2u) << padding;
        EXPECT_EQ (fragments[0], first) << padding;
        EXPECT_EQ (fragments[1], second) << padding;
        EXPECT_EQ (last, ProductExtractor::Result::end) << padding;
    }
}

TEST (ProductExtractor, AProductWithoutItsEndOrBeyondTheCapIsACutOffStream)
{
    struct Case
    {
        const char* what;
        juce::String text;
        size_t cap;
        size_t fragments;
    };
    // The markers take 9 + 10 = 19 characters, so 81 more make exactly 100, which the cap still
    // allows; 200 make 219 and exceed it. The last text has no closing products tag and still
    // counts as a regular end.
    const Case cases[] = {
        {"no end marker", "<products><product><id>1</id></product><product><id>2</id>", 1 << 22, 1},
        {"beyond the cap",
         "<product><id>1</id></product><product>" + juce::String::repeatedString ("y", 200) + "</product>", 100, 1},
        {"just within the cap", "<product>" + juce::String::repeatedString ("y", 81) + "</product>", 100, 1},
    };
    for (const auto& c : cases)
    {
        auto last = ProductExtractor::Result::product;
        EXPECT_EQ (fragmentsOf (c.text, last, c.cap).size(), c.fragments) << c.what;
        // The expected result is chosen by the case's name, so renaming that case changes what is
        // expected.
        EXPECT_EQ (last, juce::String (c.what) == "just within the cap" ? ProductExtractor::Result::end
                                                                        : ProductExtractor::Result::cutOff)
            << c.what;
    }
}
