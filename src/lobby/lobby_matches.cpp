// Invitations, matches, candidates and the games of a match.
#include <sys/random.h>

#include <algorithm>

#include "lobby/lobby_server_internal.h"

namespace lobby {

namespace {

// The key of a match's budget of new games.
std::string MatchKey(const id16& match_id) { return std::string(match_id.begin(), match_id.end()); }

}  // namespace

lobby_server::connection* lobby_server::PeerOf(connection& c) {
  connection* peer = ByID(c.PeerID);
  return peer && peer->PeerID == c.Player.ID ? peer : nullptr;
}

void lobby_server::SetPlayerState(connection& c, uint32_t state, uint32_t other_id) {
  if (c.Dead || (c.Player.State == state && c.Player.PlayingID == other_id)) return;
  c.Player.State = state;
  c.Player.PlayingID = other_id;
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.StateChange = state + 1;
  pu.PlayingID = other_id;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::PushStats(connection& c) {
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.HasStats = true;
  pu.Stats = c.Player.Stats;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::AddToStats(connection& c, size_t index, uint32_t amount) {
  if (!amount) return;
  c.Player.Stats[index] += amount;
  player_stats gain{};
  gain[index] = amount;
  Store({.Kind = write_kind::stats, .Principal = c.Principal, .Gain = gain}, [this, serial = c.Serial](bool) {
    if (connection* p = BySerial(serial)) PushStats(*p);
  });
}

void lobby_server::EndInvitation(connection& c, const char* why) {
  if (!c.PeerID) return;
  connection* peer = PeerOf(c);
  const uint32_t now = WallSeconds();
  if (c.Matched) {
    new_game_budgets_.erase(MatchKey(c.MatchID));
    // The match's games end with it.
    for (auto it = games_.begin(); it != games_.end();) {
      if (it->second.MatchID != c.MatchID) {
        ++it;
        continue;
      }
      if (!it->second.Over) EndGame(it->first, it->second);
      it = games_.erase(it);
    }
    // c leaves while the peer stays: a journal of c's for a game this leaves unsettled proves
    // nothing, as the peer's round may still have been on.
    Store({.Kind = write_kind::match_end, .Now = now, .Number = peer ? 1u : 0u, .Match = c.MatchID,
           .Principal = c.Principal});
  }
  ServerLog("%s (client %u) leaves the %s with client %u: %s", c.Principal.c_str(), c.Player.ID,
            c.Matched ? "match" : "invitation", c.PeerID, why);
  for (connection* side : {&c, peer}) {
    if (!side) continue;
    if (side->Matched && now > side->MatchStart) AddToStats(*side, 1, now - side->MatchStart);
    side->PeerID = 0;
    side->Inviter = false;
    side->Cookie = 0;
    side->Matched = side->InMatch = false;
    side->MatchID = {};
    side->PendingPlayID.reset();
    SetPlayerState(*side, side->Player.Away ? 1 : 0, 0);
  }
  if (peer) TellEnded(*peer);
}

void lobby_server::TellEnded(connection& c) {
  Send(c, invitation_message{});
  c.EndUnread = true;
}

void lobby_server::EndForBoth(connection& c, const char* why) {
  EndInvitation(c, why);
  TellEnded(c);
}

void lobby_server::OnInvite(connection& c, const invite_message& m) {
  if (!m.PeerID) {
    // Its game left the match or invitation the lobby ended meanwhile, and has not read the
    // invitation to it that followed: that one stands.
    if (c.EndUnread && c.PeerID && !c.Inviter && !c.Matched) {
      ServerLog("%s (client %u) withdrew from a set-up that had ended; the invitation of client %u stands",
                c.Principal.c_str(), c.Player.ID, c.PeerID);
      return;
    }
    return EndInvitation(c, "withdrawn");
  }
  if (c.PeerID) {
    // Both invited each other at once: only the first invitation stands, and this side
    // answers it as the invited one.
    if (c.PeerID == m.PeerID && !c.Inviter && !c.Matched)
      Refuse(c, "crossed invitation, the first one stands", " (to client " + std::to_string(m.PeerID) + ")");
    else
      Refuse(c, "invitation while in another invitation or match");
    return;
  }
  connection* peer = ByID(m.PeerID);
  auto room = rooms_.find(m.RoomID);
  const bool in_room = room != rooms_.end() && std::count(room->second.Members.begin(),
                                                          room->second.Members.end(), c.Player.ID);
  if (!peer || peer == &c || !peer->Joined || !in_room || m.Ticket.empty()) {
    Refuse(c, "invitation of no player, of itself, or from a room it is not in");
    TellEnded(c);  // the inviting client goes back to the lobby
    return;
  }
  if (peer->PeerID) {
    // Busy with someone else: declined at once.
    TellEnded(c);
    return;
  }
  // Its match would wait behind the writes that fill their room: declined at once, as the game
  // shows any invitation that did not lead to a match.
  if (!Takes()) {
    Refuse(c, "invitation while the writes that wait for the database fill their room");
    TellEnded(c);
    return;
  }
  // Each invitation is a question on the other's screen: an inviter asks only so often, and asks
  // one player only so often. Nothing bounds what a player is asked by everybody together: that
  // budget would be anybody's to spend, and one player could make another uninvitable.
  const std::string pair = c.Principal + '\0' + peer->Principal;  // no name holds a zero byte
  const bool pair_left = TakeBudget(pair_invite_budgets_, pair, config_.PairInviteRate, config_.PairInviteBurst);
  if (!pair_left || !TakeBudget(inviter_budgets_, c.Principal, config_.InviteRate, config_.InviteBurst)) {
    if (pair_left) pair_invite_budgets_[pair].Tokens += 1;  // not sent: given back
    Refuse(c, pair_left ? "invitation beyond the invitations an inviter may send"
                        : "invitation beyond the invitations an inviter may send one player");
    TellEnded(c);
    return;
  }
  uint32_t cookie = 0;
  while (!cookie)
    if (getrandom(&cookie, sizeof cookie, 0) != ssize_t(sizeof cookie)) return Refuse(c, "no random bytes");
  c.PeerID = peer->Player.ID;
  c.Inviter = true;
  peer->PeerID = c.Player.ID;
  peer->Inviter = false;
  c.Cookie = peer->Cookie = cookie;
  invitation_message out;
  out.InviterID = c.Player.ID;
  out.RoomID = m.RoomID;
  out.Cookie = cookie;
  out.Ticket = m.Ticket;
  Send(*peer, out);
  ServerLog("%s (client %u) invites client %u", c.Principal.c_str(), c.Player.ID, peer->Player.ID);
  SetPlayerState(c, 2, peer->Player.ID);
  SetPlayerState(*peer, 2, c.Player.ID);
}

void lobby_server::OnInviteAnswer(connection& c, const invite_answer_message& m) {
  if (!m.PeerID) {
    if (c.PeerID && m.Cookie == c.Cookie) return EndInvitation(c, "refused");
    return Refuse(c, "refusal of an invitation it is not in");
  }
  connection* peer = PeerOf(c);
  if (!peer || m.PeerID != c.PeerID || m.Cookie != c.Cookie)
    return Refuse(c, "answer to an invitation it is not in");
  if (c.Inviter) {
    // The inviting side acknowledges the play; before it there is nothing to answer.
    if (!c.Matched) Refuse(c, "answer to its own invitation");
    return;
  }
  if (c.Matched) return;
  if (!Takes()) {
    Refuse(c, "acceptance while the writes that wait for the database fill their room");
    return EndForBoth(c, "the writes that wait for the database fill their room");
  }
  id16 match_id{};
  if (getrandom(match_id.data(), match_id.size(), 0) != ssize_t(match_id.size()))
    return Refuse(c, "no random bytes");
  const uint32_t now = WallSeconds();
  // Its games are stored behind it; the play itself claims nothing stored.
  Store({.Kind = write_kind::match, .Now = now, .Match = match_id, .Principal = peer->Principal, .Other = c.Principal});
  ServerLog("%s (client %u) accepts the invitation of client %u", c.Principal.c_str(), c.Player.ID, peer->Player.ID);
  for (connection* side : {&c, peer}) {
    side->Matched = true;
    side->MatchID = match_id;
    side->MatchStart = now;
    play_message play;
    play.PeerID = side->PeerID;
    play.Cookie = side->Cookie;
    play.MatchID = match_id;
    Send(*side, play);
  }
  // Candidates gathered before the play wait here until each side can take the other's.
  for (connection* side : {&c, peer}) {
    connection& other = side == &c ? *peer : c;
    for (const auto& text : side->Candidates) ForwardCandidate(other, side->CandidateGeneration, text);
  }
}

namespace {

// The bytes a sealed text's number takes: the fewest that keep it positive.
size_t NumberBytes(uint32_t n) {
  size_t bytes = 1;
  while (bytes < 5 && uint64_t(n) >= uint64_t(1) << (8 * bytes - 1)) ++bytes;
  return bytes;
}

// The length `text` would take sealed in session `auth` now, or 0 when that cannot be told. A
// context of its own seals it: one in the session itself spends the number its receiver waits for
// next. That context has the session's flags, addresses, ports and sending key, but numbers from
// 0, which a sealed text leaves out, and 1, which takes one byte: a session's number of n bytes is
// made up for by n - 1 bytes more text, which is exact where a text nears the limit and never
// short elsewhere.
size_t SealedLength(async_krb5_wrapper& krb5, krb5_auth_context auth, const std::string& text) {
  krb5_context ctx = krb5.context();
  krb5_int32 next = 0, flags = 0;
  krb5_auth_con_getlocalseqnumber(ctx, auth, &next);
  krb5_auth_con_getflags(ctx, auth, &flags);
  krb5_key key = nullptr;
  if (krb5_auth_con_getsendsubkey_k(ctx, auth, &key) || !key) krb5_auth_con_getkey_k(ctx, auth, &key);
  krb5_auth_context scratch = nullptr;
  size_t length = 0;
  if (key && !krb5.CreateServerAuthContext(&scratch) && !krb5_auth_con_setflags(ctx, scratch, flags) &&
      !krb5_auth_con_setsendsubkey_k(ctx, scratch, key)) {
    std::string padded = text;
    if (next) padded.append(NumberBytes(uint32_t(next)) - 1, ' ');
    krb5_data in{KV5M_DATA, unsigned(padded.size()), padded.data()};
    for (int i = next ? 2 : 1; i > 0; --i) {
      krb5_data sealed{};
      length = 0;
      if (krb5_mk_priv(ctx, scratch, &in, &sealed, nullptr)) break;
      length = sealed.length;
      krb5_free_data_contents(ctx, &sealed);
    }
  }
  if (scratch) krb5_auth_con_free(ctx, scratch);
  if (key) krb5_k_free_key(ctx, key);
  return length;
}

}  // namespace

void lobby_server::ForwardCandidate(connection& to, uint32_t generation, const std::string& text) {
  krb5_context ctx = krb5_->context();
  // One that does not fit a candidate message is left out before it is sealed: it would spend a
  // number of the receiver's session, whose later sealed texts would then not open. Neither side
  // hears of it; the link is made on the other candidates.
  const size_t length = SealedLength(*krb5_, to.Auth, text);
  if (!length || length >= CANDIDATE_PRIV_LENGTH_LIMIT) {
    ServerLog("candidate of client %u for client %u left out: %s", to.PeerID, to.Player.ID,
              length ? "too long once sealed" : "its sealed length cannot be told");
    return;
  }
  krb5_data in{KV5M_DATA, unsigned(text.size()), const_cast<char*>(text.data())}, sealed{};
  if (const krb5_error_code err = krb5_mk_priv(ctx, to.Auth, &in, &sealed, nullptr)) {
    ServerLog("candidate for client %u not sealed: %s", to.Player.ID, KerberosErrorText(ctx, err).c_str());
    return;
  }
  candidate_message m;
  m.Generation = generation;
  m.SealedCandidate.assign(sealed.data, sealed.data + sealed.length);
  krb5_free_data_contents(ctx, &sealed);
  if (m.SealedCandidate.size() >= CANDIDATE_PRIV_LENGTH_LIMIT) {
    ServerLog("candidate of client %u for client %u left out: longer once sealed than measured", to.PeerID,
              to.Player.ID);
    return;
  }
  Send(to, m);
}

void lobby_server::OnCandidate(connection& c, const candidate_message& m) {
  if (m.SealedCandidate.empty()) {
    // A fresh peer socket: its earlier candidates are void. Nothing goes to the peer, which
    // could not open an empty sealed text.
    if (m.Generation) return Drop(c, "empty candidate of a later generation");
    // A game makes a fresh socket as it leaves a set-up, after its withdrawal if it sends one. One
    // that still invites or is in a match here left without a word: it took an end of ours that
    // crossed its withdrawal of an earlier set-up for this one's. The other side is not kept
    // waiting for it. (One asked may not have read the question yet, and stays asked.)
    if (!c.EndUnread && c.PeerID && (c.Inviter || c.Matched)) EndInvitation(c, "left without a word");
    c.EndUnread = false;
    c.Candidates.clear();
    c.CandidateGeneration = 0;
    return;
  }
  krb5_context ctx = krb5_->context();
  krb5_data sealed{KV5M_DATA, unsigned(m.SealedCandidate.size()),
                   reinterpret_cast<char*>(const_cast<uint8_t*>(m.SealedCandidate.data()))},
      opened{};
  if (const krb5_error_code err = krb5_rd_priv(ctx, c.Auth, &sealed, &opened, nullptr)) {
    // Not sealed by this session, or out of order: the session cannot be trusted further.
    ServerLog("candidate of %s (client %u) does not open: %s", c.Principal.c_str(), c.Player.ID,
              KerberosErrorText(ctx, err).c_str());
    return Drop(c, "candidate not sealed by its session");
  }
  std::string text(opened.data, opened.length);
  krb5_free_data_contents(ctx, &opened);
  if (m.Generation < c.CandidateGeneration) return;  // a late one of an older socket
  if (m.Generation > c.CandidateGeneration) {
    c.Candidates.clear();
    c.CandidateGeneration = m.Generation;
  }
  constexpr size_t kMostCandidates = 32;
  if (c.Candidates.size() >= kMostCandidates) c.Candidates.erase(c.Candidates.begin());
  c.Candidates.push_back(text);
  if (c.Matched)
    if (connection* peer = PeerOf(c)) ForwardCandidate(*peer, m.Generation, text);
}

void lobby_server::OnConnectionString(connection& c, const connection_string_message& m) {
  if (!c.Matched) return Refuse(c, "connection string outside a match");
  if (!Takes()) return Refuse(c, "connection string while the writes that wait for the database fill their room");
  if (!TakeReport(c)) return;
  Store({.Kind = write_kind::connection_string,
         .Now = WallSeconds(),
         .Match = c.MatchID,
         .Principal = c.Principal,
         .Text = m.Text});
}

void lobby_server::OnInMatch(connection& c, const in_match_message& m) {
  connection* peer = PeerOf(c);
  if (!c.Matched || !peer || m.PeerID != c.PeerID || m.MatchID != c.MatchID)
    return Refuse(c, "report of a match it is not in");
  in_match_confirmed_message confirmed;
  confirmed.MatchID = c.MatchID;
  Send(c, confirmed);
  const bool again = c.InMatch;
  c.InMatch = true;
  SetPlayerState(c, 3, peer->Player.ID);
  SetPlayerState(*peer, 3, c.Player.ID);
  if (!peer->InMatch) return;
  // A match counts once both machines have connected and said so; an invitation accepted that
  // never connected is no match played.
  if (!again) {
    AddToStats(c, 4, 1);
    AddToStats(*peer, 4, 1);
  }
  if (peer->PendingPlayID) {
    const uint16_t play_id = *peer->PendingPlayID;
    peer->PendingPlayID.reset();
    RequestGame(*peer, c, play_id);
  }
}

void lobby_server::EndGame(const id16& game_id, game& g) {
  g.Over = true;
  const uint32_t now = WallSeconds();
  if (auto due = due_journals_.find(game_id); due != due_journals_.end())
    due->second.Until = now + config_.SettleAfterSeconds;
  // Its players hear of the end once it is stored, whether they are still in its match or left it
  // meanwhile, as long as they are on.
  Store({.Kind = write_kind::game_end, .Now = now, .Game = game_id, .Principal = g.Spy, .Other = g.Sniper},
        [this, game_id, now, g](bool) {
          auto live = games_.find(game_id);
          if (!(live != games_.end() ? live->second : g).Announced) return;
          game_over_message over;
          over.PlayID = g.PlayID;
          over.GameID = game_id;
          for (uint64_t serial : {g.SpySerial, g.SniperSerial}) {
            connection* p = BySerial(serial);
            if (!p || p->Dead) continue;
            // A player in another match by now would take it for the end of that match's game.
            if (!p->Matched || p->MatchID == g.MatchID) Send(*p, over);
            // Only a game that was played adds to the time played.
            if (g.Asked == 1 && (g.Confirmed & 1) && g.Started && now > g.Started) AddToStats(*p, 2, now - g.Started);
          }
        });
}

void lobby_server::OnGameIDRequest(connection& c, const game_id_request_message& m) {
  connection* peer = PeerOf(c);
  if (!c.InMatch || !peer) return Refuse(c, "game id request outside a match");
  for (auto& [id, g] : games_) {
    if (g.MatchID != c.MatchID || g.PlayID != m.PlayID) continue;
    // Issued once. The other side asking for it too puts in doubt which machine set it up.
    if (g.SpyID != c.Player.ID && !(g.Asked & 2)) {
      g.Asked |= 2;
      Store({.Kind = write_kind::game_ask, .Game = id, .Principal = c.Principal});
    }
    return;
  }
  // A game needs both players: the other side's machine must have reported the match first.
  if (!peer->InMatch) {
    c.PendingPlayID = m.PlayID;
    return;
  }
  RequestGame(c, *peer, m.PlayID);
}

void lobby_server::RequestGame(connection& c, connection& peer, uint16_t play_id) {
  // Its row would wait behind the writes that fill their room: the request waits instead, and its
  // machine goes on waiting for the game's id.
  if (!Takes()) {
    if (!c.PendingPlayID)
      Refuse(c, "game while the writes that wait for the database fill their room", " (made once they drain)");
    c.PendingPlayID = play_id;
    return;
  }
  // As many games as rounds can be set up, also rounds left early; a machine that asks faster
  // waits for its answer (the newest request stands), and makes no rows meanwhile. The budget is
  // the match's, whichever side asks: what an account is credited has a budget of its own.
  if (!TakeBudget(new_game_budgets_, MatchKey(c.MatchID), config_.GameRate, config_.GameBurst)) {
    if (!c.PendingPlayID) Refuse(c, "game beyond the games its match may make now", " (made once its budget allows)");
    c.PendingPlayID = play_id;
    return;
  }
  c.PendingPlayID.reset();
  IssueGame(c, peer, play_id);
}

void lobby_server::IssueWaitingGames() {
  std::vector<std::pair<uint64_t, uint16_t>> waiting;
  for (auto& [fd, c] : connections_)
    if (!c->Dead && c->InMatch && c->PendingPlayID) waiting.emplace_back(c->Serial, *c->PendingPlayID);
  for (auto [serial, play_id] : waiting) {
    connection* c = BySerial(serial);
    connection* peer = c && !c->Dead ? PeerOf(*c) : nullptr;
    if (!peer || !peer->InMatch || !c->PendingPlayID || *c->PendingPlayID != play_id) continue;
    bool made = false;
    for (auto& [id, g] : games_) made = made || (g.MatchID == c->MatchID && g.PlayID == play_id);
    if (made) {
      c->PendingPlayID.reset();
      continue;
    }
    RequestGame(*c, *peer, play_id);
  }
}

void lobby_server::IssueGame(connection& c, connection& peer, uint16_t play_id) {
  // A new play of the match ends the one before it.
  for (auto& [id, g] : games_)
    if (g.MatchID == c.MatchID && !g.Over) EndGame(id, g);
  id16 game_id{};
  if (getrandom(game_id.data(), game_id.size(), 0) != ssize_t(game_id.size())) {
    ServerLog("game of %s and %s not made: no random bytes", c.Principal.c_str(), peer.Principal.c_str());
    return EndForBoth(c, "its game could not be made");
  }
  // The spy's machine sets the round up and asks; whether it was the spy's is known once it
  // confirms the play (and the other side never asked).
  game g;
  g.MatchID = c.MatchID;
  g.PlayID = play_id;
  g.Spy = c.Principal;
  g.SpyID = c.Player.ID;
  g.Sniper = peer.Principal;
  g.SniperID = peer.Player.ID;
  g.SpySerial = c.Serial;
  g.SniperSerial = peer.Serial;
  games_[game_id] = g;
  // Its id goes out once its row is stored: the journals that name it must find it.
  Store({.Kind = write_kind::game,
         .Now = WallSeconds(),
         .Number = play_id,
         .Game = game_id,
         .Match = g.MatchID,
         .Principal = g.Spy,
         .Other = g.Sniper},
      [this, game_id](bool stored) {
        auto it = games_.find(game_id);
        if (it == games_.end()) return;  // its match has ended meanwhile
        if (!stored) {
          const uint64_t asker = it->second.SpySerial;
          games_.erase(it);
          if (connection* p = BySerial(asker); p && !p->Dead && p->Matched) EndForBoth(*p, "its game was not stored");
          return;
        }
        game& made = it->second;
        made.Announced = true;
        due_journals_[game_id] = {made.Spy, made.Sniper};
        game_id_message out;
        out.PlayID = made.PlayID;
        out.GameID = game_id;
        out.SpyClientID = made.SpyID;
        for (uint32_t id : {made.SpyID, made.SniperID})
          if (connection* p = ByID(id); p && p->MatchID == made.MatchID) Send(*p, out);
      });
}

void lobby_server::OnGameIDConfirmation(connection& c, const game_id_confirmation_message& m) {
  auto it = games_.find(m.GameID);
  if (it == games_.end() || !it->second.Announced || it->second.MatchID != c.MatchID || !c.Matched ||
      it->second.PlayID != m.PlayID || (it->second.SpyID != c.Player.ID && it->second.SniperID != c.Player.ID))
    return Refuse(c, "confirmation of a game it is not in");
  game& g = it->second;
  const int side = g.SpyID == c.Player.ID ? 1 : 2;
  if (g.Confirmed & side) return;
  g.Confirmed |= side;
  if (side == 1) g.Started = WallSeconds();
  Store({.Kind = write_kind::game_confirm, .Game = m.GameID, .Principal = c.Principal});
}

}  // namespace lobby
