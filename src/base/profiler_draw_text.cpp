// The profiler report: one row per zone, all its call paths summed, sorted by self time, written
// as fixed-width text. Cells in the usual ranges are glued from prebuilt digit strings because
// the report may be drawn every frame.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/assert.h"
#include "base/profiler_internal.h"

namespace {

struct Prof_report_row {
  int indent;
  const char* name;
  int recursion;
  char prefix;  // '+' or 0
  double self, hier, count;
  Prof_zone* zone;
};

// BuildReport allocates the rows and FreeReport must release them; title[1] is filled only when
// has_title2 is set.
struct Prof_report {
  char title[2][512];
  bool has_title2;
  Prof_report_row* rows;
  int num_rows;
  int highlight;
};

// Entries that call other zones more often than once every four frames get a '+'.
constexpr double CallerMarkMinimum = 0.25;

// Each cell holds three characters and the terminating zero, which just fits ".07" or "9.9".
struct number_tables {
  char whole[100][4];   // "%d"
  char hundredths[100][4];  // ".%02d"
  char tenths[100][4];  // "%d.%d" of i/10, i%10
  number_tables() {
    for (int i = 0; i < 100; ++i) {
      snprintf(whole[i], sizeof whole[i], "%d", i);
      snprintf(hundredths[i], sizeof hundredths[i], ".%02d", i);
      snprintf(tenths[i], sizeof tenths[i], "%d.%d", i / 10, i % 10);
    }
  }
};

const number_tables& Numbers() {
  static const number_tables tables;
  return tables;
}

void BuildReport(Prof_report* report) {
  Prof_format_title(report->title[0], sizeof report->title[0], Prof_frame_time_average());
  report->has_title2 = Prof_timer_warning();
  if (report->has_title2)
    snprintf(report->title[1], sizeof report->title[1], "%s",
             "WARNING: SpeedStep-like timer inconsistencies detected.  Results are unreliable!");

  const int n = Prof_num_zones;
  report->num_rows = n;
  // Zeroed memory matters: the sums below start from 0, and prefix, recursion and indent stay 0
  // unless set.
  report->rows = static_cast<Prof_report_row*>(calloc(size_t(n ? n : 1), sizeof(Prof_report_row)));
  for (int i = 0; i < n; ++i) {
    Prof_report_row& row = report->rows[i];
    row.name = Prof_zone_list[i]->name;
    row.zone = Prof_zone_list[i];
    // The link lets each record find its zone's row without a search. It holds only until the sort
    // moves the rows.
    Prof_zone_list[i]->report_link = &row;
  }

  if (Prof_hash_size > 1) {
    for (int i = 0; i < Prof_hash_size; ++i) {
      const Prof_zone_stack* r = Prof_hash[i];
      // A record has no stats before the first update after its creation, so it adds nothing yet.
      if (r == &Prof_empty || !r->stats) continue;
      auto* row = static_cast<Prof_report_row*>(r->zone->report_link);
      if (!row) continue;  // a zone turned away from the full zone list
      row->self += r->stats->self_time * 1000;
      row->hier += r->stats->hier_time * 1000;
      row->count += r->stats->entry_count;
      // Rarely entered records still add their times, but neither raise the recursion depth nor
      // mark their caller: 0.2 entries per frame leaves no '+'.
      if (r->stats->entry_count > CallerMarkMinimum) {
        row->recursion = std::max(row->recursion, int(r->stats->max_recursion));
        // The root record's parent has a null zone, and a caller turned away from the zone list
        // has no row.
        if (r->parent && r->parent->zone && r->parent->zone->report_link)
          static_cast<Prof_report_row*>(r->parent->zone->report_link)->prefix = '+';
      }
    }
  }

  // From here on a zone's report_link may point at another zone's row.
  std::sort(report->rows, report->rows + n,
            [](const Prof_report_row& a, const Prof_report_row& b) { return a.self > b.self; });
  report->highlight = n > 0 ? 0 : -1;
}

void FreeReport(Prof_report* report) {
  // The links go before the rows are freed, so no zone keeps a pointer into released memory.
  for (int i = 0; i < Prof_num_zones; ++i) Prof_zone_list[i]->report_link = nullptr;
  free(report->rows);
  report->rows = nullptr;
}

// Appends to a bounded text; once full, further text is dropped and the text stays terminated.
struct text_out {
  char* at;
  char* end;  // the last byte, kept for the terminating zero
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const size_t room = size_t(end - at) + 1;
    const int n = vsnprintf(at, room, format, args);
    va_end(args);
    // vsnprintf returns the untruncated length, so the advance is capped: with room 10 and 12
    // characters to print, 9 are written and at stops on end.
    if (n > 0) at += std::min(size_t(n), room - 1);
  }
};

}  // namespace

void Prof_format_title(char* out, size_t capacity, double frame_average) {
  // A zero average would divide by zero below; 0.01 makes the title read 10.000 ms and 100.00 fps.
  const double average = frame_average == 0 ? 0.01 : frame_average;
  snprintf(out, capacity, "%3.3lf ms/frame (fps: %3.2lf)  %s - current frame", average * 1000,
           1 / average, "sort self");
}

void Prof_format_number(char* out, size_t capacity, float value, int precision) {
  if (!out || capacity == 0) return;
  precision = std::clamp(precision, 0, 4);
  const number_tables& t = Numbers();
  // 12.345 gives i = 12 and h = 34, glued to "12.34". Negative values, NaN and 100 or more fall
  // through to the last snprintf.
  if (precision == 2 && value >= 0 && value < 100) {
    const int i = int(value);
    const int h = std::min(99, int((value - float(i)) * 100));
    snprintf(out, capacity, "%s%s", t.whole[i], t.hundredths[h]);
    return;
  }
  // 3.4567 becomes 34.567: "3.4" from tenths, then "56" from hundredths, where + 1 skips the dot,
  // giving "3.456".
  if (precision == 3 && value >= 0 && value < 10) {
    const float tens = value * 10;
    const int i = std::min(99, int(tens));
    const int h = std::min(99, int((tens - float(i)) * 100));
    snprintf(out, capacity, "%s%s", t.tenths[i], t.hundredths[h] + 1);
    return;
  }
  // Same scheme with two hundredths cells: 0.12345 gives ".12" and "34", so "0.1234".
  if (precision == 4 && value >= 0 && value < 1) {
    const float hundreds = value * 100;
    const int i = std::min(99, int(hundreds));
    const int h = std::min(99, int((hundreds - float(i)) * 100));
    snprintf(out, capacity, "0%s%s", t.hundredths[i], t.hundredths[h] + 1);
    return;
  }
  // This path rounds where the ones above truncate: 123.456 with precision 2 prints "123.46".
  snprintf(out, capacity, "%.*f", precision, double(value));
}

char* iprof_draw_string(char* buffer, size_t capacity, int width, int max_rows, int precision,
                        int field_width) {
  ASSERT(buffer);
  if (!buffer || capacity == 0) return buffer;
  // Opened before the report is built, so the drawing itself is charged to a zone of its own.
  PROF_ZONE("iprof_draw_string");
  if (field_width <= 0) field_width = 9;
  // With width 80 and fields of 9, names get 53 columns.
  const int name_width = std::max(0, width - 3 * field_width);
  precision = std::clamp(precision, 1, 4);

  Prof_report report;
  BuildReport(&report);

  text_out out{buffer, buffer + capacity - 1};
  *buffer = 0;
  out.printf("%-*s\n", name_width, report.title[0]);
  if (report.has_title2) out.printf("%-*s\n", name_width, report.title[1]);

  const int shown = std::max(0, std::min(max_rows, report.num_rows));
  // Scrolls just far enough to keep the highlighted row visible: highlight 7 with 5 rows shown
  // would start at row 3.
  const int first = report.highlight >= shown ? report.highlight - shown + 1 : 0;

  out.printf("%-*s", name_width, "zone");
  for (const char* header : {"self", "hier", "count"}) out.printf("%*s", field_width, header);
  out.printf("\n");

  for (int r = first; r < first + shown; ++r) {
    const Prof_report_row& row = report.rows[r];
    char line[256];
    const char prefix[2] = {row.prefix, 0};
    if (row.recursion)
      snprintf(line, sizeof line, "%s%s (%d)", prefix, row.name, row.recursion);
    else
      snprintf(line, sizeof line, "%s%s", prefix, row.name);
    // A row without '+' gets one more blank, so names line up either way.
    const int pad = row.prefix ? row.indent : row.indent + 1;
    out.printf("%*s%-*s", pad, "", std::max(0, name_width - pad), line);
    const double values[3] = {row.self, row.hier, row.count};
    for (int c = 0; c < 3; ++c) {
      char cell[64];
      // Counts keep two decimals whatever precision the time columns use.
      Prof_format_number(cell, sizeof cell, float(values[c]), c == 2 ? 2 : precision);
      out.printf("%*s", field_width, cell);
    }
    out.printf("\n");
  }

  FreeReport(&report);
  return out.at;
}
