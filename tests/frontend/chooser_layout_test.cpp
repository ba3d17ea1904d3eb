// The chooser's layout steps as plain functions: rows that fit, the scroll range, keeping the
// selection in view, column fitting, placement, cut texts and the owning tick's step.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/chooser.h"
#include "shell/dispatch.h"

namespace {

using namespace frontend;

TEST(ChooserLayout, RowsThatFit) {
  struct {
    uint32_t n;
    bool rows;
    float rh, tb, h;
    uint32_t visible;
    float full;
  } const cases[] = {
      {5, true, 44, 0, 720, 5, 220},     // all fit
      {20, true, 44, 0, 720, 9, 396},    // 420 pixels of room: nine whole rows
      {20, true, 44, 100, 720, 7, 408},  // the title block takes its share
      {20, true, 44, 100, 200, 1, 144},  // a tiny window still shows one row
      {3, false, 44, 80, 720, 3, 80},    // no rows: only the title
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    const chooser_rows_fit f = ChooserRowsThatFit(c.n, c.rows, c.rh, c.tb, c.h);
    EXPECT_EQ(f.visible, c.visible);
    EXPECT_FLOAT_EQ(f.full, c.full);
  }
}

TEST(ChooserLayout, ScrollRangeAndOverscroll) {
  struct {
    int32_t first;
    bool overscroll;
    int32_t clamped, total;
  } const cases[] = {
      {3, false, 3, 10}, {9, false, 6, 10}, {-2, false, 0, 10},
      {-2, true, -2, 12},  // two blank rows above the first: the thumb shrinks
      {8, true, 8, 12},    // two blank rows below the last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const int32_t first = ClampChooserFirstVisible(c.first, 10, 4, c.overscroll);
    EXPECT_EQ(first, c.clamped);
    EXPECT_EQ(ChooserScrollTotal(10, 4, first), c.total);
  }
}

TEST(ChooserLayout, KeepsTheSelectionInView) {
  struct {
    uint32_t index, n, visible;
    int32_t first, expected;
  } const cases[] = {
      {4, 10, 4, 2, 2},   // already shown
      {1, 10, 4, 5, 1},   // above: scroll up to it
      {9, 10, 4, 0, 6},   // below: scroll just far enough
      {10, 10, 4, 0, 6},  // an index equal to the row count is out of range: the last page
      {12, 10, 4, 0, 6},
      {3, 0, 0, 5, 0},    // no rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(ChooserKeepVisible(c.index, c.n, c.visible, c.first), c.expected);
  }
}

TEST(ChooserLayout, ColumnFitting) {
  const uint8_t shrink_second[] = {0, CHOOSER_COLUMN_SHRINK};
  const uint8_t grow_second[] = {0, CHOOSER_COLUMN_GROW};
  const uint8_t shrink_both_last[] = {CHOOSER_COLUMN_SHRINK, CHOOSER_COLUMN_SHRINK | CHOOSER_COLUMN_SHRINK_LAST};
  struct {
    const char* name;
    float w0, w1;
    const uint8_t* flags;
    float avail;
    float gap, out0, out1, table;
  } const cases[] = {
      {"fits", 100, 100, nullptr, 400, 40, 100, 100, 240},
      {"only the gap narrows", 100, 300, shrink_second, 420, 20, 100, 300, 420},
      {"gap at 1.5 spaces, then the column shrinks", 100, 300, shrink_second, 400, 15, 100, 285, 400},
      {"the growing column takes the spare width", 100, 100, grow_second, 400, 40, 100, 260, 400},
      {"the low-priority column shrinks first", 200, 200, shrink_both_last, 300, 15, 85, 200, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<chooser_column> cols(2);
    cols[0].Fit(c.w0, nullptr, 0, 10);
    cols[1].Fit(c.w1, nullptr, 1, 10);
    float table = 0;
    const float gap = FitChooserColumns(cols, c.flags, false, c.avail, 40, 15, &table);
    EXPECT_FLOAT_EQ(gap, c.gap);
    EXPECT_NEAR(cols[0].Width, c.out0, 0.01);
    EXPECT_NEAR(cols[1].Width, c.out1, 0.01);
    EXPECT_NEAR(table, c.table, 0.01);
  }
}

TEST(ChooserLayout, ColumnLimitsInWidthsOfM) {
  const uint32_t limits[][2] = {{5, 8}, {0, 100}};
  chooser_column narrow, wide;
  narrow.Fit(20, limits, 0, 10);   // below the minimum of 5 "m"
  wide.Fit(200, limits, 0, 10);    // above the maximum of 8 "m"
  EXPECT_FLOAT_EQ(narrow.Width, 50);
  EXPECT_FLOAT_EQ(wide.Width, 80);
}

TEST(ChooserLayout, Placement) {
  struct {
    uint32_t flags;
    bool description;
    float top;
  } const cases[] = {
      {CHOOSER_PLACE_TOP, false, 720 - 35},  // box top edge 25 below the window top
      {CHOOSER_PLACE_TOP | CHOOSER_NO_BACKGROUND, false, 720 - 15},
      {CHOOSER_PLACE_CENTER, false, 720 - 320 * 0.5f},
      {CHOOSER_PLACE_CENTER, true, 720 - 320 * 0.35f},
      {CHOOSER_PLACE_LOW, false, 720 - 320 * 0.55f},
      {CHOOSER_PLACE_LOWER, false, 720 - 320 * 0.75f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_FLOAT_EQ(ChooserBlockTop(c.flags, 720, 400, c.description), c.top);
  }
}

float TenPerChar(const char* b, const char* e, void*) { return 10.0f * float(e - b); }

TEST(ChooserLayout, CutTextsGetDotsOnlyForCutCharacters) {
  struct {
    const char* text;
    float width;
    uint32_t kept;
    bool dots;
  } const cases[] = {
      {"abcdef", 44, 3, true}, {"abc   ", 44, 3, false}, {"abc", 44, 3, false}, {"abcdef", 10, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bool dots = false;
    EXPECT_EQ(ChooserCutText(c.text, c.text + strlen(c.text), c.width, &TenPerChar, nullptr, &dots), c.kept);
    EXPECT_EQ(dots, c.dots);
  }
}

TEST(ChooserLayout, OwningTickStepWraps) {
  struct {
    uint32_t index;
    int32_t step;
    uint32_t rows, expected;
  } const cases[] = {{1, 1, 2, 0}, {0, -1, 2, 1}, {0, 1, 3, 1}, {2, 0, 3, 2}};
  for (const auto& c : cases) {
    ChooserIndex = c.index;
    ChooserStep = c.step;
    ChooserStepTimer = 1;
    ApplyChooserStep(c.rows);
    EXPECT_EQ(ChooserIndex, c.expected);
    EXPECT_EQ(ChooserStep, 0);
    if (c.step) {
      EXPECT_EQ(ChooserStepTimer, 0);
    }
  }
  ChooserIndex = 0;
}

}  // namespace
