// Play ids, net ids, the static table and the shared quantisers.
#include <cmath>

#include "base/arithmetic_coder.h"
#include "match_test_support.h"

using namespace network;
using match_test::Hex;

namespace {

constexpr float PI = 3.14159265f;

// One row checks a quantiser and its inverse: in must give exactly q, and q must give out within
// 1e-5. The functions are held as pointers so that a single loop can serve every pair.
struct unit_row {
  const char* what;
  uint32_t (*quantize)(float);
  float (*dequantize)(uint32_t);
  float in;
  uint32_t q;
  float out;
};

}  // namespace

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class QuantiserTest : public MatchTest {};

// The 10-bit fields round to the nearest step: 0.2 * 1023 = 204.6 becomes 205. A signed 0 falls
// between two steps, 511.5, and rounds to 512, so it comes back as about 0.001 and not as 0. A
// 7-bit weight is scaled by 128, which would turn 1 into 128, so it is held at 127.
TEST_F(QuantiserTest, RoundTripTableWithEdges) {
  const unit_row rows[] = {
      {"unit 0", QuantizeUnitFloat, DequantizeUnitFloat, 0.0f, 0, 0.0f},
      {"unit 0.2", QuantizeUnitFloat, DequantizeUnitFloat, 0.2f, 205, 205 / 1023.0f},
      {"unit just under half a step", QuantizeUnitFloat, DequantizeUnitFloat, 0.4f / 1023, 0, 0.0f},
      {"unit 1", QuantizeUnitFloat, DequantizeUnitFloat, 1.0f, 1023, 1.0f},
      {"percent 0", QuantizePercent, DequantizePercent, 0.0f, 0, 0.0f},
      {"percent 1", QuantizePercent, DequantizePercent, 1.0f, 10, 1000.0f / 1023},
      {"percent 100", QuantizePercent, DequantizePercent, 100.0f, 1023, 100.0f},
      {"signed -1", QuantizeSignedUnitFloat, DequantizeSignedUnitFloat, -1.0f, 0, -1.0f},
      {"signed 0", QuantizeSignedUnitFloat, DequantizeSignedUnitFloat, 0.0f, 512, 1024.0f / 1023 - 1},
      {"signed 1", QuantizeSignedUnitFloat, DequantizeSignedUnitFloat, 1.0f, 1023, 1.0f},
      {"frequency 1", QuantizeFrequency, DequantizeFrequency, 1.0f, 64, 64 * 16.0f / 1023},
      {"frequency 16", QuantizeFrequency, DequantizeFrequency, 16.0f, 1023, 16.0f},
      {"frequency above 16 clamps", QuantizeFrequency, DequantizeFrequency, 40.0f, 1023, 16.0f},
      {"frequency below 0 clamps", QuantizeFrequency, DequantizeFrequency, -3.0f, 0, 0.0f},
      {"angle8 -pi", QuantizeAngle8, DequantizeAngle8, -PI, 0, -PI},
      {"angle8 0", QuantizeAngle8, DequantizeAngle8, 0.0f, 128, 128 * 2 * PI / 255 - PI},
      {"angle8 pi", QuantizeAngle8, DequantizeAngle8, PI, 255, PI},
      {"angle8 wraps 2pi + 0.5", QuantizeAngle8, DequantizeAngle8, 2 * PI + 0.5f, 148, 148 * 2 * PI / 255 - PI},
      {"object angle -pi", QuantizeObjectAngle, DequantizeObjectAngle, -PI, 0, -PI},
      {"object angle pi/2", QuantizeObjectAngle, DequantizeObjectAngle, PI / 2, 767, 767 / 1023.0f * 2 * PI - PI},
      {"weight7 0", QuantizeWeight7, DequantizeWeight7, 0.0f, 0, 0.0f},
      {"weight7 0.5", QuantizeWeight7, DequantizeWeight7, 0.5f, 64, 0.5f},
      {"weight7 1 stays in 7 bits", QuantizeWeight7, DequantizeWeight7, 1.0f, 127, 127 / 128.0f},
  };
  for (const unit_row& r : rows) {
    SCOPED_TRACE(r.what);
    const uint32_t q = r.quantize(r.in);
    EXPECT_EQ(q, r.q);
    EXPECT_NEAR(r.dequantize(q), r.out, 1e-5f);
  }
  // Clamping a frequency and wrapping an angle are ordinary input, so neither may raise an assert.
  // Unit floats, percentages and weights out of range are a different matter, as the later test
  // shows.
  EXPECT_TRUE(TakeAsserts().empty());
}

// The 12-bit form is a sign bit of 2048 and an 11-bit size in steps of 1/2048, so 0 and -0.5 are
// exact. A size of 1 would need 2048 and is held at 2047, which reads back as 2047/2048.
TEST_F(QuantiserTest, SignedUnitAndRange12Edges) {
  struct row {
    float v;
    uint32_t q;
    float out;
  } signed_rows[] = {
      {1.0f, 2047, 2047 / 2048.0f},
      {-1.0f, 2048 | 2047, -2047 / 2048.0f},
      {0.0f, 0, 0.0f},
      {-0.5f, 2048 | 1024, -0.5f},
      {0.25f / 2048, 0, 0.0f},
  };
  for (const row& r : signed_rows) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(QuantizeSignedUnit(r.v, 12), r.q);
    EXPECT_FLOAT_EQ(DequantizeSignedUnit(r.q, 12), r.out);
  }
  // Range12 truncates: one step just under a boundary stays below it.
  EXPECT_EQ(QuantizeRange12(0.0f, 0.0f, 10.0f), 0u);
  EXPECT_EQ(QuantizeRange12(10.0f, 0.0f, 10.0f), 4095u);
  // Half of 4095 is 2047.5, which is cut to 2047.
  EXPECT_EQ(QuantizeRange12(5.0f, 0.0f, 10.0f), 2047u);
  EXPECT_FLOAT_EQ(DequantizeRange12(4095, -5.0f, 15.0f), 15.0f);
  EXPECT_TRUE(TakeAsserts().empty());
}

// Bad input is both reported and forced into the field, because an oversized value would spill
// into its neighbours when packed. The six calls leave six asserts in call order: entry 0 is from
// the 1.5, and entry 2 from the 12 in a range of 0 to 10, which is 1.2 once scaled.
TEST_F(QuantiserTest, OutOfRangeIsReportedAndClampedIntoTheField) {
  EXPECT_EQ(QuantizeUnitFloat(1.5f), 1023u);
  // NaN fails both halves of the range check and can't be clamped by ordinary comparison, so its
  // result is fixed at 0.
  EXPECT_EQ(QuantizeUnitFloat(NAN), 0u);
  EXPECT_EQ(QuantizeRange12(12.0f, 0.0f, 10.0f), 4095u);
  EXPECT_EQ(QuantizeRange12(-1.0f, 0.0f, 10.0f), 0u);
  EXPECT_EQ(QuantizeSignedUnit(-3.0f, 12), 2048u | 2047u);
  EXPECT_EQ(QuantizeWeight7(2.0f), 127u);
  const std::vector<std::string> asserts = TakeAsserts();
  EXPECT_EQ(asserts.size(), 6u);
  EXPECT_EQ(asserts[0], "(d >= 0) && (d <= 1)");
  EXPECT_EQ(asserts[2], "(f >= 0.0f) && (f <= 1.0f)");
}

// Each axis has its own range, so one step is 10/1023 in x, 20/1023 in y and 4/1023 in z.
// Rotations are compared by their matrix elements, which is what the receiver ends up using.
TEST_F(QuantiserTest, PositionAndRotationRoundTripWithinOneStep) {
  const vector_3 p(2.5f, 7.0f, 1.0f);
  uint32_t q[3];
  QuantizePosition(p, q);
  const vector_3 back = DequantizePosition(q);
  EXPECT_NEAR(back.x, p.x, 10.0f / 1023);
  EXPECT_NEAR(back.y, p.y, 20.0f / 1023);
  EXPECT_NEAR(back.z, p.z, 4.0f / 1023);
  matrix_3x3 r(0.3f, 1);
  r.RotateY(-0.4f);
  r.RotateZ(2.0f);
  QuantizeRotation(r, q);
  const matrix_3x3 rb = DequantizeRotation(q);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rb.m[i], r.m[i], 0.01f) << i;
}

class PlayIDTest : public MatchTest {};

// The id after 65535 would overflow 16 bits to 0, which is not a valid play id, so the counter
// goes to 1. A new id also stops the play clock at 0. Taking an id from the peer moves the counter
// past it by the same rule, so 65535 is followed by 1 there too.
TEST_F(PlayIDTest, IdsRunToThe65535thAndWrapToOne) {
  FakeNetwork = true;  // nothing to send to
  NextPlayID = 65534;
  GenerateNewPlayID();
  EXPECT_EQ(CurrentPlayID, 65534);
  GenerateNewPlayID();
  EXPECT_EQ(CurrentPlayID, 65535);
  EXPECT_EQ(NextPlayID, 1);
  EXPECT_NE(CapturedLog().find("NextPlayID wrapped, resetting"), std::string::npos);
  GenerateNewPlayID();
  EXPECT_EQ(CurrentPlayID, 1);
  EXPECT_TRUE(PlayClockStopped);
  EXPECT_EQ(GetPlayTime(), 0.0);

  SetPlayID(65535);
  EXPECT_EQ(CurrentPlayID, 65535);
  EXPECT_EQ(NextPlayID, 1);

  // No play has the id 0; only the peer can bring it, and it changes nothing.
  const uint32_t errors = ProtocolErrors;
  // Refusing 0 counts as a protocol error and not as an assert, since the value comes from outside
  // and not from a mistake on this side.
  EXPECT_FALSE(SetPlayID(0));
  EXPECT_EQ(CurrentPlayID, 65535);
  EXPECT_EQ(NextPlayID, 1);
  EXPECT_EQ(ProtocolErrors, errors + 1);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The id goes high byte first, 0x1234 as 12 34, unlike the play id in the effects packet, which is
// little-endian.
TEST_F(PlayIDTest, NewPlayIDPacketGoesOutReliablyWithGoldenBytes) {
  NextPlayID = 0x1234;
  GenerateNewPlayID();
  const auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(Hex(got[0]), "07 12 34");
  uint16_t id = 0;
  ASSERT_TRUE(DecodeNewPlayIDPacket(got[0].data(), uint32_t(got[0].size()), &id));
  EXPECT_EQ(id, 0x1234);
  // The play clock reads 0 until this side starts its play.
  EXPECT_EQ(GetPlayTime(), 0.0);
  StartPlayClock();
  SetPlayTime(3.0);
  EXPECT_DOUBLE_EQ(GetPlayTime(), 3.0);
}

// The rows are an empty packet, one cut short, the id 0, a wrong type and one byte too many. The
// 77 shows that a failed decode leaves the caller's id alone.
TEST_F(PlayIDTest, DamagedNewPlayIDPacketsAreCountedAndDropped) {
  const std::vector<std::vector<uint8_t>> bad = {
      {}, {0x07}, {0x07, 0x00, 0x00}, {0x08, 0x12, 0x34}, {0x07, 0x12, 0x34, 0x00}};
  for (const auto& b : bad) {
    uint16_t id = 77;
    EXPECT_FALSE(DecodeNewPlayIDPacket(b.data(), uint32_t(b.size()), &id)) << Hex(b);
    EXPECT_EQ(id, 77);
  }
  EXPECT_EQ(ProtocolErrors, bad.size());
}

class NetIDTest : public MatchTest {};

// A released id goes to the back of the queue, so it is reused as late as possible. After 2 is
// released the queue runs 4 to 255 and then 2, and once that is taken the answer is 0, meaning
// none left. Releasing 0 must therefore never put it in the queue.
TEST_F(NetIDTest, FreeIdsAreAFifo) {
  EXPECT_EQ(AllocateNetID(), 1);
  EXPECT_EQ(AllocateNetID(), 2);
  EXPECT_EQ(AllocateNetID(), 3);
  ReleaseNetID(2);
  ReleaseNetID(2);  // once in the queue, however often it is released
  for (int id = 4; id <= 255; ++id) ASSERT_EQ(AllocateNetID(), id);
  EXPECT_EQ(AllocateNetID(), 2);
  EXPECT_EQ(AllocateNetID(), 0);  // all 255 in use
  ReleaseNetID(0);
  EXPECT_TRUE(FreeNetIDs.empty());
}

// The flag on NetIDToObjectID decides whether destroyed objects are answered: id 2 gives 0 without
// it and the object's ID with it. Only an unknown, nonzero object looked up in a filled table
// raises the assert, so the list holds exactly one entry after all these lookups.
TEST_F(NetIDTest, LookupsBothWays) {
  object_system::object* a = MakeObject();
  object_system::object* gone = MakeObject();
  EXPECT_EQ(ObjectIDToNetID(a->ID), 0);  // no table yet: silent
  EXPECT_TRUE(TakeAsserts().empty());
  MapStatic({a, gone});
  gone->Flags |= object_system::object::DESTROYED;
  EXPECT_EQ(ObjectIDToNetID(a->ID), 1);
  EXPECT_EQ(ObjectIDToNetID(0), 0);
  EXPECT_EQ(NetIDToObjectID(1, false), a->ID);
  EXPECT_EQ(NetIDToObjectID(2, false), 0u);
  EXPECT_EQ(NetIDToObjectID(2, true), gone->ID);
  EXPECT_EQ(NetIDToObjectID(9, true), 0u);
  EXPECT_EQ(ObjectIDToNetID(0xdead), 0);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"ObjectIDToByte.empty()"});
  // Releasing an id drops its mapping as well as queueing it, so a lookup can't hand out an id
  // that may soon belong to another object.
  ReleaseNetID(1);
  EXPECT_EQ(ObjectIDToNetID(a->ID), 0);
  EXPECT_EQ(FreeNetIDs.back(), 1);
}

// Ids are given in listing order from 1, here table, lamp and character. Both ends must agree on
// them, so the packed bytes are read back into a cleared state and compared with the same list.
TEST_F(NetIDTest, StaticTableLeavesOutDestroyedAndDynamicObjectsAndRoundTrips) {
  object_system::object* table = MakeObject();
  MakeObject(object_system::object::DESTROYED);
  MakeObject(object_system::object::DYNAMIC);
  object_system::object* lamp = MakeObject();
  // Characters come after the managed objects; one listed twice gets one entry.
  static object_system::object* character = nullptr;
  // The callback below captures nothing, so the objects it hands over have to be static.
  character = object_system::CreateObject(false);
  objects_.push_back(character);
  static object_system::object* lamp_again = nullptr;
  lamp_again = lamp;
  World.LoadedCharacterObjects = [](std::vector<object_system::object*>& out) {
    out.push_back(character);
    out.push_back(lamp_again);
  };

  arithmetic_encoder e;
  PackStatic(e);
  const uint8_t* bytes = nullptr;
  const uint32_t n = e.get_bytes(&bytes);
  std::vector<uint8_t> packed(bytes, bytes + n);
  const std::vector<object_system::object*> expected = {table, lamp, character};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ObjectIDToNetID(expected[i]->ID), i + 1);
  EXPECT_EQ(ObjectIDToByte.size(), 3u);

  ResetState();
  arithmetic_decoder d(packed.data(), uint32_t(packed.size()));
  ASSERT_TRUE(UnpackStatic(d));
  // The reader has to stop exactly at the end of the table, or whatever follows in the same stream
  // would be misread.
  EXPECT_TRUE(d.on_last_byte());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ByteToObjectID[uint8_t(i + 1)], expected[i]->ID);
  // The receiver keeps its own free ids.
  EXPECT_EQ(FreeNetIDs.size(), 255u);
}

// An entry is a net id coded as one of 256 values and then a 32-bit object id; net id 0 marks the
// end of the table.
TEST_F(NetIDTest, DamagedStaticTablesAreRefusedWhole) {
  auto table = [](std::vector<std::pair<uint32_t, uint32_t>> entries, bool end) {
    arithmetic_encoder e;
    for (auto [id8, oid] : entries) {
      e.encode(id8, 256);
      e.encode_bits(oid, 32);
    }
    if (end) e.encode(0, 256);
    const uint8_t* b = nullptr;
    const uint32_t n = e.get_bytes(&b);
    return std::vector<uint8_t>(b, b + n);
  };
  const std::vector<std::vector<uint8_t>> bad = {
      table({{1, 10}, {1, 11}}, true),  // a net id twice
      table({{1, 10}, {2, 10}}, true),  // an object twice
      table({{1, 0}}, true),            // object id 0
      table({{1, 10}, {2, 11}}, false), // no end
  };
  for (const auto& b : bad) {
    // The tables are cleared each time so that leftovers can't hide a partial load. Three of the
    // cases begin with a valid entry, and even that one must not remain. The error count survives
    // the reset, so it adds up to one for each case.
    ResetState();
    arithmetic_decoder d(b.data(), uint32_t(b.size()));
    EXPECT_FALSE(UnpackStatic(d)) << Hex(b);
    EXPECT_TRUE(ByteToObjectID.empty());
    EXPECT_TRUE(ObjectIDToByte.empty());
  }
  EXPECT_EQ(ProtocolErrors, bad.size());
}

// Types 1 and 4, the character state and the sniper camera, are the only ones sent unreliably. The
// ends of the range are checked with 0 and 28, which must give null, so callers have to test the
// result before using it.
TEST(PacketCatalogue, TypesOneToTwentySevenAndNothingElse) {
  EXPECT_EQ(GetPacketInfo(0), nullptr);
  EXPECT_EQ(GetPacketInfo(28), nullptr);
  EXPECT_STREQ(GetPacketInfo(TYPE_CHARACTER_STATE)->name, "TYPE_CHARACTER_STATE");
  EXPECT_FALSE(GetPacketInfo(TYPE_CHARACTER_STATE)->reliable);
  EXPECT_FALSE(GetPacketInfo(TYPE_SNIPER_CAMERA)->reliable);
  EXPECT_STREQ(GetPacketInfo(TYPE_PING)->name, "TYPE_PING");
  for (uint8_t t = 1; t <= 27; ++t) EXPECT_EQ(GetPacketInfo(t)->reliable, t != 1 && t != 4) << int(t);
}
