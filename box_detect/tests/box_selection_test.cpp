// SPDX-License-Identifier: MIT
#include "box_selection.h"

#include <gtest/gtest.h>

namespace {

// Checks that select_polygon returns the index of the largest polygon with every point clear of a
// 10-pixel band along the image edges, the earlier one on a tie, and 0 when none qualifies. A
// parameterised test pushes one side of a large rectangle at a time over the limit. Plain tests
// cover ties, order and the fallback.
Contour rect(int x0, int y0, int x1, int y1)
{
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

// At this size a point clears the band with x from 10 to 189 and y from 10 to 139.
constexpr int kCols = 200, kRows = 150;

struct MarginCase {
    const char* name;
    Contour large;  // listed second, so it wins only if it passes the margin test
    std::size_t expected;
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class MarginTest : public testing::TestWithParam<MarginCase> {};

TEST_P(MarginTest, KeepsPolygonsOutOfTheTenPixelBand)
{
    // The small rectangle has area 100 and clears the band, so index 0 means the large one was
    // rejected.
    const std::vector<Contour> polygons{rect(90, 70, 100, 80), GetParam().large};
    EXPECT_EQ(select_polygon(polygons, kCols, kRows), GetParam().expected);
}

// In the last case only the point at x = 9 breaks the margin; the contour's area, 2065, would
// otherwise beat 100.
INSTANTIATE_TEST_SUITE_P(
    Edges, MarginTest,
    testing::Values(MarginCase{"inside", rect(10, 10, kCols - 11, kRows - 11), 1},
                    MarginCase{"column_9", rect(9, 10, kCols - 11, kRows - 11), 0},
                    MarginCase{"row_9", rect(10, 9, kCols - 11, kRows - 11), 0},
                    MarginCase{"column_cols_minus_10", rect(10, 10, kCols - 10, kRows - 11), 0},
                    MarginCase{"row_rows_minus_10", rect(10, 10, kCols - 11, kRows - 10), 0},
                    MarginCase{"single_point_in_band",
                               Contour{{50, 50}, {50, 120}, {9, 120}, {150, 50}}, 0}),
    [](const testing::TestParamInfo<MarginCase>& info) { return info.param.name; });

TEST(SelectPolygon, EqualAreasKeepTheEarlierPolygon)
{
    const std::vector<Contour> polygons{rect(20, 20, 40, 40), rect(100, 20, 120, 40),
                                        rect(50, 50, 60, 60)};
    EXPECT_EQ(select_polygon(polygons, kCols, kRows), 0u);
}

TEST(SelectPolygon, LargestAreaWinsWhateverItsPlace)
{
    const std::vector<Contour> polygons{rect(20, 20, 30, 30), rect(50, 50, 60, 60),
                                        rect(100, 20, 140, 60), rect(150, 100, 160, 110)};
    EXPECT_EQ(select_polygon(polygons, kCols, kRows), 2u);
}

TEST(SelectPolygon, ZeroAreaOrNoCandidateFallsBackToTheFirst)
{
    // The areas are 0, 0 and 2500, but the square touches the image corner and so cannot win.
    const std::vector<Contour> segments{Contour{{50, 50}, {80, 50}}, Contour{{60, 60}},
                                        rect(0, 0, 50, 50)};
    EXPECT_EQ(select_polygon(segments, kCols, kRows), 0u);
    // Narrower than 21 pixels: no point can be clear of both side bands.
    EXPECT_EQ(select_polygon({rect(2, 30, 4, 40), rect(10, 30, 12, 60)}, 20, kRows), 0u);
}

}  // namespace
