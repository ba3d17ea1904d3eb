/*
 * Draws a menu of rows with optional title, columns, check boxes, scroll bar, arrows and help
 * text, and tests the mouse against it in the same pass. RenderAndHittestChooser measures the
 * content, lets the helpers fit rows and columns to the window, draws, then writes selection,
 * hover and scroll position back to shared globals. Those globals carry the state from one frame
 * to the next, so a scroll made in this frame shows in the next. ApplyChooserStep turns a pending
 * step into a new selection. Coordinates are window pixels with y growing upwards.
 */
#include "frontend/chooser.h"

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "base/assert.h"
#include "base/gl/simple_font.h"
#include "base/math1d.h"
#include "base/profiler.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/startup.h"

namespace frontend {

uint32_t NumVisibleChoices = 0;
// A reference, not a copy: resetting it resets the shell's repeat timer.
float& ChooserStepTimer = ChooserRepeatTimer;
// Drag state lives outside the function because a drag spans many frames. The start position and
// start row are valid only while this is set.
uint8_t ChooserScrollDrag = 0;
float ChooserDragStartY = 0;
int32_t ChooserDragStartFirst = 0;
int32_t ChooserHoverColumn = -1;
uint8_t& UseChooserSelectionDots = Settings.use_chooser_selection_dots;
chooser_trace ChooserTrace = nullptr;
void (*ChooserAfterDraw)() = nullptr;
chooser_geometry LastChooserGeometry;

// Gives the number of rows shown and the height of title plus rows. With 20 rows of 44, a title
// block of 100 and a window of 720, the limit is 420: floor(320 / 44) = 7 rows, and the height
// becomes 408.
chooser_rows_fit ChooserRowsThatFit(uint32_t num_choices, bool has_choices, float rh, float tb, float window_h) {
  chooser_rows_fit r{num_choices, (has_choices ? float(num_choices) : 0.0f) * rh + tb};
  // Keeps 300 pixels of the window free, but never allows less than the title block and one row.
  const float limit = std::max(window_h - 300.0f, tb + (has_choices ? rh : 0.0f));
  if (r.full > limit && has_choices) {
    // At least one row is shown, however small the window.
    r.visible = std::max<uint32_t>(1, uint32_t(std::floor((limit - tb) / rh)));
    r.visible = std::min(r.visible, num_choices);
    r.full = float(r.visible) * rh + tb;
  }
  return r;
}

// Overscroll passes first through unchanged, even when negative. Otherwise it ends up in 0 to
// num_choices - visible, or at 0 when the list is shorter than the page.
int32_t ClampChooserFirstVisible(int32_t first, uint32_t num_choices, uint32_t visible, bool allow_overscroll) {
  if (allow_overscroll) return first;
  return std::max(0, std::min(first, int32_t(num_choices) - int32_t(visible)));
}

// The length the scroll bar stands for, including blank space scrolled into view. With 10 rows and
// 4 visible, first = -2 gives 12, and first = 8, two past the last page at 6, gives 12 too.
int32_t ChooserScrollTotal(uint32_t num_choices, uint32_t visible, int32_t first) {
  const int32_t n = int32_t(num_choices), last_page = n - int32_t(visible);
  if (first < 0) return n - first;
  if (first > last_page) return n + (first - last_page);
  return n;
}

// Scrolls by the least amount that shows the row. With 4 visible from row 3, row 9 gives 9 - 4 + 1
// = 6, which puts it last on the page.
int32_t ChooserKeepVisible(uint32_t index, uint32_t num_choices, uint32_t visible, int32_t first) {
  if (num_choices == 0) return 0;
  // An index equal to the row count is already past the end.
  if (index >= num_choices) return int32_t(num_choices) - int32_t(visible);
  if (int32_t(index) < first) return int32_t(index);
  if (int32_t(index) >= first + int32_t(visible)) return int32_t(index) - int32_t(visible) + 1;
  return first;
}

// Called once per cell, it widens the column to the widest cell seen so far. Limits are read on
// the first call only and count characters, with m as the width of one: 5 and 20 at m = 10 allow
// 50 to 200 pixels.
void chooser_column::Fit(float cell_width, const uint32_t (*limits)[2], uint32_t column, float m) {
  if (!Initialized) {
    Initialized = true;
    MinWidth = limits ? float(limits[column][0]) * m : 0.0f;
    MaxWidth = limits ? float(limits[column][1]) * m : FLT_MAX;
  }
  // The minimum is applied last, so it wins if the two limits conflict.
  Width = std::max(std::min(std::max(Width, cell_width), MaxWidth), MinWidth);
}

// Fits the columns to avail and returns the gap to use. A table that is too wide first loses gap,
// then column width; one with room to spare widens its GROW columns. There must be at least one
// column, because n - 1 is unsigned.
float FitChooserColumns(std::vector<chooser_column>& columns, const uint8_t* column_flags, bool has_limits,
                        float avail, float gap, float min_gap, float* table_width) {
  const size_t n = columns.size();
  auto flag = [&](size_t c, uint8_t f) { return column_flags && (column_flags[c] & f); };
  float total = 0;
  for (const auto& c : columns) total += c.Width;
  total += float(n - 1) * gap;
  if (total > avail) {
    // Narrower gaps alone may be enough. Three columns with gap 40, minimum 10 and 40 pixels of
    // excess have 2 x 30 = 60 to give, so the gap drops by 40 / 2 to 20.
    const float excess = total - avail, room = float(n - 1) * (gap - min_gap);
    if (n > 1 && excess <= room) {
      gap -= excess / float(n - 1);
    } else {
      gap = min_gap;
      float fixed = 0, lo = 0, hi = 0, lo_min = 0, hi_min = 0;
      // Sorts the widths into three groups: fixed columns, those that shrink first (lo) and those
      // that give way only after lo has reached its minimum (hi).
      for (size_t c = 0; c < n; ++c) {
        if (!column_flags || !flag(c, CHOOSER_COLUMN_SHRINK)) {
          fixed += columns[c].Width;
        } else if (flag(c, CHOOSER_COLUMN_SHRINK_LAST)) {
          hi += columns[c].Width;
          hi_min += columns[c].MinWidth;
        } else {
          lo += columns[c].Width;
          lo_min += columns[c].MinWidth;
        }
      }
      // Width left for the shrinking columns; at least 1, so that the scales below stay positive.
      const float wd = std::max(avail - (float(n - 1) * gap + fixed), 1.0f);
      float scale_lo = 1, scale_hi = 1;
      if (lo > 0) {
        if (has_limits) {
          // With lo = 300, hi = 200, lo_min = 100 and wd = 400, lo scales to 200 / 300 and hi
          // keeps its width. With wd = 250 only 50 would be left for lo, so lo stops at 100 and hi
          // takes the remaining 150, a scale of 0.75.
          scale_lo = std::max(wd - hi, lo_min) / lo;
          if (wd - hi < lo_min && hi > 0) scale_hi = std::max(wd - lo_min, hi_min) / hi;
        } else {
          // Without limits there are no minimum widths, so a fifth of the measured width serves as
          // the floor for both groups.
          scale_lo = std::max((wd - hi) / lo, 0.2f);
          if (wd - hi < 0.2f * lo && hi > 0) scale_hi = std::max((wd - 0.2f * lo) / hi, 0.2f);
        }
        // A table already narrower than the room keeps its widths.
        scale_lo = std::min(scale_lo, 1.0f);
        scale_hi = std::min(scale_hi, 1.0f);
        for (size_t c = 0; c < n; ++c) {
          if (!flag(c, CHOOSER_COLUMN_SHRINK)) continue;
          columns[c].Width *= flag(c, CHOOSER_COLUMN_SHRINK_LAST) ? scale_hi : scale_lo;
        }
      }
    }
  } else {
    float fixed = 0, grow = 0, grow_max = 0;
    for (size_t c = 0; c < n; ++c) {
      if (flag(c, CHOOSER_COLUMN_GROW)) {
        grow += columns[c].Width;
        grow_max += columns[c].MaxWidth;
      } else {
        fixed += columns[c].Width;
      }
    }
    const float wd = avail - (float(n - 1) * gap + fixed);
    if (grow > 0) {
      // The spare room is shared in proportion to width: 400 pixels for GROW columns measuring 200
      // double them. Limits cap the group's total, not the single column.
      const float scale = (has_limits ? std::min(grow_max, wd) : wd) / grow;
      for (size_t c = 0; c < n; ++c)
        if (flag(c, CHOOSER_COLUMN_GROW)) columns[c].Width *= scale;
    }
  }
  float now = 0;
  for (const auto& c : columns) now += c.Width;
  now += float(n - 1) * gap;
  // Minimum widths can leave the table wider than the room; the reported width is capped so that
  // the box does not grow with it.
  if (table_width) *table_width = std::min(now, avail);
  return gap;
}

// Returns the y of the block's top edge; the factor is the share of free height left above the
// block. For a window of 720 and a block of 408, 312 are free: centred, the top is at 564, and
// with a description at 610.8, which leaves more space below for the text.
float ChooserBlockTop(uint32_t flags, float window_h, float full, bool has_description) {
  switch (flags & 3) {
    case CHOOSER_PLACE_TOP:
      return window_h - ((flags & CHOOSER_NO_BACKGROUND) ? 15.0f : 35.0f);
    case CHOOSER_PLACE_LOW:
      return window_h - (window_h - full) * 0.55f;
    case CHOOSER_PLACE_LOWER:
      return window_h - (window_h - full) * 0.75f;
    default:
      return window_h - (window_h - full) * (has_description ? 0.35f : 0.5f);
  }
}

// Counts the leading characters that fit while 14 pixels stay reserved for the three dots that
// DrawCut adds. A width of 100 therefore holds at most 86 pixels of text, and the result can be 0.
uint32_t ChooserCutText(const char* begin, const char* end, float cw,
                        float (*width)(const char*, const char*, void*), void* font, bool* dots) {
  uint32_t n = 0;
  while (begin + n < end && width(begin, begin + n + 1, font) + 14.0f <= cw) ++n;
  // Dropping only trailing blanks loses nothing visible, so that does not ask for dots.
  bool rest = false;
  for (const char* p = begin + n; p < end; ++p)
    if (*p != ' ' && *p != '\t') rest = true;
  if (dots) *dots = rest;
  return n;
}

namespace {

// Adapts the font's method to the plain function pointer that ChooserCutText takes; font must
// point to a simple_font.
float FontWidth(const char* b, const char* e, void* font) {
  return static_cast<const morricklib::simple_font*>(font)->GetStringWidth(b, e);
}

void Line(float x0, float y0, float x1, float y1, float width) {
  glLineWidth(width);
  glBegin(GL_LINES);
  glVertex2f(x0, y0);
  glVertex2f(x1, y1);
  glEnd();
}

// Swings between 0.7 and 1.0, since 1 + sin runs from 0 to 2.
float Pulse() { return 0.7f + 0.15f * (1.0f + std::sin(6.0f * float(FrameClock()))); }

struct cell_text {
  const char* begin;
  const char* end;
};

// The cells point into text and are valid only as long as it is. There is at least one cell, and a
// trailing tab yields an empty last one: "a\tb\t" gives three.
std::vector<cell_text> SplitCells(const char* text) {
  std::vector<cell_text> cells;
  const char* p = text ? text : "";
  for (;;) {
    const char* tab = std::strchr(p, '\t');
    if (!tab) {
      cells.push_back({p, p + std::strlen(p)});
      return cells;
    }
    cells.push_back({p, tab});
    p = tab + 1;
  }
}

// The const_cast only serves the void pointer parameter; FontWidth turns it back into a const
// font. The dots are drawn as points at 2, 6 and 10 pixels after the text, inside the 14 that were
// reserved.
void DrawCut(const morricklib::simple_font& font, float x, float y, const char* b, const char* e, float cw) {
  bool dots = false;
  const uint32_t n = ChooserCutText(b, e, cw, &FontWidth, const_cast<morricklib::simple_font*>(&font), &dots);
  font.DrawStringOrthoPixels(x, y, b, b + n);
  if (!dots) return;
  const float w = font.GetStringWidth(b, b + n), dy = y + float(font.Descent);
  glPointSize(2);
  glBegin(GL_POINTS);
  glVertex2f(x + w + 2, dy);
  glVertex2f(x + w + 6, dy);
  glVertex2f(x + w + 10, dy);
  glEnd();
}

}  // namespace

// Applies the pending step once and clears it, so it cannot act again in the next frame. With no
// rows the step stays pending, which also avoids a modulo by zero.
void ApplyChooserStep(uint32_t num_rows) {
  if (ChooserStep == 0 || num_rows == 0) return;
  // PositiveMod wraps at both ends: in a list of 5, a step of -1 from row 0 gives row 4.
  ChooserIndex = uint32_t(PositiveMod(int(ChooserIndex) + ChooserStep, int(num_rows)));
  ChooserStep = 0;
  ChooserStepTimer = 0;
}

// The order of the steps matters: the title's wrapped height decides how many rows fit, that
// decides whether a scroll bar is needed, the bar takes width from the columns, and the columns
// set the box width. Mouse events it uses are cleared. There must be no early return between
// PushOrthoPixels and PopOrthoPixels.
void RenderAndHittestChooser(float, float MouseX, float MouseY, const char* Title, uint32_t NumChoices,
                             const char* const* Choices, const char* Description, const char* DoneText,
                             uint32_t Flags, const uint8_t* RowFlags, const uint8_t* ColumnFlags, float MaxWidth,
                             const uint32_t (*ColumnLimits)[2], bool AllowOverscroll, const float* ArrowPosition) {
  PROF_ZONE("RenderAndHittestChooser");
  ASSERT(ChooserType != CHOOSER_NONE);
  ASSERT(Title || Choices);
  ASSERT(!(Flags & CHOOSER_CHECKBOXES) || RowFlags);
  if (!Title && !Choices) return;
  // The check marks are read from RowFlags, so without them check boxes are dropped.
  if ((Flags & CHOOSER_CHECKBOXES) && !RowFlags) Flags &= ~CHOOSER_CHECKBOXES;
  if (ChooserTrace) ChooserTrace(Title, Choices ? NumChoices : 0, Choices, ChooserIndex, ChooserHoverRow);

  const bool small = Flags & CHOOSER_SMALL, medium = Flags & CHOOSER_MEDIUM_TITLE;
  const morricklib::simple_font& title_font = small ? FontLucida20 : medium ? FontLucida30 : FontLucida40;
  const morricklib::simple_font& prompt_font = small ? FontTimes15Bold : medium ? FontLucida16Bold : FontLucida18;
  const morricklib::simple_font& row_font =
      small ? FontCourier20Bold : (Flags & CHOOSER_SMALL_ROWS) ? FontCourier30Bold : FontLucida40;
  const morricklib::simple_font& alt_font = small ? FontCourier18Bold : FontCourier24Bold;
  const morricklib::simple_font& desc_font =
      small ? FontTimes16Bold : (Flags & CHOOSER_SMALL_DESCRIPTION) ? FontTimes20Bold : FontTimes24Bold;

  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  PushOrthoPixels(false);

  const float W = float(WindowWidth), H = float(WindowHeight);
  const float rh = row_font.GetHeight() * 1.1f, th = title_font.GetHeight() * 1.1f,
              ph = prompt_font.GetHeight() * 1.2f, cb = row_font.GetHeight() * 0.6f;
  float gap = row_font.GetStringWidth("MM");
  // The narrowest gap that still separates columns; FitChooserColumns shrinks gap no further than
  // this.
  const float min_gap = 1.5f * row_font.GetStringWidth(" ");
  const bool checkboxes = Flags & CHOOSER_CHECKBOXES;

  // 2. Widths.
  const float mw = std::min(MaxWidth > 0 ? MaxWidth : W, W), iw = mw - 12, ww = iw - 20;

  // 3. Title.
  std::string title;
  int title_lines = 0;
  float tb = 0, hw = 0;
  const char* suffix = " to select.";
  if (Title) {
    title = Title;
    // With this flag the caller must store a second string directly behind the title's terminator:
    // "Title\0 to continue." ends the prompt with " to continue.".
    if (Flags & CHOOSER_TITLE_SUFFIX) suffix = Title + std::strlen(Title) + 1;
    float widest = 0;
    // Wrapping works on the copy and leaves the lines as consecutive terminated strings, which the
    // drawing loop below walks through.
    title_lines = WrapTextToWidth(title, ww, &title_font, &widest, nullptr);
    tb = float(title_lines) * th + ph;
    hw = std::min(std::max(widest, MeasurePrompt("Press ", suffix, prompt_font)), ww);
  }

  // 4. Rows that fit.
  const chooser_rows_fit fit = ChooserRowsThatFit(NumChoices, Choices != nullptr, rh, tb, H);
  // Published for code outside this call; it is set again on each draw.
  NumVisibleChoices = fit.visible;
  const float full = fit.full;

  // 5. Scroll range.
  ChooserFirstVisible = uint32_t(ClampChooserFirstVisible(int32_t(ChooserFirstVisible), NumChoices,
                                                          NumVisibleChoices, AllowOverscroll));
  // The global is unsigned but may hold a negative overscroll as a wrapped value; the cast back to
  // signed restores it, so -2 survives the round trip.
  int32_t first = int32_t(ChooserFirstVisible);
  int32_t T = ChooserScrollTotal(NumChoices, NumVisibleChoices, first);
  // Compared with the scroll total rather than the row count, so an overscrolled list shows a bar
  // even if its rows would fit.
  const bool scroll_bar = Choices && int32_t(NumVisibleChoices) < T;
  const float sb = scroll_bar ? 18.0f : 0.0f;
  // The bar's width is taken off on both sides to keep the table centred in the box.
  const float avail = iw - 20 - 2 * sb - (checkboxes ? cb + 10 : 0);

  // 6, 7. Columns.
  std::vector<chooser_column> columns(1);
  uint32_t num_columns = 0;
  float tw = 0;
  // DoneText replaces the text of the last row, so NumChoices must already include that row.
  auto row_text = [&](uint32_t i) { return DoneText && i + 1 == NumChoices ? DoneText : Choices[i]; };
  auto font_of = [&](uint32_t i) -> const morricklib::simple_font& {
    return RowFlags && (RowFlags[i] & CHOOSER_ROW_ALT_FONT) ? alt_font : row_font;
  };
  if (Choices && NumChoices > 0) {
    bool all_alt = RowFlags != nullptr;
    // Column limits count characters, and the alternative font's "m" is the right unit only if
    // every row uses that font.
    for (uint32_t i = 0; RowFlags && i < NumChoices; ++i) all_alt = all_alt && (RowFlags[i] & CHOOSER_ROW_ALT_FONT);
    const float m = (all_alt ? alt_font : row_font).GetStringWidth("m");
    for (uint32_t i = 0; i < NumChoices; ++i) {
      const auto cells = SplitCells(row_text(i));
      if (cells.size() > columns.size()) columns.resize(cells.size());
      // ColumnLimits is indexed by cell number, so it needs an entry for each column that occurs.
      for (size_t c = 0; c < cells.size(); ++c)
        columns[c].Fit(font_of(i).GetStringWidth(cells[c].begin, cells[c].end), ColumnLimits, uint32_t(c), m);
      if (i == 0) num_columns = uint32_t(cells.size());
      // Rows must agree on the number of cells, because the first row defines the table. Only the
      // done row may differ, with a single cell.
      ASSERT(cells.size() == num_columns || (DoneText && i + 1 == NumChoices && cells.size() == 1));
    }
    ASSERT(num_columns > 0 && columns.size() == num_columns);
    columns.resize(std::max<uint32_t>(num_columns, 1));
    gap = FitChooserColumns(columns, ColumnFlags, ColumnLimits != nullptr, avail, gap, min_gap, &tw);
  }

  // 8. Box.
  const float bw = std::max(hw, tw + (checkboxes ? cb + 10 : 0) + 2 * sb);
  // For left or right placement the box is centred in a strip of width mw at that edge of the
  // window, not pushed against the edge.
  const float cx = (Flags & CHOOSER_LEFT) ? mw / 2 : (Flags & CHOOSER_RIGHT) ? W - mw / 2 : W / 2;
  const float lx = cx - bw / 2;
  // An empty description still places the box as a given one does, or the box jumps under the
  // pointer between rows with and without help.
  const bool has_description = Description && *Description;
  const float bt = ChooserBlockTop(Flags, H, full, Description != nullptr);
  const float box_top = std::ceil(bt + 10), box_h = std::ceil(full + 20), box_bottom = box_top - box_h;
  const float box_left = std::floor(lx - 10), box_w = std::ceil(bw + 20);
  if (!(Flags & CHOOSER_NO_BACKGROUND)) DrawPanel(box_left, box_bottom, box_left + box_w, box_top, -0.1f);

  // 9. Title and prompt.
  const float sep_right = lx + (scroll_bar ? std::min(0.975f * bw, bw - sb - 2) : 0.975f * bw);
  if (Title) {
    glColor4f(0.2f, 0.2f, 0.5f, 1);
    const char* line = title.c_str();
    // Counts from 1 because a line is drawn from its lower edge, so the first one lies a full line
    // height below the top.
    for (int k = 1; k <= title_lines; ++k) {
      const float w = title_font.GetStringWidth(line);
      title_font.DrawStringOrthoPixels(std::max(cx - w / 2, 0.0f), bt - float(k) * th, line);
      line += std::strlen(line) + 1;
    }
    DrawPrompt(cx, bt - float(title_lines) * th - prompt_font.GetHeight(), "Press ", suffix, prompt_font);
    if (Choices) {
      glColor4f(0.2f, 0.2f, 0.5f, 1);
      Line(lx + 0.025f * bw, bt - tb + 3, sep_right, bt - tb + 3, 2);
    }
  }
  const float first_row_y = Title ? bt - tb - rh : bt - rh;
  // Cleared first, so that scroll bar values from an earlier frame do not survive when this one
  // has no bar.
  LastChooserGeometry = chooser_geometry{};
  LastChooserGeometry.box_left = box_left;
  LastChooserGeometry.box_bottom = box_bottom;
  LastChooserGeometry.box_right = box_left + box_w;
  LastChooserGeometry.box_top = box_top;
  LastChooserGeometry.first_row_y = first_row_y;
  LastChooserGeometry.row_height = rh;

  // 10. Keep the selection visible.
  first = ChooserKeepVisible(ChooserIndex, NumChoices, NumVisibleChoices, first);
  ChooserFirstVisible = uint32_t(first);
  // Minus one means no row or column is under the pointer; only the row loop below sets them.
  ChooserHoverRow = ChooserHoverColumn = -1;
  // nf collects the scroll requests of this frame. The rows are still drawn from first, and the
  // change is taken over after the loop.
  int32_t sel = int32_t(ChooserIndex), nf = first;
  const bool mouse_active = ActiveInputDevice == MOUSEKEYBOARD_ACTIVE;

  if (Choices && NumVisibleChoices > 0) {
    // Computed again because keeping the selection visible may have moved first.
    T = ChooserScrollTotal(NumChoices, NumVisibleChoices, first);
    const int32_t maxfirst = int32_t(NumChoices) - int32_t(NumVisibleChoices);
    // 11. Scroll bar.
    if (scroll_bar) {
      const float bx = cx + bw / 2 - sb + 10, tt = std::ceil(first_row_y + rh), tl = tt - box_bottom - 3,
                  u = tl - 4;
      // The thumb covers the visible share of the total: on a usable track of 400 with 5 of 20
      // rows visible it is 100 long, and first = 5 puts it 100 below the top.
      const float thumb_len = u * float(NumVisibleChoices) / float(T);
      const float thumb_top = tt - 2 - u * float(std::clamp(first, 0, T - int32_t(NumVisibleChoices))) / float(T);
      // A click on the track moves one row less than a page, so one row stays in view for
      // orientation.
      const int32_t page = std::max(1, int32_t(NumVisibleChoices) - 1);
      bool thumb_hover = false;
      LastChooserGeometry.scroll_bar = true;
      LastChooserGeometry.track_left = bx;
      LastChooserGeometry.track_bottom = tt - tl;
      LastChooserGeometry.track_top = tt;
      LastChooserGeometry.thumb_bottom = thumb_top - thumb_len;
      LastChooserGeometry.thumb_top = thumb_top;
      // Tested before the pointer position, so releasing the button ends a drag wherever the
      // pointer is.
      if (!IsLeftMouseDown()) ChooserScrollDrag = 0;
      if (mouse_active) {
        if (MouseX >= bx && MouseX <= bx + 15 && MouseY >= tt - tl && MouseY <= tt) {
          if (MouseY > thumb_top) {
            // Clearing the flag consumes the press, so code that looks at it later does not take
            // the same click for a choice.
            if (LeftButtonPressed && nf > 0) {
              LeftButtonPressed = 0;
              nf -= std::min(nf, page);
            }
          } else if (MouseY < thumb_top - thumb_len) {
            if (LeftButtonPressed && nf < maxfirst) {
              LeftButtonPressed = 0;
              nf += std::min(maxfirst - nf, page);
            }
          } else if (LeftButtonPressed) {
            LeftButtonPressed = 0;
            // A quick click can be pressed and released before this frame; then the button is
            // already up and no drag may start.
            if (IsLeftMouseDown()) {
              ASSERT(!ChooserScrollDrag);
              ChooserScrollDrag = 1;
              ChooserDragStartY = MouseY;
              ChooserDragStartFirst = first;
            }
          } else {
            thumb_hover = true;
          }
        }
        // The position is worked out from where the drag began, so rounding errors do not add up
        // from frame to frame. On a track of 400 for 20 rows, moving 60 pixels down gives 20 x 60
        // / 400 = 3 rows.
        if (ChooserScrollDrag)
          nf = std::clamp(int32_t(float(ChooserDragStartFirst) + float(T) * (ChooserDragStartY - MouseY) / u), 0,
                          std::max(maxfirst, 0));
        // One row per frame, whatever the size of the wheel movement.
        if (MouseWheelDelta > 0 && first > 0) nf = nf - 1;
        if (MouseWheelDelta < 0 && first < maxfirst) nf = nf + 1;
      }
      glColor4f(0.6f, 0.6f, 0.6f, 1);
      Quad(bx, tt - tl, bx + 15, tt, -0.05f);
      if (ChooserScrollDrag) glColor4f(Pulse(), 0.2f, 0.2f, 1);
      else if (thumb_hover) glColor4f(0.5f, 0.3f, 0.3f, 1);
      else glColor4f(0.3f, 0.3f, 0.3f, 1);
      Quad(bx + 2, thumb_top - thumb_len, bx + 13, thumb_top, -0.04f);
    }

    // 12. Rows.
    const bool hover_allowed = mouse_active && LastKeyTime < LastMouseMoveTime && !ChooserScrollDrag;
    // When scrolled before the first row, the rows start lower and leave -first blank lines above
    // them.
    float y = first_row_y - (first < 0 ? float(-first) * rh : 0.0f);
    const int32_t last = std::min(first + int32_t(NumVisibleChoices), int32_t(NumChoices));
    for (int32_t i = std::max(first, 0); i < last; ++i) {
      const uint8_t rf = RowFlags ? RowFlags[i] : 0;
      const bool done = DoneText && uint32_t(i) + 1 == NumChoices;
      const morricklib::simple_font& font = font_of(uint32_t(i));
      const float right = lx + bw - sb + (scroll_bar ? 0.0f : 5.0f);
      if (rf & 0x30) {
        const uint8_t shade = rf & 0x30;
        if (shade == CHOOSER_ROW_SHADE_GREY) glColor4f(0.8f, 0.8f, 0.8f, 0.7f);
        else if (shade == CHOOSER_ROW_SHADE_GREEN) glColor4f(0.8f, 0.9f, 0.8f, 0.7f);
        else glColor4f(0.9f, 0.9f, 0.6f, 0.7f);
        Quad(lx - 5, y, right, y + rh, -0.05f);
      }
      // The done row is set off by a line with 3 pixels on either side. The hit test below adds
      // the same 6 pixels, so the strip with the line belongs to this row.
      if (done) {
        y -= 3;
        glColor4f(0.3f, 0.3f, 0.3f, 1);
        Line(lx + 0.025f * bw, y + rh, sep_right, y + rh, 2);
        y -= 3;
      }
      const bool boxed = checkboxes && !done;
      const float tx = boxed ? lx + cb + 10 : lx;
      if (boxed) {
        const float o = (font.GetHeight() - cb) / 2 + 2;
        glColor4f(0, 0, 0, 1);
        glLineWidth(2);
        glBegin(GL_LINE_LOOP);
        glVertex2f(tx - 10 - cb, y + o);
        glVertex2f(tx - 10, y + o);
        glVertex2f(tx - 10, y + o + cb);
        glVertex2f(tx - 10 - cb, y + o + cb);
        glEnd();
        if (rf & CHOOSER_ROW_CHECKED) {
          glColor4f(0.2f, 0.8f, 0.3f, 1);
          glLineWidth(5);
          glBegin(GL_LINE_STRIP);
          glVertex2f(tx - 10 - cb, y + o + cb / 2);
          glVertex2f(tx - 10 - cb / 2, y + o);
          glVertex2f(tx - 10, y + o + cb);
          glEnd();
        }
      }
      const bool selected = uint32_t(i) == ChooserIndex && WindowHasFocus;
      // Without RowFlags no row is greyed. With them, a row needs ENABLED or PLAIN to be drawn in
      // the normal colour.
      const bool greyed = RowFlags && !(rf & (CHOOSER_ROW_ENABLED | CHOOSER_ROW_PLAIN));
      if (selected) {
        if (rf & CHOOSER_ROW_PLAIN) glColor4f(0.3f, 0.3f, 0.3f, 1);
        else if (RowFlags && !(rf & CHOOSER_ROW_ENABLED)) {
          // A selected but disabled row pulses in grey between 0.3 and 0.5, so the selection can
          // be seen without the row looking available.
          const float g = 0.3f + 0.1f * (1.0f + std::sin(6.0f * float(FrameClock())));
          glColor4f(g, g, g, 1);
        } else glColor4f(Pulse(), 0.2f, 0.2f, 1);
      } else if (greyed) {
        glColor4f(0.6f, 0.6f, 0.6f, 1);
      } else {
        glColor4f(0.3f, 0.3f, 0.3f, 1);
      }
      const char* text = row_text(uint32_t(i));
      float dot_left = lx - 5, dot_right = lx + bw - sb + 5;
      if (num_columns <= 1 || done) {
        const float w = font.GetStringWidth(text);
        // 0 is left, 1 centred and 2 right. Without column flags a single column is centred,
        // unless check boxes are drawn, which need their text to start at the same place. The done
        // row ignores column flags.
        const uint32_t align = (ColumnFlags && !done) ? (ColumnFlags[0] & 3) : (boxed ? 0u : 1u);
        float x = tx + (align == 1 ? std::max(bw - w, 0.0f) / 2 : align == 2 ? std::max(bw - w, 0.0f) : 0.0f);
        x = std::max(x, 0.0f);
        if (!done && w > columns[0].Width && ColumnFlags && (ColumnFlags[0] & CHOOSER_COLUMN_SHRINK))
          DrawCut(font, x, y, text, text + std::strlen(text), columns[0].Width);
        else
          font.DrawStringOrthoPixels(x, y, text);
        dot_left = boxed ? lx - 6 : x - 5;
        dot_right = x + w + 5;
      } else {
        const auto cells = SplitCells(text);
        float x = tx;
        for (size_t c = 0; c < cells.size() && c < columns.size(); ++c) {
          // An empty last cell ends the row before its hover test, so that column is not reported
          // under the pointer.
          if (c + 1 == cells.size() && cells[c].begin == cells[c].end) break;
          const float w = font.GetStringWidth(cells[c].begin, cells[c].end), cw = columns[c].Width;
          const uint32_t align = ColumnFlags ? (ColumnFlags[c] & 3) : 0;
          float cxl = x + (align == 1 ? (cw - std::min(w, cw)) / 2 : align == 2 ? cw - std::min(w, cw) : 0.0f);
          cxl = std::max(cxl, 0.0f);
          if (w > cw && ColumnFlags && (ColumnFlags[c] & CHOOSER_COLUMN_SHRINK))
            DrawCut(font, cxl, y, cells[c].begin, cells[c].end, cw);
          else
            font.DrawStringOrthoPixels(cxl, y, cells[c].begin, cells[c].end);
          // The gap to the right counts as part of the column, so moving across the row leaves no
          // dead strip between columns.
          if (hover_allowed && MouseX >= x && MouseX <= x + cw + gap && MouseY >= y && MouseY <= y + rh)
            ChooserHoverColumn = int32_t(c);
          x += cw + gap;
        }
      }
      if (selected && UseChooserSelectionDots) {
        glPointSize(5);
        glBegin(GL_POINTS);
        glVertex2f(dot_left, y + font.GetHeight() / 2);
        glVertex2f(dot_right, y + font.GetHeight() / 2);
        glEnd();
      }
      // Hovering needs the mouse to have moved after the last key press; otherwise a resting
      // pointer would take the selection back from the keyboard. The edges are inclusive, so on a
      // shared border the later, lower row wins.
      if (hover_allowed && MouseX >= lx && MouseX <= lx + bw - sb && MouseY >= y &&
          MouseY <= y + rh + (done ? 6.0f : 0.0f)) {
        ChooserHoverRow = i;
        if (num_columns <= 1 || done) ChooserHoverColumn = 0;
      }
      y -= rh;
    }

    // 13. Scroll change.
    if (nf != first) {
      // From overscroll a step towards the list is accepted even if it does not get all the way
      // back: with first = -3, a change to -2 counts, although -2 alone is not a valid position.
      const bool back_in = (first < 0 && nf > first) ||
                           (first + int32_t(NumVisibleChoices) > int32_t(NumChoices) && nf < first);
      const bool valid = nf >= 0 && nf + int32_t(NumVisibleChoices) <= int32_t(NumChoices);
      if (back_in || valid) {
        ChooserFirstVisible = uint32_t(nf);
        first = nf;
        // Pulls the selection into the new page; otherwise the next frame would scroll back to
        // show the old one. With 4 of 20 rows visible from row 6, a selection of 2 becomes 6.
        sel = std::min(std::min(first + int32_t(NumVisibleChoices) - 1, int32_t(NumChoices) - 1),
                       std::max(sel, std::max(0, first)));
        // The hover was found with the old row positions, and the exit step would let it override
        // the selection just set.
        ChooserHoverRow = -1;
      }
    }
  }

  // 14. Arrows.
  if ((Flags & CHOOSER_ARROWS) && ArrowPosition) {
    // The height of an equilateral triangle with sides of 30, about 26 pixels. The tips point
    // outwards, so an inset of 30 leaves the left tip at about 4.
    const float inset = ArrowPosition[0], ay = ArrowPosition[1], depth = 15.0f * std::sqrt(3.0f);
    for (int side = 0; side < 2; ++side) {
      const float base = side ? W - inset : inset, tip = side ? base + depth : base - depth;
      const float x0 = std::min(base, tip), x1 = std::max(base, tip);
      const bool hovered = WindowHasFocus && mouse_active && MouseX >= x0 && MouseX <= x1 && MouseY >= ay - 15 &&
                           MouseY <= ay + 15;
      if (hovered) glColor4f(1, 0.1f, 0.1f, 1);
      else glColor4f(0.8f, 0.2f, 0.1f, 1);
      // Counter-clockwise on both sides: the game culls back faces.
      const float first_y = side ? ay - 15 : ay + 15, last_y = side ? ay + 15 : ay - 15;
      glBegin(GL_TRIANGLES);
      glVertex3f(base, first_y, -0.2f);
      glVertex3f(tip, ay, -0.2f);
      glVertex3f(base, last_y, -0.2f);
      glEnd();
      if (!hovered) continue;
      // Consumes the release and leaves a step of one for ApplyChooserStep to carry out.
      if (LeftButtonReleased) {
        LeftButtonReleased = 0;
        ChooserStep = side ? 1 : -1;
      }
      const char* tip_text = side ? "Next" : "Previous";
      const float w = FontLucida9.GetStringWidth(tip_text) + 6, h = FontLucida9.GetHeight() + 6;
      const float left = side ? MouseX + 2 : MouseX - 2 - w, bottom = MouseY + 2;
      DrawPanel(left, bottom, left + w, bottom + h, -0.1f, 1.0f);
      glColor4f(0, 0, 0, 1);
      FontLucida9.DrawStringOrthoPixels(left + 3, bottom + 3 - float(FontLucida9.Descent), tip_text);
    }
  }

  // 15. Description.
  if (WindowHasFocus && has_description) {
    const float dl = desc_font.GetHeight() * 1.1f;
    // Starts two text lines below the box, which leaves a blank strip between them.
    float y = std::floor(box_bottom - 2 * dl);
    std::string text = Description;
    float widest = 0;
    int lines = WrapTextToWidth(text, 0.98f * bw, &desc_font, &widest, nullptr);
    // Under a narrow box a long help runs down into the window's lowest tenth, where the match's
    // set-up draws its progress line: it takes the room beside the box too, up to lines of 800
    // pixels that still read at a glance, or as far as the window lets it when that is not enough.
    const float room = (Flags & CHOOSER_DESCRIPTION_LEFT)    ? W - 20 - (cx - 0.49f * bw)
                       : (Flags & CHOOSER_DESCRIPTION_RIGHT) ? cx + 0.49f * bw - 20
                                                             : 2 * std::min(cx, W - cx) - 40;
    // Looks at where the last line would be drawn; in a window of 720 pixels it must not fall
    // below 72.
    auto too_low = [&] { return y - float(lines - 1) * std::ceil(dl) < std::floor(H / 10); };
    // The second, wider try runs only if the first still reaches too low, and a width no larger
    // than the original is skipped.
    for (const float wider : {std::min(room, 800.0f), room}) {
      if (!too_low() || wider <= 0.98f * bw) continue;
      // Wrapping has changed the string, so each new width must start from the original
      // description.
      text = Description;
      lines = WrapTextToWidth(text, wider, &desc_font, &widest, nullptr);
    }
    if (Flags & CHOOSER_DESCRIPTION_BOX) {
      const float left = (W - widest) / 2 - 10, top = y + desc_font.GetHeight() + 10;
      DrawPanel(left, top - (float(lines) * desc_font.GetHeight() + 20), left + widest + 20, top, -0.1f);
    }
    glColor4f(0.3f, 0.3f, 0.3f, 1);
    const char* line = text.c_str();
    for (int k = 0; k < lines; ++k) {
      const float w = desc_font.GetStringWidth(line);
      const float x = (Flags & CHOOSER_DESCRIPTION_LEFT)    ? cx - 0.49f * bw
                      : (Flags & CHOOSER_DESCRIPTION_RIGHT) ? cx + 0.49f * bw - w
                                                            : cx - w / 2;
      desc_font.DrawStringOrthoPixels(x, y, line);
      line += std::strlen(line) + 1;
      // The same rounded step that too_low uses; if one changes, the other must follow.
      y -= std::ceil(dl);
    }
  }

  // 16. Exit: the mouse selects by hovering.
  ChooserIndex = uint32_t(std::max(sel, 0));
  // After a choice has been made, hovering no longer moves the index, so the chosen row stays
  // selected even if the pointer moves on.
  if (!ChooserChosen && ChooserHoverRow != -1) ChooserIndex = uint32_t(ChooserHoverRow);
  PopOrthoPixels();
  glDisable(GL_BLEND);
  // Runs after the projection is restored and blending is off, so a hook that draws in window
  // pixels has to set up both itself.
  if (ChooserAfterDraw) ChooserAfterDraw();
}

}  // namespace frontend
