#include "frontend/players_list.h"

#include <algorithm>
#include <cstdio>

#include "base/assert.h"

namespace frontend {

using player = lobby::LobbyClient::client;

uint32_t LobbySortColumn = 1;
uint8_t LobbySortReversed = 0;
uint32_t InviteeClientID = 0;

uint32_t SpyWins(const player& p) { return p.Stats[6] + p.Stats[9]; }
uint32_t SniperWins(const player& p) { return p.Stats[10] + p.Stats[13]; }

namespace {

bool IsPlaying(const player& p) { return p.State == 3 || (p.State == 4 && p.PreviousState == 3); }

uint32_t StatusKey(const player& p) { return (p.State == 2 || p.State == 4) ? p.PreviousState : p.State; }

bool ByName(const player* a, const player* b) { return a->Username < b->Username; }

bool Unreversed(const player* a, const player* b) {
  switch (LobbySortColumn) {
    case 0: return ByName(a, b);
    case 1: {
      const uint32_t ka = StatusKey(*a), kb = StatusKey(*b);
      if (ka != kb) return ka < kb;
      if (ka != 3) return ByName(a, b);
      ASSERT(a->ID != b->ID);
      ASSERT(a->PlayingID != b->PlayingID);
      ASSERT((a->ID != a->PlayingID) && (b->ID != b->PlayingID));
      if (a->PlayingID == b->ID) return ByName(a, b);
      ASSERT(b->PlayingID != a->ID);
      if (a->StateTime != b->StateTime) return a->StateTime > b->StateTime;
      // Each game is represented by the smaller name of its two players, so partners stay together.
      const std::string& ra = std::min(a->Username, a->PlayingName);
      const std::string& rb = std::min(b->Username, b->PlayingName);
      return ra < rb;
    }
    case 2:
      if (SpyWins(*a) != SpyWins(*b)) return SpyWins(*a) < SpyWins(*b);
      return ByName(a, b);
    case 3:
      if (SniperWins(*a) != SniperWins(*b)) return SniperWins(*a) < SniperWins(*b);
      return ByName(a, b);
    default: return false;
  }
}

}  // namespace

bool CompareLobbyClients::operator()(const player* a, const player* b) const {
  ASSERT(a && b && s);
  if (!a || !b) return false;
  const bool before = Unreversed(a, b);
  return LobbySortReversed ? !before : before;
}

void SortLobbyPlayers(std::vector<player*>& players, lobby::LobbyClient::server* s) {
  std::stable_sort(players.begin(), players.end(), CompareLobbyClients{s});
}

void SortLobbyClientIDs(uint32_t* ClientIDs, uint32_t Count) {
  lobby::LobbyClient* c = lobby::client;
  ASSERT(c && ClientIDs);
  if (!c || !ClientIDs) return;
  lobby::LobbyClient::server* s = c->FindServer(0);
  ASSERT(s);
  if (!s) return;
  const CompareLobbyClients compare{s};
  std::stable_sort(ClientIDs, ClientIDs + Count, [&](uint32_t ia, uint32_t ib) {
    const player* a = s->FindClient(ia);
    const player* b = s->FindClient(ib);
    ASSERT(s && a && b);
    if (!a || !b) return false;
    return compare(a, b);
  });
}

void CycleLobbySort(bool forward) {
  // The eight orders as one sequence: column * 2 + reversed.
  const uint32_t position = (LobbySortColumn % 4) * 2 + (LobbySortReversed ? 1 : 0);
  const uint32_t next = (position + (forward ? 1 : 7)) % 8;
  LobbySortColumn = next / 2;
  LobbySortReversed = uint8_t(next % 2);
}

std::string InviteQuestion(const player& p, uint64_t now, int64_t time_delta) {
  char text[256];
  snprintf(text, sizeof text, "Invite %s (%u,%u) to play?", p.Username.c_str(), SpyWins(p), SniperWins(p));
  std::string out = text;
  if (p.IdleTimestamp) {
    // A player idle since this very second (or with a clock ahead of ours) shows 1 second.
    const int64_t idle = std::max<int64_t>(1, int64_t(now) - time_delta - int64_t(p.IdleTimestamp));
    if (idle >= 60) {
      const int64_t minutes = idle / 60;
      snprintf(text, sizeof text, "\n(Idle for %d minute%s)", int(minutes), minutes > 1 ? "s" : "");
    } else {
      snprintf(text, sizeof text, "\n(Idle for %d second%s)", int(idle), idle > 1 ? "s" : "");
    }
    out += text;
  }
  return out;
}

std::vector<bool> PairShading(const std::vector<const player*>& players) {
  std::vector<bool> grey(players.size(), false);
  bool open = false, shade = true;  // the first pair is grey
  uint32_t paired_id = 0;
  for (size_t i = 0; i < players.size(); ++i) {
    const player& p = *players[i];
    if (!IsPlaying(p)) continue;
    if (!open) {
      paired_id = p.PlayingID;
      ASSERT(paired_id && "PairedID");
      open = true;
      grey[i] = shade;
    } else {
      if (p.ID == paired_id) grey[i] = shade;
      open = false;
      shade = !shade;
    }
  }
  return grey;
}

}  // namespace frontend
