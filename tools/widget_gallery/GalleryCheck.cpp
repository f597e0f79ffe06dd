// sv_gallery_check SCREENSHOT.png SECTIONS.txt
// Checks a screenshot of the widget gallery: the picture is not blank (many distinct
// colours), and every section's rectangle (as the gallery printed it after "ready") holds
// more than its background colour. Prints one line per section; exit status 1 on a failure.
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <map>

namespace
{
// The first limit applies to the whole picture, the second to each section: the share of its
// pixels that must differ from its commonest colour.
constexpr int minimumDistinctColours = 64;
constexpr double minimumForegroundShare = 0.02;

// Counts the pixels of area by colour and returns how many colours there are; the commonest one
// and its count come back through the references. In a tie the lowest ARGB value wins, as the map
// runs in ascending order and only a larger count replaces the last. An empty area returns 0 and
// leaves commonest unchanged.
int countDistinct (const juce::Image& image, juce::Rectangle<int> area, juce::uint32& commonest, int& commonestCount)
{
    std::map<juce::uint32, int> counts;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ++counts[image.getPixelAt (x, y).getARGB()];
    commonestCount = 0;
    for (auto& [argb, n] : counts)
        if (n > commonestCount)
        {
            commonest = argb;
            commonestCount = n;
        }
    return (int) counts.size();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: sv_gallery_check SCREENSHOT.png SECTIONS.txt\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    // getChildFile resolves a relative argument against the working directory and takes an
    // absolute path as it is.
    const juce::File shot (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::File listing (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));

    auto image = juce::ImageFileFormat::loadFrom (shot);
    if (! image.isValid())
    {
        std::cerr << "cannot read the screenshot " << shot.getFullPathName() << "\n";
        return 1;
    }

    juce::StringArray lines;
    lines.addLines (listing.loadFileAsString());
    lines.removeEmptyStrings();
    // Whatever was printed before "ready" is ignored. If "ready" is the last line there is nothing
    // to check, which counts as a failure.
    const int readyIndex = lines.indexOf ("ready");
    if (readyIndex < 0 || readyIndex == lines.size() - 1)
    {
        std::cerr << "the gallery printed no \"ready\" line followed by sections\n";
        return 1;
    }

    // From here on failures only clear ok, so one run reports on all sections before the exit
    // status is given.
    bool ok = true;
    juce::uint32 commonest = 0;
    int commonestCount = 0;
    const int distinct = countDistinct (image, image.getBounds(), commonest, commonestCount);
    std::cout << "picture " << image.getWidth() << "x" << image.getHeight() << ", " << distinct
              << " distinct colours\n";
    if (distinct < minimumDistinctColours)
    {
        std::cout << "FAIL: the picture is (nearly) blank\n";
        ok = false;
    }

    for (int i = readyIndex + 1; i < lines.size(); ++i)
    {
        // Splits at the last tab: "knobs", a tab and "0 310 400 310" give the name and four
        // numbers.
        const auto name = lines[i].upToLastOccurrenceOf ("\t", false, false);
        juce::StringArray numbers;
        numbers.addTokens (lines[i].fromLastOccurrenceOf ("\t", false, false), " ", "");
        if (name.isEmpty() || numbers.size() != 4)
        {
            std::cout << "FAIL: unreadable section line \"" << lines[i] << "\"\n";
            ok = false;
            continue;
        }
        const juce::Rectangle<int> r (numbers[0].getIntValue(), numbers[1].getIntValue(), numbers[2].getIntValue(),
                                      numbers[3].getIntValue());
        const auto visible = r.getIntersection (image.getBounds());
        // A section cut off by the picture's edge fails here. What passes lies inside the picture
        // and is not empty, so the count below reads real pixels and the division has no zero
        // divisor.
        if (visible.isEmpty() || visible != r)
        {
            std::cout << "FAIL: section \"" << name << "\" at " << r.toString() << " is not wholly on the screen\n";
            ok = false;
            continue;
        }
        const int sectionDistinct = countDistinct (image, r, commonest, commonestCount);
        // The commonest colour is taken as the background. In a 400 by 310 section, 124000 pixels,
        // a background of 120000 leaves 3.2% and passes, while 122000 leaves 1.6% and fails.
        const double foreground = 1.0 - (double) commonestCount / (double) (r.getWidth() * r.getHeight());
        const bool sectionOk = sectionDistinct > 1 && foreground >= minimumForegroundShare;
        std::cout << (sectionOk ? "ok: " : "FAIL: ") << "section \"" << name << "\" at " << r.toString() << ": "
                  << sectionDistinct << " colours, " << juce::String (foreground * 100.0, 1)
                  << "% other than its background\n";
        ok = ok && sectionOk;
    }
    return ok ? 0 : 1;
}
