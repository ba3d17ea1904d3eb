/*
 * Checks the profiler's call-path records, the growth and limits of its tables, and the text it
 * prints, with time moved by hand. Both clocks read globals, so a test adds ticks and seconds
 * between entering and leaving zones, and iprof_update closes the frame before a report is drawn.
 * The fixture resets the profiler around each test and collects failed checks as strings. Zones
 * are entered through objects that carry their own zone and cache; entries and exits must pair up,
 * because a zone's parent is the one on top of the stack when it is entered.
 */
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "base/assert.h"
#include "base/log.h"
#include "base/profiler.h"
#include "support/test_fixture.h"

namespace {

uint64_t FakeTicks = 0;
double FakeSeconds = 0;
uint64_t ReadFakeTicks() { return FakeTicks; }
double ReadFakeSeconds() { return FakeSeconds; }

std::vector<std::string> Reports;
// Stands in for the assert handler. The text is formatted at once and copied, because the
// arguments are gone after the return; anything past 1023 characters is cut.
void RecordReport(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  Reports.push_back(buf);
}

// The zone's name points into the object's own string, so a site must stay where it was built: a
// copy's zone would still point at the source's name.
struct site {
  std::string name;
  Prof_zone zone;
  // Starts at the shared empty record, meaning nothing is cached yet. Its address goes to
  // Prof_enter, which can then point it at another record when the caller changes.
  Prof_zone_stack* cache = &Prof_empty;
  explicit site(std::string n) : name(std::move(n)), zone{nullptr, nullptr, 0, 0} { zone.name = name.c_str(); }
  void enter() { Prof_enter(&zone, &cache); }
};

class ProfilerTest : public VqTest {
 protected:
  // The fake clocks are zeroed and installed before Prof_init, so no real time enters the
  // measurements. Prof_init also makes the calling thread the measured one.
  void SetUp() override {
    VqTest::SetUp();
    Prof_reset();
    FakeTicks = 0;
    FakeSeconds = 0;
    Prof_set_clocks(&ReadFakeTicks, &ReadFakeSeconds);
    Prof_init();
    Reports.clear();
    AssertsEnabled = 1;
    AssertNoDialog = 1;
    AssertHook = &RecordReport;
  }
  void TearDown() override {
    AssertHook = nullptr;
    Prof_reset();
    Prof_set_clocks(nullptr, nullptr);
    VqTest::TearDown();
  }

  // Sites live as long as the fixture, past the reset in TearDown that clears their flags.
  site& Site(const std::string& name) { return sites_.emplace_back(name); }

  // Room for one record more than the count keeps the array non-empty even when there are none;
  // the result is then cut to the number Prof_records returns.
  static std::vector<Prof_zone_stack*> Records() {
    std::vector<Prof_zone_stack*> out(size_t(Prof_record_count()) + 1);
    out.resize(size_t(Prof_records(out.data(), int(out.size()))));
    return out;
  }
  static std::vector<Prof_zone_stack*> RecordsOf(const site& s) {
    std::vector<Prof_zone_stack*> out;
    for (Prof_zone_stack* r : Records())
      if (r->zone == &s.zone) out.push_back(r);
    return out;
  }
  static std::string Report(int max_rows, int precision = 4) {
    std::vector<char> buf(8192);
    iprof_draw_string(buf.data(), buf.size(), 79, max_rows, precision, 0);
    return buf.data();
  }

  std::deque<site> sites_;
};

TEST_F(ProfilerTest, ReportOfAWorkedFrame) {
  site& a = Site("A");
  site& b = Site("B");
  site& c = Site("C");
  // Each frame: 1000 ticks in 0.01 s; A runs 300 itself and calls B for 100; C runs 50.
  for (int frame = 0; frame < 3; ++frame) {
    a.enter();
    FakeTicks += 200;
    b.enter();
    FakeTicks += 100;
    Prof_exit();
    FakeTicks += 100;
    Prof_exit();
    c.enter();
    FakeTicks += 50;
    Prof_exit();
    // Spent outside A, B and C, so these ticks fall to "_global": 550 of 1000 ticks in a 10 ms
    // frame give its self time of 5.5000.
    FakeTicks += 550;
    FakeSeconds += 0.01;
    iprof_update(true);
  }
  const std::string expected =
      "1.503 ms/frame (fps: 665.14)  sort self - current frame\n"
      "zone                                                     self     hier    count\n"
      "+_global                                               5.5000  10.0000     0.00\n"
      "+A                                                     3.0000   4.0000     1.00\n"
      " B                                                     1.0000   1.0000     1.00\n"
      " C                                                     0.5000   0.5000     1.00\n";
  // The limit of 4 counts zone rows only, not the title and header. The rows already show the full
  // 10 ms frame, while the title's figure has only reached 1.503 after three frames.
  EXPECT_EQ(Report(4), expected);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(ProfilerTest, CellNumbers) {
  struct cell_case {
    float value;
    int precision;
    const char* text;
  };
  // With two to four decimals the surplus digits are cut, not rounded: 99.999 gives "99.99", not
  // "100.00". With none the value is rounded, so 2.6 gives "3".
  const cell_case cases[] = {
      {0.5f, 2, "0.50"},       {99.999f, 2, "99.99"},    {100.0f, 2, "100.00"}, {12.345f, 2, "12.34"},
      {1.2345f, 3, "1.234"},   {9.9999f, 3, "9.999"},    {10.0f, 3, "10.000"},  {0.12345f, 4, "0.1234"},
      {0.99999f, 4, "0.9999"}, {1.0f, 4, "1.0000"},      {-0.5f, 2, "-0.50"},   {2.6f, 0, "3"},
      {2.25f, 1, "2.2"},       {0.004f, 4, "0.0040"},    {7.0f, 2, "7.00"},
  };
  for (const cell_case& c : cases) {
    char out[64];
    Prof_format_number(out, sizeof out, c.value, c.precision);
    EXPECT_STREQ(out, c.text) << c.value << " at precision " << c.precision;
  }

  char title[128];
  // No frame has been closed since SetUp, so the title shows its starting value: 10 ms, which is
  // 100 frames per second.
  Prof_format_title(title, sizeof title, 0);
  EXPECT_STREQ(title, "10.000 ms/frame (fps: 100.00)  sort self - current frame");
}

TEST_F(ProfilerTest, FirstZoneHangsUnderGlobal) {
  site& a = Site("A");
  // The table has a single slot until the first entry, which brings in "_global" as well as A and
  // enlarges the table to 256.
  EXPECT_EQ(Prof_table_size(), 1);
  a.enter();
  ASSERT_EQ(Prof_num_zones, 2);
  EXPECT_STREQ(Prof_zone_list[0]->name, "_global");
  EXPECT_STREQ(Prof_zone_list[1]->name, "A");
  EXPECT_EQ(Prof_table_size(), 256);
  EXPECT_STREQ(Prof_stack->parent->zone->name, "_global");
  EXPECT_EQ(Prof_stack->parent->parent, &Prof_dummy2);
  Prof_exit();
  EXPECT_STREQ(Prof_stack->zone->name, "_global");
}

TEST_F(ProfilerTest, LogLinesAreTimedInTheirOwnZone) {
  site& a = Site("A");
  a.enter();
  LogPrintf(0, "a line\n");
  Prof_exit();
  bool found = false;
  for (Prof_zone_stack* r : Records())
    if (strcmp(r->zone->name, "Logv") == 0) found = r->parent->zone == &a.zone && r->entry_count == 1;
  EXPECT_TRUE(found);
}

TEST_F(ProfilerTest, CallPathsAndRecursion) {
  site& b = Site("B");
  site& c = Site("C");
  site& f = Site("F");
  // F reached alternately from B and C: one record per caller, the site cache switching.
  for (int i = 0; i < 4; ++i) {
    (i % 2 ? c : b).enter();
    f.enter();
    Prof_exit();
    Prof_exit();
  }
  const auto fs = RecordsOf(f);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_NE(fs[0]->parent, fs[1]->parent);
  for (const Prof_zone_stack* r : fs) {
    EXPECT_EQ(r->entry_count, 2u);
    EXPECT_EQ(r->recursion_depth, 0);
  }

  // A zone that re-enters itself makes a chain with depths 0, 1, 2, 3.
  site& r = Site("R");
  for (int depth = 0; depth < 4; ++depth) r.enter();
  std::vector<int> depths;
  // Walks from the innermost record outwards and inserts at the front, so the depths come out
  // outermost first. The walk ends at "_global", whose zone differs.
  for (Prof_zone_stack* s = Prof_stack; s->zone == &r.zone; s = s->parent) depths.insert(depths.begin(), s->recursion_depth);
  EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3}));
  for (int depth = 0; depth < 4; ++depth) Prof_exit();
  EXPECT_STREQ(Prof_stack->zone->name, "_global");

  // The report names recursion only for the zone that recursed.
  FakeSeconds += 0.01;
  iprof_update(true);
  const std::string report = Report(20);
  // The number in brackets is the deepest recursion, 3 for four nested entries, not the number of
  // entries.
  EXPECT_NE(report.find("+R (3) "), std::string::npos) << report;
  EXPECT_EQ(report.find(" F ("), std::string::npos) << report;
}

TEST_F(ProfilerTest, OnlyTheInitialisingThreadIsMeasured) {
  site& a = Site("A");
  std::thread worker([&] { a.enter(); Prof_exit(); });
  worker.join();
  EXPECT_EQ(Prof_record_count(), 0);
  EXPECT_EQ(Prof_num_zones, 0);

  Prof_reset();  // back to before start-up
  a.enter();
  Prof_exit();
  EXPECT_EQ(Prof_record_count(), 0);
  EXPECT_EQ(a.zone.initialized, 0);
}

TEST_F(ProfilerTest, TableGrowsWhenMoreThanHalfFull) {
  std::vector<site*> zones;
  for (int i = 0; i < 129; ++i) zones.push_back(&Site("Z" + std::to_string(i)));
  // "_global" plus 128 children: 129 records fit 256 slots.
  for (int i = 0; i < 128; ++i) {
    zones[size_t(i)]->enter();
    Prof_exit();
  }
  EXPECT_EQ(Prof_record_count(), 129);
  EXPECT_EQ(Prof_table_size(), 256);
  // 129 records are already one more than half of 256, but the table doubles only when another new
  // record is needed, here the 130th.
  zones[128]->enter();
  Prof_exit();
  EXPECT_EQ(Prof_record_count(), 130);
  EXPECT_EQ(Prof_table_size(), 512);
  // Every record is still found after the move: re-entering creates nothing.
  for (site* z : zones) {
    // Forgets the cached record, so the entry has to find it through the enlarged table.
    z->cache = &Prof_empty;
    z->enter();
    Prof_exit();
  }
  EXPECT_EQ(Prof_record_count(), 130);
}

TEST_F(ProfilerTest, FullListAndFullTableAreNeverOverrun) {
  // 600 zones under 70 callers: 42000 pairs, more than the largest table holds.
  std::vector<site*> callers, callees;
  for (int i = 0; i < 70; ++i) callers.push_back(&Site("caller" + std::to_string(i)));
  for (int i = 0; i < 600; ++i) callees.push_back(&Site("callee" + std::to_string(i)));
  for (site* caller : callers) {
    caller->enter();
    for (site* callee : callees) {
      callee->enter();
      FakeTicks += 1;
      Prof_exit();
    }
    Prof_exit();
  }
  // Entries that got no record of their own must still be undone by their exits, or the stack
  // would not be back at "_global".
  EXPECT_STREQ(Prof_stack->zone->name, "_global");
  EXPECT_EQ(Prof_num_zones, MAX_PROFILING_ZONES);
  EXPECT_EQ(Prof_table_size(), MAX_HASH_SIZE);
  EXPECT_LT(Prof_record_count(), MAX_HASH_SIZE);

  // Repeating a path still finds its record rather than making another.
  const int before = Prof_record_count();
  callers[0]->enter();
  // This site was last entered under the last caller, so its cache does not fit and the record
  // must be found by its path.
  callees[0]->enter();
  Prof_exit();
  Prof_exit();
  EXPECT_EQ(Prof_record_count(), before);

  FakeSeconds += 0.01;
  iprof_update(true);
  EXPECT_FALSE(Report(5).empty());
  std::string all;
  // Joined because the two limits may be reported in any order and among other reports.
  for (const std::string& r : Reports) all += r;
  EXPECT_NE(all.find("size <= MAX_HASH_SIZE"), std::string::npos) << all;
  EXPECT_NE(all.find("Prof_num_zones <= MAX_PROFILING_ZONES"), std::string::npos) << all;
}

TEST_F(ProfilerTest, CallerMarkNeedsAnEntryEveryFourFrames) {
  site& often = Site("Often");
  site& often_child = Site("OftenChild");
  site& rare = Site("Rare");
  site& rare_child = Site("RareChild");
  for (int frame = 0; frame < 300; ++frame) {
    often.enter();
    often_child.enter();
    FakeTicks += 10;
    Prof_exit();
    Prof_exit();
    rare.enter();
    // Rare itself is entered in every frame; only its child is entered too seldom, once in five
    // frames. The mark therefore depends on calls made from a zone, not on entries to it.
    if (frame % 5 == 0) {
      rare_child.enter();
      FakeTicks += 10;
      Prof_exit();
    }
    Prof_exit();
    FakeTicks += 100;
    FakeSeconds += 1.0 / 60;
    iprof_update(true);
  }
  const std::string report = Report(20);
  EXPECT_NE(report.find("+Often "), std::string::npos) << report;
  EXPECT_NE(report.find(" Rare "), std::string::npos) << report;
  EXPECT_EQ(report.find("+Rare "), std::string::npos) << report;
}

TEST_F(ProfilerTest, UnsteadyTickRateAddsAWarning) {
  site& a = Site("A");
  for (int frame = 0; frame < 60; ++frame) {
    a.enter();
    FakeTicks += frame % 2 ? 1000 : 1500;  // the same frame time at two clock speeds
    Prof_exit();
    FakeSeconds += 0.01;
    iprof_update(true);
  }
  const std::string report = Report(3);
  EXPECT_NE(report.find(" - current frame\nWARNING: SpeedStep-like timer inconsistencies detected.  Results "
                        "are unreliable!\nzone "),
            std::string::npos)
      << report;

  // The steady run starts from a cleared profiler, so the uneven frames before it cannot bring up
  // the warning.
  Prof_reset();
  Prof_init();
  for (int frame = 0; frame < 60; ++frame) {
    a.enter();
    FakeTicks += 1000;
    Prof_exit();
    FakeSeconds += 0.01;
    iprof_update(true);
  }
  EXPECT_EQ(Report(3).find("WARNING"), std::string::npos);
}

TEST_F(ProfilerTest, TextStopsAtTheBufferCapacity) {
  site& a = Site("a zone whose name is rather longer than the column it is printed in, by far");
  a.enter();
  Prof_exit();
  FakeSeconds += 0.01;
  iprof_update(true);
  const std::string full = Report(10);
  char small[40];
  // Filled with a non-zero byte, so a missing terminator would show.
  memset(small, 'x', sizeof small);
  char* end = iprof_draw_string(small, sizeof small, 79, 10, 4, 0);
  // Of 40 bytes, 39 hold text and the last the terminator, which the returned pointer addresses.
  // The cut falls inside the title line.
  EXPECT_EQ(end, small + 39);
  EXPECT_EQ(*end, 0);
  EXPECT_EQ(std::string(small), full.substr(0, 39));
  EXPECT_NE(full.find(" a zone whose name is rather longer than the column it is printed in, by far "),
            std::string::npos)
      << full;
}

}  // namespace
