/*
 * Turns this machine's round events into one packet for the peer and reads the peer's packet back.
 * It then joins both lists into the timeline that the results and the journal use. Packing codes
 * each event's table row, then its time, then a body written by the packer that the row selects.
 * Unpacking mirrors this field for field, so any change to one side needs the same change in the
 * other. After both lists are in, PrepareRoundTimeline merges, flags hidden events and saves, in
 * that order, working on the shared RoundTimeline and PeerRoundTimeline.
 */
#include "match/round_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/peer_link.h"
#include "situation/registry.h"

std::vector<round_event> PeerRoundTimeline;
uint32_t VisibleRoundEventCount = 0;

namespace {

// 16 bits less 4 fraction bits leave 12 for whole seconds, so times must stay below 4096.
constexpr uint32_t MAX_TIMESTAMP = 1u << (16 - TIMESTAMP_FRACTION_BITS);  // seconds

// The code's first letter sits in its lowest byte. Bytes outside printable ASCII show as '?' so
// that a garbled code cannot upset the log line.
uint32_t Letter(uint32_t code, int i) {
  const uint32_t c = code >> (8 * i) & 0xFF;
  return c >= 0x20 && c < 0x7F ? c : '?';
}

void ReportUnknown(const char* where, uint32_t code) {
  ASSERT_FAILED("%s: Unknown round event 3CC: 0x%06x (%c%c%c), skipping!", where, code, Letter(code, 0),
                Letter(code, 1), Letter(code, 2));
}

// The range positions are quantized against. Both machines must have the same level bounds, or a
// decoded position lands elsewhere.
struct bounds {
  vector_3 lo, hi;
};

// Each axis takes 12 bits, 24 in all. Height is not sent, and UnpackPosition returns it as 0.
void PackPosition(arithmetic_encoder& e, const vector_3& p, const bounds& b) {
  e.encode_bits(network::QuantizeRange12(p.x, b.lo.x, b.hi.x), 12);
  e.encode_bits(network::QuantizeRange12(p.y, b.lo.y, b.hi.y), 12);
}

vector_3 UnpackPosition(arithmetic_decoder& d, const bounds& b) {
  const uint32_t x = d.decode_bits(12);
  const uint32_t y = d.decode_bits(12);
  return vector_3(network::DequantizeRange12(x, b.lo.x, b.hi.x), network::DequantizeRange12(y, b.lo.y, b.hi.y), 0);
}

// An optional field is written only when its flag bit or a one-symbol "present" marker says so,
// and the reader decides by those same symbols what to read next. A field added or moved here must
// change alike in UnpackStandard.
void PackStandard(arithmetic_encoder& e, const round_event& re, const bounds& b) {
  ASSERT(!(re.Flags & round_event::IS_LASER_EVENT));
  e.encode_bits(re.Flags & 7, 3);
  if (re.Flags & round_event::SPY_POSITION) PackPosition(e, re.SpyPosition, b);
  e.encode(re.ObjectID != 0, 2);
  if (re.ObjectID) e.encode_bits(network::ObjectIDToNetID(re.ObjectID), 8);
  if (re.Flags & round_event::OBJECT_POSITION) PackPosition(e, re.ObjectPosition, b);
  e.encode(re.SecondaryObjectID != 0, 2);
  if (re.SecondaryObjectID) e.encode_bits(network::ObjectIDToNetID(re.SecondaryObjectID), 8);
  if (re.Flags & round_event::SECONDARY_POSITION) PackPosition(e, re.SecondaryObjectPosition, b);
  uint32_t situation = re.Situation ? situations::GetSituationIndex(re.Situation) : situations::NoSituationIndex;
  // An index beyond the "none" index would fall outside the coder's range of symbols, so it
  // travels as "none".
  if (situation > situations::NoSituationIndex) situation = situations::NoSituationIndex;
  e.encode(situation, situations::NoSituationIndex + 1);
  // Values above NO_VALUE are sent as NO_VALUE. The range is one larger so that NO_VALUE itself
  // can be coded.
  e.encode(std::min(re.Value, round_event::NO_VALUE), round_event::NO_VALUE + 1);
}

void UnpackStandard(arithmetic_decoder& d, round_event& re, const bounds& b) {
  re.Flags = d.decode_bits(3);
  if (re.Flags & round_event::SPY_POSITION) re.SpyPosition = UnpackPosition(d, b);
  if (d.decode(2)) re.ObjectID = network::NetIDToObjectID(uint8_t(d.decode_bits(8)), false);
  if (re.Flags & round_event::OBJECT_POSITION) re.ObjectPosition = UnpackPosition(d, b);
  if (d.decode(2)) re.SecondaryObjectID = network::NetIDToObjectID(uint8_t(d.decode_bits(8)), false);
  if (re.Flags & round_event::SECONDARY_POSITION) re.SecondaryObjectPosition = UnpackPosition(d, b);
  re.Situation = situations::GetSituation(d.decode(situations::NoSituationIndex + 1));
  re.Value = d.decode(round_event::NO_VALUE + 1);
}

void PackLaser(arithmetic_encoder& e, const round_event& re, const bounds&) {
  const bool known_mode = re.CameraMode <= 1;
  if (!known_mode) ASSERT(!"unknown SniperCameraMode");
  // Out-of-range modes are brought to the last valid symbol, as the coder needs a symbol below its
  // range: camera mode 7 goes as 1, mode index 5 as 2.
  e.encode(known_mode ? re.CameraMode : 1, 2);
  e.encode(std::min(re.ModeIndex, 2u), 3);
  e.encode_bits(network::QuantizeUnitFloat(re.TDistance), 10);
  e.encode_bits(network::QuantizeUnitFloat(re.TPitch), 10);
  e.encode_bits(network::QuantizeUnitFloat(re.TYaw), 10);
}

void UnpackLaser(arithmetic_decoder& d, round_event& re, const bounds&) {
  // The laser flag is not on the wire; the event type's row already chose this unpacker.
  re.Flags = round_event::IS_LASER_EVENT;
  re.CameraMode = d.decode(2);
  re.ModeIndex = d.decode(3);
  // Ten bits give 0 to 1023, so dividing by 1023 restores 0 to 1 with both ends exact.
  re.TDistance = float(d.decode_bits(10)) / 1023;
  re.TPitch = float(d.decode_bits(10)) / 1023;
  re.TYaw = float(d.decode_bits(10)) / 1023;
}

struct round_event_packer {
  void (*Pack)(arithmetic_encoder&, const round_event&, const bounds&);
  void (*Unpack)(arithmetic_decoder&, round_event&, const bounds&);
};
// Indexed by the Packer field of the event type table: 0 is standard, 1 is laser.
const round_event_packer RoundEventPackers[NUM_PACKERS] = {{PackStandard, UnpackStandard}, {PackLaser, UnpackLaser}};

bounds LevelBounds() {
  bounds b;
  network::GetLevelBounds(&b.lo, &b.hi);
  return b;
}

// Time in sixteenths of a second, cut down and capped at 65535: 12.34 s becomes 197, which the
// peer reads as 12.3125 s.
uint32_t Timestamp(float t) {
  if (!(t >= 0)) return 0;  // NaN and negatives
  const float q = std::trunc(t * float(1u << TIMESTAMP_FRACTION_BITS));
  return q >= 65535.0f ? 65535u : uint32_t(q);
}

// Codes the chosen events (indices into timeline, in order) into the buffer; false when the body
// would not hold them.
bool Encode(const std::vector<round_event>& timeline, const std::vector<uint32_t>& chosen, round_events_buffer& out,
            const bounds& b) {
  round_events_packet& p = out.Packet;
  p.Type = network::TYPE_ROUND_EVENTS;
  p.Version = round_events_packet::PACKET_VERSION;
  p.PlayID = network::CurrentPlayID;
  arithmetic_encoder encoder(p.Body, round_events_packet::MAX_BODY_BYTES);
  for (uint32_t i : chosen) {
    const round_event& re = timeline[i];
    // The row goes first because the reader needs it to pick the unpacker. It is an index, so both
    // machines must have the same event type table in the same order.
    const uint32_t row = GetRoundEventTypeIndex(re.Event3CC);
    encoder.encode(row, NumRoundEventTypes);
    encoder.encode_bits(Timestamp(re.MatchTimestamp), 16);
    RoundEventPackers[RoundEventTypes[row].Packer].Pack(encoder, re, b);
  }
  const uint32_t n = encoder.get_bytes(nullptr);
  // The coder writes straight into the packet body, so a false return leaves the buffer
  // overwritten with its count and size not updated. It must be encoded again before it is sent.
  if (encoder.overflowed() || n > round_events_packet::MAX_BODY_BYTES) return false;
  p.NumEvents = uint16_t(chosen.size());
  out.Size = round_events_packet::HEADER_BYTES + n;
  return true;
}

// Which events travel first when not all of them can: the end-of-round class, then what the
// results screen shows, then the laser samples, then the hidden events.
uint32_t KeepRank(const round_event& re) {
  // The type is used without a null check: callers may pass only events whose type is known, as
  // the codable list ensures.
  const round_event_type* t = FindRoundEventType(re.Event3CC);
  if (t->Class == 0) return 0;
  if (re.Flags & round_event::IS_LASER_EVENT) return 2;
  // Until the spy is known the hide test is not asked, and the event ranks as a listed one.
  const bool spy_known = RoundEventServices.SpyID && RoundEventServices.SpyID() != 0;
  if (t->Hide && spy_known && t->Hide(re)) return 3;
  return 1;
}

}  // namespace

void PackRoundEvents(round_events_buffer& Buffer) {
  const std::vector<round_event>& timeline = RoundTimeline;
  ASSERT(timeline.size() < round_events_packet::MAX_NUM_EVENTS);
  const bounds b = LevelBounds();
  std::vector<uint32_t> codable;
  codable.reserve(timeline.size());
  for (uint32_t i = 0; i < timeline.size(); ++i) {
    const round_event& re = timeline[i];
    const round_event_type* t = FindRoundEventType(re.Event3CC);
    if (!t) {
      ReportUnknown("PackRoundEvents", re.Event3CC);
      continue;
    }
    ASSERT(re.MatchTimestamp < float(MAX_TIMESTAMP));
    ASSERT(re.MatchTimestamp >= 0);
    ASSERT(t->Packer < NUM_PACKERS);
    if (t->Packer >= NUM_PACKERS) continue;
    codable.push_back(i);
  }
  if (codable.size() <= round_events_packet::MAX_NUM_EVENTS && Encode(timeline, codable, Buffer, b)) return;

  // Over budget: keep the most important events, in timeline order, as many as fit.
  std::vector<uint32_t> by_rank = codable;
  // A stable sort keeps earlier events ahead within a rank, so a cut drops the latest of the
  // lowest rank kept.
  std::stable_sort(by_rank.begin(), by_rank.end(),
                   [&](uint32_t a, uint32_t c) { return KeepRank(timeline[a]) < KeepRank(timeline[c]); });
  // The k most important events, with their indices sorted back into timeline order for the
  // packet.
  auto take = [&](uint32_t k) {
    std::vector<uint32_t> chosen(by_rank.begin(), by_rank.begin() + k);
    std::sort(chosen.begin(), chosen.end());
    return chosen;
  };
  uint32_t lo = 0, hi = std::min<uint32_t>(uint32_t(by_rank.size()), round_events_packet::MAX_NUM_EVENTS);
  while (lo < hi) {  // the largest count that fits
    // Rounding up makes the search end: with lo 3 and hi 4, rounding down would try 3 for ever.
    const uint32_t mid = (lo + hi + 1) / 2;
    if (Encode(timeline, take(mid), Buffer, b))
      lo = mid;
    else
      hi = mid - 1;
  }
  // The last try may have been one that did not fit. With five events of which three fit, 3
  // succeeds, 4 fails and the search stops at 3, so the buffer must be coded again.
  Encode(timeline, take(lo), Buffer, b);
  LogPrintf(0, "Round events over one packet: %u of %u sent\n", lo, uint32_t(codable.size()));
}

bool SendRoundEventsBuffer(const round_events_buffer& Buffer) {
  const bool sent =
      network::SendPacket(reinterpret_cast<const uint8_t*>(&Buffer.Packet), int(Buffer.Size), true);
  ASSERT_MESSAGE(sent, "verify( network::SendPacket(&Buffer.Packet,Buffer.Size,true) )");
  return sent;
}

// Reads the header alone, so that a caller can discard another play's packet before
// UnpackRoundEvents empties the list; that function does not check the play id.
bool GetRoundEventsPlayID(const uint8_t* packet, uint32_t size, uint16_t* play_id) {
  if (!packet || size < round_events_packet::HEADER_BYTES) return false;
  *play_id = uint16_t(packet[4] | packet[5] << 8);
  return true;
}

bool UnpackRoundEvents(const uint8_t* packet, uint32_t size) {
  // Emptied before any check, so each refusal below leaves no events of an earlier packet behind.
  PeerRoundTimeline.clear();
  if (!packet) return true;
  if (size < round_events_packet::HEADER_BYTES || size > sizeof(round_events_packet)) {
    network::ProtocolError("Round events packet of %u bytes; dropped\n", size);
    return false;
  }
  // Put together byte by byte, low byte first: 0x2C, 0x01 gives 300.
  const uint32_t num_events = uint32_t(packet[2] | packet[3] << 8);
  if (packet[0] != network::TYPE_ROUND_EVENTS || packet[1] != round_events_packet::PACKET_VERSION ||
      num_events > round_events_packet::MAX_NUM_EVENTS) {
    network::ProtocolError("Round events packet of type %u, version %u with %u events; dropped\n", packet[0],
                           packet[1], num_events);
    return false;
  }
  const bounds b = LevelBounds();
  arithmetic_decoder decoder(packet + round_events_packet::HEADER_BYTES, size - round_events_packet::HEADER_BYTES);
  // Decoded into a local list, sized only after the count was checked, so a body that fails
  // halfway never shows in PeerRoundTimeline.
  std::vector<round_event> events(num_events);
  for (round_event& re : events) {
    const uint32_t row = decoder.decode(NumRoundEventTypes);
    const round_event_type& t = RoundEventTypes[row];
    re.Event3CC = t.Event3CC;
    re.MatchTimestamp = float(decoder.decode_bits(16)) / float(1u << TIMESTAMP_FRACTION_BITS);
    RoundEventPackers[t.Packer < NUM_PACKERS ? t.Packer : 0].Unpack(decoder, re, b);
    if (decoder.underflowed()) break;
  }
  // Bytes left over are refused just as a body that runs out is.
  if (decoder.underflowed() || !decoder.on_last_byte()) {
    network::ProtocolError("Round events packet of %u bytes does not hold its %u events; dropped\n", size,
                           num_events);
    return false;
  }
  PeerRoundTimeline = std::move(events);
  return true;
}

namespace {

bool IsSuspicionMark(uint32_t code) {
  static const uint32_t marks[] = {StringToFourCC("MkH"), StringToFourCC("Mkh"), StringToFourCC("Mkn"),
                                   StringToFourCC("Mkl"), StringToFourCC("MkL")};
  return std::find(std::begin(marks), std::end(marks), code) != std::end(marks);
}

}  // namespace

// Expects a timeline sorted by time. A run is consecutive marks of one kind on the same object,
// and its latest mark replaces the one before it. At most one kind of run is open at a time, as a
// mark of the other kind or any other event ends it.
void MergeMarks(std::vector<round_event>& timeline) {
  const uint32_t book_mark = StringToFourCC("Mkb");
  constexpr size_t NONE = ~size_t(0);
  size_t last_suspect = NONE, last_book = NONE;
  size_t i = 0;
  while (i < timeline.size()) {
    const round_event& e = timeline[i];
    if (IsSuspicionMark(e.Event3CC)) {
      last_book = NONE;
      // The gap is measured from the mark last kept, so the window slides: marks on one object at
      // 10.0, 11.5 and 13.0 s leave only the one at 13.0.
      if (last_suspect != NONE && e.ObjectID == timeline[last_suspect].ObjectID &&
          e.MatchTimestamp - timeline[last_suspect].MatchTimestamp < 2.0f) {
        // Copy before erasing, since e refers into the vector. The index stays put because the
        // next event moves into this slot.
        timeline[last_suspect] = e;
        timeline.erase(timeline.begin() + std::ptrdiff_t(i));
        continue;
      }
      last_suspect = i;
    } else if (e.Event3CC == book_mark) {
      last_suspect = NONE;
      // Book marks are matched by the secondary object, and the limit is strict: marks at 5.0 and
      // 6.0 s both stay.
      if (last_book != NONE && e.SecondaryObjectID == timeline[last_book].SecondaryObjectID &&
          e.MatchTimestamp - timeline[last_book].MatchTimestamp < 1.0f) {
        timeline[last_book] = e;
        timeline.erase(timeline.begin() + std::ptrdiff_t(i));
        continue;
      }
      last_book = i;
    } else {
      last_suspect = last_book = NONE;
    }
    ++i;
  }
}

void MergeRoundTimelines() {
  // The peer's list is not emptied here, so a second call would add its events again.
  RoundTimeline.insert(RoundTimeline.end(), PeerRoundTimeline.begin(), PeerRoundTimeline.end());
  std::stable_sort(RoundTimeline.begin(), RoundTimeline.end(),
                   [](const round_event& a, const round_event& b) { return a.MatchTimestamp < b.MatchTimestamp; });
  MergeMarks(RoundTimeline);
}

void MarkHiddenRoundEvents() {
  VisibleRoundEventCount = 0;
  for (round_event& e : RoundTimeline) {
    const round_event_type* t = FindRoundEventType(e.Event3CC);
    if (!t)
      ReportUnknown("PrepareRoundTimeline", e.Event3CC);
    else if (t->Hide && t->Hide(e))
      e.Flags |= round_event::HIDDEN;
    // An event of unknown type counts as visible unless it already carried the flag, which is
    // never cleared here.
    if (!(e.Flags & round_event::HIDDEN)) ++VisibleRoundEventCount;
  }
}

// Merging comes first so that marks it removes are not counted, and saving comes last so that the
// journal is written after the flags are set.
void PrepareRoundTimeline() {
  MergeRoundTimelines();
  MarkHiddenRoundEvents();
  SaveJournal();
}
