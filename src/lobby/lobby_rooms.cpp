// Rooms, the player and room lists, chat, idle and away.
#include <algorithm>
#include <functional>

#include "lobby/lobby_server_internal.h"
#include "online/framing.h"

namespace lobby {

namespace {

// Records [from, to) as one message, the full list's when `first`, else an addition.
using part_encoder = std::function<bool(size_t from, size_t to, bool first, std::vector<uint8_t>& out)>;

// A list that does not fit one frame goes out as the full list with its first records and
// additions with the rest, each part as long as fits. False when one record alone does not fit.
bool EncodeInParts(size_t count, const part_encoder& encode, std::vector<std::vector<uint8_t>>& parts) {
  size_t from = 0, step = std::max<size_t>(count, 1);
  for (bool first = true; first || from < count;) {
    const size_t to = std::min(count, from + step);
    std::vector<uint8_t> bytes;
    if (encode(from, to, first, bytes)) {
      parts.push_back(std::move(bytes));
      from = to;
      first = false;
    } else if (to - from <= 1) {
      return false;
    } else {
      step = (to - from) / 2;
    }
  }
  return true;
}

}  // namespace

void lobby_server::SendLists(connection& c) {
  // Players first: the client must know every id a room names. The players in the lobby are those
  // who joined it, and they alone: a player at the room chooser is on nobody's list, his own
  // included, so that every game counts the same players.
  std::vector<player_record> players;
  for (auto& [fd, other] : connections_)
    if (other->Player.ID && !other->Dead && other->Joined) players.push_back(other->Player);
  std::vector<room_record> rooms;
  for (auto& [id, r] : rooms_) rooms.push_back({r.ID, r.Name, r.Creator, r.Description, r.Members});
  const uint32_t member_limit = config_.RoomMembers + 1;
  std::vector<std::vector<uint8_t>> parts;
  const bool ok =
      EncodeInParts(players.size(),
                    [&](size_t from, size_t to, bool first, std::vector<uint8_t>& out) {
                      player_list_addition_message m;
                      m.Players.assign(players.begin() + ptrdiff_t(from), players.begin() + ptrdiff_t(to));
                      return first ? Encode(static_cast<player_list_message&>(m), out) : Encode(m, out);
                    },
                    parts) &&
      EncodeInParts(rooms.size(),
                    [&](size_t from, size_t to, bool first, std::vector<uint8_t>& out) {
                      if (first) {
                        room_list_message m;
                        m.MemberLimit = member_limit;
                        m.Rooms.assign(rooms.begin() + ptrdiff_t(from), rooms.begin() + ptrdiff_t(to));
                        return Encode(m, out);
                      }
                      room_list_update_message m;
                      m.MemberLimit = member_limit;
                      for (size_t i = from; i < to; ++i) m.Updates.push_back({ROOM_OP_ADD, rooms[i]});
                      return Encode(m, out);
                    },
                    parts);
  if (!ok) {
    ServerLog("the lists for %s could not be encoded", c.Principal.c_str());
    c.DropReason = "lists not encoded";
    return;
  }
  for (const auto& part : parts) c.ListAllowance += int64_t(PACKET_SIZE_BYTES + part.size());
  for (const auto& part : parts) SendEncoded(c, part);
}

void lobby_server::OnJoin(connection& c, const join_request_message& m) {
  if (c.Joined) return;
  // The room asked for, else (full or unknown) the first permanent room with space, else a new
  // one: nobody is welcomed into no room.
  uint32_t room_id = 0;
  if (CanEnter(c, m.RoomID)) {
    room_id = m.RoomID;
  } else {
    for (auto& [id, r] : rooms_)
      if (r.Persistent && CanEnter(c, id)) {
        room_id = id;
        break;
      }
  }
  if (!room_id) room_id = OpenOverflowRoom(c.Player.ID);
  c.Joined = true;
  rooms_[room_id].Members.push_back(c.Player.ID);
  // The newcomer's own lists, whole and with him in his room, right after the welcome; the others
  // learn of him and of his entry.
  welcome_message w;
  w.RoomID = room_id;
  Send(c, w);
  SendLists(c);
  player_list_addition_message add;
  add.Players.push_back(c.Player);
  SendToAll(add, c.Player.ID);
  room_update ru;
  ru.Op = ROOM_OP_JOIN;
  ru.Room.RoomID = room_id;
  ru.Room.ClientIDs = {c.Player.ID};
  SendRoomUpdate(ru, c.Player.ID);
}

lobby_server::room& lobby_server::AddPermanentRoom(const std::string& name) {
  room& r = rooms_[next_room_id_];
  r.ID = next_room_id_++;
  r.Name = name;
  r.Creator = "lobby";
  r.Persistent = true;
  return r;
}

uint32_t lobby_server::OpenOverflowRoom(uint32_t except_id) {
  const std::string base = config_.Rooms.empty() ? std::string("Lobby") : config_.Rooms[0];
  std::string name;
  for (uint32_t n = 2;; ++n) {
    const std::string suffix = " " + std::to_string(n);
    name = base.substr(0, std::min(base.size(), ROOM_NAME_LENGTH_LIMIT - 1 - suffix.size())) + suffix;
    bool taken = false;
    for (auto& [id, r] : rooms_) taken = taken || SameNameIgnoringCase(r.Name, name);
    if (!taken) break;
  }
  const room& r = AddPermanentRoom(name);
  ServerLog("every permanent room is full: opened room %u \"%s\"", r.ID, name.c_str());
  room_update add;
  add.Op = ROOM_OP_ADD;
  add.Room = {r.ID, r.Name, r.Creator, r.Description, {}};
  SendRoomUpdate(add, except_id);
  return r.ID;
}

void lobby_server::SendRoomUpdate(const room_update& update, uint32_t except_id) {
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  u.Updates.push_back(update);
  SendToAll(u, except_id);
}

bool lobby_server::CanEnter(connection& c, uint32_t room_id) {
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return false;
  const room& r = it->second;
  if (std::find(r.Members.begin(), r.Members.end(), c.Player.ID) != r.Members.end()) return true;
  if (r.Members.size() >= config_.RoomMembers) return false;
  uint32_t in_rooms = 0;
  for (auto& [id, other] : rooms_)
    in_rooms += std::count(other.Members.begin(), other.Members.end(), c.Player.ID) ? 1 : 0;
  return in_rooms < config_.RoomsPerClient;
}

bool lobby_server::EnterRoom(connection& c, uint32_t room_id) {
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return false;
  room& r = it->second;
  if (std::find(r.Members.begin(), r.Members.end(), c.Player.ID) != r.Members.end()) return true;
  if (!CanEnter(c, room_id)) return false;
  r.Members.push_back(c.Player.ID);
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  room_update ru;
  ru.Op = ROOM_OP_JOIN;
  ru.Room.RoomID = room_id;
  ru.Room.ClientIDs = {c.Player.ID};
  u.Updates.push_back(ru);
  SendToAll(u, 0);
  return true;
}

void lobby_server::LeaveRoom(connection& c, uint32_t room_id) {
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return;
  room& r = it->second;
  auto member = std::find(r.Members.begin(), r.Members.end(), c.Player.ID);
  if (member == r.Members.end()) return;
  r.Members.erase(member);
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  room_update ru;
  ru.Op = ROOM_OP_LEAVE;
  ru.Room.RoomID = room_id;
  ru.Room.ClientIDs = {c.Player.ID};
  u.Updates.push_back(ru);
  if (r.Members.empty() && !r.Persistent) {
    room_update gone;
    gone.Op = ROOM_OP_DESTROY;
    gone.Room.RoomID = room_id;
    u.Updates.push_back(gone);
    rooms_.erase(it);
  }
  SendToAll(u, 0);
}

void lobby_server::OnJoinRoom(connection& c, const join_room_message& m) {
  join_room_result_message result;
  auto it = rooms_.find(m.RoomID);
  const bool replacing =
      m.ReplaceRoomID && m.ReplaceRoomID != m.RoomID && rooms_.count(m.ReplaceRoomID) &&
      std::count(rooms_[m.ReplaceRoomID].Members.begin(), rooms_[m.ReplaceRoomID].Members.end(), c.Player.ID);
  if (it != rooms_.end() && it->second.Members.size() < config_.RoomMembers) {
    // Leaving first frees the place the new room takes in the client's own limit.
    if (replacing) LeaveRoom(c, m.ReplaceRoomID);
    if (EnterRoom(c, m.RoomID)) result.RoomID = m.RoomID;
  }
  Send(c, result);
}

void lobby_server::OnCreateRoom(connection& c, const create_room_message& m) {
  create_room_result_message result;
  bool taken = false;
  for (auto& [id, r] : rooms_) taken = taken || SameNameIgnoringCase(r.Name, m.Name);
  uint32_t in_rooms = 0;
  for (auto& [id, r] : rooms_) in_rooms += std::count(r.Members.begin(), r.Members.end(), c.Player.ID) ? 1 : 0;
  if (m.Name.empty() || taken || in_rooms >= config_.RoomsPerClient || rooms_.size() >= config_.MaxRooms ||
      m.Name.find('\0') != std::string::npos) {
    Send(c, result);
    return;
  }
  room r;
  r.ID = next_room_id_++;
  r.Name = m.Name;
  r.Creator = c.Player.Username;
  r.Description = m.Description;
  rooms_[r.ID] = r;
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  room_update add;
  add.Op = ROOM_OP_ADD;
  add.Room = {r.ID, r.Name, r.Creator, r.Description, {}};
  u.Updates.push_back(add);
  SendToAll(u, 0);
  EnterRoom(c, r.ID);
  result.Result = r.ID;
  Send(c, result);
}

void lobby_server::OnLeaveRoom(connection& c, uint32_t room_id) { LeaveRoom(c, room_id); }

void lobby_server::OnSetIdle(connection& c, const set_idle_message& m) {
  if (c.Player.Idle == m.Idle) return;
  c.Player.Idle = m.Idle;
  c.Player.IdleTimestamp = m.Idle ? WallSeconds() : 0;
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.IdleChange = m.Idle ? 2 : 1;
  pu.IdleTimestamp = c.Player.IdleTimestamp;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::OnAway(connection& c, const std::string& text) {
  const bool away = !text.empty();
  c.Player.Away = away;
  c.Player.AwayText = text;
  c.Player.AwayTimestamp = away ? WallSeconds() : 0;
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  // In a room, going away and coming back change the state the others see (and whether they may
  // invite him); in an invitation or a match the state stays, and the text goes with it.
  const uint32_t state = c.Player.State <= 1 ? (away ? 1 : 0) : c.Player.State;
  if (state != c.Player.State) {
    c.Player.State = state;
    pu.StateChange = state + 1;
  }
  pu.AwayChange = away ? 2 : 1;
  pu.AwayText = text;
  pu.AwayTimestamp = c.Player.AwayTimestamp;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::Whisper(connection& c, const std::string& text) {
  lobby_message_list list;
  lobby_message lm;
  lm.Kind = 3;
  lm.Text = text;
  list.Messages.push_back(lm);
  Send(c, list);
}

void lobby_server::OnChat(connection& c, const chat_message& m) {
  enum { SAY = 1, EMOTE = 2, WHISPER = 3, AWAY = 6, TIME = 7 };
  lobby_message lm;
  lm.FromID = c.Player.ID;  // always the sender's own id and name
  lm.Name = c.Player.Username;
  lm.Text = m.Text;
  lobby_message_list list;
  switch (m.Kind) {
    case SAY:
    case EMOTE: {
      auto it = rooms_.find(m.ExtraID);
      if (it == rooms_.end()) return;
      const auto& members = it->second.Members;
      if (std::find(members.begin(), members.end(), c.Player.ID) == members.end()) {
        Refuse(c, "speech in a room it is not in", " " + std::to_string(m.ExtraID));
        return;
      }
      lm.Kind = m.Kind == SAY ? 4 : 6;
      lm.ToID = m.ExtraID;
      list.Messages.push_back(lm);
      std::vector<uint8_t> bytes;
      if (!Encode(list, bytes)) return;
      for (uint32_t id : members)
        if (connection* to = ByID(id)) SendEncoded(*to, bytes);
      return;
    }
    case WHISPER: {
      connection* to = ByID(m.TargetID);
      if (!to || !to->Joined) return Whisper(c, "No such player.");
      lm.Kind = 5;
      list.Messages.push_back(lm);
      Send(*to, list);
      // Whoever whispers to an away player reads his away text.
      if (to->Player.Away && to != &c) Whisper(c, to->Player.Username + " is away: " + to->Player.AwayText);
      return;
    }
    case AWAY:
      return OnAway(c, m.Text);
    case TIME: {
      char text[64];
      const time_t now = time(nullptr);
      tm utc;
      gmtime_r(&now, &utc);
      strftime(text, sizeof text, "Lobby time: %Y-%m-%d %H:%M:%S UTC", &utc);
      return Whisper(c, text);
    }
    default:
      return;
  }
}

}  // namespace lobby
