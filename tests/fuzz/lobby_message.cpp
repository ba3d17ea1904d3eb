// Every lobby message decoder, chosen by the first input byte (its remainder by 38 is the type,
// the quotient picks the room member limit for the room lists); the rest is the payload. Whatever
// a decoder accepts must encode again and decode to the same record, and a refused payload must
// leave the record untouched. Types whose encoder makes its own choices (id ranges, statistics
// widths, the end of the lobby message list) may re-encode to other bytes; all others must give
// back the payload byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/assert.h"
#include "online/lobby_protocol.h"

namespace {

using namespace lobby;

// The quotient of the first byte indexes this table, so its order is part of the input format:
// moving an entry changes which limit a stored input runs with.
constexpr uint32_t MEMBER_LIMITS[] = {0, 1, 2, 3, 17, 2010, 5, 100};

// T needs value initialisation, operator== and a static TYPE. The decoder comes in as a callable
// so that one body serves decoders with and without a member limit, and both decodes below run
// with the same settings.
template <typename T, typename D>
void Check(std::span<const uint8_t> payload, bool exact, D decode) {
  T out;
  if (!decode(payload, out)) {
    // Comparing with a fresh T catches a decoder that fills some fields and then refuses the
    // payload.
    if (!(out == T{})) __builtin_trap();
    return;
  }
  std::vector<uint8_t> again;
  if (!Encode(out, again)) __builtin_trap();
  // The sizes are compared first, so memcmp never reads past the end of the shorter buffer.
  if (exact && (again.size() != payload.size() || memcmp(again.data(), payload.data(), again.size()) != 0))
    __builtin_trap();
  T twice;
  // This runs for exact types too. For the others it is the check that counts: the bytes may
  // differ from the payload, but the record they decode to may not.
  if (!decode(std::span<const uint8_t>(again), twice) || !(twice == out)) __builtin_trap();
  // The peek looks at the original payload, not the re-encoded one: a payload that a decoder
  // accepts must also announce that decoder's type in its header.
  message_header h;
  if (!PeekHeader(payload, h) || h.Type != T::TYPE) __builtin_trap();
}

// The type of the out parameter selects the Decode overload, so a new message needs only its own
// case in the switch below.
template <typename T>
void Plain(std::span<const uint8_t> payload, bool exact = true) {
  Check<T>(payload, exact, [](std::span<const uint8_t> b, T& out) { return Decode(b, out); });
}

// Room lists are never held to byte equality, only to giving the same record again under the
// captured limit.
template <typename T>
void Rooms(std::span<const uint8_t> payload, uint32_t member_limit) {
  Check<T>(payload, false, [member_limit](std::span<const uint8_t> b, T& out) { return Decode(b, out, member_limit); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The checks in this file trap directly, so they still work with asserts off.
  AssertsEnabled = 0;
  // An empty input has no selector byte, and size - 1 would wrap to a huge payload length.
  if (size < 1) return 0;
  const uint32_t type = data[0] % NUM_LOBBY_MESSAGE_TYPES;
  // With 38 types, a first byte of 80 gives type 80 % 38 = 4 and quotient 80 / 38 = 2, which
  // selects a limit of 2.
  const uint32_t member_limit = MEMBER_LIMITS[(data[0] / NUM_LOBBY_MESSAGE_TYPES) % 8];
  const std::span<const uint8_t> payload(data + 1, size - 1);
  message_header h;
  // The result is ignored on purpose: this runs the header reader on payloads that the decoders
  // refuse and on the type that has no decoder, neither of which reaches the peek in Check.
  PeekHeader(payload, h);
  // The selector is not written into the payload, which carries its own header. A payload of
  // another type can therefore reach a decoder, and must be refused there.
  switch (type) {
    case TYPE_LOBBY_LAN_QUERY_PACKET: Plain<lan_query_message>(payload); break;
    case TYPE_LOBBY_LAN_REPLY_PACKET: Plain<lan_reply_message>(payload); break;
    case TYPE_LOBBY_LOGIN_PACKET: Plain<login_request_message>(payload); break;
    case TYPE_LOBBY_LOGIN_ACCEPTED_PACKET: Plain<login_accepted_message>(payload); break;
    case TYPE_LOBBY_LOGIN_FAILED_PACKET: Plain<login_failed_message>(payload); break;
    case TYPE_LOBBY_JOIN_PACKET: Plain<join_request_message>(payload); break;
    case TYPE_LOBBY_WELCOME_PACKET: Plain<welcome_message>(payload); break;
    case TYPE_LOBBY_PLAYER_LIST_PACKET: Plain<player_list_message>(payload, false); break;
    case TYPE_LOBBY_MESSAGE_PACKET: Plain<lobby_message_list>(payload, false); break;
    case TYPE_LOBBY_CHAT_PACKET: Plain<chat_message>(payload); break;
    case TYPE_LOBBY_KEEP_ALIVE_PACKET: Plain<keep_alive_message>(payload); break;
    case TYPE_LOBBY_INVITE_PACKET: Plain<invite_message>(payload); break;
    case TYPE_LOBBY_INVITE_ANSWER_PACKET: Plain<invite_answer_message>(payload); break;
    case TYPE_LOBBY_INVITATION_PACKET: Plain<invitation_message>(payload); break;
    case TYPE_LOBBY_PLAY_PACKET: Plain<play_message>(payload); break;
    case TYPE_LOBBY_CONNECTION_STRING_PACKET: Plain<connection_string_message>(payload); break;
    case TYPE_LOBBY_CANDIDATE_PACKET: Plain<candidate_message>(payload); break;
    case TYPE_LOBBY_GAME_ID_REQUEST_PACKET: Plain<game_id_request_message>(payload); break;
    case TYPE_LOBBY_GAME_ID_PACKET: Plain<game_id_message>(payload); break;
    case TYPE_LOBBY_JOURNAL_PACKET: Plain<journal_message>(payload); break;
    case TYPE_LOBBY_GAME_OVER_PACKET: Plain<game_over_message>(payload); break;
    case TYPE_LOBBY_UPDATE_PACKET: Plain<update_notice_message>(payload); break;
    case TYPE_LOBBY_ASSERT_PACKET: Plain<assert_report_message>(payload); break;
    case TYPE_LOBBY_IN_MATCH_PACKET: Plain<in_match_message>(payload); break;
    case TYPE_LOBBY_IN_MATCH_CONFIRMED_PACKET: Plain<in_match_confirmed_message>(payload); break;
    case TYPE_LOBBY_GAME_ID_CONFIRMATION_PACKET: Plain<game_id_confirmation_message>(payload); break;
    case TYPE_LOBBY_REDIRECTION_PACKET: Plain<redirection_message>(payload); break;
    // The member limit matters only to the two room list types; for the others, first bytes that
    // differ only in the quotient run the same test.
    case TYPE_LOBBY_ROOM_LIST_PACKET: Rooms<room_list_message>(payload, member_limit); break;
    case TYPE_LOBBY_JOIN_ROOM_PACKET: Plain<join_room_message>(payload); break;
    case TYPE_LOBBY_CREATE_ROOM_PACKET: Plain<create_room_message>(payload); break;
    case TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET: Plain<create_room_result_message>(payload); break;
    case TYPE_LOBBY_LEAVE_ROOM_PACKET: Plain<leave_room_message>(payload); break;
    case TYPE_LOBBY_SET_IDLE_PACKET: Plain<set_idle_message>(payload); break;
    case TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET: Plain<player_list_addition_message>(payload, false); break;
    case TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET: Plain<player_list_update_message>(payload, false); break;
    case TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET: Rooms<room_list_update_message>(payload, member_limit); break;
    case TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET: Plain<join_room_result_message>(payload); break;
    default: break;  // 7: no message of this type
  }
  return 0;
}
