/*
 * Checks the look-and-feel by drawing menu parts into images and sampling their pixels, and by
 * asking it for sizes, colours and typefaces. Expected colours come from its own colour scheme, so
 * most drawing tests follow the scheme instead of fixed values. Pixels that nothing was drawn on
 * have alpha 0, which is how shapes, gaps and rounded corners are told apart. The typeface tests
 * depend on a choice that is kept for the whole process, so their fixture resets it around each
 * use.
 */
#include "Ui/CoreLookAndFeel.h"

#include "Settings/SvOptions.h"
#include "Support/UiTestWorld.h"
#include "SvOptionKeys.h"
#include "SvUiIdentifiers.h"
#include "Ui/BeVietnamProFont.h"

#include <gtest/gtest.h>

namespace
{
constexpr int itemWidth = 200, itemHeight = 36;

/** The look-and-feel with the build's support files and the shipped default colours. */
class CoreLookAndFeelTest : public ::testing::Test
{
protected:
    // Draws one ordinary item, not a separator, with the fixed label Item. Tests vary just the
    // flags they are about, so two images can be compared pixel by pixel.
    juce::Image drawItem (bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                          const juce::String& shortcut = {}, const juce::Drawable* icon = nullptr,
                          const juce::Colour* textColour = nullptr, int width = itemWidth)
    {
        return svtest::renderImage (width, itemHeight,
                                    [&] (juce::Graphics& g)
                                    {
                                        laf.drawPopupMenuItem (g, {0, 0, width, itemHeight}, false, isActive,
                                                               isHighlighted, isTicked, hasSubMenu, "Item", shortcut,
                                                               icon, textColour);
                                    });
    }

    juce::Colour colour (CoreColourScheme::ColourId id) const { return laf.getColourScheme().getColour (id); }

    // A 20 x 20 drawable filled with the light grey that menu icons are drawn in.
    static std::unique_ptr<juce::Drawable> greyIcon()
    {
        const auto xml = juce::parseXML (
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><rect width="20" height="20" fill="#D3D3D3"/></svg>)");
        return juce::Drawable::createFromSVG (*xml);
    }

    // Declared before the look-and-feel, so the support files are in place when it is constructed
    // and remain until it is destroyed.
    svtest::UiTestWorld world;
    CoreLookAndFeel laf;
};

// The submenu arrow of a 200-pixel item: its left edge at 182 - 2.4, 4.8 wide, 8 high.
const juce::Point<int> insideArrow{181, 17};
} // namespace

TEST_F (CoreLookAndFeelTest, panelIsRoundedWithItsOutlineAndBorderSize)
{
    const auto image =
        svtest::renderImage (100, 60, [&] (juce::Graphics& g) { laf.drawPopupMenuBackground (g, 100, 60); });
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "rounded corner";
    EXPECT_EQ (image.getPixelAt (99, 59).getAlpha(), 0) << "rounded corner";
    // The middle is plain fill and must match exactly; the edge pixels below get a tolerance of 2
    // per comparison because the outline is blended there.
    EXPECT_EQ (image.getPixelAt (50, 30), colour (CoreColourScheme::menuBg));
    EXPECT_TRUE (svtest::coloursClose (image.getPixelAt (50, 0), colour (CoreColourScheme::menuBorder), 2));
    EXPECT_TRUE (svtest::coloursClose (image.getPixelAt (0, 30), colour (CoreColourScheme::menuBorder), 2));
    EXPECT_TRUE (svtest::coloursClose (image.getPixelAt (99, 30), colour (CoreColourScheme::menuBorder), 2));
    EXPECT_EQ (laf.getPopupMenuBorderSize(), 6);

    // Degenerate sizes draw nothing harmful.
    svtest::renderImage (1, 1, [&] (juce::Graphics& g) { laf.drawPopupMenuBackground (g, 0, 0); });

    juce::Component window;
    // Made opaque first, so the check below can pass only if the call clears the flag. Rounded
    // corners need a window that lets the background through.
    window.setOpaque (true);
    laf.preparePopupMenuWindow (window);
    EXPECT_FALSE (window.isOpaque());
}

TEST_F (CoreLookAndFeelTest, popupMenuColoursComeFromTheScheme)
{
    EXPECT_EQ (laf.findColour (juce::PopupMenu::backgroundColourId), colour (CoreColourScheme::menuBg));
    EXPECT_EQ (laf.findColour (juce::PopupMenu::textColourId), colour (CoreColourScheme::menuFg));
    EXPECT_EQ (laf.findColour (juce::PopupMenu::headerTextColourId), colour (CoreColourScheme::menuFg));
    EXPECT_EQ (laf.findColour (juce::PopupMenu::highlightedBackgroundColourId),
               colour (CoreColourScheme::menuSelectedBg));
    EXPECT_EQ (laf.findColour (juce::PopupMenu::highlightedTextColourId), colour (CoreColourScheme::menuSelectedFg));

    // Setting the option changes nothing by itself. The reload has to refresh both the scheme and
    // the colours that findColour returns, so both are checked.
    Sv::getAppOptions().setOption (Sv::optionColourScheme, "Light");
    laf.reloadColourScheme();
    EXPECT_EQ (laf.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xFFF7F7F7u);
    EXPECT_EQ (colour (CoreColourScheme::menuBg).getARGB(), 0xFFF7F7F7u);
}

TEST_F (CoreLookAndFeelTest, highlightedItemHasARoundedFill)
{
    const auto image = drawItem (true, true, false, false);
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (itemWidth - 1, itemHeight - 1).getAlpha(), 0);
    // Two points close to the top and left edges are filled while the corners above are clear, so
    // the fill spans the item and only its corners are cut.
    EXPECT_EQ (image.getPixelAt (100, 2), colour (CoreColourScheme::menuSelectedBg));
    EXPECT_EQ (image.getPixelAt (1, 18), colour (CoreColourScheme::menuSelectedBg));

    const auto plain = drawItem (true, false, false, false);
    EXPECT_EQ (plain.getPixelAt (100, 2).getAlpha(), 0) << "no fill without the highlight";
}

TEST_F (CoreLookAndFeelTest, inactiveItemsAreHalfOpaqueUnlessTheyHaveATextColour)
{
    const auto red = juce::Colour (0xFFFF0000);
    struct Case
    {
        bool active;
        const juce::Colour* textColour;
        juce::Colour expected;
    };
    // An inactive item halves its alpha, so an opaque colour comes to about 128 of 255. A text
    // colour given by the caller is used as it is, active or not.
    const Case cases[] = {
        {true, nullptr, colour (CoreColourScheme::menuFg)},
        {false, nullptr, colour (CoreColourScheme::menuFg).withMultipliedAlpha (0.5f)},
        {false, &red, red},
        {true, &red, red},
    };
    for (const auto& c : cases)
    {
        // The item gets a submenu for the sake of its arrow: a solid patch in the item's colour,
        // which is easier to sample than the thin strokes of the text.
        const auto image = drawItem (c.active, false, false, true, {}, nullptr, c.textColour);
        EXPECT_TRUE (svtest::coloursClose (image.getPixelAt (insideArrow.x, insideArrow.y), c.expected, 2))
            << "active " << c.active << ", text colour " << (c.textColour != nullptr) << ": "
            << image.getPixelAt (insideArrow.x, insideArrow.y).toDisplayString (true);

        // The strongest alpha among the text's pixels stands for its opacity, since glyph edges
        // are only partly covered. Columns 36 to 119 leave out the icon column on the left and the
        // arrow on the right.
        auto textAlpha = 0;
        for (int y = 0; y < itemHeight; ++y)
            for (int x = 36; x < 120; ++x)
                textAlpha = juce::jmax (textAlpha, (int) image.getPixelAt (x, y).getAlpha());
        EXPECT_NEAR (textAlpha, c.expected.getAlpha(), 2) << "the text is drawn at the item's opacity";
    }
}

TEST_F (CoreLookAndFeelTest, iconGreyBecomesTheMenuColourAndATickedIconShowsNoTick)
{
    const auto icon = greyIcon();
    const auto plain = drawItem (true, false, false, false, {}, icon.get());
    // The point lies inside the icon, whose source grey must have been replaced by the menu
    // colour.
    EXPECT_EQ (plain.getPixelAt (18, 18), colour (CoreColourScheme::menuFg));
    const auto highlighted = drawItem (true, true, false, false, {}, icon.get());
    EXPECT_EQ (highlighted.getPixelAt (18, 18), colour (CoreColourScheme::menuSelectedFg));
    const auto inactive = drawItem (false, false, false, false, {}, icon.get());
    EXPECT_TRUE (svtest::coloursClose (inactive.getPixelAt (18, 18),
                                       colour (CoreColourScheme::menuFg).withMultipliedAlpha (0.5f), 2));

    // Comparing the whole image shows that the tick adds nothing anywhere. ASSERT stops at the
    // first difference instead of reporting up to 7200 pixels.
    const auto ticked = drawItem (true, false, true, false, {}, icon.get());
    for (int y = 0; y < itemHeight; ++y)
        for (int x = 0; x < itemWidth; ++x)
            ASSERT_EQ (ticked.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (CoreLookAndFeelTest, tickedItemWithoutIconDrawsTheTickInsideItsBox)
{
    const auto ticked = drawItem (true, false, true, false);
    const auto plain = drawItem (true, false, false, false);
    const juce::Rectangle<int> tickBox (11, 11, 14, 14);
    // With tolerance 0, only pixels that the tick covers fully are counted, so a handful is
    // enough.
    EXPECT_GT (svtest::countPixelsNear (ticked, tickBox, colour (CoreColourScheme::menuFg), 0), 5);
    EXPECT_EQ (svtest::countPixelsNear (plain, tickBox, colour (CoreColourScheme::menuFg), 0), 0);
    for (int y = 0; y < itemHeight; ++y)
        for (int x = 0; x < itemWidth; ++x)
        {
            // The check stops at column 36, because the label is drawn to the right of it.
            if (! tickBox.contains (x, y) && x < 36)
            {
                ASSERT_EQ (ticked.getPixelAt (x, y).getAlpha(), 0) << "tick outside its box at " << x << ", " << y;
            }
        }
}

TEST_F (CoreLookAndFeelTest, separatorIsOneLineAtTheMiddle)
{
    const auto image = svtest::renderImage (
        100, 9,
        [&] (juce::Graphics& g) {
            laf.drawPopupMenuItem (g, {0, 0, 100, 9}, true, true, false, false, false, {}, {}, nullptr, nullptr);
        });
    // In a height of 9 the middle row is 4. Clear rows 3 and 5 prove the line is one pixel thick
    // and sharp, and the loop that it runs the full width.
    for (int x = 0; x < 100; ++x)
    {
        ASSERT_EQ (image.getPixelAt (x, 4), colour (CoreColourScheme::menuSeparator)) << x;
        ASSERT_EQ (image.getPixelAt (x, 3).getAlpha(), 0) << x;
        ASSERT_EQ (image.getPixelAt (x, 5).getAlpha(), 0) << x;
    }
}

TEST_F (CoreLookAndFeelTest, submenuTriangleAndShortcutPillHaveTheirSizes)
{
    const auto arrow = drawItem (true, false, false, true);
    const auto arrowColour = colour (CoreColourScheme::menuFg);
    // The triangle spans x 179.6 to 184.4 and y 14 to 22 at its left edge.
    EXPECT_EQ (arrow.getPixelAt (180, 17), arrowColour);
    EXPECT_EQ (arrow.getPixelAt (180, 15), arrowColour);
    // One point beyond each side of the triangle: columns 178 and 185 miss 179.6 to 184.4, and
    // rows 12 and 23 miss 14 to 22.
    EXPECT_EQ (arrow.getPixelAt (178, 18).getAlpha(), 0);
    EXPECT_EQ (arrow.getPixelAt (185, 18).getAlpha(), 0);
    EXPECT_EQ (arrow.getPixelAt (180, 12).getAlpha(), 0);
    EXPECT_EQ (arrow.getPixelAt (180, 23).getAlpha(), 0);

    const auto pillFont = juce::Font (CoreLookAndFeel::originalSystemFontName, 13.0f, juce::Font::plain);
    // The pill is 16 wider than its text, measured in the same font that draws the shortcut.
    const auto expectedWidth = pillFont.getStringWidthFloat ("Ctrl+Q") + 16.0f;
    const auto image = drawItem (true, false, false, false, "Ctrl+Q", nullptr, nullptr, 300);
    const auto outline = colour (CoreColourScheme::menuShortcutPillOutline);

    // The 1-pixel outline is centred on the pill's edges, so it reaches half a pixel past them.
    const auto isOutline = [&] (int x, int y)
    {
        const auto pixel = image.getPixelAt (x, y);
        // Edge pixels are only partly covered, so their colour is compared with the alpha forced
        // to 255. Very faint pixels are left out first, as too little colour is stored in them to
        // compare.
        return pixel.getAlpha() > 40 && svtest::coloursClose (pixel.withAlpha ((juce::uint8) 255), outline, 2);
    };
    juce::Array<int> columns, rows;
    // Row 18 is halfway down the item, so it crosses the pill's left and right edges. Only the
    // first and last columns are used, so matches in between do no harm.
    for (int x = 0; x < 300; ++x)
        if (isOutline (x, 18))
            columns.add (x);
    ASSERT_GE (columns.size(), 2);
    // The outline adds half a pixel on each side, hence the extra 1. The text width is fractional,
    // hence the tolerance.
    EXPECT_NEAR (columns.getLast() + 1 - columns.getFirst(), expectedWidth + 1.0f, 1.5f);
    EXPECT_EQ (columns.getLast(), 292) << "the pill ends at the item's right inset";

    const auto middleX = (columns.getFirst() + columns.getLast()) / 2;
    for (int y = 0; y < itemHeight; ++y)
        if (isOutline (middleX, y))
            rows.add (y);
    ASSERT_GE (rows.size(), 2);
    // The pill runs from 8 to 28, so its outline covers 7.5 to 28.5 and touches rows 7 to 28,
    // which is 22 rows.
    EXPECT_EQ (rows.getLast() + 1 - rows.getFirst(), 22) << "20 high, and the half pixel rows on either side";
    EXPECT_EQ (rows.getFirst(), 7) << "level with the icon box, whose top is at 8";
}

TEST_F (CoreLookAndFeelTest, idealItemSizes)
{
    int width = 0, height = 0;
    // A separator has a fixed size; the standard height of 20 passed in is not what comes back.
    laf.getIdealPopupMenuItemSize ({}, true, 20, width, height);
    EXPECT_EQ (width, 50);
    EXPECT_EQ (height, 9);

    for (const auto* text : {"About", "Open Stemvault", ""})
    {
        // The height is 36, the one the drawing tests use, whatever standard height is passed. The
        // width is the text's plus 64, so an empty text still gives 64.
        laf.getIdealPopupMenuItemSize (text, false, 20, width, height);
        EXPECT_EQ (height, 36);
        EXPECT_EQ (width, CoreLookAndFeel::getDesignFont (14.0f, Sv::Fonts::regular).getStringWidth (text) + 64)
            << text;
    }
}

//==============================================================================
namespace
{
class CoreLookAndFeelTypefaceTest : public CoreLookAndFeelTest
{
protected:
    // The choice outlives a test, and the installed reader captures this fixture. Without the
    // reset, later tests would keep the choice or call into a destroyed object.
    void TearDown() override { CoreLookAndFeel::resetEmbeddedEverywhereForTesting(); }

    // Drops the choice made so far and installs a reader that gives a fixed value and counts its
    // calls. The count itself is not set back.
    void everywhere (bool value)
    {
        CoreLookAndFeel::resetEmbeddedEverywhereForTesting (
            [this, value]
            {
                ++reads;
                return value;
            });
    }

    int reads = 0;
    // A SharedResourcePointer gives its holders one common object, and holding it here keeps that
    // object alive, so faces can be compared by pointer.
    juce::SharedResourcePointer<BeVietnamProFont> embedded;
};

const juce::StringArray styles{"Regular", "Medium", "Semibold", "Bold", "Italic", "Bold Italic"};
} // namespace

TEST_F (CoreLookAndFeelTypefaceTest, originalSystemGetsTheDefaultSansSerif)
{
    everywhere (true);
    const auto typeface = laf.getTypefaceForFont (juce::Font (CoreLookAndFeel::originalSystemFontName, 13.0f, 0));
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), juce::Font::getDefaultTypefaceForFont (juce::Font (13.0f))->getName());
    // Although the reader would answer true, the system font is settled before it is asked.
    EXPECT_EQ (reads, 0) << "the setting is not read for the system font";
}

TEST_F (CoreLookAndFeelTypefaceTest, productFontsGetTheEmbeddedFacesWhenAskedEverywhere)
{
    everywhere (true);
    juce::Array<juce::Typeface*> seen;
    // Two families in six styles make twelve lookups but six faces: the default sans-serif name
    // gets the same faces as the product font.
    for (const auto& family : {Sv::Fonts::beVietnamPro, juce::Font::getDefaultSansSerifFontName()})
        for (const auto& style : styles)
        {
            const auto font = juce::Font (family, style, 14.0f);
            const auto typeface = laf.getTypefaceForFont (font);
            ASSERT_NE (typeface, nullptr);
            EXPECT_EQ (typeface, embedded->getTypefaceFor (font)) << family << " " << style;
            EXPECT_EQ (typeface->getName(), "Inter") << family << " " << style;
            seen.addIfNotAlreadyThere (typeface.get());
        }
    EXPECT_EQ (seen.size(), 6) << "one face per style";
    EXPECT_EQ (reads, 1) << "read once, at the first choice";

    everywhere (true);
    // SemiBold differs from the listed Semibold in one capital, so it is not recognised and falls
    // back to Regular.
    EXPECT_EQ (embedded->getTypefaceFor (juce::Font (Sv::Fonts::beVietnamPro, "SemiBold", 14.0f)),
               embedded->getTypefaceFor (juce::Font (Sv::Fonts::beVietnamPro, "Regular", 14.0f)))
        << "styles compare exactly";
}

TEST_F (CoreLookAndFeelTypefaceTest, otherwiseTheSystemStandInWithSemiboldAsBold)
{
    everywhere (false);
    // Checked first, so that a machine without the font fails here with a clear reason and not at
    // the name checks below.
    ASSERT_TRUE (juce::Font::findAllTypefaceNames().contains (CoreLookAndFeel::systemStandInFontName))
        << "Debian package fonts-liberation2 (scripts/install-deps)";
    struct Case
    {
        const char* style;
        const char* expected;
    };
    for (const auto& c :
         {Case{"Regular", "Regular"}, Case{"Semibold", "Bold"}, Case{"Bold", "Bold"}, Case{"Italic", "Italic"}})
    {
        for (const auto& family : {Sv::Fonts::beVietnamPro, juce::Font::getDefaultSansSerifFontName()})
        {
            const auto typeface = laf.getTypefaceForFont (juce::Font (family, c.style, 14.0f));
            ASSERT_NE (typeface, nullptr);
            EXPECT_EQ (typeface->getName(), CoreLookAndFeel::systemStandInFontName) << family << " " << c.style;
            EXPECT_EQ (typeface->getStyle(), c.expected) << family << " " << c.style;
        }
    }
    // Eight lookups share the one read, so a choice of false is remembered just as true is.
    EXPECT_EQ (reads, 1);
}

TEST_F (CoreLookAndFeelTypefaceTest, theSettingIsReadOncePerProcess)
{
    // Without an argument the reset goes back to reading the application option. The option is set
    // before the first lookup, because that lookup fixes the choice.
    CoreLookAndFeel::resetEmbeddedEverywhereForTesting();
    Sv::getAppOptions().setOption (Sv::optionBeVietnamProEverywhere, true);
    const auto font = juce::Font (Sv::Fonts::beVietnamPro, "Medium", 14.0f);
    EXPECT_EQ (laf.getTypefaceForFont (font), embedded->getTypefaceFor (font));

    Sv::getAppOptions().setOption (Sv::optionBeVietnamProEverywhere, false);
    // A new instance still follows the old value, so the choice belongs to the process and not to
    // one look-and-feel.
    CoreLookAndFeel second;
    EXPECT_EQ (second.getTypefaceForFont (font), embedded->getTypefaceFor (font)) << "kept from the first read";

    CoreLookAndFeel::resetEmbeddedEverywhereForTesting();
    EXPECT_EQ (second.getTypefaceForFont (font)->getName(), CoreLookAndFeel::systemStandInFontName);
}
