/*
 * Arranges the gallery's sections in a grid and reports where each one landed on the screen. The
 * window owns a Content, which wraps each section in a SectionCell; the cell calls the section's
 * maker and draws the title above the result. Setting the window's bounds leads to Content's
 * layout, its first paint starts a timer, and the timer's single callback prints the rectangles.
 */
#include "GalleryWindow.h"

#include "LookAndFeel/Theme.h"

#include <cstdio>

namespace gallery
{
namespace
{
constexpr int titleHeight = 20;
constexpr int rowHeight = 310;

/** A section's cell: its title above the section's component. */
class SectionCell : public juce::Component
{
public:
    // section must stay declared before body: members are initialised in that order, and body is
    // made by the section already moved in. The maker must not return null, as body is
    // dereferenced at once.
    explicit SectionCell (GallerySection s) : section (std::move (s)), body (section.create())
    {
        addAndMakeVisible (*body);
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (tkf::Theme::bgDarker);
        g.fillRect (getLocalBounds().reduced (2));
        g.setColour (tkf::Theme::fgNormal);
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        g.drawText (section.name.toUpperCase(), getLocalBounds().reduced (8, 0).removeFromTop (titleHeight),
                    juce::Justification::centredLeft);
    }

    // A cell of 400 by 310 gives the body 388 by 278 at (6, 26), clear of the title's 20 pixels.
    void resized() override { body->setBounds (getLocalBounds().reduced (6).withTrimmedTop (titleHeight)); }

    const GallerySection section;

private:
    std::unique_ptr<juce::Component> body;
};
} // namespace

class GalleryWindow::Content : public juce::Component, private juce::Timer
{
public:
    Content (std::vector<GallerySection> sections, int columnCount) : columns (columnCount)
    {
        for (auto& s : sections)
            addAndMakeVisible (cells.add (new SectionCell (std::move (s))));
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (tkf::Theme::bg);
        if (! painted)
        {
            painted = true;
            // The pixels reach the screen after this paint returns; report a little later.
            startTimer (400);
        }
    }

    void resized() override
    {
        const int cellWidth = getWidth() / columns;
        std::vector<int> rowFill; // columns taken so far in each row
        int row = 0, column = 0;
        for (auto* cell : cells)
        {
            // A span wider than the grid is cut to a full row, so it still fits after a wrap.
            const int span = juce::jlimit (1, columns, cell->section.columnSpan);
            // With 4 columns, a cell of span 2 at column 3 would need 5, so it starts the next
            // row.
            if (column + span > columns)
            {
                ++row;
                column = 0;
            }
            cell->setBounds (column * cellWidth, row * rowHeight, span * cellWidth,
                             juce::jmax (1, cell->section.rowSpan) * rowHeight);
            column += span;
        }
    }

private:
    void timerCallback() override
    {
        // A juce::Timer repeats until stopped; this makes the report happen once.
        stopTimer();
        juce::String report ("ready\n");
        for (auto* cell : cells)
        {
            auto r = cell->getScreenBounds();
            report << cell->section.name << "\t" << r.getX() << " " << r.getY() << " " << r.getWidth() << " "
                   << r.getHeight() << "\n";
        }
        std::fputs (report.toRawUTF8(), stdout);
        // Output to a pipe or file is buffered, and the program goes on running, so a waiting
        // reader might see nothing without this.
        std::fflush (stdout);
    }

    const int columns;
    juce::OwnedArray<SectionCell> cells;
    bool painted = false;
};

GalleryWindow::GalleryWindow (std::vector<GallerySection> sections, int columns, juce::Rectangle<int> bounds)
    : juce::DocumentWindow ("Widget gallery", tkf::Theme::bg, juce::DocumentWindow::closeButton)
{
    content = std::make_unique<Content> (std::move (sections), columns);
    setUsingNativeTitleBar (false);
    // The window does not own the content, and false keeps it from taking the content's size; the
    // bounds set next decide the layout.
    setContentNonOwned (content.get(), false);
    setBounds (bounds);
    setVisible (true);
}

GalleryWindow::~GalleryWindow()
{
    // The window holds a plain pointer to the content, so it is detached before the unique_ptr
    // member deletes it.
    clearContentComponent();
}

void GalleryWindow::closeButtonPressed()
{
    // Lets runDispatchLoop() in main return, after which the window is destroyed there.
    juce::MessageManager::getInstance()->stopDispatchLoop();
}
} // namespace gallery
