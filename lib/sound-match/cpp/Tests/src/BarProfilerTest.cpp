#include "bar_profiler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace soundmatch;

TEST (BarProfilerTest, barCountTakesTheNearestAllowedCountWithinTwelvePercent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double seconds, bpm;
        int bars;
    };
    const Case cases[] = {
        {8.0, 120.0, 4},
        {16.0, 120.0, 8},
        {2.0, 120.0, 1},
        {60.0, 120.0, 32},
        {6.2, 120.0, 3},
        {5.0, 120.0, 4},
        {7.0, 120.0, 4},
        {200.0, 120.0, 4},
        {9.0, 0.0, 4},
        {9.0, -90.0, 4},
        {0.0, 120.0, 4},
        {nan, 120.0, 4},
        {9.0, nan, 4},
        {10.5, 90.0, 4},   // 3.94 bars
        {13.1, 90.0, 4},   // 4.91 bars: 4 and 6 are both over 12 % away
        {22.4, 128.0, 12}, // 11.95 bars
        {19.2, 100.0, 8},  // exactly 8
        {4.464, 120.0, 2}, // 2.232 bars, 11.6 % above 2
        {4.496, 120.0, 4}, // 2.248 bars, 12.4 % above 2
        {7.5, 96.0, 3},    // exactly 3
        {10.0, 120.0, 4},  // 5 bars: 6 is nearest in ratio but 16.7 % away
        // Equally near two counts (sqrt of their product): the smaller is taken, and no two
        // neighbouring counts lie close enough for it to pass the 12 % check.
        {2.0 * std::sqrt (12.0), 120.0, 4},
        {2.0 * std::sqrt (2.0), 120.0, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ (BarProfiler::barCount (c.seconds, c.bpm), c.bars) << c.seconds << " s at " << c.bpm;
}

TEST (BarProfilerTest, fromPosteriorsFoldsFramesIntoBarsAtTheThreshold)
{
    // 4 bars of 2 s at 120 bpm; frame f sits at f / 86.58 s.
    const int frames = 700;
    std::vector<float> posteriors ((size_t) frames * 88, 0.0f);
    auto set = [&] (int frame, int midi, float value)
    { posteriors[(size_t) frame * 88 + (size_t) (midi - 21)] = value; };

    set (10, 60, 0.2f);  // exactly the threshold: counts, C
    set (10, 64, 0.19f); // below: ignored
    set (11, 67, std::numeric_limits<float>::quiet_NaN());
    set (12, 72, 0.6f); // C an octave up: the same pitch class

    const double barSeconds = 2.0;
    // The first frame at or after the bar boundary: exactly on it when the rate allows.
    const int boundary = (int) std::ceil (barSeconds * 86.58057736975998);
    set (boundary, 62, 1.0f);     // D, in bar 1
    set (boundary - 1, 69, 1.0f); // A, last frame of bar 0
    set (692, 71, 1.0f);          // 7.99 s: B in bar 3
    set (699, 65, 1.0f);          // 8.07 s: past the last bar, dropped

    const BarProfiler profiler;
    const auto bars = profiler.fromPosteriors (posteriors.data(), frames, 8.0, 120.0);
    ASSERT_EQ (bars.size(), 4u);
    EXPECT_FLOAT_EQ (bars[0][0], 0.8f / 1.8f);
    EXPECT_FLOAT_EQ (bars[0][9], 1.0f / 1.8f);
    EXPECT_EQ (bars[0][4], 0.0f);
    EXPECT_EQ (bars[0][7], 0.0f);
    EXPECT_FLOAT_EQ (bars[1][2], 1.0f);
    EXPECT_EQ (harmony::sum12 (bars[2]), 0.0f);
    EXPECT_FLOAT_EQ (bars[3][11], 1.0f);
    EXPECT_EQ (bars[3][5], 0.0f);

    // A frame exactly on a boundary belongs to the later bar: frame 173 at a bar length of
    // 173 / 86.58 s (tempo chosen so that four bars last 692 frames).
    std::vector<float> one (200 * 88, 0.0f);
    one[173 * 88 + (60 - 21)] = 1.0f;
    const double duration = 4.0 * 173.0 / 86.58057736975998;
    const auto exact = profiler.fromPosteriors (one.data(), 200, duration, 240.0 * 4.0 / duration);
    ASSERT_EQ (exact.size(), 4u);
    EXPECT_FLOAT_EQ (exact[1][0], 1.0f);

    // No frames: barCount silent bars.
    EXPECT_EQ (profiler.fromPosteriors (nullptr, 0, 16.0, 120.0).size(), 8u);
    EXPECT_EQ (BarProfiler (BarProfiler::Options{0.7f}).fromPosteriors (posteriors.data(), frames, 8.0, 120.0)[0][0],
               0.0f);
}

TEST (BarProfilerTest, firstFourRepeatsFromTheStart)
{
    std::vector<BarProfile> bars;
    for (int i = 0; i < 5; ++i)
    {
        BarProfile b{};
        b[(size_t) i] = 1.0f;
        bars.push_back (b);
    }
    const int expected[6][4] = {{-1, -1, -1, -1}, {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 0}, {0, 1, 2, 3}, {0, 1, 2, 3}};
    for (size_t n = 0; n <= 5; ++n)
    {
        const auto four = BarProfiler::firstFour ({bars.begin(), bars.begin() + (std::ptrdiff_t) n});
        for (int i = 0; i < 4; ++i)
        {
            const int e = expected[n][i];
            EXPECT_EQ (harmony::sum12 (four[(size_t) i]), e < 0 ? 0.0f : 1.0f) << n << " bars, slot " << i;
            if (e >= 0)
            {
                EXPECT_EQ (four[(size_t) i][(size_t) e], 1.0f) << n << " bars, slot " << i;
            }
        }
    }
}

TEST (BarProfilerTest, estimateRootReadsIntervalsAndChordTemplates)
{
    auto profile = [] (std::initializer_list<std::pair<int, float>> values)
    {
        BarProfile p{};
        for (auto [pc, v] : values)
            p[(size_t) pc] = v;
        return p;
    };
    struct Case
    {
        BarProfile p;
        int root;
        const char* what;
    };
    const Case cases[] = {
        {{}, -1, "silence"},
        {profile ({{5, 1.0f}}), 5, "one note"},
        {profile ({{0, 0.6f}, {7, 1.0f}}), 0, "G louder over C: a fifth above the root"},
        {profile ({{0, 1.0f}, {7, 0.6f}}), 0, "C louder than G"},
        {profile ({{0, 0.6f}, {4, 1.0f}}), 0, "E louder over C"},
        {profile ({{0, 0.6f}, {3, 1.0f}}), 0, "E flat louder over C"},
        {profile ({{0, 1.0f}, {9, 0.6f}}), 9, "C a minor third over the quieter A"},
        {profile ({{0, 1.0f}, {9, 0.4f}}), 0, "A below half of C"},
        {profile ({{0, 1.0f}, {2, 0.9f}}), 0, "a whole tone: the louder"},
        {profile ({{0, 1.0f}, {4, 1.0f}, {7, 1.0f}}), 0, "C major triad"},
        {profile ({{9, 1.0f}, {0, 1.0f}, {4, 1.0f}}), 9, "A minor triad"},
        {profile ({{7, 1.0f}, {11, 1.0f}, {2, 1.0f}, {5, 1.0f}}), 7, "G dominant seventh"},
        {profile ({{2, 1.0f}, {7, 1.0f}, {9, 1.0f}}), 2, "D sus4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (harmony::estimateRoot (c.p), c.root) << c.what;
}
