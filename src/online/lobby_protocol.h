// The lobby protocol: every message between the lobby client and a lobby server, and the LAN
// query and reply, as one plain record per message type with its encoder and decoder.
//
// A message is range-coded (base/arithmetic_coder.h) from its first field to its last: a header
// of three values (marker 2 below 3, protocol version 14 below 1009, type below 101), then the
// body of its type. Nothing on the wire says how long a field is or which field comes next, so
// the decoder walks the layout of the type the header names.
//
// Decoding is all or nothing. A message is refused as a whole when its header is not ours, a
// value breaks its limit, a coder limit taken from the message itself (an id range, the limit of
// the statistics) is 0 or reaches 2^23, the input ends early, or bytes are left over. The record
// handed out is written only on success, so a caller never sees half a message. The coder's end
// check cannot see every cut: a message a byte short may still be a complete, valid message of
// the same type (a chat line one character shorter), which is why callers check their state too.
//
// Encoding sends what the layout carries for the record's case (an invitation with id 0 carries
// nothing more; a chat extra id only for kinds 1 and 2) and leaves the other fields out; decoding
// leaves them at their defaults. Encode refuses a record that breaks a wire limit (a text too
// long, a value too large) or a message above MAX_PACKET_SIZE bytes, and then writes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lobby {

constexpr uint32_t LOBBY_PROTOCOL_VERSION = 14;
constexpr uint32_t LOBBY_HEADER_MARKER = 2;
constexpr uint32_t LOBBY_HEADER_MARKER_LIMIT = 3;
constexpr uint32_t LOBBY_PROTOCOL_VERSION_LIMIT = 1009;
constexpr uint32_t LOBBY_TYPE_LIMIT = 101;
constexpr uint32_t MAX_PACKET_SIZE = 65535;  // one frame, or one LAN datagram
constexpr uint16_t LOBBY_PORT = 0xB3B3;      // 46003, TCP and the LAN query

// Text limits: a text of limit L holds at most L - 1 bytes.
constexpr uint32_t LAN_NAME_LIMIT = 257;
constexpr uint32_t AP_REQ_LIMIT = 1031;
constexpr uint32_t AP_REP_LIMIT = 1031;
constexpr uint32_t VER_PRIV_LIMIT = 257;
constexpr uint32_t CRASHDUMP_URL_LIMIT = 512;
constexpr uint32_t KRBTGT_LIMIT = 1031;
constexpr uint32_t P2P_CONNECTION_STRING_LIMIT = 256;
constexpr uint32_t CANDIDATE_GENERATION_LIMIT = 1009;
constexpr uint32_t CANDIDATE_PRIV_LENGTH_LIMIT = 256;
constexpr uint32_t CHAT_KIND_LIMIT = 31;
constexpr uint32_t CHAT_TEXT_LIMIT = 256;
constexpr uint32_t ASSERT_TEXT_LIMIT = 256;
constexpr uint32_t JOURNAL_NAME_LENGTH = 24;
constexpr uint32_t JOURNAL_NAME_LENGTH_LIMIT = 256;
constexpr uint32_t JOURNAL_LENGTH_LIMIT = 16411;
constexpr uint32_t UPDATE_NAME_LIMIT = 260;
constexpr uint32_t UPDATE_HOST_LIMIT = 260;
constexpr uint32_t UPDATE_PATH_LIMIT = 512;
constexpr uint32_t REDIRECT_HOST_LIMIT = 256;
constexpr uint32_t ROOM_NAME_LENGTH_LIMIT = 33;
constexpr uint32_t ROOM_DESCRIPTION_LENGTH_LIMIT = 256;
constexpr uint32_t USERNAME_LENGTH_LIMIT = 33;
constexpr uint32_t AWAY_TEXT_LIMIT = 256;
constexpr uint32_t LOBBY_MESSAGE_TEXT_LIMIT = 65536;
constexpr uint32_t ROOM_MEMBER_LIMIT_LIMIT = 2011;  // the login reply's room member limit is below this
constexpr uint32_t ROOMS_PER_CLIENT_LIMIT_LIMIT = 101;

constexpr uint32_t LOBBY_PLAYER_LIST_PLAYER_NUM_STATES = 4;  // 0 in a room, 1 away, 2 inviting, 3 playing
constexpr uint32_t NUM_PLAYER_STATS = 14;

enum message_type : uint32_t {
  TYPE_LOBBY_LAN_QUERY_PACKET = 0,
  TYPE_LOBBY_LAN_REPLY_PACKET = 1,
  TYPE_LOBBY_LOGIN_PACKET = 2,
  TYPE_LOBBY_LOGIN_ACCEPTED_PACKET = 3,
  TYPE_LOBBY_LOGIN_FAILED_PACKET = 4,
  TYPE_LOBBY_JOIN_PACKET = 5,
  TYPE_LOBBY_WELCOME_PACKET = 6,
  TYPE_LOBBY_PLAYER_LIST_PACKET = 8,
  TYPE_LOBBY_MESSAGE_PACKET = 9,
  TYPE_LOBBY_CHAT_PACKET = 10,
  TYPE_LOBBY_KEEP_ALIVE_PACKET = 11,
  TYPE_LOBBY_INVITE_PACKET = 12,
  TYPE_LOBBY_INVITE_ANSWER_PACKET = 13,
  TYPE_LOBBY_INVITATION_PACKET = 14,
  TYPE_LOBBY_PLAY_PACKET = 15,
  TYPE_LOBBY_CONNECTION_STRING_PACKET = 16,
  TYPE_LOBBY_CANDIDATE_PACKET = 17,
  TYPE_LOBBY_GAME_ID_REQUEST_PACKET = 18,
  TYPE_LOBBY_GAME_ID_PACKET = 19,
  TYPE_LOBBY_JOURNAL_PACKET = 20,
  TYPE_LOBBY_GAME_OVER_PACKET = 21,
  TYPE_LOBBY_UPDATE_PACKET = 22,
  TYPE_LOBBY_ASSERT_PACKET = 23,
  TYPE_LOBBY_IN_MATCH_PACKET = 24,
  TYPE_LOBBY_IN_MATCH_CONFIRMED_PACKET = 25,
  TYPE_LOBBY_GAME_ID_CONFIRMATION_PACKET = 26,
  TYPE_LOBBY_REDIRECTION_PACKET = 27,
  TYPE_LOBBY_ROOM_LIST_PACKET = 28,
  TYPE_LOBBY_JOIN_ROOM_PACKET = 29,
  TYPE_LOBBY_CREATE_ROOM_PACKET = 30,
  TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET = 31,
  TYPE_LOBBY_LEAVE_ROOM_PACKET = 32,
  TYPE_LOBBY_SET_IDLE_PACKET = 33,
  TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET = 34,
  TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET = 35,
  TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET = 36,
  TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET = 37,
  NUM_LOBBY_MESSAGE_TYPES = 38,
};

// True for the types that carry a message (0 to 37 without 7); the others are logged and dropped.
bool IsMessageType(uint32_t type);

using id16 = std::array<uint8_t, 16>;  // session, match and game ids
using byte_string = std::vector<uint8_t>;
using player_stats = std::array<uint32_t, NUM_PLAYER_STATS>;

struct message_header {
  uint32_t Marker = 0;
  uint32_t Version = 0;
  uint32_t Type = 0;
  bool operator==(const message_header&) const = default;
};

// Reads the three header values of a received payload. True only when they decode and are ours
// (marker 2, version 14); the values read are left in the header either way, for the log line.
// The body is not looked at: the type is any value below 101.
bool PeekHeader(std::span<const uint8_t> bytes, message_header& header);

// --- records shared by several messages ---

struct player_record {
  uint32_t ID = 0;
  std::string Username;  // below 33 bytes
  uint32_t LoginTimestamp = 0;
  bool Idle = false;
  uint32_t IdleTimestamp = 0;  // sent when Idle
  // Values 3 to 13 share one coder limit, so each is below 2^23 - 1.
  player_stats Stats{};
  uint32_t State = 0;  // below LOBBY_PLAYER_LIST_PLAYER_NUM_STATES
  uint32_t PlayingID = 0;  // states 2 and 3
  // State 1 always carries the away text (Away is true after decoding); states 2 and 3 when Away.
  bool Away = false;
  std::string AwayText;  // below 256 bytes
  uint32_t AwayTimestamp = 0;
  bool operator==(const player_record&) const = default;
};

enum player_op : uint32_t { PLAYER_OP_CHANGE = 1, PLAYER_OP_LEAVE = 2 };

struct player_update {
  uint32_t Op = PLAYER_OP_CHANGE;
  uint32_t ID = 0;
  // The rest belongs to PLAYER_OP_CHANGE.
  uint32_t IdleChange = 0;  // 0 none, 1 no longer idle, 2 idle since IdleTimestamp
  uint32_t IdleTimestamp = 0;
  bool HasStats = false;
  player_stats Stats{};
  uint32_t StateChange = 0;  // 0 none, else the new state + 1
  uint32_t PlayingID = 0;    // new states 2 and 3
  uint32_t AwayChange = 0;   // 0 none, 1 back, 2 away with AwayText since AwayTimestamp
  std::string AwayText;
  uint32_t AwayTimestamp = 0;
  bool operator==(const player_update&) const = default;
};

struct room_record {
  uint32_t RoomID = 0;
  std::string Name;         // below 33 bytes
  std::string Creator;      // below 33 bytes
  std::string Description;  // below 256 bytes
  std::vector<uint32_t> ClientIDs;  // fewer than the lobby's room member limit
  bool operator==(const room_record&) const = default;
};

enum room_op : uint32_t { ROOM_OP_ADD = 1, ROOM_OP_JOIN = 2, ROOM_OP_LEAVE = 3, ROOM_OP_DESTROY = 4 };

struct room_update {
  uint32_t Op = ROOM_OP_ADD;
  // ROOM_OP_ADD: the whole record; joins and leaves: RoomID and ClientIDs; destroy: RoomID.
  room_record Room;
  bool operator==(const room_update&) const = default;
};

constexpr uint8_t LOBBY_MESSAGE_KIND_MASK = 0x0F;
constexpr uint8_t LOBBY_MESSAGE_DISCONNECT = 0x20;  // disconnects a client not yet in the lobby

// Kinds: 1 system text, 2 lobby line in room ToID, 3 whisper from the lobby, 4 a player's line in
// room ToID, 5 a player's whisper, 6 a player's emote in room ToID.
struct lobby_message {
  uint8_t Kind = 0;  // the whole header byte: kind in the low 4 bits (never 0), flag 0x20
  uint32_t FromID = 0;  // kinds 4, 5, 6
  uint32_t ToID = 0;    // kinds 4, 6
  std::string Text;     // below 65536 bytes
  std::string Name;     // kinds 4, 5, 6; below 33 bytes
  bool operator==(const lobby_message&) const = default;
};

// --- one record per message type ---

struct lan_query_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_LAN_QUERY_PACKET;
  uint16_t Port = 0;  // the client's UDP port
  bool operator==(const lan_query_message&) const = default;
};

struct lan_reply_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_LAN_REPLY_PACKET;
  uint16_t Port = 0;  // the lobby's TCP port
  std::string Name;
  bool operator==(const lan_reply_message&) const = default;
};

struct login_request_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_LOGIN_PACKET;
  byte_string ApReq;
  byte_string VersionPriv;  // KRB-PRIV of PackClientVersion
  bool operator==(const login_request_message&) const = default;
};

struct update_notice_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_UPDATE_PACKET;
  std::string FileName;
  std::string Host;
  std::string Path;
  std::array<char, 32> MD5{};  // hexadecimal digits
  uint32_t Size = 0;
  bool operator==(const update_notice_message&) const = default;
};

struct login_accepted_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_LOGIN_ACCEPTED_PACKET;
  byte_string ApRep;
  id16 SessionID{};
  std::string CrashdumpURL;
  uint32_t ClientID = 0;
  bool HasUpdate = false;
  update_notice_message Update;  // sent when HasUpdate
  uint32_t ServerTime = 0;
  uint32_t ExternalIP = 0;
  uint16_t ExternalPort = 0;
  uint32_t RoomMemberLimit = 0;    // below 2011
  uint32_t RoomsPerClientLimit = 0;  // below 101
  bool operator==(const login_accepted_message&) const = default;
};

struct login_failed_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_LOGIN_FAILED_PACKET;
  uint32_t Code = 0;  // 1: the account is already logged in
  uint32_t IP = 0;
  uint16_t Port = 0;
  bool operator==(const login_failed_message&) const = default;
};

struct join_request_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_JOIN_PACKET;
  uint32_t RoomID = 0;  // non-zero
  bool operator==(const join_request_message&) const = default;
};

struct welcome_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_WELCOME_PACKET;
  uint32_t RoomID = 0;
  bool operator==(const welcome_message&) const = default;
};

// The id range of a list message is chosen by the encoder from the ids it carries.
struct player_list_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_PLAYER_LIST_PACKET;
  std::vector<player_record> Players;  // no id twice
  bool operator==(const player_list_message&) const = default;
};

struct player_list_addition_message : player_list_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET;
};

struct player_list_update_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET;
  std::vector<player_update> Updates;
  bool operator==(const player_list_update_message&) const = default;
};

// Member counts are coded below the lobby's room member limit, which the message does not carry:
// the encoder takes it from MemberLimit, the decoder from its caller (and stores it there).
struct room_list_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_ROOM_LIST_PACKET;
  uint32_t MemberLimit = 0;
  std::vector<room_record> Rooms;  // no room id twice
  bool operator==(const room_list_message&) const = default;
};

struct room_list_update_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET;
  uint32_t MemberLimit = 0;
  std::vector<room_update> Updates;
  bool operator==(const room_list_update_message&) const = default;
};

// Ended by a record of kind 0 (the encoder always writes it) or by the end of the payload.
struct lobby_message_list {
  static constexpr uint32_t TYPE = TYPE_LOBBY_MESSAGE_PACKET;
  std::vector<lobby_message> Messages;
  bool operator==(const lobby_message_list&) const = default;
  // Any message with the disconnect flag.
  bool Disconnects() const;
};

struct chat_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_CHAT_PACKET;
  uint32_t Kind = 0;  // the chat command id, below 31
  uint32_t TargetID = 0;
  std::string Text;
  uint32_t ExtraID = 0;  // kinds 1 (say) and 2 (emote): the room
  bool operator==(const chat_message&) const = default;
};

struct keep_alive_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_KEEP_ALIVE_PACKET;
  bool operator==(const keep_alive_message&) const = default;
};

// PeerID 0 cancels the invitation and carries nothing else.
struct invite_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_INVITE_PACKET;
  uint32_t PeerID = 0;
  uint32_t RoomID = 0;
  byte_string Ticket;  // the inviter's ticket-granting ticket
  bool operator==(const invite_message&) const = default;
};

struct invite_answer_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_INVITE_ANSWER_PACKET;
  uint32_t PeerID = 0;  // 0: refused
  uint32_t Cookie = 0;
  bool operator==(const invite_answer_message&) const = default;
};

// InviterID 0: the invitation was declined or withdrawn; nothing else follows.
struct invitation_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_INVITATION_PACKET;
  uint32_t InviterID = 0;
  uint32_t RoomID = 0;
  uint32_t Cookie = 0;
  byte_string Ticket;
  bool operator==(const invitation_message&) const = default;
};

// PeerID 0: the match was refused; nothing else follows.
struct play_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_PLAY_PACKET;
  uint32_t PeerID = 0;
  uint32_t Cookie = 0;
  id16 MatchID{};
  bool operator==(const play_message&) const = default;
};

struct connection_string_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_CONNECTION_STRING_PACKET;
  std::string Text;
  bool operator==(const connection_string_message&) const = default;
};

// Generation 0 with an empty sealed text announces a fresh peer socket.
struct candidate_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_CANDIDATE_PACKET;
  uint32_t Generation = 0;
  byte_string SealedCandidate;  // KRB-PRIV of the candidate text
  bool operator==(const candidate_message&) const = default;
};

struct game_id_request_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_GAME_ID_REQUEST_PACKET;
  uint16_t PlayID = 0;
  bool operator==(const game_id_request_message&) const = default;
};

struct game_id_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_GAME_ID_PACKET;
  uint16_t PlayID = 0;
  id16 GameID{};
  uint32_t SpyClientID = 0;
  bool operator==(const game_id_message&) const = default;
};

struct journal_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_JOURNAL_PACKET;
  id16 GameID{};
  std::array<uint8_t, JOURNAL_NAME_LENGTH> Name{};  // the journal summary
  byte_string Journal;  // below 16411 bytes
  bool operator==(const journal_message&) const = default;
};

struct game_over_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_GAME_OVER_PACKET;
  uint16_t PlayID = 0;
  id16 GameID{};
  bool operator==(const game_over_message&) const = default;
};

struct assert_report_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_ASSERT_PACKET;
  std::string Text;
  bool operator==(const assert_report_message&) const = default;
};

struct in_match_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_IN_MATCH_PACKET;
  uint32_t PeerID = 0;
  id16 MatchID{};
  bool operator==(const in_match_message&) const = default;
};

struct in_match_confirmed_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_IN_MATCH_CONFIRMED_PACKET;
  id16 MatchID{};
  bool operator==(const in_match_confirmed_message&) const = default;
};

struct game_id_confirmation_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_GAME_ID_CONFIRMATION_PACKET;
  uint16_t PlayID = 0;
  id16 GameID{};
  bool operator==(const game_id_confirmation_message&) const = default;
};

struct redirection_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_REDIRECTION_PACKET;
  std::string Host;
  uint16_t Port = 0;
  std::string Name;
  bool operator==(const redirection_message&) const = default;
};

struct join_room_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_JOIN_ROOM_PACKET;
  uint32_t RoomID = 0;
  uint32_t ReplaceRoomID = 0;  // differs from RoomID
  bool operator==(const join_room_message&) const = default;
};

struct create_room_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_CREATE_ROOM_PACKET;
  std::string Name;
  std::string Description;
  bool operator==(const create_room_message&) const = default;
};

struct create_room_result_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_CREATE_ROOM_RESULT_PACKET;
  uint32_t Result = 0;  // non-zero: made
  bool operator==(const create_room_result_message&) const = default;
};

struct leave_room_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_LEAVE_ROOM_PACKET;
  uint32_t RoomID = 0;  // non-zero
  bool operator==(const leave_room_message&) const = default;
};

struct set_idle_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_SET_IDLE_PACKET;
  bool Idle = false;
  bool operator==(const set_idle_message&) const = default;
};

struct join_room_result_message {
  static constexpr uint32_t TYPE = TYPE_LOBBY_JOIN_ROOM_RESULT_PACKET;
  uint32_t RoomID = 0;  // 0: failed
  bool operator==(const join_room_result_message&) const = default;
};

// --- coding ---

// Into the caller's buffer: the message's length, or 0 when the record breaks a wire limit or the
// message does not fit (the buffer's contents are then undefined).
template <typename T>
uint32_t Encode(const T& message, uint8_t* buffer, uint32_t capacity);

// Replaces out with the message; false (out emptied) when the record breaks a wire limit or the
// message would exceed MAX_PACKET_SIZE.
template <typename T>
bool Encode(const T& message, std::vector<uint8_t>& out);

// The whole payload as a message of type T::TYPE; out is written only on success.
template <typename T>
bool Decode(std::span<const uint8_t> bytes, T& out);

// Room lists need the member limit that the lobby gave in its login reply.
bool Decode(std::span<const uint8_t> bytes, room_list_message& out, uint32_t room_member_limit);
bool Decode(std::span<const uint8_t> bytes, room_list_update_message& out, uint32_t room_member_limit);
template <>
bool Decode(std::span<const uint8_t> bytes, room_list_message& out) = delete;
template <>
bool Decode(std::span<const uint8_t> bytes, room_list_update_message& out) = delete;

// The client version inside the login request: four 16-bit parts, each low byte first. Unpack
// refuses any length but 8.
std::array<uint8_t, 8> PackClientVersion(const std::array<uint16_t, 4>& version);
bool UnpackClientVersion(std::span<const uint8_t> bytes, std::array<uint16_t, 4>& version);

}  // namespace lobby
