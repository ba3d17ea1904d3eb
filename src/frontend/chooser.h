// The list chooser: one immediate-mode widget that draws every menu, list and question, hit-tests
// the mouse against its rows, scroll bar and arrows, and keeps the selection and scroll position
// in the chooser globals (the shell holds the ones its input layer writes). The layout steps are
// plain functions so that they can be checked without drawing.
#pragma once

#include <cstdint>
#include <vector>

namespace frontend {

// Row flags (one byte per row).
constexpr uint8_t CHOOSER_ROW_ENABLED = 0x01, CHOOSER_ROW_CHECKED = 0x02, CHOOSER_ROW_PLAIN = 0x04,
                  CHOOSER_ROW_ALT_FONT = 0x08, CHOOSER_ROW_SHADE_GREY = 0x10, CHOOSER_ROW_SHADE_GREEN = 0x20,
                  CHOOSER_ROW_SHADE_YELLOW = 0x30;
// Column flags (one byte per column).
constexpr uint8_t CHOOSER_COLUMN_CENTER = 1, CHOOSER_COLUMN_RIGHT = 2, CHOOSER_COLUMN_SHRINK = 0x04,
                  CHOOSER_COLUMN_GROW = 0x08, CHOOSER_COLUMN_SHRINK_LAST = 0x10;
// Chooser flags.
constexpr uint32_t CHOOSER_PLACE_CENTER = 0, CHOOSER_PLACE_TOP = 1, CHOOSER_PLACE_LOW = 2, CHOOSER_PLACE_LOWER = 3,
                   CHOOSER_DESCRIPTION_LEFT = 0x4, CHOOSER_DESCRIPTION_RIGHT = 0x8, CHOOSER_NO_BACKGROUND = 0x10,
                   CHOOSER_SMALL_ROWS = 0x20, CHOOSER_CHECKBOXES = 0x40, CHOOSER_ARROWS = 0x80,
                   CHOOSER_DESCRIPTION_BOX = 0x100, CHOOSER_TITLE_SUFFIX = 0x200, CHOOSER_SMALL_DESCRIPTION = 0x400,
                   CHOOSER_MEDIUM_TITLE = 0x800, CHOOSER_LEFT = 0x2000, CHOOSER_RIGHT = 0x4000,
                   CHOOSER_SMALL = 0x8000;

extern uint32_t NumVisibleChoices;
// The input layer's repeat timer itself: a held direction steps again only 0.3 s after the owning
// tick last applied a step.
extern float& ChooserStepTimer;
extern uint8_t ChooserScrollDrag;
extern float ChooserDragStartY;
extern int32_t ChooserDragStartFirst;
extern int32_t ChooserHoverColumn;
extern uint8_t& UseChooserSelectionDots;  // "settings|use_chooser_selection_dots"

// --- layout ---

struct chooser_rows_fit {
  uint32_t visible;
  float full;  // height of title block and visible rows
};
// How many rows are shown at once in a window of height window_h (rh row height, tb title block).
chooser_rows_fit ChooserRowsThatFit(uint32_t num_choices, bool has_choices, float rh, float tb, float window_h);

// first clamped into the scroll range, unless over-scroll is allowed.
int32_t ClampChooserFirstVisible(int32_t first, uint32_t num_choices, uint32_t visible, bool allow_overscroll);
// The scroll total: the rows, lengthened by any over-scroll.
int32_t ChooserScrollTotal(uint32_t num_choices, uint32_t visible, int32_t first);
// The first visible row after moving it to show index (an index at or past the end shows the
// last page).
int32_t ChooserKeepVisible(uint32_t index, uint32_t num_choices, uint32_t visible, int32_t first);

struct chooser_column {
  bool Initialized = false;
  float Width = 0, MinWidth = 0, MaxWidth = 0;
  // Takes one cell of cell_width; m is the width of "m" of the measuring font.
  void Fit(float cell_width, const uint32_t (*limits)[2], uint32_t column, float m);
};
// Fits the columns into avail with the preferred gap (never below min_gap); returns the gap and
// scales the widths in place. Returns the table width through table_width.
float FitChooserColumns(std::vector<chooser_column>& columns, const uint8_t* column_flags, bool has_limits,
                        float avail, float gap, float min_gap, float* table_width);

// The top of the title (or first row): placement flags, window height, block height.
float ChooserBlockTop(uint32_t flags, float window_h, float full, bool has_description);

// How many characters of a text are drawn when it is cut to width cw (the dots take 14 pixels),
// and whether dots follow.
uint32_t ChooserCutText(const char* begin, const char* end, float cw, float (*width)(const char*, const char*, void*),
                        void* font, bool* dots);

// --- the widget ---

void RenderAndHittestChooser(float dt, float MouseX, float MouseY, const char* Title, uint32_t NumChoices,
                             const char* const* Choices, const char* Description, const char* DoneText,
                             uint32_t Flags, const uint8_t* RowFlags, const uint8_t* ColumnFlags, float MaxWidth,
                             const uint32_t (*ColumnLimits)[2], bool AllowOverscroll, const float* ArrowPosition);

// Where the last call put its parts, in window pixels (for the trace and the tests that click).
struct chooser_geometry {
  float box_left = 0, box_bottom = 0, box_right = 0, box_top = 0;
  float first_row_y = 0, row_height = 0;  // the first shown row's bottom edge
  bool scroll_bar = false;
  float track_left = 0, track_bottom = 0, track_top = 0;  // 15 pixels wide
  float thumb_bottom = 0, thumb_top = 0;
};
extern chooser_geometry LastChooserGeometry;

// The owning tick's step: applies ChooserStep to ChooserIndex (wrapping) and clears it.
void ApplyChooserStep(uint32_t num_rows);

// Writes the rows the chooser drew this frame to the trace, when one is open.
using chooser_trace = void (*)(const char* title, uint32_t num, const char* const* choices, uint32_t index,
                               int32_t hover);
extern chooser_trace ChooserTrace;
// Called after each chooser call, when set (the trace's layout line).
extern void (*ChooserAfterDraw)();

}  // namespace frontend
