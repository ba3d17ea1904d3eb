// The round-events packet (what travels, what arrives, what is refused), the merged timeline with
// its thinned marks and hidden events.
#include <cstring>

#include "base/arithmetic_coder.h"
#include "match/round_timeline.h"
#include "match_test_support.h"
#include "shell/dispatch.h"
#include "situation/registry.h"

namespace {

// Follows round events from RoundTimeline through the packer into a wire packet, back through the
// unpacker into PeerRoundTimeline, and on into the merged, thinned timeline with its hidden flags.
// Both timelines are globals, so the fixture empties them around each test. It also installs a spy
// lookup that reads this variable, and the choice of which events are hidden rests on it. A test
// that cares about hidden events must therefore set it before packing or marking.
uint32_t TestSpy = 0;

round_event Event(const char* code, float t, uint32_t object = 0, uint32_t secondary = 0) {
  return round_event(t, StringToFourCC(code), object, secondary);
}

// Takes the characters from the lowest byte upwards and ignores the fourth byte, so a code padded
// with a space, such as "OT ", keeps its space.
std::string Code(const round_event& e) {
  std::string s;
  for (int i = 0; i < 3; ++i) s += char(e.Event3CC >> (8 * i) & 0xFF);
  return s;
}

class RoundTimelineTest : public MatchTest {
 protected:
  static void SetUpTestSuite() { InitializeRoundEvents(); }
  void SetUp() override {
    MatchTest::SetUp();
    RoundTimeline.clear();
    PeerRoundTimeline.clear();
    TestSpy = 0;
    // The lambda reads the global when it is called, so a test may set TestSpy after SetUp has run
    // and the packer still sees the new id.
    RoundEventServices.SpyID = [] { return TestSpy; };
  }
  void TearDown() override {
    RoundEventServices = {};
    RoundTimeline.clear();
    PeerRoundTimeline.clear();
    MatchTest::TearDown();
  }

  // Packs RoundTimeline and reads the packet back into PeerRoundTimeline.
  bool RoundTrip() {
    // The buffer stays in the fixture after the call, so a test can still inspect the raw bytes
    // and the size. PeerRoundTimeline is deliberately not cleared here: replacing its old content
    // is the unpacker's job.
    buffer_ = std::make_unique<round_events_buffer>();
    PackRoundEvents(*buffer_);
    return UnpackRoundEvents(Bytes(), buffer_->Size);
  }
  // Valid only once buffer_ has been filled, and only until the next buffer replaces it.
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(&buffer_->Packet); }

  std::unique_ptr<round_events_buffer> buffer_;
};

TEST_F(RoundTimelineTest, EmptyTimelineTravelsAsHeaderAndNoEvents) {
  // A stale event, planted to show that unpacking replaces the peer's timeline and does not append
  // to it.
  PeerRoundTimeline.push_back(Event("MkH", 1));
  ASSERT_TRUE(RoundTrip());
  EXPECT_EQ(match_test::Hex(Bytes(), 6), "05 01 00 00 02 01");  // type, version, count 0, play 0x0102
  EXPECT_TRUE(PeerRoundTimeline.empty());
  uint16_t play = 0;
  ASSERT_TRUE(GetRoundEventsPlayID(Bytes(), buffer_->Size, &play));
  EXPECT_EQ(play, 0x0102);
  // No data at all, a null pointer with size zero, counts as success and not as a damaged packet.
  EXPECT_TRUE(UnpackRoundEvents(nullptr, 0));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(RoundTimelineTest, EventsArriveWithTheirFieldsQuantised) {
  object_system::object* a = MakeObject();
  object_system::object* b = MakeObject();
  MapStatic({a, b});

  // 10.9375 is 175/16, a whole number of time steps, so it must come back exactly equal.
  round_event full = Event("BAb", 10.9375f, a->ID, b->ID);
  full.Flags = round_event::SPY_POSITION | round_event::OBJECT_POSITION | round_event::SECONDARY_POSITION |
               round_event::HIDDEN;
  full.SpyPosition = vector_3(2.5f, 0, 3);  // z never travels
  full.ObjectPosition = vector_3(0, -5, 0);
  full.SecondaryObjectPosition = vector_3(10, 15, 1);
  full.Situation = situations::AllSituations[situations::BUG_AMBASSADOR_INDEX];
  full.Value = 100;
  RoundTimeline.push_back(full);

  round_event bare = Event("MkL", 20.99f);  // no ids, no situation, no value; stamped down to 1/16 s
  RoundTimeline.push_back(bare);

  round_event laser = Event("LZR", 30.5f);
  // The position flag is set on purpose: a laser event arrives with its laser flag alone.
  laser.Flags = round_event::IS_LASER_EVENT | round_event::SPY_POSITION;
  laser.CameraMode = 1;
  laser.ModeIndex = 2;
  laser.TDistance = 0.25f;
  laser.TPitch = 1.0f;
  laser.TYaw = 0.0f;
  RoundTimeline.push_back(laser);

  ASSERT_TRUE(RoundTrip());
  EXPECT_EQ(buffer_->Packet.NumEvents, 3);
  ASSERT_EQ(PeerRoundTimeline.size(), 3u);

  const round_event& f = PeerRoundTimeline[0];
  EXPECT_EQ(Code(f), "BAb");
  EXPECT_EQ(f.MatchTimestamp, 10.9375f);
  EXPECT_EQ(f.Flags, 7u);  // the hidden flag never travels
  EXPECT_EQ(f.ObjectID, a->ID);
  EXPECT_EQ(f.SecondaryObjectID, b->ID);
  // x: 2.5 of 0..10 is step trunc(0.25 x 4095) = 1023 of 4095.
  EXPECT_FLOAT_EQ(f.SpyPosition.x, 10.0f * 1023 / 4095);
  // y runs from -5 to 15, so 0 lies a quarter of the way up, (0 + 5) / 20, and lands on the same
  // step 1023 as x.
  EXPECT_FLOAT_EQ(f.SpyPosition.y, -5.0f + 20.0f * 1023 / 4095);
  EXPECT_EQ(f.SpyPosition.z, 0.0f);
  EXPECT_FLOAT_EQ(f.ObjectPosition.y, -5.0f);
  // The ends of the ranges survive exactly: x = 10 and y = 15 are step 4095 of 4095, as y = -5
  // above is step 0.
  EXPECT_FLOAT_EQ(f.SecondaryObjectPosition.x, 10.0f);
  EXPECT_FLOAT_EQ(f.SecondaryObjectPosition.y, 15.0f);
  EXPECT_EQ(f.SecondaryObjectPosition.z, 0.0f);
  EXPECT_EQ(f.Situation, full.Situation);
  EXPECT_EQ(f.Value, 100u);

  const round_event& m = PeerRoundTimeline[1];
  EXPECT_EQ(Code(m), "MkL");
  // 20.99 x 16 = 335.84 is cut to 335 steps, and 335 / 16 = 20.9375.
  EXPECT_EQ(m.MatchTimestamp, 20.9375f);
  EXPECT_EQ(m.Flags, 0u);
  EXPECT_EQ(m.ObjectID, 0u);
  EXPECT_EQ(m.Situation, nullptr);
  EXPECT_EQ(m.Value, round_event::NO_VALUE);

  const round_event& l = PeerRoundTimeline[2];
  EXPECT_EQ(Code(l), "LZR");
  EXPECT_EQ(l.Flags, round_event::IS_LASER_EVENT);  // exactly 8, whatever it carried
  EXPECT_EQ(l.CameraMode, 1u);
  EXPECT_EQ(l.ModeIndex, 2u);
  // Laser fields round to the nearest step where positions truncate: 255.75 + 0.5 gives 256 here,
  // while 1023.75 became 1023 for the position above.
  EXPECT_FLOAT_EQ(l.TDistance, 256.0f / 1023);  // trunc(0.25 x 1023 + 0.5)
  EXPECT_EQ(l.TPitch, 1.0f);
  EXPECT_EQ(l.TYaw, 0.0f);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(RoundTimelineTest, AnIdWhoseObjectIsGoneArrivesAsZero) {
  object_system::object* a = MakeObject();
  MapStatic({a});
  RoundTimeline.push_back(Event("Sns", 5, a->ID));
  // Packed and unpacked by hand instead of through RoundTrip, because the object has to vanish
  // between the two steps. The event itself must still arrive, only without its id.
  buffer_ = std::make_unique<round_events_buffer>();
  PackRoundEvents(*buffer_);
  a->Flags |= object_system::object::DESTROYED;
  object_system::DestroyObject(a);
  objects_.clear();
  ASSERT_TRUE(UnpackRoundEvents(Bytes(), buffer_->Size));
  ASSERT_EQ(PeerRoundTimeline.size(), 1u);
  EXPECT_EQ(PeerRoundTimeline[0].ObjectID, 0u);
}

TEST_F(RoundTimelineTest, DamagedPacketsAreRefusedWhole) {
  for (int i = 0; i < 4; ++i) RoundTimeline.push_back(Event("MkH", float(i), 0, 0));
  buffer_ = std::make_unique<round_events_buffer>();
  PackRoundEvents(*buffer_);
  const std::vector<uint8_t> good(Bytes(), Bytes() + buffer_->Size);
  ASSERT_TRUE(UnpackRoundEvents(good.data(), uint32_t(good.size())));
  ASSERT_EQ(PeerRoundTimeline.size(), 4u);

  struct damage {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // Copies the good packet and overwrites one byte. Offset 0 is the type, 1 the version, 2 and 3
  // the event count with its low byte first.
  auto with = [&](size_t at, uint8_t v) {
    std::vector<uint8_t> b = good;
    b[at] = v;
    return b;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0x55);
  const damage cases[] = {
      {"shorter than its header", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
      {"another type", with(0, 3)},
      {"another version", with(1, 2)},
      {"more events than the body holds", with(2, 5)},
      {"fewer events than the body holds", with(2, 3)},
      {"body cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"a byte left over", trailing},
  };
  // The count's high byte 4 and low byte 1 make 4 x 256 + 1 = 1025.
  std::vector<uint8_t> over = with(3, 4);  // 1025 events: more than may travel
  over[2] = 1;
  for (const damage& d : cases) {
    SCOPED_TRACE(d.what);
    // Planted anew for each case, so that an empty timeline afterwards proves the refusal cleared
    // it and kept no part of the packet.
    PeerRoundTimeline.push_back(Event("MkH", 1));
    const uint32_t errors = network::ProtocolErrors;
    EXPECT_FALSE(UnpackRoundEvents(d.bytes.data(), uint32_t(d.bytes.size())));
    EXPECT_TRUE(PeerRoundTimeline.empty());
    // One damaged packet adds exactly one protocol error, however it is damaged. The assert check
    // at the end shows that bad input is counted and does not raise an assert.
    EXPECT_EQ(network::ProtocolErrors, errors + 1);
  }
  EXPECT_FALSE(UnpackRoundEvents(over.data(), uint32_t(over.size())));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(RoundTimelineTest, OverBudgetKeepsTheEndOfTheRound) {
  object_system::object* a = MakeObject();
  object_system::object* b = MakeObject();
  MapStatic({a, b});
  // Has to be set before packing: the BAL events name b as their secondary object, and b is not
  // the spy, which is what makes them hidden.
  TestSpy = a->ID;
  // Rich events, too many for the body and for the count; the end-of-round events come last.
  for (int i = 0; i < 1100; ++i) {
    round_event e = Event(i % 3 ? "BAb" : "BAL", float(i) / 10, a->ID, b->ID);  // BAL is hidden here
    e.Flags = 7;
    e.SpyPosition = vector_3(1, 2, 0);
    e.ObjectPosition = vector_3(3, 4, 0);
    e.SecondaryObjectPosition = vector_3(5, 6, 0);
    RoundTimeline.push_back(e);
  }
  RoundTimeline.push_back(Event("Snp", 111, b->ID));
  RoundTimeline.push_back(Event("Sns", 111, b->ID));

  ASSERT_TRUE(RoundTrip());
  // Both limits apply at once, the body's bytes and the number of events, and the 1102 events
  // exceed the count limit before their size is considered.
  EXPECT_LE(buffer_->Size, sizeof(round_events_packet));
  EXPECT_LE(PeerRoundTimeline.size(), round_events_packet::MAX_NUM_EVENTS);
  EXPECT_GT(PeerRoundTimeline.size(), 700u);
  ASSERT_FALSE(PeerRoundTimeline.empty());
  EXPECT_EQ(Code(PeerRoundTimeline.back()), "Sns");
  // Equal neighbours are allowed, since stamps are cut to sixteenths and the last two events share
  // 111 s.
  for (size_t i = 1; i < PeerRoundTimeline.size(); ++i)
    ASSERT_LE(PeerRoundTimeline[i - 1].MatchTimestamp, PeerRoundTimeline[i].MatchTimestamp);
  // The hidden events made room: every listed one of ours arrived.
  size_t listed = 0;
  for (const round_event& e : PeerRoundTimeline) listed += Code(e) != "BAL";
  // Every third index from 0 to 1098 is a BAL, which makes 367, so 733 BAb events and the two
  // closing ones must arrive, 735 in all.
  EXPECT_EQ(listed, 1100u - 367u + 2u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"timeline.size() < round_events_packet::MAX_NUM_EVENTS"});
}

TEST_F(RoundTimelineTest, RunsOfMarksCollapseIntoTheirLast) {
  struct mark {
    const char* code;
    float t;
    uint32_t object, secondary;
  };
  struct example {
    const char* what;
    std::vector<mark> in;
    std::vector<std::string> out;  // code@time
  };
  // Each gap is measured from the mark just before, so the first run collapses although it spans 3
  // s. Only neighbours in the timeline merge, which is why any event in between, even another
  // character's mark, keeps both. The limits are exclusive: marks exactly 2 s apart stay. Book
  // marks have a shorter limit and merge across different bookcases when their secondary object is
  // the same.
  const example examples[] = {
      {"one character within 2 s each", {{"MkH", 3, 7, 0}, {"MkH", 4.5f, 7, 0}, {"MkL", 6, 7, 0}}, {"MkL@6"}},
      {"another event between them",
       {{"MkH", 3, 7, 0}, {"Snp", 4, 0, 0}, {"MkH", 4.5f, 7, 0}, {"Snp", 5, 0, 0}, {"MkL", 6, 7, 0}},
       {"MkH@3", "Snp@4", "MkH@4.5", "Snp@5", "MkL@6"}},
      {"two characters alternating", {{"MkH", 1, 7, 0}, {"MkH", 1.5f, 8, 0}, {"MkL", 2, 7, 0}, {"Mkn", 2.5f, 8, 0}},
       {"MkH@1", "MkH@1.5", "MkL@2", "Mkn@2.5"}},
      {"2 s apart", {{"MkH", 1, 7, 0}, {"Mkl", 3, 7, 0}}, {"MkH@1", "Mkl@3"}},
      {"book marks 0.5 s apart", {{"Mkb", 1, 3, 9}, {"Mkb", 1.5f, 4, 9}}, {"Mkb@1.5"}},
      {"book marks 1 s apart", {{"Mkb", 1, 3, 9}, {"Mkb", 2, 4, 9}}, {"Mkb@1", "Mkb@2"}},
      {"a suspicion mark breaks a book run", {{"Mkb", 1, 3, 9}, {"MkH", 1.2f, 3, 0}, {"Mkb", 1.4f, 4, 9}},
       {"Mkb@1", "MkH@1.2", "Mkb@1.4"}},
  };
  for (const example& ex : examples) {
    SCOPED_TRACE(ex.what);
    std::vector<round_event> timeline;
    for (const mark& m : ex.in) timeline.push_back(Event(m.code, m.t, m.object, m.secondary));
    MergeMarks(timeline);
    std::vector<std::string> got;
    for (const round_event& e : timeline) {
      char text[32];
      // %g drops trailing zeros and rounds to six digits, so 3 prints as "3" and the float 1.2f as
      // "1.2", matching the table.
      snprintf(text, sizeof text, "%s@%g", Code(e).c_str(), double(e.MatchTimestamp));
      got.push_back(text);
    }
    EXPECT_EQ(got, ex.out);
  }
  // The survivor is the last mark whole, object included.
  std::vector<round_event> t = {Event("Mkb", 1, 3, 9), Event("Mkb", 1.5f, 4, 9)};
  MergeMarks(t);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].ObjectID, 4u);
}

TEST_F(RoundTimelineTest, MergedTimelineOrdersByTimeOursFirstAndFlagsHidden) {
  object_system::object* spy = MakeObject();
  TestSpy = spy->ID;
  // Neither list is in time order, so the merge has to sort and cannot just interleave. The two
  // events at 5 s test the tie: ours, Snp, goes before the peer's Sns.
  RoundTimeline = {Event("Snp", 5), Event("BAL", 2, 0, 99), Event("BAL", 6, 0, spy->ID)};
  PeerRoundTimeline = {Event("Sns", 5), Event("OT ", 1)};
  MergeRoundTimelines();
  // Runs after the merge because it works on the combined list in RoundTimeline. One of the five
  // events gets flagged, which leaves a visible count of 4.
  MarkHiddenRoundEvents();
  std::vector<std::string> codes;
  for (const round_event& e : RoundTimeline) codes.push_back(Code(e));
  EXPECT_EQ(codes, (std::vector<std::string>{"OT ", "BAL", "Snp", "Sns", "BAL"}));
  EXPECT_TRUE(RoundTimeline[1].Flags & round_event::HIDDEN);  // the ambassador's space, not the spy's
  EXPECT_FALSE(RoundTimeline[4].Flags & round_event::HIDDEN);
  EXPECT_EQ(VisibleRoundEventCount, 4u);

  // An event this machine does not know is reported and still listed.
  RoundTimeline = {Event("Zz!", 1)};
  MarkHiddenRoundEvents();
  EXPECT_EQ(VisibleRoundEventCount, 1u);
  ASSERT_EQ(TakeAsserts().size(), 1u);
}

}  // namespace
