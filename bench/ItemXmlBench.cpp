// Reading a server page of 10,000 items: XML parsing and Item::createFromXml separately, and
// what the nesting check that precedes every parse of outside XML adds to it.
#include "Data/SvOutsideDocument.h"
#include "Items/Item.h"

#include <benchmark/benchmark.h>

namespace
{
// Writes the page as text, with every item having the same structure: six tags, three attributes,
// 22 audio attributes and two vectors.
juce::String makePage (int count)
{
    // The fixed seed makes the numbers the same in every run. The uuids are random each time, but
    // their dashed form always has the same length.
    juce::Random random (3);
    const juce::StringArray audioNames { "analysis_version", "sample_rate", "file_duration", "num_channels",
                                         "start_time", "end_time", "length_excluding_silence",
                                         "one_shot_attack_time", "one_shot_decay_time", "peak_level",
                                         "average_rms", "maximum_rms", "stereo_width", "transient_strength",
                                         "thump_strength", "spectral_centroid", "bass_proportion",
                                         "treble_proportion", "rolloff_lf", "rolloff_hf", "swing",
                                         "rhythmic_density" };
    juce::MemoryOutputStream page;
    page << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><cloud_items>";
    for (int i = 0; i < count; ++i)
    {
        // The mask in the flags line keeps the low 24 bits, so the number is never negative and is
        // at most 16,777,215.
        page << "<cloud_item><uuid>" << juce::Uuid().toDashedString() << "</uuid>"
             << "<flags>" << juce::String (random.nextInt64() & 0xffffff) << "</flags>"
             << "<parent_uuid>" << juce::Uuid().toDashedString() << "</parent_uuid>"
             << "<directory>false</directory><description>Loop number " << i << "</description>"
             << "<bpm>124.00</bpm><name>loop_" << i << ".wav</name>"
             << "<cloud_data><fingerprint>" << juce::String::repeatedString ("ab", 32) << "</fingerprint></cloud_data>"
             << "<tags>";
        for (int t = 0; t < 6; ++t)
            page << "<tag><uuid>" << juce::Uuid().toDashedString() << "</uuid></tag>";
        page << "</tags><attributes>"
             << "<attribute name=\"product_id\">" << random.nextInt (9999) << "</attribute>"
             << "<attribute name=\"file_size\">" << random.nextInt (9999999) << "</attribute>"
             << "<attribute name=\"favourite_added_date\">2024-01-05 10:00:00 +0100</attribute>"
             << "</attributes><audio_attributes>";
        for (const auto& name : audioNames)
            page << "<attribute name=\"" << name << "\">" << random.nextFloat() << "</attribute>";
        // One vector carries data and the other is an empty pending element, so the reader meets
        // both forms in every item.
        page << "</audio_attributes><vectors>"
             << "<vector name=\"harmony\" status=\"ok\" digest=\"d\" encoding=\"f32le+base64\" dimension=\"192\">"
             << juce::String::repeatedString ("AAAA", 192) << "</vector>"
             << "<vector name=\"rhythm\" status=\"pending\"/></vectors></cloud_item>";
    }
    page << "</cloud_items>";
    return page.toString();
}

// Builds the text on the first call and returns the same string from then on, so all the page
// benchmarks measure identical input.
const juce::String& page()
{
    static const auto text = makePage (10000);
    return text;
}

std::vector<svsdk::Item> readItems (const juce::XmlElement& xml)
{
    std::vector<svsdk::Item> items;
    // Matches the number of items that page() asks for, so the vector does not have to grow while
    // it is being filled.
    items.reserve (10000);
    for (const auto* element : xml.getChildIterator())
        items.push_back (svsdk::Item::createFromXml (element));
    return items;
}

void parseAndReadPage (benchmark::State& state)
{
    // The parsed document is a temporary that lives until the end of the full statement, so it
    // outlasts readItems. Freeing the document and the items is part of the time.
    for (auto _ : state)
        benchmark::DoNotOptimize (readItems (*juce::parseXML (page())).data());
    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}

// Parses once before the loop, so the gap between this figure and that of parseAndReadPage is the
// cost of the XML parsing.
void readParsedPage (benchmark::State& state)
{
    const auto xml = juce::parseXML (page());
    for (auto _ : state)
        benchmark::DoNotOptimize (readItems (*xml).data());
    state.SetItemsProcessed ((int64_t) state.iterations() * 10000);
}
// Times the nesting check alone. Set against parseOutsidePage, which reports the same bytes per
// second, it shows what share of that time the check takes.
void checkNestingOfPage (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (Sv::checkXmlNesting (page()).wasOk());
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) page().getNumBytesAsUTF8());
}

void parseOutsidePage (benchmark::State& state)
{
    // Only the pointer is handed on; the parsed document is freed at the end of each pass, within
    // the time.
    for (auto _ : state)
        benchmark::DoNotOptimize (Sv::parseOutsideXml (page()).get());
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) page().getNumBytesAsUTF8());
}

/** A hostile reply nested 100,000 levels deep: refused after the limit's worth of text. */
void refuseDeepDocument (benchmark::State& state)
{
    // 300,000 characters of opening tags with no closing ones, built before the loop so that only
    // the refusal is timed.
    static const auto deep = juce::String::repeatedString ("<a>", 100000);
    for (auto _ : state)
        benchmark::DoNotOptimize (Sv::parseOutsideXml (deep).get());
}
} // namespace

BENCHMARK (parseAndReadPage)->Unit (benchmark::kMillisecond);
BENCHMARK (readParsedPage)->Unit (benchmark::kMillisecond);
BENCHMARK (checkNestingOfPage)->Unit (benchmark::kMillisecond);
BENCHMARK (parseOutsidePage)->Unit (benchmark::kMillisecond);
// Shown in microseconds because the refusal comes early in the text, unlike the full passes over
// the page above.
BENCHMARK (refuseDeepDocument)->Unit (benchmark::kMicrosecond);
BENCHMARK_MAIN();
