/*
 * Turns lobby messages into arithmetic-coded packets and back. Encoding sends a marker, version
 * and type through a writer, then the body through the Write overload for that message. Decoding
 * reads the same header through a reader and goes on to the matching Read only when all three
 * fields agree. Fields carry no tags, so each Write and Read pair must keep the same order, limits
 * and conditions, or everything after the first difference is misread. Errors are sticky on both
 * sides: helpers clear an ok flag, and the outer functions test it at the end. Lists that mention
 * players send an id range first and code each player id as an offset into it.
 */
#include "online/lobby_protocol.h"

#include <algorithm>
#include <utility>

#include "base/arithmetic_coder.h"

namespace lobby {

namespace {

constexpr uint32_t LIMIT_END = 1u << arithmetic_decoder::MAX_LIMIT_BITS;  // coder limits stay below

// Counts the bits needed to hold v: 5 gives 3, and 0 gives 0. Zero is handled apart because
// __builtin_clz(0) is undefined. Results run from 0 to 32, which is why the stats code sends them
// below a limit of 33.
uint32_t BitsFor(uint32_t v) { return v ? 32u - uint32_t(__builtin_clz(v)) : 0u; }

// Ids of a list message are coded as offsets from MinID below MaxID - MinID + 1.
struct id_range {
  // Both ends are inclusive. A list without ids keeps 0..0, which is still a valid range to send.
  uint32_t Min = 0;
  uint32_t Max = 0;
  // A range of 100..107 gives 8. The full 32-bit range would wrap to 0, but both range() functions
  // refuse spans that wide before the limit can be relied on.
  uint32_t Limit() const { return Max - Min + 1; }
};

// The encoder side: refuses, rather than codes, anything the layout cannot carry.
struct writer {
  arithmetic_encoder& e;
  // Once this is false, value, bits and bytes emit nothing more, so the Write overloads need not
  // test after each field. They also clear it themselves to veto a message that breaks a rule of
  // its own.
  bool ok = true;

  // Both arguments are 64 bits wide so that a container size or a top + 1 limit is checked before
  // it is narrowed. A limit of 1 admits only 0.
  void value(uint64_t v, uint64_t limit) {
    if (!ok || limit == 0 || limit >= LIMIT_END || v >= limit) {
      ok = false;
      return;
    }
    e.encode(uint32_t(v), uint32_t(limit));
  }
  void bits(uint64_t v, uint32_t n) {
    // Bits left over after the shift mean v does not fit: 8 in 3 bits leaves 1 and is refused. The
    // 64-bit type keeps a shift by 32 defined, and with n = 0 only v = 0 passes.
    if (!ok || v >> n) {
      ok = false;
      return;
    }
    e.encode_bits(uint32_t(v), n);
  }
  void bytes(const uint8_t* p, size_t n) {
    if (ok) e.encode_bytes(p, uint32_t(n));
  }
  template <size_t N>
  void bytes(const std::array<uint8_t, N>& a) {
    bytes(a.data(), N);
  }
  void text(const std::string& s, uint32_t limit) {
    // The length must be strictly below limit, so the longest text is limit - 1 bytes. If it is
    // too long, value clears ok and the bytes call that follows does nothing.
    value(s.size(), limit);
    bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  void text(const byte_string& s, uint32_t limit) {
    value(s.size(), limit);
    bytes(s.data(), s.size());
  }
  void range(const id_range& r) {
    // Refuses a span whose Limit() would reach LIMIT_END, written as a subtraction so that the
    // test itself cannot wrap.
    if (r.Max < r.Min || r.Max - r.Min >= LIMIT_END - 1) ok = false;
    bits(r.Min, 32);
    bits(r.Max, 32);
  }
  // With a range of 100..107, id 103 is sent as 3 below 8. The range must have been built from
  // every id that will be coded, since one outside it fails the whole message.
  void id(uint32_t id, const id_range& r) {
    if (id < r.Min || id > r.Max) ok = false;
    value(uint64_t(id) - r.Min, r.Limit());
  }
};

// The decoder side: a sticky failure that covers the coder's own (limits out of range, reads
// past the end) and ours (a value the layout forbids).
struct reader {
  arithmetic_decoder d;
  // Covers our own checks only; good() adds the coder's underflow. Unlike the writer, value and
  // bits go on reading after a failure, so loops and allocations must ask good() first.
  bool ok = true;

  explicit reader(std::span<const uint8_t> b) : d(b.data(), uint32_t(b.size())) {}
  bool good() const { return ok && !d.underflowed(); }
  void fail() { ok = false; }

  uint32_t value(uint64_t limit) {
    // Limits can come from the packet itself, as in the stats, so a bad one has to fail here
    // before it reaches the decoder.
    if (limit == 0 || limit >= LIMIT_END) {
      ok = false;
      return 0;
    }
    return d.decode(uint32_t(limit));
  }
  uint32_t bits(uint32_t n) { return d.decode_bits(n); }
  void bytes(uint8_t* p, size_t n) { d.decode_bytes(p, uint32_t(n)); }
  template <size_t N>
  void bytes(std::array<uint8_t, N>& a) {
    bytes(a.data(), N);
  }
  template <typename S>
  void text(S& s, uint32_t limit) {
    const uint32_t n = value(limit);
    // The length is trusted for the resize only after this test, so a failed read leaves the
    // string as it was, and an accepted one allocates less than limit.
    if (!good()) return;
    s.resize(n);
    bytes(reinterpret_cast<uint8_t*>(s.data()), n);
  }
  id_range range() {
    id_range r;
    r.Min = bits(32);
    r.Max = bits(32);
    // The same bound as in the writer. It keeps Limit() from wrapping to 0 for every range that
    // passes.
    if (r.Max < r.Min || r.Max - r.Min >= LIMIT_END - 1) ok = false;
    return r;
  }
  uint32_t id(const id_range& r) {
    // Stops before using a range that may have been refused. For an accepted range the sum stays
    // at or below Max, so it cannot overflow.
    if (!good()) return 0;
    return r.Min + value(r.Limit());
  }
  // A body must also use up the packet: one that ends with whole bytes still unread is refused,
  // even if each field was valid.
  bool finished() { return good() && d.on_last_byte(); }
};

// --- records ---

void Write(writer& w, const player_stats& s) {
  // The first three values share one bit width, taken from the largest. For 5, 2 and 0 the width
  // is 3, and each is then sent in 3 bits.
  const uint32_t top3 = std::max({s[0], s[1], s[2]});
  const uint32_t n = BitsFor(top3);
  w.value(n, 33);
  for (int i = 0; i < 3; ++i) w.bits(s[i], n);
  // The other eleven share the limit R = top + 1, sent as an m-bit value.
  const uint32_t top = *std::max_element(s.begin() + 3, s.end());
  const uint32_t m = BitsFor(top);
  w.value(m, 33);
  w.bits(top, m);
  // With a top of 9, each value is coded below 10. Because the limit must stay below LIMIT_END,
  // these eleven have a smaller maximum than the first three, which may use all 32 bits.
  for (size_t i = 3; i < s.size(); ++i) w.value(s[i], uint64_t(top) + 1);
}

void Read(reader& r, player_stats& s) {
  const uint32_t n = r.value(33);
  // n is at most 32 here, since it was read below 33, so no read asks for more than a full word.
  for (int i = 0; i < 3; ++i) s[i] = r.bits(n);
  const uint32_t m = r.value(33);
  const uint64_t limit = uint64_t(r.bits(m)) + 1;  // 33 bits: an m of 32 cannot wrap to 0
  // If all eleven were zero, m is 0 and limit is 1. A top that is too large for the coder makes
  // value fail the message.
  for (size_t i = 3; i < s.size(); ++i) s[i] = r.value(limit);
}

// Optional fields follow the flag or state that announces them. State 1 always sends the away text
// and time, states 2 and 3 send PlayingID and then an Away flag, and other states send neither,
// whatever Away holds.
void Write(writer& w, const player_record& p, const id_range& ids) {
  w.id(p.ID, ids);
  w.text(p.Username, USERNAME_LENGTH_LIMIT);
  w.bits(p.LoginTimestamp, 32);
  w.value(p.Idle, 2);
  if (p.Idle) w.bits(p.IdleTimestamp, 32);
  Write(w, p.Stats);
  w.value(p.State, LOBBY_PLAYER_LIST_PLAYER_NUM_STATES);
  if (p.State == 1) {
    w.text(p.AwayText, AWAY_TEXT_LIMIT);
    w.bits(p.AwayTimestamp, 32);
  } else if (p.State == 2 || p.State == 3) {
    w.id(p.PlayingID, ids);
    w.value(p.Away, 2);
    if (p.Away) {
      w.text(p.AwayText, AWAY_TEXT_LIMIT);
      w.bits(p.AwayTimestamp, 32);
    }
  }
}

void Read(reader& r, player_record& p, const id_range& ids) {
  p.ID = r.id(ids);
  r.text(p.Username, USERNAME_LENGTH_LIMIT);
  p.LoginTimestamp = r.bits(32);
  p.Idle = r.value(2);
  if (p.Idle) p.IdleTimestamp = r.bits(32);
  Read(r, p.Stats);
  p.State = r.value(LOBBY_PLAYER_LIST_PLAYER_NUM_STATES);
  if (p.State == 1) {
    // State 1 has no Away flag on the wire, so it is set here to let the shared block below read
    // the text. Other states leave Away as it came in, so the record must start with it false.
    p.Away = true;
  } else if (p.State == 2 || p.State == 3) {
    p.PlayingID = r.id(ids);
    p.Away = r.value(2);
  }
  if (p.Away) {
    r.text(p.AwayText, AWAY_TEXT_LIMIT);
    p.AwayTimestamp = r.bits(32);
  }
}

// These are the states that carry a PlayingID. RangeOf uses this test to pick ids, while the
// player_record coders spell out the same states, so the two must change together.
bool Playing(uint32_t state) { return state == 2 || state == 3; }

void Write(writer& w, const player_update& u, const id_range& ids) {
  // An Op of 0 is the list's end mark and must not be written as an update.
  if (u.Op != PLAYER_OP_CHANGE && u.Op != PLAYER_OP_LEAVE) w.ok = false;
  w.value(u.Op, 3);
  w.id(u.ID, ids);
  if (u.Op != PLAYER_OP_CHANGE) return;
  // Only the value 2 is followed by a timestamp. AwayChange below works the same way, with a text
  // as well.
  w.value(u.IdleChange, 3);
  if (u.IdleChange == 2) w.bits(u.IdleTimestamp, 32);
  w.value(u.HasStats, 2);
  if (u.HasStats) Write(w, u.Stats);
  // Holds the state plus one, leaving 0 for no state, hence the limit one higher. A StateChange of
  // 3 means state 2, which brings a PlayingID with it.
  w.value(u.StateChange, LOBBY_PLAYER_LIST_PLAYER_NUM_STATES + 1);
  if (u.StateChange && Playing(u.StateChange - 1)) w.id(u.PlayingID, ids);
  w.value(u.AwayChange, 3);
  if (u.AwayChange == 2) {
    w.text(u.AwayText, AWAY_TEXT_LIMIT);
    w.bits(u.AwayTimestamp, 32);
  }
}

// Op was read by the caller.
void Read(reader& r, player_update& u, const id_range& ids) {
  u.ID = r.id(ids);
  // Any other operation consists of the id alone.
  if (u.Op != PLAYER_OP_CHANGE) return;
  u.IdleChange = r.value(3);
  if (u.IdleChange == 2) u.IdleTimestamp = r.bits(32);
  u.HasStats = r.value(2);
  if (u.HasStats) Read(r, u.Stats);
  u.StateChange = r.value(LOBBY_PLAYER_LIST_PLAYER_NUM_STATES + 1);
  if (u.StateChange && Playing(u.StateChange - 1)) u.PlayingID = r.id(ids);
  u.AwayChange = r.value(3);
  if (u.AwayChange == 2) {
    r.text(u.AwayText, AWAY_TEXT_LIMIT);
    u.AwayTimestamp = r.bits(32);
  }
}

void WriteMembers(writer& w, const std::vector<uint32_t>& members, uint32_t member_limit, const id_range& ids) {
  // The count is coded below member_limit, so a room can list at most member_limit - 1 members.
  // The limit is not part of the packet, and both ends must use the same one or the count is
  // misread.
  w.value(members.size(), member_limit);
  for (uint32_t id : members) w.id(id, ids);
}

void ReadMembers(reader& r, std::vector<uint32_t>& members, uint32_t member_limit, const id_range& ids) {
  const uint32_t count = r.value(member_limit);
  // Checked before resizing, so a count from a failed read never sets the size of the vector.
  if (!r.good()) return;
  members.resize(count);
  for (uint32_t& id : members) id = r.id(ids);
}

void Write(writer& w, const room_record& room, uint32_t member_limit, const id_range& ids) {
  w.bits(room.RoomID, 32);
  w.text(room.Name, ROOM_NAME_LENGTH_LIMIT);
  w.text(room.Creator, ROOM_NAME_LENGTH_LIMIT);
  w.text(room.Description, ROOM_DESCRIPTION_LENGTH_LIMIT);
  WriteMembers(w, room.ClientIDs, member_limit, ids);
}

void Read(reader& r, room_record& room, uint32_t member_limit, const id_range& ids) {
  room.RoomID = r.bits(32);
  r.text(room.Name, ROOM_NAME_LENGTH_LIMIT);
  r.text(room.Creator, ROOM_NAME_LENGTH_LIMIT);
  r.text(room.Description, ROOM_DESCRIPTION_LENGTH_LIMIT);
  ReadMembers(r, room.ClientIDs, member_limit, ids);
}

// A list names each player, and each room, once.
bool Distinct(std::vector<uint32_t> ids) {
  // Works on its own copy, so sorting does not disturb the caller's order. Equal ids end up side
  // by side: 7, 3, 7 becomes 3, 7, 7 and is rejected.
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

// Kinds 4 to 6 carry a sender id and a name after the text; the others stop at the text.
bool NamedKind(uint32_t kind) { return kind >= 4 && kind <= 6; }

// --- id ranges chosen by the encoder ---

struct id_span {
  // Tells an empty span from one that really holds id 0. Without it the first id would be compared
  // with the initial 0, and Min would stay at 0. Adding 103, 100 and 107 gives 100..107, so
  // offsets are coded below 8 rather than 108.
  bool any = false;
  id_range r;
  void add(uint32_t id) {
    r.Min = any ? std::min(r.Min, id) : id;
    r.Max = any ? std::max(r.Max, id) : id;
    any = true;
  }
};

// Has to visit the same ids that Write codes, or id() would refuse one. A PlayingID left over in a
// state that does not send it is skipped, as it would only widen the range.
id_range RangeOf(const player_list_message& m) {
  id_span s;
  for (const player_record& p : m.Players) {
    s.add(p.ID);
    if (Playing(p.State)) s.add(p.PlayingID);
  }
  return s.r;
}

id_range RangeOf(const player_list_update_message& m) {
  id_span s;
  for (const player_update& u : m.Updates) {
    s.add(u.ID);
    // Mirrors the conditions in the player_update writer under which PlayingID is sent; change
    // both together.
    if (u.Op == PLAYER_OP_CHANGE && u.StateChange && Playing(u.StateChange - 1)) s.add(u.PlayingID);
  }
  return s.r;
}

// Takes pointers so that a full room list and the filtered rooms of an update list can share it
// without copying records. Room ids stay out of the range because they are sent as plain 32-bit
// values.
id_range RangeOfRooms(const std::vector<const room_record*>& rooms) {
  id_span s;
  for (const room_record* room : rooms)
    for (uint32_t id : room->ClientIDs) s.add(id);
  return s.r;
}

// --- bodies, one pair per message ---

void Write(writer& w, const lan_query_message& m) { w.bits(m.Port, 16); }
void Read(reader& r, lan_query_message& m) { m.Port = uint16_t(r.bits(16)); }

void Write(writer& w, const lan_reply_message& m) {
  w.bits(m.Port, 16);
  w.text(m.Name, LAN_NAME_LIMIT);
}
void Read(reader& r, lan_reply_message& m) {
  m.Port = uint16_t(r.bits(16));
  r.text(m.Name, LAN_NAME_LIMIT);
}

void Write(writer& w, const login_request_message& m) {
  w.text(m.ApReq, AP_REQ_LIMIT);
  w.text(m.VersionPriv, VER_PRIV_LIMIT);
}
void Read(reader& r, login_request_message& m) {
  r.text(m.ApReq, AP_REQ_LIMIT);
  r.text(m.VersionPriv, VER_PRIV_LIMIT);
}

void Write(writer& w, const update_notice_message& m) {
  w.text(m.FileName, UPDATE_NAME_LIMIT);
  w.text(m.Host, UPDATE_HOST_LIMIT);
  w.text(m.Path, UPDATE_PATH_LIMIT);
  // The size is fixed by the type, so no length goes on the wire.
  w.bytes(reinterpret_cast<const uint8_t*>(m.MD5.data()), m.MD5.size());
  w.bits(m.Size, 32);
}
void Read(reader& r, update_notice_message& m) {
  r.text(m.FileName, UPDATE_NAME_LIMIT);
  r.text(m.Host, UPDATE_HOST_LIMIT);
  r.text(m.Path, UPDATE_PATH_LIMIT);
  r.bytes(reinterpret_cast<uint8_t*>(m.MD5.data()), m.MD5.size());
  m.Size = r.bits(32);
}

void Write(writer& w, const login_accepted_message& m) {
  w.text(m.ApRep, AP_REP_LIMIT);
  w.bytes(m.SessionID);
  w.text(m.CrashdumpURL, CRASHDUMP_URL_LIMIT);
  w.bits(m.ClientID, 32);
  w.value(m.HasUpdate, 2);
  // The update notice is nested as a bare body, without a header of its own. A change to its
  // layout therefore changes this message too.
  if (m.HasUpdate) Write(w, m.Update);
  w.bits(m.ServerTime, 32);
  w.bits(m.ExternalIP, 32);
  w.bits(m.ExternalPort, 16);
  w.value(m.RoomMemberLimit, ROOM_MEMBER_LIMIT_LIMIT);
  w.value(m.RoomsPerClientLimit, ROOMS_PER_CLIENT_LIMIT_LIMIT);
}
void Read(reader& r, login_accepted_message& m) {
  r.text(m.ApRep, AP_REP_LIMIT);
  r.bytes(m.SessionID);
  r.text(m.CrashdumpURL, CRASHDUMP_URL_LIMIT);
  m.ClientID = r.bits(32);
  m.HasUpdate = r.value(2);
  if (m.HasUpdate) Read(r, m.Update);
  m.ServerTime = r.bits(32);
  m.ExternalIP = r.bits(32);
  m.ExternalPort = uint16_t(r.bits(16));
  m.RoomMemberLimit = r.value(ROOM_MEMBER_LIMIT_LIMIT);
  m.RoomsPerClientLimit = r.value(ROOMS_PER_CLIENT_LIMIT_LIMIT);
}

void Write(writer& w, const login_failed_message& m) {
  w.bits(m.Code, 32);
  w.bits(m.IP, 32);
  w.bits(m.Port, 16);
}
void Read(reader& r, login_failed_message& m) {
  m.Code = r.bits(32);
  m.IP = r.bits(32);
  m.Port = uint16_t(r.bits(16));
}

void Write(writer& w, const join_request_message& m) {
  // Room 0 is refused when writing and when reading, whereas welcome_message lets it pass.
  if (!m.RoomID) w.ok = false;
  w.bits(m.RoomID, 32);
}
void Read(reader& r, join_request_message& m) {
  m.RoomID = r.bits(32);
  if (!m.RoomID) r.fail();
}

void Write(writer& w, const welcome_message& m) { w.bits(m.RoomID, 32); }
void Read(reader& r, welcome_message& m) { m.RoomID = r.bits(32); }

void Write(writer& w, const player_list_message& m) {
  const id_range ids = RangeOf(m);
  std::vector<uint32_t> seen;
  // The range must come before the first record, since the reader needs it to decode any id.
  w.range(ids);
  for (const player_record& p : m.Players) {
    seen.push_back(p.ID);
    // There is no count: a 1 goes before each record, and a 0 after the last one ends the list.
    w.value(1, 2);
    Write(w, p, ids);
  }
  w.value(0, 2);
  if (!Distinct(std::move(seen))) w.ok = false;
}
void Read(reader& r, player_list_message& m) {
  const id_range ids = r.range();
  std::vector<uint32_t> seen;
  // good() is asked first because a failed reader can still return nonzero values, and the loop
  // would go on adding records.
  while (r.good() && r.value(2)) {
    player_record& p = m.Players.emplace_back();
    Read(r, p, ids);
    seen.push_back(p.ID);
  }
  if (!Distinct(std::move(seen))) r.fail();
}

void Write(writer& w, const player_list_update_message& m) {
  const id_range ids = RangeOf(m);
  w.range(ids);
  for (const player_update& u : m.Updates) Write(w, u, ids);
  // The end mark sits where the next Op would be, so it must use the same limit of 3. Unlike the
  // full list, repeated player ids are not refused here.
  w.value(0, 3);
}
void Read(reader& r, player_list_update_message& m) {
  const id_range ids = r.range();
  while (r.good()) {
    const uint32_t op = r.value(3);
    if (!op) break;
    player_update& u = m.Updates.emplace_back();
    // Set before the call because Read uses Op to decide whether anything follows the id.
    u.Op = op;
    Read(r, u, ids);
  }
}

void Write(writer& w, const room_list_message& m) {
  std::vector<const room_record*> rooms;
  for (const room_record& room : m.Rooms) rooms.push_back(&room);
  const id_range ids = RangeOfRooms(rooms);
  std::vector<uint32_t> seen;
  w.range(ids);
  for (const room_record& room : m.Rooms) {
    seen.push_back(room.RoomID);
    w.value(1, 2);
    // MemberLimit is an input to the coding, not a field that is sent. It must be set before
    // encoding: a limit of 0 makes every room fail.
    Write(w, room, m.MemberLimit, ids);
  }
  w.value(0, 2);
  if (!Distinct(std::move(seen))) w.ok = false;
}
void Read(reader& r, room_list_message& m) {
  const id_range ids = r.range();
  std::vector<uint32_t> seen;
  while (r.good() && r.value(2)) {
    room_record& room = m.Rooms.emplace_back();
    Read(r, room, m.MemberLimit, ids);
    seen.push_back(room.RoomID);
  }
  if (!Distinct(std::move(seen))) r.fail();
}

void Write(writer& w, const room_list_update_message& m) {
  std::vector<const room_record*> rooms;
  for (const room_update& u : m.Updates)
    if (u.Op != ROOM_OP_DESTROY) rooms.push_back(&u.Room);
  const id_range ids = RangeOfRooms(rooms);
  w.range(ids);
  for (const room_update& u : m.Updates) {
    // Keeps 0 free as the end mark. An added room is sent in full, a destroyed one as its id
    // alone, and the operations between them as an id with a member list.
    if (u.Op < ROOM_OP_ADD || u.Op > ROOM_OP_DESTROY) w.ok = false;
    w.value(u.Op, 5);
    if (u.Op == ROOM_OP_ADD) {
      Write(w, u.Room, m.MemberLimit, ids);
    } else {
      w.bits(u.Room.RoomID, 32);
      if (u.Op != ROOM_OP_DESTROY) WriteMembers(w, u.Room.ClientIDs, m.MemberLimit, ids);
    }
  }
  w.value(0, 5);
}
void Read(reader& r, room_list_update_message& m) {
  const id_range ids = r.range();
  while (r.good()) {
    const uint32_t op = r.value(5);
    if (!op) break;
    room_update& u = m.Updates.emplace_back();
    // Stored before the body is read, and then reused to choose the same three layouts as the
    // writer.
    u.Op = op;
    if (op == ROOM_OP_ADD) {
      Read(r, u.Room, m.MemberLimit, ids);
    } else {
      u.Room.RoomID = r.bits(32);
      if (op != ROOM_OP_DESTROY) ReadMembers(r, u.Room.ClientIDs, m.MemberLimit, ids);
    }
  }
}

void Write(writer& w, const lobby_message_list& m) {
  for (const lobby_message& msg : m.Messages) {
    const uint32_t kind = msg.Kind & LOBBY_MESSAGE_KIND_MASK;
    if (!kind) w.ok = false;  // would end the list
    // The whole byte is sent, including bits outside the kind mask, and the reader stores it
    // unchanged so that flags survive the trip.
    w.bits(msg.Kind, 8);
    w.text(msg.Text, LOBBY_MESSAGE_TEXT_LIMIT);
    if (!NamedKind(kind)) continue;
    w.bits(msg.FromID, 32);
    // Kind 5 is the one named kind without a ToID, so for it the name follows FromID directly.
    if (kind != 5) w.bits(msg.ToID, 32);
    w.text(msg.Name, USERNAME_LENGTH_LIMIT);
  }
  w.bits(0, 8);
}
void Read(reader& r, lobby_message_list& m) {
  // The list ends with a kind-0 header or, without one, where the payload ends. Any record costs
  // at least 24 bits, so a payload that could end here holds no further record.
  while (r.good() && !r.d.on_last_byte()) {
    const uint32_t header = r.bits(8);
    const uint32_t kind = header & LOBBY_MESSAGE_KIND_MASK;
    if (!r.good() || !kind) break;  // the end record's other bits mean nothing
    // The message is added only after its header has proved to be a real record, so an end mark
    // leaves no empty entry behind.
    lobby_message& msg = m.Messages.emplace_back();
    msg.Kind = uint8_t(header);
    r.text(msg.Text, LOBBY_MESSAGE_TEXT_LIMIT);
    if (!NamedKind(kind)) continue;
    msg.FromID = r.bits(32);
    if (kind != 5) msg.ToID = r.bits(32);
    r.text(msg.Name, USERNAME_LENGTH_LIMIT);
  }
}

void Write(writer& w, const chat_message& m) {
  w.value(m.Kind, CHAT_KIND_LIMIT);
  w.bits(m.TargetID, 32);
  w.text(m.Text, CHAT_TEXT_LIMIT);
  // ExtraID travels only for kinds 1 and 2; for other kinds a value set by the caller is not sent.
  if (m.Kind == 1 || m.Kind == 2) w.bits(m.ExtraID, 32);
}
void Read(reader& r, chat_message& m) {
  m.Kind = r.value(CHAT_KIND_LIMIT);
  m.TargetID = r.bits(32);
  r.text(m.Text, CHAT_TEXT_LIMIT);
  if (m.Kind == 1 || m.Kind == 2) m.ExtraID = r.bits(32);
}

// The header is the entire message, so the reader must already be at the end of the packet once
// the type has been read.
void Write(writer&, const keep_alive_message&) {}
void Read(reader&, keep_alive_message&) {}

void Write(writer& w, const invite_message& m) {
  w.bits(m.PeerID, 32);
  // A PeerID of 0 is a short form that ends here, and the reader then leaves the other fields at
  // their initial values. The invitation and play messages use their first id in the same way.
  if (!m.PeerID) return;
  w.bits(m.RoomID, 32);
  w.text(m.Ticket, KRBTGT_LIMIT);
}
void Read(reader& r, invite_message& m) {
  m.PeerID = r.bits(32);
  if (!m.PeerID) return;
  m.RoomID = r.bits(32);
  r.text(m.Ticket, KRBTGT_LIMIT);
}

void Write(writer& w, const invite_answer_message& m) {
  w.bits(m.PeerID, 32);
  w.bits(m.Cookie, 32);
}
void Read(reader& r, invite_answer_message& m) {
  m.PeerID = r.bits(32);
  m.Cookie = r.bits(32);
}

void Write(writer& w, const invitation_message& m) {
  w.bits(m.InviterID, 32);
  if (!m.InviterID) return;
  w.bits(m.RoomID, 32);
  w.bits(m.Cookie, 32);
  w.text(m.Ticket, KRBTGT_LIMIT);
}
void Read(reader& r, invitation_message& m) {
  m.InviterID = r.bits(32);
  if (!m.InviterID) return;
  m.RoomID = r.bits(32);
  m.Cookie = r.bits(32);
  r.text(m.Ticket, KRBTGT_LIMIT);
}

void Write(writer& w, const play_message& m) {
  w.bits(m.PeerID, 32);
  if (!m.PeerID) return;
  w.bits(m.Cookie, 32);
  w.bytes(m.MatchID);
}
void Read(reader& r, play_message& m) {
  m.PeerID = r.bits(32);
  if (!m.PeerID) return;
  m.Cookie = r.bits(32);
  r.bytes(m.MatchID);
}

void Write(writer& w, const connection_string_message& m) { w.text(m.Text, P2P_CONNECTION_STRING_LIMIT); }
void Read(reader& r, connection_string_message& m) { r.text(m.Text, P2P_CONNECTION_STRING_LIMIT); }

void Write(writer& w, const candidate_message& m) {
  w.value(m.Generation, CANDIDATE_GENERATION_LIMIT);
  w.text(m.SealedCandidate, CANDIDATE_PRIV_LENGTH_LIMIT);
}
void Read(reader& r, candidate_message& m) {
  m.Generation = r.value(CANDIDATE_GENERATION_LIMIT);
  r.text(m.SealedCandidate, CANDIDATE_PRIV_LENGTH_LIMIT);
}

void Write(writer& w, const game_id_request_message& m) { w.bits(m.PlayID, 16); }
void Read(reader& r, game_id_request_message& m) { m.PlayID = uint16_t(r.bits(16)); }

void Write(writer& w, const game_id_message& m) {
  w.bits(m.PlayID, 16);
  w.bytes(m.GameID);
  w.bits(m.SpyClientID, 32);
}
void Read(reader& r, game_id_message& m) {
  m.PlayID = uint16_t(r.bits(16));
  r.bytes(m.GameID);
  m.SpyClientID = r.bits(32);
}

void Write(writer& w, const journal_message& m) {
  w.bytes(m.GameID);
  // The length never varies, but it is still written because the reader consumes it and compares
  // it before taking the name.
  w.value(JOURNAL_NAME_LENGTH, JOURNAL_NAME_LENGTH_LIMIT);
  w.bytes(m.Name);
  w.text(m.Journal, JOURNAL_LENGTH_LIMIT);
}
void Read(reader& r, journal_message& m) {
  r.bytes(m.GameID);
  // The name is a fixed-size summary; its length is on the wire but only 24 is meaningful.
  if (r.value(JOURNAL_NAME_LENGTH_LIMIT) != JOURNAL_NAME_LENGTH) r.fail();
  r.bytes(m.Name);
  r.text(m.Journal, JOURNAL_LENGTH_LIMIT);
}

void Write(writer& w, const game_over_message& m) {
  w.bits(m.PlayID, 16);
  w.bytes(m.GameID);
}
void Read(reader& r, game_over_message& m) {
  m.PlayID = uint16_t(r.bits(16));
  r.bytes(m.GameID);
}

void Write(writer& w, const assert_report_message& m) { w.text(m.Text, ASSERT_TEXT_LIMIT); }
void Read(reader& r, assert_report_message& m) { r.text(m.Text, ASSERT_TEXT_LIMIT); }

void Write(writer& w, const in_match_message& m) {
  w.bits(m.PeerID, 32);
  w.bytes(m.MatchID);
}
void Read(reader& r, in_match_message& m) {
  m.PeerID = r.bits(32);
  r.bytes(m.MatchID);
}

void Write(writer& w, const in_match_confirmed_message& m) { w.bytes(m.MatchID); }
void Read(reader& r, in_match_confirmed_message& m) { r.bytes(m.MatchID); }

void Write(writer& w, const game_id_confirmation_message& m) {
  w.bits(m.PlayID, 16);
  w.bytes(m.GameID);
}
void Read(reader& r, game_id_confirmation_message& m) {
  m.PlayID = uint16_t(r.bits(16));
  r.bytes(m.GameID);
}

void Write(writer& w, const redirection_message& m) {
  w.text(m.Host, REDIRECT_HOST_LIMIT);
  w.bits(m.Port, 16);
  w.text(m.Name, LAN_NAME_LIMIT);
}
void Read(reader& r, redirection_message& m) {
  r.text(m.Host, REDIRECT_HOST_LIMIT);
  m.Port = uint16_t(r.bits(16));
  r.text(m.Name, LAN_NAME_LIMIT);
}

void Write(writer& w, const join_room_message& m) {
  // Equal ids are refused on both sides, which also rules out both being 0. Either one may be 0
  // alone.
  if (m.RoomID == m.ReplaceRoomID) w.ok = false;
  w.bits(m.RoomID, 32);
  w.bits(m.ReplaceRoomID, 32);
}
void Read(reader& r, join_room_message& m) {
  m.RoomID = r.bits(32);
  m.ReplaceRoomID = r.bits(32);
  if (m.RoomID == m.ReplaceRoomID) r.fail();
}

void Write(writer& w, const create_room_message& m) {
  w.text(m.Name, ROOM_NAME_LENGTH_LIMIT);
  w.text(m.Description, ROOM_DESCRIPTION_LENGTH_LIMIT);
}
void Read(reader& r, create_room_message& m) {
  r.text(m.Name, ROOM_NAME_LENGTH_LIMIT);
  r.text(m.Description, ROOM_DESCRIPTION_LENGTH_LIMIT);
}

void Write(writer& w, const create_room_result_message& m) { w.bits(m.Result, 32); }
void Read(reader& r, create_room_result_message& m) { m.Result = r.bits(32); }

void Write(writer& w, const leave_room_message& m) {
  // Leaving needs a real room id, so 0 fails here and in the reader.
  if (!m.RoomID) w.ok = false;
  w.bits(m.RoomID, 32);
}
void Read(reader& r, leave_room_message& m) {
  m.RoomID = r.bits(32);
  if (!m.RoomID) r.fail();
}

void Write(writer& w, const set_idle_message& m) { w.value(m.Idle, 2); }
void Read(reader& r, set_idle_message& m) { m.Idle = r.value(2); }

void Write(writer& w, const join_room_result_message& m) { w.bits(m.RoomID, 32); }
void Read(reader& r, join_room_result_message& m) { m.RoomID = r.bits(32); }

void WriteHeader(writer& w, uint32_t type) {
  w.value(LOBBY_HEADER_MARKER, LOBBY_HEADER_MARKER_LIMIT);
  w.value(LOBBY_PROTOCOL_VERSION, LOBBY_PROTOCOL_VERSION_LIMIT);
  w.value(type, LOBBY_TYPE_LIMIT);
}

// Only reads; the fields mean nothing until the caller has checked good(). PeekHeader and
// DecodeBody share it so that they cannot disagree about the layout.
message_header ReadHeader(reader& r) {
  message_header h;
  h.Marker = r.value(LOBBY_HEADER_MARKER_LIMIT);
  h.Version = r.value(LOBBY_PROTOCOL_VERSION_LIMIT);
  h.Type = r.value(LOBBY_TYPE_LIMIT);
  return h;
}

// Leaves the type out, so that PeekHeader can accept a header whose type is not yet known to the
// caller.
bool Ours(const message_header& h) {
  return h.Marker == LOBBY_HEADER_MARKER && h.Version == LOBBY_PROTOCOL_VERSION;
}

// The writer only refers to the encoder, so the coded bytes stay with the caller. The result
// covers refused values but not a full buffer, which the caller has to check for itself.
template <typename T>
bool EncodeInto(const T& message, arithmetic_encoder& e) {
  writer w{e};
  WriteHeader(w, T::TYPE);
  Write(w, message);
  return w.ok;
}

// Settles the size and header before the body, so a packet is never read with another message's
// layout. On false, m may be partly filled, which is why the callers pass a temporary.
template <typename T>
bool DecodeBody(std::span<const uint8_t> bytes, T& m) {
  if (bytes.empty() || bytes.size() > MAX_PACKET_SIZE) return false;
  reader r(bytes);
  const message_header h = ReadHeader(r);
  if (!r.good() || !Ours(h) || h.Type != T::TYPE) return false;
  Read(r, m);
  return r.finished();
}

}  // namespace

// Type 7 is a gap in the numbering, so the upper bound alone is not enough.
bool IsMessageType(uint32_t type) { return type < NUM_LOBBY_MESSAGE_TYPES && type != 7; }

// A packet of the wrong size clears header; any other failure leaves in it what was read. True
// says nothing about the type, so a caller that needs a used number must also ask IsMessageType.
bool PeekHeader(std::span<const uint8_t> bytes, message_header& header) {
  if (bytes.empty() || bytes.size() > MAX_PACKET_SIZE) {
    header = {};
    return false;
  }
  reader r(bytes);
  header = ReadHeader(r);
  return r.good() && Ours(header);
}

// One flagged message anywhere in the list is enough; an empty list gives false.
bool lobby_message_list::Disconnects() const {
  return std::any_of(Messages.begin(), Messages.end(),
                     [](const lobby_message& m) { return (m.Kind & LOBBY_MESSAGE_DISCONNECT) != 0; });
}

// Returns the packet length, or 0 for a null buffer, a refused value, too little capacity or a
// packet above MAX_PACKET_SIZE. After a 0 the contents of the buffer must not be used.
template <typename T>
uint32_t Encode(const T& message, uint8_t* buffer, uint32_t capacity) {
  if (!buffer) return 0;
  arithmetic_encoder e(buffer, capacity);
  if (!EncodeInto(message, e)) return 0;
  const uint32_t n = e.get_bytes(nullptr);
  return e.overflowed() || n > MAX_PACKET_SIZE ? 0 : n;
}

template <typename T>
bool Encode(const T& message, std::vector<uint8_t>& out) {
  // Cleared first, so out is empty after any failure instead of still holding an earlier packet.
  out.clear();
  arithmetic_encoder e;
  if (!EncodeInto(message, e)) return false;
  const uint8_t* p = nullptr;
  const uint32_t n = e.get_bytes(&p);
  if (n > MAX_PACKET_SIZE) return false;
  // Copied while the encoder that supplied the pointer is still alive.
  out.assign(p, p + n);
  return true;
}

// Decodes into a fresh message for two reasons: out stays untouched on failure, and the list
// readers, which append, start from a new object rather than from whatever out already held.
template <typename T>
bool Decode(std::span<const uint8_t> bytes, T& out) {
  T m;
  if (!DecodeBody(bytes, m)) return false;
  out = std::move(m);
  return true;
}

bool Decode(std::span<const uint8_t> bytes, room_list_message& out, uint32_t room_member_limit) {
  room_list_message m;
  // Must be set before the body is read, because every member count is decoded against it. The
  // value has to equal the sender's MemberLimit, as nothing in the packet reveals it.
  m.MemberLimit = room_member_limit;
  if (!DecodeBody(bytes, m)) return false;
  out = std::move(m);
  return true;
}

// The limit is needed for added rooms and member changes alike. As in the other overloads, out
// changes only on success.
bool Decode(std::span<const uint8_t> bytes, room_list_update_message& out, uint32_t room_member_limit) {
  room_list_update_message m;
  m.MemberLimit = room_member_limit;
  if (!DecodeBody(bytes, m)) return false;
  out = std::move(m);
  return true;
}

// Stores each part low byte first, whatever the byte order of the machine: 0x0102 becomes 02, 01.
std::array<uint8_t, 8> PackClientVersion(const std::array<uint16_t, 4>& version) {
  std::array<uint8_t, 8> out{};
  for (size_t i = 0; i < 4; ++i) {
    out[2 * i] = uint8_t(version[i] & 0xFF);
    out[2 * i + 1] = uint8_t(version[i] >> 8);
  }
  return out;
}

bool UnpackClientVersion(std::span<const uint8_t> bytes, std::array<uint16_t, 4>& version) {
  // Any other length leaves version unchanged. Otherwise the bytes 02, 01 give 0x0102 again.
  if (bytes.size() != 8) return false;
  for (size_t i = 0; i < 4; ++i) version[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return true;
}

// The template bodies are defined in this source file, so other sources can link only against the
// types instantiated below. A new message type needs a line in this list. This form omits the
// plain Decode, for the two room messages that must be given a member limit.
#define LOBBY_MESSAGE_CODING(T)                                   \
  template uint32_t Encode<T>(const T&, uint8_t*, uint32_t);      \
  template bool Encode<T>(const T&, std::vector<uint8_t>&);

#define LOBBY_MESSAGE_CODING_AND_DECODE(T) \
  LOBBY_MESSAGE_CODING(T)                  \
  template bool Decode<T>(std::span<const uint8_t>, T&);

LOBBY_MESSAGE_CODING_AND_DECODE(lan_query_message)
LOBBY_MESSAGE_CODING_AND_DECODE(lan_reply_message)
LOBBY_MESSAGE_CODING_AND_DECODE(login_request_message)
LOBBY_MESSAGE_CODING_AND_DECODE(login_accepted_message)
LOBBY_MESSAGE_CODING_AND_DECODE(login_failed_message)
LOBBY_MESSAGE_CODING_AND_DECODE(join_request_message)
LOBBY_MESSAGE_CODING_AND_DECODE(welcome_message)
LOBBY_MESSAGE_CODING_AND_DECODE(player_list_message)
LOBBY_MESSAGE_CODING_AND_DECODE(lobby_message_list)
LOBBY_MESSAGE_CODING_AND_DECODE(chat_message)
LOBBY_MESSAGE_CODING_AND_DECODE(keep_alive_message)
LOBBY_MESSAGE_CODING_AND_DECODE(invite_message)
LOBBY_MESSAGE_CODING_AND_DECODE(invite_answer_message)
LOBBY_MESSAGE_CODING_AND_DECODE(invitation_message)
LOBBY_MESSAGE_CODING_AND_DECODE(play_message)
LOBBY_MESSAGE_CODING_AND_DECODE(connection_string_message)
LOBBY_MESSAGE_CODING_AND_DECODE(candidate_message)
LOBBY_MESSAGE_CODING_AND_DECODE(game_id_request_message)
LOBBY_MESSAGE_CODING_AND_DECODE(game_id_message)
LOBBY_MESSAGE_CODING_AND_DECODE(journal_message)
LOBBY_MESSAGE_CODING_AND_DECODE(game_over_message)
LOBBY_MESSAGE_CODING_AND_DECODE(update_notice_message)
LOBBY_MESSAGE_CODING_AND_DECODE(assert_report_message)
LOBBY_MESSAGE_CODING_AND_DECODE(in_match_message)
LOBBY_MESSAGE_CODING_AND_DECODE(in_match_confirmed_message)
LOBBY_MESSAGE_CODING_AND_DECODE(game_id_confirmation_message)
LOBBY_MESSAGE_CODING_AND_DECODE(redirection_message)
LOBBY_MESSAGE_CODING(room_list_message)
LOBBY_MESSAGE_CODING_AND_DECODE(join_room_message)
LOBBY_MESSAGE_CODING_AND_DECODE(create_room_message)
LOBBY_MESSAGE_CODING_AND_DECODE(create_room_result_message)
LOBBY_MESSAGE_CODING_AND_DECODE(leave_room_message)
LOBBY_MESSAGE_CODING_AND_DECODE(set_idle_message)
LOBBY_MESSAGE_CODING_AND_DECODE(player_list_addition_message)
LOBBY_MESSAGE_CODING_AND_DECODE(player_list_update_message)
LOBBY_MESSAGE_CODING(room_list_update_message)
LOBBY_MESSAGE_CODING_AND_DECODE(join_room_result_message)

}  // namespace lobby
