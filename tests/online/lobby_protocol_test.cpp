/*
 * Checks the lobby protocol's encoder, decoder and header peek against each other and against
 * messages written by hand. `Rows` builds a table of sample messages, and `Row` wraps each in
 * three closures: a round trip, a run over shortened copies, and the refusal of a variant that
 * breaks one rule. Two tests walk that table. A round trip alone cannot show that the layout is
 * right, since both sides could share a mistake, so `raw` writes messages straight to the
 * arithmetic coder, and later tests decode those or compare them with the encoder's bytes. Sample
 * data come from fixed seeds, so a failure repeats exactly.
 */
#include "online/lobby_protocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "support/test_fixture.h"

namespace {

using namespace lobby;
using bytes_t = std::vector<uint8_t>;

// A text of n bytes that uses every byte value, NUL and 0xFF included.
std::string Text(size_t n, uint8_t seed = 1) {
  std::string s(n, '\0');
  // The step 37 is odd, so 256 successive bytes run through all 256 values before repeating; a
  // shorter text holds only part of them. With seed 1 the bytes are 1, 38, 75 and so on, and the
  // eighth is 1 + 259 = 260, which wraps to 4.
  for (size_t i = 0; i < n; ++i) s[i] = char(uint8_t(seed + i * 37));
  return s;
}
// The default seed differs from that of `Text`, so a message holding both a text and a byte block
// does not get the same content twice.
bytes_t Bytes(size_t n, uint8_t seed = 3) {
  const std::string s = Text(n, seed);
  return bytes_t(s.begin(), s.end());
}
// Puts the seed in the high half of each byte and the index in the low half: seed 1 gives 0x10 to
// 0x1F, seed 2 gives 0x20 to 0x2F. Ids of different seeds below 16 therefore differ in every byte.
id16 Id(uint8_t seed) {
  id16 id;
  for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(seed * 16 + i);
  return id;
}

// Picks the right `Decode` at compile time. Messages with a `MemberLimit` field need that limit
// handed to the decoder, and it is taken from `like`, the message that was encoded, so that reader
// and writer agree on it. Other types take the two-argument form.
template <typename T>
bool DecodeLike(std::span<const uint8_t> b, T& out, const T& like) {
  if constexpr (requires { like.MemberLimit; }) {
    return Decode(b, out, like.MemberLimit);
  } else {
    return Decode(b, out);
  }
}

std::string Hex(std::span<const uint8_t> b) {
  std::string s;
  char x[4];
  for (uint8_t c : b) {
    // Two hex digits and the terminating NUL need three of the four bytes in `x`.
    snprintf(x, sizeof x, "%02x", c);
    s += x;
  }
  return s;
}

// Encodes the message, checks its header and the fixed-buffer form, decodes it back.
template <typename T>
testing::AssertionResult RoundTrips(const T& m) {
  bytes_t b;
  if (!Encode(m, b)) return testing::AssertionFailure() << "not encoded";
  // The buffer is exactly as long as the vector form's result, so the next check also shows that
  // the fixed-buffer form needs no spare room.
  std::vector<uint8_t> fixed(b.size());
  if (Encode(m, fixed.data(), uint32_t(fixed.size())) != b.size() || fixed != b)
    return testing::AssertionFailure() << "fixed buffer differs";
  // The fixed-buffer form answers 0 when it refuses. The size guard keeps the shortened buffer
  // from having length zero.
  if (b.size() > 1 && Encode(m, fixed.data(), uint32_t(b.size() - 1)) != 0)
    return testing::AssertionFailure() << "a buffer one byte short took the message";
  message_header h;
  if (!PeekHeader(b, h) || h.Type != T::TYPE) return testing::AssertionFailure() << "header " << h.Type;
  // `back` starts from the type's defaults, so a field the encoder leaves out for this record must
  // hold its default in `m` too, or the comparison below fails. Sample messages have to respect
  // that.
  T back;
  if (!DecodeLike(b, back, m)) return testing::AssertionFailure() << "not decoded: " << Hex(b);
  if (!(back == m)) return testing::AssertionFailure() << "decoded differently";
  return testing::AssertionSuccess();
}

// Every cut of the message is refused without touching the record, or is itself one complete,
// valid message of the type.
template <typename T>
testing::AssertionResult CutsAreWholeOrRefused(const T& m) {
  bytes_t b;
  if (!Encode(m, b)) return testing::AssertionFailure() << "not encoded";
  T sentinel = m;
  // Stops before the full length, which `RoundTrips` covers. For a message of 10000 bytes the
  // lengths tried are 0 to 64, the multiples of 997 up to 8973, and 9936 to 9999.
  for (size_t n = 0; n < b.size(); ++n) {
    // Long messages: every cut near both ends and a sample between.
    if (n > 64 && n + 64 < b.size() && n % 997) continue;
    // A fresh copy for each cut, so that what one successful decode left behind cannot affect the
    // check of the next refusal.
    T out = sentinel;
    const std::span<const uint8_t> cut(b.data(), n);
    if (!DecodeLike(cut, out, m)) {
      if (!(out == sentinel)) return testing::AssertionFailure() << "cut at " << n << " partly applied";
      continue;
    }
    // A shorter prefix can be a message in its own right, for example a lobby message list, which
    // may end where the payload ends. Such a result is encoded and decoded once more, and the
    // values are compared, not the bytes: the new encoding need not equal the cut.
    bytes_t again;
    T twice;
    if (!Encode(out, again) || !DecodeLike(std::span<const uint8_t>(again), twice, m) || !(twice == out))
      return testing::AssertionFailure() << "cut at " << n << " decoded as something that is not a message";
  }
  return testing::AssertionSuccess();
}

// Holds the checks as closures so that messages of unrelated types can share one vector.
struct row {
  const char* name;
  std::function<testing::AssertionResult()> fits;
  std::function<testing::AssertionResult()> cuts;
  std::function<bool()> over_refused;  // the same message with one field at its limit
};

// `T` is deduced from both arguments, so a message with nothing to break must pass an empty
// optional of its own type; a bare `std::nullopt` would not compile.
template <typename T>
row Row(const char* name, T fits, std::optional<T> over) {
  // The closures hold copies of the messages. They run after `Rows` has returned, when its locals
  // are gone, and callers may go on changing a message after making a row from it.
  return {name, [fits] { return RoundTrips(fits); }, [fits] { return CutsAreWholeOrRefused(fits); },
          [over] {
            // Without a variant there is nothing to refuse, and the row counts as passed.
            if (!over) return true;
            // Starts non-empty so that `b.empty()` proves a refused encode clears the vector and
            // does not merely leave it alone.
            bytes_t b = {1, 2, 3};
            // Larger than 65536, the highest text limit used in the hand-written messages, so that
            // a result of 0 comes from the broken field and not from a lack of room.
            uint8_t buffer[70000];
            return !Encode(*over, b) && b.empty() && Encode(*over, buffer, sizeof buffer) == 0;
          }};
}

// Takes the message by value: the change is made to a copy, and the caller's message stays valid
// for its own row. The optional it returns fits the last parameter of `Row`.
template <typename T, typename F>
std::optional<T> With(T m, F change) {
  change(m);
  return m;
}

// `small` must be at least 2, because up to 2 is subtracted from it in unsigned arithmetic.
// `Stats(5, 2)` gives 5, 7, 0 and then 2, 1, 0, 2, 1, 0 and so on. The first three entries are
// coded with a bit width of their own, so `big` may use all 32 bits, while `small` sets the coder
// limit shared by the other eleven.
player_stats Stats(uint32_t big, uint32_t small) {
  player_stats s{};
  s[0] = big;
  s[1] = 7;
  s[2] = 0;
  // The first value of this loop is `small` itself, since 3 % 3 is 0, so `small` is the maximum.
  // The coder limit is that maximum plus one: 2^23 - 2 gives 2^23 - 1, the highest the decoder
  // accepts.
  for (size_t i = 3; i < s.size(); ++i) s[i] = small - uint32_t(i % 3);
  return s;
}

// Builds a player whose optional fields are filled in just where the state calls for them; the
// rest keep their defaults, as a round trip requires. States 0 to 3 together cover idle and not
// idle, with and without an opponent, away and back.
player_record Player(uint32_t id, uint32_t state) {
  player_record p;
  p.ID = id;
  p.Username = Text(USERNAME_LENGTH_LIMIT - 1, uint8_t(id));
  p.LoginTimestamp = 0xFEDCBA98;
  p.Idle = state != 1;
  // State 1 is the one that is not idle, and its timestamp stays 0 because the time is written
  // only for an idle player.
  p.IdleTimestamp = p.Idle ? 0x80000001 : 0;
  p.Stats = Stats(0xFFFFFFFF, (1u << 23) - 2);
  p.State = state;
  // The opponent's id counts towards the message's id range as well, so it stays close to the
  // player's. Ids below 3 would wrap here and stretch the range too far.
  if (state >= 2) p.PlayingID = id - 3;
  p.Away = state == 1 || state == 3;
  if (p.Away) {
    p.AwayText = Text(AWAY_TEXT_LIMIT - 1);
    p.AwayTimestamp = 12345;
  }
  return p;
}

// Fills every text to one byte below its limit, so one more character in any of them must make the
// message refused.
room_record Room(uint32_t id, std::vector<uint32_t> members) {
  room_record r;
  r.RoomID = id;
  r.Name = Text(ROOM_NAME_LENGTH_LIMIT - 1, 5);
  r.Creator = Text(USERNAME_LENGTH_LIMIT - 1, 6);
  r.Description = Text(ROOM_DESCRIPTION_LENGTH_LIMIT - 1, 7);
  r.ClientIDs = std::move(members);
  return r;
}

// Leaves the texts at their defaults; used for the join, leave and destroy operations of a room
// list update.
room_record Members(uint32_t id, std::vector<uint32_t> members) {
  room_record r;
  r.RoomID = id;
  r.ClientIDs = std::move(members);
  return r;
}

// Where a field has a limit, the sample sits one below it and the variant moves that one field
// onto it, so a refusal can be pinned on that field. The change must hit a field that is really
// sent for the record in question, or the variant would encode after all. A message with several
// limits gets several rows.
std::vector<row> Rows() {
  std::vector<row> rows;
  rows.push_back(Row("lan query", lan_query_message{0xB3B3}, std::optional<lan_query_message>()));
  {
    lan_reply_message m{0xFFFF, Text(LAN_NAME_LIMIT - 1)};
    rows.push_back(Row("lan reply, 256-byte name", m, With(m, [](auto& x) { x.Name += 'x'; })));
  }
  {
    login_request_message m{Bytes(AP_REQ_LIMIT - 1), Bytes(VER_PRIV_LIMIT - 1)};
    rows.push_back(Row("login request", m, With(m, [](auto& x) { x.ApReq.push_back(0); })));
    rows.push_back(Row("login request, version", m, With(m, [](auto& x) { x.VersionPriv.push_back(0); })));
  }
  update_notice_message update;
  update.FileName = Text(UPDATE_NAME_LIMIT - 1, 9);
  update.Host = Text(UPDATE_HOST_LIMIT - 1, 10);
  update.Path = Text(UPDATE_PATH_LIMIT - 1, 11);
  // Copies exactly 32 characters, without the literal's NUL. The digits mix upper and lower case,
  // so a decoder that changed the case would fail the comparison.
  for (size_t i = 0; i < 32; ++i) update.MD5[i] = "0123456789abcdefABCDEF0123456789"[i];
  update.Size = 0xFFFFFFFF;
  {
    login_accepted_message m;
    m.ApRep = Bytes(AP_REP_LIMIT - 1);
    m.SessionID = Id(1);
    m.CrashdumpURL = Text(CRASHDUMP_URL_LIMIT - 1);
    m.ClientID = 0xFFFFFFFE;
    m.ServerTime = 1700000000;
    m.ExternalIP = 0x7F000001;
    m.ExternalPort = 0xFFFF;
    m.RoomMemberLimit = ROOM_MEMBER_LIMIT_LIMIT - 1;
    m.RoomsPerClientLimit = ROOMS_PER_CLIENT_LIMIT_LIMIT - 1;
    // This row already holds its copy of `m`, so adding the update below does not alter it.
    rows.push_back(Row("login accepted", m, With(m, [](auto& x) { x.RoomMemberLimit++; })));
    m.HasUpdate = true;
    m.Update = update;
    rows.push_back(Row("login accepted with update", m, With(m, [](auto& x) { x.Update.Path += 'x'; })));
  }
  rows.push_back(Row("login failed", login_failed_message{1, 0xC0A80001, 46003}, std::optional<login_failed_message>()));
  // Here the broken rule is a value and not a length: room 0 cannot be joined.
  rows.push_back(Row("join request", join_request_message{0xFFFFFFFF}, std::optional(join_request_message{0})));
  rows.push_back(Row("welcome", welcome_message{0}, std::optional<welcome_message>()));
  {
    player_list_message m;
    for (uint32_t state = 0; state < 4; ++state) m.Players.push_back(Player(1000 + state, state));
    m.Players.push_back(Player(1000 + 10, 2));
    m.Players.back().Away = false;
    // Players[1] is in state 1 and so has an away text that is sent.
    rows.push_back(Row("player list", m, With(m, [](auto& x) { x.Players[1].AwayText += 'x'; })));
    // A maximum of 2^23 - 1 would need a coder limit of 2^23, one more than is allowed.
    rows.push_back(Row("player list, stats", m, With(m, [](auto& x) { x.Players[0].Stats[13] = (1u << 23) - 1; })));
    player_list_addition_message a;
    a.Players = {Player(0xFFFFFFFF, 0)};  // one id: the range holds one value
    rows.push_back(Row("player list addition", a, With(a, [](auto& x) { x.Players[0].Username += 'x'; })));
    // Ids 2^23 - 1 apart need a coder limit of 2^23.
    rows.push_back(Row("player list, id span", a, With(a, [](auto& x) { x.Players.push_back(Player(0xFF800000, 0)); })));
  }
  {
    player_list_update_message m;
    // `IdleChange` and `AwayChange` use 0 for no change, 1 for ending the condition and 2 for
    // starting it, which adds a timestamp and, for away, a text. `StateChange` is the new state
    // plus one, so that 0 can mean no change.
    player_update u;
    u.ID = 70;
    u.IdleChange = 2;
    u.IdleTimestamp = 99;
    u.HasStats = true;
    u.Stats = Stats(5, 2);
    u.StateChange = 3;  // inviting
    u.PlayingID = 71;
    u.AwayChange = 2;
    u.AwayText = Text(AWAY_TEXT_LIMIT - 1);
    u.AwayTimestamp = 3;
    m.Updates.push_back(u);
    player_update back;  // no longer idle, in a room, back
    back.ID = 72;
    back.IdleChange = 1;
    back.StateChange = 1;
    back.AwayChange = 1;
    m.Updates.push_back(back);
    player_update leave;
    leave.Op = PLAYER_OP_LEAVE;
    // Stretches the id range close to its maximum. From 70 to 8388608 there are 8388539 values,
    // still below 2^23 = 8388608.
    leave.ID = 0x00800000;
    m.Updates.push_back(leave);
    rows.push_back(Row("player list update", m, With(m, [](auto& x) { x.Updates[0].AwayText += 'x'; })));
  }
  {
    lobby_message_list m;
    // Fields that a kind does not carry are left at zero or empty, because they would not survive
    // the round trip.
    m.Messages.push_back({1 | LOBBY_MESSAGE_DISCONNECT, 0, 0, Text(2000), ""});
    m.Messages.push_back({4, 0xFFFFFFFF, 17, Text(CHAT_TEXT_LIMIT - 1), Text(USERNAME_LENGTH_LIMIT - 1)});
    m.Messages.push_back({5, 8, 0, "hi", Text(USERNAME_LENGTH_LIMIT - 1)});
    m.Messages.push_back({6, 9, 10, "", ""});
    m.Messages.push_back({0xF3, 0, 0, "", ""});
    // Messages[2] is of kind 5, which carries a name; a name on a kind without one would be
    // dropped, not refused.
    rows.push_back(Row("lobby messages", m, With(m, [](auto& x) { x.Messages[2].Name = Text(USERNAME_LENGTH_LIMIT); })));
    lobby_message_list big;
    // Stops 20 bytes short of the limit and not one, because the header, the kind and the text
    // length share the frame with the text. A text of 65535 bytes is below the coder limit of
    // 65536 and still does not fit.
    big.Messages.push_back({3, 0, 0, Text(LOBBY_MESSAGE_TEXT_LIMIT - 20), ""});
    rows.push_back(Row("lobby message, long", big, With(big, [](auto& x) { x.Messages[0].Text = Text(LOBBY_MESSAGE_TEXT_LIMIT); })));
  }
  {
    chat_message say{1, 0, Text(CHAT_TEXT_LIMIT - 1), 0xFFFFFFFF};
    rows.push_back(Row("chat say", say, With(say, [](auto& x) { x.Text += 'x'; })));
    chat_message whisper{3, 44, "psst", 0};
    rows.push_back(Row("chat whisper", whisper, With(whisper, [](auto& x) { x.Kind = CHAT_KIND_LIMIT; })));
  }
  rows.push_back(Row("keep-alive", keep_alive_message{}, std::optional<keep_alive_message>()));
  {
    invite_message m{5, 6, Bytes(KRBTGT_LIMIT - 1)};
    rows.push_back(Row("invite", m, With(m, [](auto& x) { x.Ticket.push_back(1); })));
    rows.push_back(Row("invite cancel", invite_message{}, std::optional<invite_message>()));
  }
  rows.push_back(Row("invite answer", invite_answer_message{0, 0xCAFEBABE}, std::optional<invite_answer_message>()));
  {
    invitation_message m{9, 10, 0xFFFFFFFF, Bytes(KRBTGT_LIMIT - 1)};
    rows.push_back(Row("invitation", m, With(m, [](auto& x) { x.Ticket.push_back(1); })));
    // A withdrawn invitation is id 0 with nothing after it, so the default message stands for it.
    rows.push_back(Row("invitation withdrawn", invitation_message{}, std::optional<invitation_message>()));
  }
  rows.push_back(Row("play", play_message{3, 4, Id(2)}, std::optional<play_message>()));
  rows.push_back(Row("play refused", play_message{}, std::optional<play_message>()));
  {
    connection_string_message m{Text(P2P_CONNECTION_STRING_LIMIT - 1)};
    rows.push_back(Row("connection string", m, With(m, [](auto& x) { x.Text += 'x'; })));
  }
  {
    candidate_message m{CANDIDATE_GENERATION_LIMIT - 1, Bytes(CANDIDATE_PRIV_LENGTH_LIMIT - 1)};
    rows.push_back(Row("candidate", m, With(m, [](auto& x) { x.SealedCandidate.push_back(1); })));
    rows.push_back(Row("candidate generation", m, With(m, [](auto& x) { x.Generation++; })));
    rows.push_back(Row("candidate, fresh socket", candidate_message{}, std::optional<candidate_message>()));
  }
  rows.push_back(Row("game id request", game_id_request_message{0xFFFF}, std::optional<game_id_request_message>()));
  rows.push_back(Row("game id", game_id_message{1, Id(3), 77}, std::optional<game_id_message>()));
  {
    journal_message m;
    m.GameID = Id(4);
    for (size_t i = 0; i < m.Name.size(); ++i) m.Name[i] = uint8_t(200 + i);
    m.Journal = Bytes(JOURNAL_LENGTH_LIMIT - 1);
    rows.push_back(Row("journal", m, With(m, [](auto& x) { x.Journal.push_back(1); })));
  }
  rows.push_back(Row("game over", game_over_message{2, Id(5)}, std::optional<game_over_message>()));
  rows.push_back(Row("update notice", update, With(update, [](auto& x) { x.FileName += 'x'; })));
  {
    assert_report_message m{Text(ASSERT_TEXT_LIMIT - 1)};
    rows.push_back(Row("assert report", m, With(m, [](auto& x) { x.Text += 'x'; })));
  }
  rows.push_back(Row("in match", in_match_message{8, Id(6)}, std::optional<in_match_message>()));
  rows.push_back(Row("in match confirmed", in_match_confirmed_message{Id(7)}, std::optional<in_match_confirmed_message>()));
  rows.push_back(Row("game id confirmation", game_id_confirmation_message{9, Id(8)},
                     std::optional<game_id_confirmation_message>()));
  {
    redirection_message m{Text(REDIRECT_HOST_LIMIT - 1), 1, Text(LAN_NAME_LIMIT - 1)};
    rows.push_back(Row("redirection", m, With(m, [](auto& x) { x.Host += 'x'; })));
    rows.push_back(Row("redirection, name", m, With(m, [](auto& x) { x.Name += 'x'; })));
  }
  {
    room_list_message m;
    // The limit is one above the largest member count: three clients fit, and a fourth, 503, is
    // refused. The rooms are out of id order, one is empty, and client 502 is in two of them; all
    // of that has to be accepted.
    m.MemberLimit = 4;
    m.Rooms = {Room(1, {500, 501, 502}), Room(0xFFFFFFFF, {}), Room(7, {502})};
    rows.push_back(Row("room list", m, With(m, [](auto& x) { x.Rooms[0].ClientIDs.push_back(503); })));
    rows.push_back(Row("room list, creator", m, With(m, [](auto& x) { x.Rooms[1].Creator += 'x'; })));
  }
  // A join names the room to enter and the one it replaces, and the two must differ.
  rows.push_back(Row("join room", join_room_message{2, 0}, std::optional(join_room_message{3, 3})));
  {
    create_room_message m{Text(ROOM_NAME_LENGTH_LIMIT - 1), Text(ROOM_DESCRIPTION_LENGTH_LIMIT - 1)};
    rows.push_back(Row("create room", m, With(m, [](auto& x) { x.Name += 'x'; })));
    rows.push_back(Row("create room, description", m, With(m, [](auto& x) { x.Description += 'x'; })));
  }
  rows.push_back(Row("create room result", create_room_result_message{1}, std::optional<create_room_result_message>()));
  rows.push_back(Row("leave room", leave_room_message{4}, std::optional(leave_room_message{0})));
  rows.push_back(Row("set idle", set_idle_message{true}, std::optional<set_idle_message>()));
  {
    room_list_update_message m;
    // With a limit of 3 an update may list two clients, so adding client 5 to the join breaks it.
    m.MemberLimit = 3;
    m.Updates = {{ROOM_OP_ADD, Room(20, {1, 2})},
                 {ROOM_OP_JOIN, Members(20, {3, 4})},
                 {ROOM_OP_LEAVE, Members(21, {1})},
                 {ROOM_OP_DESTROY, Members(22, {})}};
    rows.push_back(Row("room list update", m, With(m, [](auto& x) { x.Updates[1].Room.ClientIDs.push_back(5); })));
    rows.push_back(Row("room list update, op", m, With(m, [](auto& x) { x.Updates[3].Op = 5; })));
  }
  rows.push_back(Row("join room result", join_room_result_message{0}, std::optional<join_room_result_message>()));
  return rows;
}

// The checks are EXPECTs, so one failing row does not hide the others; the row's name says which
// message failed.
TEST(LobbyProtocol, EveryMessageTypeRoundTripsWithTextsOneBelowTheirLimitAndRefusesTheLimit) {
  for (const row& r : Rows()) {
    EXPECT_TRUE(r.fits()) << r.name;
    EXPECT_TRUE(r.over_refused()) << r.name;
  }
}

TEST(LobbyProtocol, EveryCutOfAMessageIsRefusedWholeOrIsItselfAValidMessage) {
  for (const row& r : Rows()) EXPECT_TRUE(r.cuts()) << r.name;
}

TEST(LobbyProtocol, EachTypeFromZeroToThirtySevenButSevenHasOneRecord) {
  std::vector<bool> seen(NUM_LOBBY_MESSAGE_TYPES);
  // The bounds check keeps an unexpected type number from writing past the end of `seen`.
  const auto note = [&](std::span<const uint8_t> b) {
    message_header h;
    if (PeekHeader(b, h) && h.Type < seen.size()) seen[h.Type] = true;
  };
  // Each row's message, re-encoded through the public path, names its type in the header.
  bytes_t b;
  // A failed ASSERT inside the lambda leaves the lambda and not the test. The type then stays
  // unmarked, and the loop at the end reports it as well.
  const auto add = [&](const auto& m) {
    ASSERT_TRUE(Encode(m, b));
    note(b);
  };
  // Default messages are enough, since just the header is looked at. The exceptions are the
  // messages that name a room: a default there could be room 0, or a join that replaces itself,
  // and both are refused.
  add(lan_query_message{});
  add(lan_reply_message{});
  add(login_request_message{});
  add(login_accepted_message{});
  add(login_failed_message{});
  add(join_request_message{1});
  add(welcome_message{});
  add(player_list_message{});
  add(lobby_message_list{});
  add(chat_message{});
  add(keep_alive_message{});
  add(invite_message{});
  add(invite_answer_message{});
  add(invitation_message{});
  add(play_message{});
  add(connection_string_message{});
  add(candidate_message{});
  add(game_id_request_message{});
  add(game_id_message{});
  add(journal_message{});
  add(game_over_message{});
  add(update_notice_message{});
  add(assert_report_message{});
  add(in_match_message{});
  add(in_match_confirmed_message{});
  add(game_id_confirmation_message{});
  add(redirection_message{});
  add(room_list_message{});
  add(join_room_message{1, 0});
  add(create_room_message{});
  add(create_room_result_message{});
  add(leave_room_message{1});
  add(set_idle_message{});
  add(player_list_addition_message{});
  add(player_list_update_message{});
  add(room_list_update_message{});
  add(join_room_result_message{});
  // Compares in both directions: a type without a message here and a message of a type that
  // `IsMessageType` denies would each fail.
  for (uint32_t t = 0; t < NUM_LOBBY_MESSAGE_TYPES; ++t) EXPECT_EQ(seen[t], IsMessageType(t)) << t;
  EXPECT_FALSE(IsMessageType(7));
  EXPECT_FALSE(IsMessageType(38));
}

// --- messages written field by field with the bare coder, as a lobby of another make would ---

struct raw {
  arithmetic_encoder e;
  // Version and marker have defaults, so that a test can write a wrong one and leave the rest of
  // the message as it should be.
  raw(uint32_t type, uint32_t version = LOBBY_PROTOCOL_VERSION, uint32_t marker = 2) {
    e.encode(marker, 3);
    e.encode(version, 1009);
    e.encode(type, 101);
  }
  // `value` must be below `limit`. This and the writers below return the object, so calls chain,
  // and their order is the order of the fields in the message.
  raw& v(uint32_t value, uint32_t limit) {
    e.encode(value, limit);
    return *this;
  }
  raw& bits(uint32_t value, uint32_t n) {
    e.encode_bits(value, n);
    return *this;
  }
  // The length is coded as a value below `limit`, so the longest text that can be written has
  // `limit` - 1 bytes.
  raw& text(const std::string& s, uint32_t limit) {
    e.encode(uint32_t(s.size()), limit);
    e.encode_bytes(reinterpret_cast<const uint8_t*>(s.data()), uint32_t(s.size()));
    return *this;
  }
  raw& id16(uint8_t seed) {
    // Inside this struct the plain name `id16` means the member function, so the type has to be
    // qualified.
    const lobby::id16 id = Id(seed);
    e.encode_bytes(id.data(), 16);
    return *this;
  }
  // Statistics with chosen n, m and R - 1.
  raw& stats(uint32_t n, uint32_t m, uint32_t top) {
    // Writes n and three n-bit counters, then m, the maximum `top` in m bits, and eleven counters
    // coded with the limit `top` + 1. The sum is taken in 64 bits: for 0xFFFFFFFF it is 2^32 and
    // the loop is skipped, whereas in 32 bits it would wrap to a limit of 0.
    v(n, 33);
    for (int i = 0; i < 3; ++i) bits(0, n);
    v(m, 33);
    bits(top, m);
    // A limit the coder cannot take ends what can be written; the reader refuses there too.
    if (uint64_t(top) + 1 < (1u << 23))
      for (int i = 0; i < 11; ++i) v(0, top + 1);
    return *this;
  }
  // A player in state 0 with the given stats, inside a list of ids [lo, hi].
  raw& player(uint32_t id, uint32_t lo, uint32_t hi) {
    // Taken in 64 bits so that the range 0 to 0xFFFFFFFF gives 2^32 and not 0. A reversed range
    // such as 10 to 9 still comes out as 0, which is why the next line compares `hi` and `lo` too.
    const uint64_t limit = uint64_t(hi) - lo + 1;
    if (hi >= lo && limit < (1u << 23)) {
      v(id - lo, uint32_t(limit));
    } else {
      v(0, 2);
    }
    text("ann", 33);
    bits(1, 32);
    v(0, 2);
    // Stops after the idle flag. The caller has to go on with `stats`, the state and the flag for
    // another record.
    return *this;
  }
  // Copies the bytes out, because the object is often a temporary that is gone at the end of the
  // statement.
  bytes_t done() {
    const uint8_t* p = nullptr;
    const uint32_t n = e.get_bytes(&p);
    return bytes_t(p, p + n);
  }
};

// Uses the two-argument `Decode`; the room list cases below call `Decode` themselves because they
// have to pass a member limit.
template <typename T>
bool Accepts(const bytes_t& b) {
  T out;
  return Decode(std::span<const uint8_t>(b), out);
}

TEST(LobbyProtocol, RefusesWholeMessagesThatBreakTheLayout) {
  // The player's id is `lo`, so it is coded as offset 0 whatever the range. After the statistics
  // come state 0 and the end of the list.
  const auto player_list = [](uint32_t lo, uint32_t hi, uint32_t n, uint32_t m, uint32_t top) {
    raw r(TYPE_LOBBY_PLAYER_LIST_PACKET);
    r.bits(lo, 32).bits(hi, 32).v(1, 2).player(lo, lo, hi).stats(n, m, top).v(0, 4).v(0, 2);
    return r.done();
  };
  const auto rooms = [](uint32_t flag) {
    raw r(TYPE_LOBBY_ROOM_LIST_PACKET);
    r.bits(0, 32).bits(0, 32).v(flag, 2);
    // The member count is written with a limit of 2, so the list can be read only by a decoder
    // given the member limit 2. Without a room the count is absent, and even a limit of 0 is
    // accepted.
    if (flag) r.bits(1, 32).text("r", 33).text("c", 33).text("", 256).v(0, 2).v(0, 2);
    return r.done();
  };
  bytes_t welcome = raw(TYPE_LOBBY_WELCOME_PACKET).bits(5, 32).done();
  // One byte after a complete message must be refused, so the decoder has to check that it used up
  // the whole payload.
  bytes_t trailing = welcome;
  trailing.push_back(0);
  const struct {
    const char* name;
    bool accepted;
    std::function<bool()> decode;
  } cases[] = {
      {"welcome as written", true, [&] { return Accepts<welcome_message>(welcome); }},
      {"version 15", false, [] { return Accepts<welcome_message>(raw(6, 15).bits(5, 32).done()); }},
      {"marker 1", false, [] { return Accepts<welcome_message>(raw(6, 14, 1).bits(5, 32).done()); }},
      {"read as another type", false, [&] { return Accepts<join_room_result_message>(welcome); }},
      {"a byte left over", false, [&] { return Accepts<welcome_message>(trailing); }},
      {"empty payload", false, [] { return Accepts<keep_alive_message>({}); }},
      {"above the frame size", false,
       [] {
         // The text is within its own coder limit, so it is the size of the whole frame that makes
         // `Encode` refuse.
         lobby_message_list l;
         l.Messages.push_back({1, 0, 0, Text(65535), ""});
         bytes_t b;
         return Encode(l, b);
       }},
      {"invitation id 0 and more", false,
       [] { return Accepts<invitation_message>(raw(14).bits(0, 32).bits(1, 32).done()); }},
      {"play id 0 and more", false, [] { return Accepts<play_message>(raw(15).bits(0, 32).bits(1, 32).done()); }},
      {"join request room 0", false, [] { return Accepts<join_request_message>(raw(5).bits(0, 32).done()); }},
      {"leave room 0", false, [] { return Accepts<leave_room_message>(raw(32).bits(0, 32).done()); }},
      {"join room replacing itself", false,
       [] { return Accepts<join_room_message>(raw(29).bits(3, 32).bits(3, 32).done()); }},
      {"journal name of 23 bytes", false,
       [] {
         // Apart from the name's length the message is complete, down to an empty journal, so a
         // refusal is due to that length.
         raw r(20);
         r.id16(1).v(23, 256);
         for (int i = 0; i < 23; ++i) r.v(0, 256);
         return Accepts<journal_message>(r.v(0, 16411).done());
       }},
      {"player list, id range of one", true, [&] { return Accepts<player_list_message>(player_list(9, 9, 32, 0, 0)); }},
      {"player list, widest id range", true,
       [&] { return Accepts<player_list_message>(player_list(0, (1u << 23) - 2, 1, 1, 1)); }},
      {"player list, id range of 2^23", false,
       [&] { return Accepts<player_list_message>(player_list(0, (1u << 23) - 1, 1, 1, 1)); }},
      {"player list, MaxID below MinID", false,
       [&] { return Accepts<player_list_message>(player_list(10, 9, 1, 1, 1)); }},
      {"player list, full id range wraps", false,
       [&] { return Accepts<player_list_message>(player_list(0, 0xFFFFFFFF, 1, 1, 1)); }},
      {"stats limit 2^23 - 1", true,
       [&] { return Accepts<player_list_message>(player_list(1, 1, 0, 23, (1u << 23) - 2)); }},
      {"stats limit 2^23", false,
       [&] { return Accepts<player_list_message>(player_list(1, 1, 0, 23, (1u << 23) - 1)); }},
      {"stats limit wraps to 0", false,
       [&] { return Accepts<player_list_message>(player_list(1, 1, 0, 32, 0xFFFFFFFF)); }},
      {"player listed twice", false,
       [] {
         raw r(8);
         r.bits(4, 32).bits(5, 32);
         // Both records have id 4 although the range 4 to 5 has room for two players, so the
         // repetition is the sole fault.
         for (int i = 0; i < 2; ++i) r.v(1, 2).player(4, 4, 5).stats(0, 0, 0).v(0, 4);
         return Accepts<player_list_message>(r.v(0, 2).done());
       }},
      {"room list, member limit 2", true,
       [&] {
         room_list_message out;
         return Decode(std::span<const uint8_t>(rooms(1)), out, 2);
       }},
      {"room list, member limit 0", false,
       [&] {
         room_list_message out;
         return Decode(std::span<const uint8_t>(rooms(1)), out, 0);
       }},
      {"empty room list, member limit 0", true,
       [&] {
         room_list_message out;
         return Decode(std::span<const uint8_t>(rooms(0)), out, 0);
       }},
      {"lobby messages ended by the payload", true,
       [] { return Accepts<lobby_message_list>(raw(9).bits(1, 8).text("x", 65536).done()); }},
      {"lobby messages, a record cut short", false,
       [] { return Accepts<lobby_message_list>(raw(9).bits(4, 8).text("x", 65536).bits(7, 32).done()); }},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(), c.accepted) << c.name;
}

TEST(LobbyProtocol, AFailedDecodeLeavesTheRecordAsItWas) {
  player_list_message m;
  m.Players = {Player(10, 0), Player(11, 3)};
  bytes_t b;
  ASSERT_TRUE(Encode(m, b));
  // Damages just the last byte. The header stays intact, so the decoder gets past it before it
  // refuses.
  b.back() ^= 0x55;
  player_list_message out;
  // Differs from the encoded players, so both a partly copied list and a cleared one would be
  // noticed.
  out.Players = {Player(99, 1)};
  const player_list_message before = out;
  EXPECT_FALSE(Decode(std::span<const uint8_t>(b), out));
  EXPECT_EQ(out, before);
}

TEST(LobbyProtocol, HeaderPeekGivesTheValuesReadAndWhetherTheyAreOurs) {
  const struct {
    bytes_t bytes;
    bool ours;
    message_header header;
  } cases[] = {
      {raw(11).done(), true, {2, 14, 11}},
      {raw(7).done(), true, {2, 14, 7}},  // no message of this type: the caller drops it
      {raw(100).done(), true, {2, 14, 100}},
      {raw(11, 15).done(), false, {2, 15, 11}},
      {raw(11, 14, 0).done(), false, {0, 14, 11}},
      {{}, false, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    message_header h;
    // The result depends on marker and version alone; types 7 and 100 pass. The fields are filled
    // in even when the answer is false, and an empty payload leaves zeros.
    EXPECT_EQ(PeekHeader(c.bytes, h), c.ours) << Hex(c.bytes);
    EXPECT_EQ(h, c.header) << Hex(c.bytes);
  }
}

TEST(LobbyProtocol, LobbyMessagesCarryIdsAndNamesByKindAndFlagDisconnection) {
  lobby_message_list m;
  // Fills in fields that a kind does not carry. The encoder drops them without refusing: kind 2
  // loses both ids and the name, and kind 5 loses the second id, 8.
  m.Messages = {{2, 5, 6, "lobby line", "dropped"}, {5, 7, 8, "whisper", "bo"}, {6, 9, 10, "waves", ""}};
  bytes_t b;
  ASSERT_TRUE(Encode(m, b));
  lobby_message_list out;
  ASSERT_TRUE(Decode(std::span<const uint8_t>(b), out));
  const std::vector<lobby_message> expected = {
      {2, 0, 0, "lobby line", ""}, {5, 7, 0, "whisper", "bo"}, {6, 9, 10, "waves", ""}};
  EXPECT_EQ(out.Messages, expected);
  EXPECT_FALSE(out.Disconnects());
  // One flagged record anywhere in the list is enough for `Disconnects`.
  m.Messages[1].Kind |= LOBBY_MESSAGE_DISCONNECT;
  ASSERT_TRUE(Encode(m, b));
  ASSERT_TRUE(Decode(std::span<const uint8_t>(b), out));
  EXPECT_TRUE(out.Disconnects());
  // A record of kind 0 would end the list early, so it cannot be sent.
  m.Messages[0].Kind = 0x20;
  // 0x20 is not a zero byte, so the refusal shows that the kind is judged apart from the flag
  // bits.
  EXPECT_FALSE(Encode(m, b));
}

TEST(LobbyProtocol, ClientVersionIsFourPartsLowByteFirst) {
  const auto packed = PackClientVersion({0, 1, 2805, 0});
  // 2805 is 0x0AF5, so its low byte f5 comes before 0a.
  EXPECT_EQ(Hex(packed), "00000100f50a0000");
  std::array<uint16_t, 4> version{};
  EXPECT_TRUE(UnpackClientVersion(packed, version));
  EXPECT_EQ(version, (std::array<uint16_t, 4>{0, 1, 2805, 0}));
  // One byte short of the eight that four 16-bit parts need.
  const uint8_t seven[7] = {};
  EXPECT_FALSE(UnpackClientVersion(seven, version));
}

// Golden bytes: computed once by the encoder and checked against a field-by-field walk of the
// layout with the bare coder. By hand, the header's first byte: marker 2 of 3 and version 14 of
// 1009 put the code at (2 + 14/1009) / 3 of the window, and 256 x 0.6713 = 171.8, so 0xAB.
TEST(LobbyProtocol, GoldenBytes) {
  player_list_message players;
  // `Player(40, 2)` has opponent 37, so the id range is 37 to 40, four values: the player is coded
  // as 3 of 4 and the opponent as 0 of 4. With the statistics set below, the first three need 2
  // bits because their maximum is 3; the others have the maximum 14, which takes 4 bits and gives
  // the coder limit 15.
  players.Players = {Player(40, 2)};
  players.Players[0].Username = "ann";
  players.Players[0].AwayText = "";
  players.Players[0].Stats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  lobby_message_list said;
  // A list is closed by a kind of 0, which is the final `bits(0, 8)` in its walk.
  said.Messages = {{4, 40, 3, "hi", "ann"}};
  const struct {
    const char* name;
    std::function<bool(bytes_t&)> encode;
    bytes_t walked;
    const char* hex;
  } cases[] = {
      {"keep-alive (header only)", [](bytes_t& b) { return Encode(keep_alive_message{}, b); }, raw(11).done(), "abdc58"},
      {"lan query", [](bytes_t& b) { return Encode(lan_query_message{0xB3B3}, b); }, raw(0).bits(0xB3B3, 16).done(),
       "abd9ec6535"},
      {"lan reply", [](bytes_t& b) { return Encode(lan_reply_message{46003, "Lobby"}, b); },
       raw(1).bits(46003, 16).text("Lobby", 257).done(), "abda234559c911d4e1565c"},
      {"chat say", [](bytes_t& b) { return Encode(chat_message{1, 0, "hello", 9}, b); },
       raw(10).v(1, 31).bits(0, 32).text("hello", 256).bits(9, 32).done(), "abdbec68b0300008181ca2a2a680003601"},
      {"invitation withdrawn", [](bytes_t& b) { return Encode(invitation_message{}, b); }, raw(14).bits(0, 32).done(),
       "abdcc624ec0036"},
      {"player list", [&](bytes_t& b) { return Encode(players, b); },
       raw(8).bits(37, 32).bits(40, 32).v(1, 2).v(3, 4).text("ann", 33).bits(0xFEDCBA98, 32).v(1, 2)
           .bits(0x80000001, 32).v(2, 33).bits(1, 2).bits(2, 2).bits(3, 2).v(4, 33).bits(14, 4)
           .v(4, 15).v(5, 15).v(6, 15).v(7, 15).v(8, 15).v(9, 15).v(10, 15).v(11, 15).v(12, 15).v(13, 15).v(14, 15)
           .v(2, 4).v(0, 4).v(0, 2).v(0, 2).done(),
       "abdb7ce2ef82000022103065548ea461118113c0009c01e8f3be896474f4fdbc"},
      {"lobby message", [&](bytes_t& b) { return Encode(said, b); },
       raw(9).bits(4, 8).text("hi", 65536).bits(40, 32).bits(3, 32).text("ann", 33).bits(0, 8).done(), "abdbb49eabec582b0022100000028e05aa51b155"},
  };
  for (const auto& c : cases) {
    bytes_t b;
    ASSERT_TRUE(c.encode(b)) << c.name;
    // Comparing with the walk shows that the encoder follows the layout. The fixed hex string also
    // catches a change in the coder itself, which would alter both of the others alike.
    EXPECT_EQ(Hex(b), Hex(c.walked)) << c.name;
    EXPECT_EQ(Hex(b), c.hex) << c.name;
  }
}

}  // namespace
