// The lobby's lists as the client mirrors them: players, rooms, and the lobby's text messages.
// Each message is decoded whole first; a message that does not decode changes nothing.
#include <algorithm>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "online/lobby_client.h"

namespace lobby {

namespace {

void CopyStats(LobbyClient::client& c, const player_stats& stats) {
  for (size_t i = 0; i < NUM_PLAYER_STATS; ++i) c.Stats[i] = stats[i];
}

// The playing-name pass that ends every player list message.
void NamePlayingPartners(LobbyClient::server* s) {
  // The whole list is walked, whatever the message changed, because a partner may arrive, leave or
  // be renamed while the record pointing at him is not mentioned. A name of "<unknown>" is
  // therefore replaced by a later pass once the partner is listed. PlayingID 0 means no partner.
  for (auto& c : s->Clients) {
    if (!c.PlayingID) continue;
    if (LobbyClient::client* other = s->FindClient(c.PlayingID)) {
      c.PlayingName = other->Username;
      // Two players who point at each other end with the later of their two times, whichever is
      // visited first. With times 100 and 105, the first becomes 105 and the second stays at 105;
      // visited the other way round, 105 stays and 100 is raised to it.
      if (other->PlayingID == c.ID) c.StateTime = std::max(c.StateTime, other->StateTime);
    } else {
      c.PlayingName = "<unknown>";
    }
  }
  if (s->Clients.empty()) LogPrintf(0, "LobbyClient no other clients.\n");
}

}  // namespace

const char* LobbyClient::GetPlayerStateText(const client* c) {
  ASSERT(c);
  if (!c) return "Bug?";
  switch (c->State) {
    case 0:
      // An idle player in state 0 reads "Idle" even when he is this client; "You" needs a zero
      // IdleTimestamp.
      if (c->IdleTimestamp) return "Idle";
      return c->ID == ClientID ? "You" : "In Room";
    case 1: return c->IdleTimestamp ? "Away, Idle" : "Away";
    case 2: return "Inviting";
    case 3: return "Playing";
    case 4: return "Exiting";
    default: return "Bug?";
  }
}

// Returns false for a message that is refused as a whole, and true once it is applied, even if
// some of its updates named unknown players. Runs on the main thread.
bool LobbyClient::HandlePlayerListPackets(server* s, uint32_t Type, std::span<const uint8_t> payload) {
  PROF_ZONE("lobby::LobbyClient::HandlePlayerListPackets");
  ASSERT_MESSAGE(s && main_thread->IsCurrent(), "s && main_thread->IsCurrent()");
  if (!s) return false;
  // One time is taken for the whole message, so records changed by the same message get the same
  // StateTime before partners are matched up.
  const double now = GetTimeSeconds();

  if (Type == TYPE_LOBBY_PLAYER_LIST_PACKET || Type == TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET) {
    player_list_message m;
    // Both forms decode into the same object. The cast to the base type picks the decoder for an
    // addition, and the code below reads m.Players in either case.
    const bool ok = Type == TYPE_LOBBY_PLAYER_LIST_PACKET
                        ? Decode(payload, m)
                        : Decode(payload, static_cast<player_list_addition_message&>(m));
    if (!ok) return false;
    // An addition may not repeat a player the list holds. A record kept for one who is leaving
    // may be taken over: the lobby can give his id to a newcomer before the record goes.
    if (Type == TYPE_LOBBY_PLAYER_LIST_ADDITION_PACKET)
      for (const auto& p : m.Players)
        if (client* old = s->FindClient(p.ID); old && old->State != LOBBY_PLAYER_LIST_PLAYER_NUM_STATES)
          return false;
    // A full list replaces the old one, while an addition merges into it. The clearing comes after
    // the decode, so a bad message leaves the old list standing.
    if (Type == TYPE_LOBBY_PLAYER_LIST_PACKET) {
      LogPrintf(0, "LobbyClient new clients from %s...\n", s->Name.c_str());
      s->Clients.clear();
      PlayersChanged = true;
    } else {
      LogPrintf(0, "LobbyClient additional clients from %s...\n", s->Name.c_str());
    }
    for (const auto& p : m.Players) {
      client c;
      c.ID = p.ID;
      c.Username = p.Username;
      // This map outlives the records in Clients: neither a full list nor a departure removes a
      // name here. The room messages look names up in it, and a reused id simply gets its new
      // name.
      AllClientUsernames[p.ID] = p.Username;
      c.LoginTimestamp = p.LoginTimestamp;
      // Zero stands for "not idle", which is how GetPlayerStateText tests it.
      c.IdleTimestamp = p.Idle ? p.IdleTimestamp : 0;
      CopyStats(c, p.Stats);
      // Both states start equal, so a new record shows no transition.
      c.State = c.PreviousState = p.State;
      c.StateTime = now;
      // Bit 0 of Flags goes with state 0. The update code below keeps it in step on a state change
      // and clears it on a departure.
      if (p.State == 0) c.Flags |= 1;
      if (p.State == 2 || p.State == 3) c.PlayingID = p.PlayingID;
      // Away details can come with another state: a player in state 3 whose Away is set keeps his
      // away text while he plays.
      if (p.State == 1 || p.Away) {
        c.AwayText = p.AwayText;
        c.AwayTimestamp = p.AwayTimestamp;
      }
      LogPrintf(0, "LobbyClient got client %d \"%s\", %s\n", int(c.ID), c.Username.c_str(), GetPlayerStateText(&c));
      // One record per id: the leaver whose id this is gives up his record, so that nothing the
      // lobby says of this id afterwards (an invitation above all) is taken for his.
      const auto by_id =
          std::find_if(s->Clients.begin(), s->Clients.end(), [&](const client& o) { return o.ID == c.ID; });
      // This finds the same player under another id, as after a new login while the old record is
      // still exiting.
      auto by_name = std::find_if(s->Clients.begin(), s->Clients.end(),
                                  [&](const client& o) { return o.Username == c.Username && o.ID != c.ID; });
      if (by_name != s->Clients.end())
        ASSERT_MESSAGE(by_name->State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES,
                       "cc->State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES");
      // Say 7 "ann" and 9 "bob" are both exiting and 7 "bob" arrives. Record 7 is overwritten in
      // place, then record 9 is erased, leaving one "bob". The overwrite must come first, since
      // erasing can invalidate by_id.
      if (by_id != s->Clients.end()) {
        if (by_id->Username != c.Username)
          LogPrintf(0, "LobbyClient client %d \"%s\" takes the place of exiting \"%s\"\n", int(c.ID),
                    c.Username.c_str(), by_id->Username.c_str());
        *by_id = c;
        // His own record of an earlier login, still exiting, goes now.
        if (by_name != s->Clients.end() && by_name->State == LOBBY_PLAYER_LIST_PLAYER_NUM_STATES)
          s->Clients.erase(by_name);
      } else if (by_name != s->Clients.end()) {
        *by_name = c;
      } else {
        s->Clients.push_back(c);
      }
      PlayersChanged = true;
    }
    // Partners are named after the last record is in, because a player may come earlier in the
    // message than the one he plays with.
    NamePlayingPartners(s);
    return true;
  }

  if (Type != TYPE_LOBBY_PLAYER_LIST_UPDATE_PACKET) {
    ASSERT_FAILED("bad player list type %u", Type);
    return false;
  }
  player_list_update_message m;
  if (!Decode(payload, m)) return false;
  LogPrintf(0, "LobbyClient updating clients from %s...\n", s->Name.c_str());
  // Updates apply in message order, and one for an unknown id is skipped without losing the rest.
  for (const auto& u : m.Updates) {
    client* c = s->FindClient(u.ID);
    if (!c) {
      LogPrintf(0, "LobbyClient couldn't find client %d, ignoring\n", int(u.ID));
      continue;
    }
    // A departure does not erase the record. It is marked with the exiting state and stamped with
    // the time, and an addition may then take it over. Other fields of this update are passed
    // over.
    if (u.Op == PLAYER_OP_LEAVE) {
      LogPrintf(0, "LobbyClient starting disconnection timer for %d \"%s\"\n", int(c->ID), c->Username.c_str());
      c->PreviousState = c->State;
      c->State = LOBBY_PLAYER_LIST_PLAYER_NUM_STATES;
      c->Flags &= ~1u;
      c->StateTime = now;
      PlayersChanged = true;
      continue;
    }
    LogPrintf(0, "LobbyClient updating %d \"%s\"\n", int(c->ID), c->Username.c_str());
    // IdleChange is 1 to clear and 2 to set; with any other value the timestamp stays as it was.
    if (u.IdleChange == 1) c->IdleTimestamp = 0;
    if (u.IdleChange == 2) c->IdleTimestamp = u.IdleTimestamp;
    if (u.HasStats) CopyStats(*c, u.Stats);
    // StateChange carries the state plus one, so that 0 can mean "no change". A value of 4 gives
    // state 3, for which PlayingID is taken as well; a value of 1 gives state 0, which drops the
    // partner and sets bit 0 of Flags.
    if (u.StateChange) {
      const uint32_t st = u.StateChange - 1;
      c->PreviousState = c->State;
      c->State = st;
      c->StateTime = now;
      if (st == 2 || st == 3) {
        c->PlayingID = u.PlayingID;
      } else {
        // The name must be cleared along with the id: the naming pass skips records without a
        // PlayingID and would leave the old partner's name in place.
        c->PlayingID = 0;
        c->PlayingName.clear();
      }
      c->Flags = st == 0 ? (c->Flags | 1u) : (c->Flags & ~1u);
    }
    // Away details change independently of the state, so a state change alone neither clears nor
    // replaces them.
    if (u.AwayChange == 1) {
      c->AwayTimestamp = 0;
      c->AwayText.clear();
    }
    if (u.AwayChange == 2) {
      c->AwayText = u.AwayText;
      c->AwayTimestamp = u.AwayTimestamp;
    }
  }
  NamePlayingPartners(s);
  return true;
}

bool LobbyClient::HandleRoomListPackets(server* s, uint32_t Type, std::span<const uint8_t> payload) {
  PROF_ZONE("lobby::LobbyClient::HandleRoomListPackets");
  ASSERT_MESSAGE(s && main_thread->IsCurrent(), "s && main_thread->IsCurrent()");
  if (!s) return false;
  // Keeps ClientRoomIDs free of duplicates, so it may be called again for a room already noted.
  auto add_own = [&](uint32_t room_id) {
    if (std::find(ClientRoomIDs.begin(), ClientRoomIDs.end(), room_id) == ClientRoomIDs.end())
      ClientRoomIDs.push_back(room_id);
  };
  // Besides building the room, this notes it as one of our own when this client is among its
  // members.
  auto make_room = [&](const room_record& rec) {
    room r;
    r.RoomID = rec.RoomID;
    r.Name = rec.Name;
    r.Creator = rec.Creator;
    r.Description = rec.Description;
    r.ClientIDs = rec.ClientIDs;
    // ClientID is 0 while this client has no id, and a zero must not match a member.
    for (uint32_t id : r.ClientIDs)
      if (ClientID && id == ClientID) add_own(r.RoomID);
    return r;
  };

  if (Type == TYPE_LOBBY_ROOM_LIST_PACKET) {
    room_list_message m;
    if (!Decode(payload, m, s->RoomMemberLimit)) return false;
    s->Rooms.clear();
    LogPrintf(0, "LobbyClient new rooms from %s...\n", s->Name.c_str());
    for (const auto& rec : m.Rooms) {
      s->Rooms.push_back(make_room(rec));
      LogPrintf(0, "LobbyClient got room %u \"%s\" with %d clients\n", rec.RoomID, rec.Name.c_str(),
                int(rec.ClientIDs.size()));
    }
    RoomsChanged = true;
    return true;
  }
  if (Type != TYPE_LOBBY_ROOM_LIST_UPDATE_PACKET) {
    ASSERT_FAILED("bad room list type %u", Type);
    return false;
  }
  room_list_update_message m;
  if (!Decode(payload, m, s->RoomMemberLimit)) return false;
  const double now = GetTimeSeconds();
  for (const auto& u : m.Updates) {
    const uint32_t room_id = u.Room.RoomID;
    switch (u.Op) {
      case ROOM_OP_ADD:
        s->Rooms.push_back(make_room(u.Room));
        LogPrintf(0, "LobbyClient added room %u \"%s\" with %d clients\n", room_id, u.Room.Name.c_str(),
                  int(u.Room.ClientIDs.size()));
        break;
      case ROOM_OP_JOIN:
      case ROOM_OP_LEAVE: {
        const bool joins = u.Op == ROOM_OP_JOIN;
        const char* what = joins ? "joins" : "leaves";
        room* r = s->FindRoom(room_id);
        // Decided once, before the members are handled. When this client joins a room not yet in
        // ClientRoomIDs, its own join and the others in the same update are not announced; when it
        // leaves, its departure still is, because the room was listed at this point.
        const bool watching = State >= IN_LOBBY && State < IN_MATCH &&
                              std::find(ClientRoomIDs.begin(), ClientRoomIDs.end(), room_id) != ClientRoomIDs.end();
        if (r)
          LogPrintf(0, "LobbyClient updating %u %s in room %u\n", unsigned(u.Room.ClientIDs.size()), what, room_id);
        else
          LogPrintf(0, "LobbyClient can't find room %u, skipping %u updated %s\n", room_id,
                    unsigned(u.Room.ClientIDs.size()), what);
        for (uint32_t id : u.Room.ClientIDs) {
          if (r) {
            if (joins) {
              // Someone who comes back is no longer a recent leaver, so a member is not shown in
              // both lists.
              r->ClientIDs.push_back(id);
              r->RecentLeavers.erase(std::remove_if(r->RecentLeavers.begin(), r->RecentLeavers.end(),
                                                    [&](const recent_leaver& l) { return l.ID == id; }),
                                     r->RecentLeavers.end());
            } else {
              r->ClientIDs.erase(std::remove(r->ClientIDs.begin(), r->ClientIDs.end(), id), r->ClientIDs.end());
              r->RecentLeavers.push_back({id, now});
            }
            if (watching) {
              // The name comes from AllClientUsernames and not from the server's player list,
              // whose record may be gone by the time the room update arrives.
              auto it = AllClientUsernames.find(id);
              ASSERT_MESSAGE(it != AllClientUsernames.end(), "Can't find ID: %d", int(id));
              if (it != AllClientUsernames.end()) {
                char text[160];
                snprintf(text, sizeof text, joins ? "%s joined %s." : "%s left %s.", it->second.c_str(),
                         r->Name.c_str());
                AddLobbyMessage(2, text, 0xFFFFFFFFu, 0, room_id, nullptr, 0);
              }
            }
          }
          // Our own membership follows the update even when the room itself was not found.
          if (ClientID && id == ClientID) {
            if (joins)
              add_own(room_id);
            else
              ClientRoomIDs.erase(std::remove(ClientRoomIDs.begin(), ClientRoomIDs.end(), room_id),
                                  ClientRoomIDs.end());
          }
        }
        break;
      }
      // Destroying a room also ends our membership of it, which would otherwise keep pointing at a
      // room that is gone.
      case ROOM_OP_DESTROY: {
        auto it = std::find_if(s->Rooms.begin(), s->Rooms.end(), [&](const room& r) { return r.RoomID == room_id; });
        if (it != s->Rooms.end()) {
          LogPrintf(0, "LobbyClient destroying room %u\n", room_id);
          s->Rooms.erase(it);
          ClientRoomIDs.erase(std::remove(ClientRoomIDs.begin(), ClientRoomIDs.end(), room_id), ClientRoomIDs.end());
        } else {
          LogPrintf(0, "LobbyClient can't find room %u, skipping destroy\n", room_id);
        }
        break;
      }
      default:
        break;
    }
  }
  // Set after any update message that decodes, even if its updates were all skipped.
  RoomsChanged = true;
  return true;
}

bool LobbyClient::HandleLobbyMessage(std::span<const uint8_t> payload, bool* Disconnect) {
  PROF_ZONE("lobby::LobbyClient::HandleLobbyMessage");
  // Cleared before decoding, so a message that does not decode asks for no disconnection. The
  // caller may pass null if it does not care.
  if (Disconnect) *Disconnect = false;
  lobby_message_list m;
  if (!Decode(payload, m)) return false;
  for (const auto& msg : m.Messages) {
    // One flagged message is enough, and later ones do not reset the result. The test comes before
    // the skip below, so a message that is not shown still counts.
    if (Disconnect && (msg.Kind & LOBBY_MESSAGE_DISCONNECT)) *Disconnect = true;
    const uint8_t kind = msg.Kind & LOBBY_MESSAGE_KIND_MASK;
    // Messages of these two kinds that come from this client itself are not added. The kind is
    // compared with the flag bits masked off, but AddLobbyMessage below gets the unmasked value.
    if ((kind == 4 || kind == 6) && ClientID && msg.FromID == ClientID) continue;
    AddLobbyMessage(msg.Kind, msg.Text.data(), uint32_t(msg.Text.size()), msg.FromID, msg.ToID, msg.Name.data(),
                    uint32_t(msg.Name.size()));
  }
  return true;
}

}  // namespace lobby
