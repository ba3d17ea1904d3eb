// Results: journals, the statistics they change and how a game is settled.
#include "lobby/lobby_server_internal.h"

namespace lobby {

namespace {

// Bit 1 the spy's side, bit 2 the sniper's.
const char* SidesText(int sides) {
  static const char* const kText[4] = {"neither side", "the spy's side", "the sniper's side", "both sides"};
  return kText[sides & 3];
}

}  // namespace

void lobby_server::CountGame(const lobby_store::game_row& row, int64_t outcome, lobby_store::settlement& out) {
  out.Spy = row.Spy;
  out.Sniper = row.Sniper;
  out.SpyGain = {};
  out.SniperGain = {};
  // Outcomes: 0 the spy's missions, 1 out of time, 2 the spy shot, 3 a civilian shot.
  static constexpr size_t kSpyCounter[4] = {6, 7, 8, 9};
  static constexpr size_t kSniperCounter[4] = {12, 13, 10, 11};
  out.SpyGain[5] = 1;
  out.SniperGain[5] = 1;
  if (outcome >= 0 && outcome < 4) {
    out.SpyGain[kSpyCounter[outcome]] = 1;
    out.SniperGain[kSniperCounter[outcome]] = 1;
  }
}

void lobby_server::ApplySettlement(const lobby_store::settlement& settle) {
  for (auto [principal, gain] : {std::pair{&settle.Spy, &settle.SpyGain}, std::pair{&settle.Sniper, &settle.SniperGain}})
    if (connection* p = ByPrincipal(*principal)) {
      for (size_t i = 0; i < NUM_PLAYER_STATS; ++i) p->Player.Stats[i] += (*gain)[i];
      PushStats(*p);
    }
}

namespace {

// Journals of one account that may wait for a busy database at once: more than its rounds make.
constexpr int kMostWaitingJournals = 8;

}  // namespace

void lobby_server::OnJournal(connection& c, const journal_message& m) {
  if (auto waiting = waiting_journals_.find(c.Principal);
      waiting != waiting_journals_.end() && waiting->second >= kMostWaitingJournals) {
    Refuse(c, "journal while its account's journals wait for the database");
    return;
  }
  // Each side's first journal of a game this server announced is that game's result, and always
  // taken; any other is taken only while the writes that wait have room.
  auto due = due_journals_.find(m.GameID);
  const int side = due == due_journals_.end()           ? 0
                   : due->second.Spy == c.Principal     ? 1
                   : due->second.Sniper == c.Principal ? 2
                                                         : 0;
  if (side && (due->second.Sides & side)) {
    if (!(due->second.Sides &= ~side)) due_journals_.erase(due);
  } else if (!Takes()) {
    Refuse(c, "journal while the writes that wait for the database fill their room");
    return;
  }
  ++waiting_journals_[c.Principal];
  Store({.Kind = write_kind::journal,
         .Now = WallSeconds(),
         .Number = c.Player.ID,
         .Principal = c.Principal,
         .Journal = m},
        [this, principal = c.Principal](bool) {
          if (--waiting_journals_[principal] <= 0) waiting_journals_.erase(principal);
        });
}

lobby_server::applied lobby_server::StoreJournal(const std::string& principal, uint32_t id, const journal_message& m,
                                                 uint32_t now) {
  applied a;
  // What is said of it, and what it changes beside the database, once it is stored.
  auto refuse = [&](const char* what) {
    a.After = [this, principal, id, what] { Refuse(principal, id, what); };
    return a;
  };
  auto note_quota = [this, principal, id] {
    Refuse(principal, id, "journal larger than the journal bytes its account may store", " (its result is kept)");
  };
  auto failed = [&] {
    if (store_.Busy())
      a.Result = step_result::busy;
    else
      a.Failure = store_.LastError();
    return a;
  };
  // The database knows every game the server made, also those of matches long over and of
  // servers that ran before this one; read behind the writes before this one, it knows them too.
  lobby_store::game_row row;
  if (!store_.FindGame(m.GameID, row)) return store_.Busy() ? failed() : refuse("journal of an unknown game");
  const bool spy = row.Spy == principal, sniper = row.Sniper == principal;
  if (!spy && !sniper) return refuse("journal of a game it is not in");
  if ((spy ? row.SpyOutcome : row.SniperOutcome) >= 0) return refuse("second journal of one game");
  // The summary's first value is the outcome. Both sides see the same outcome; one side's word
  // alone counts only once the other side has let the game's settlement time pass in silence.
  const uint32_t outcome = uint32_t(m.Name[0]) | uint32_t(m.Name[1]) << 8 | uint32_t(m.Name[2]) << 16 |
                           uint32_t(m.Name[3]) << 24;
  bool kept = true;
  if (row.Settled >= 0) {
    // Too late to count: the game was settled on the other journal. Kept all the same.
    if (!store_.AddJournal(principal, m.GameID, m.Name.data(), m.Name.size(), m.Journal, now, config_.JournalBytes,
                           &kept))
      return failed();
    a.Stored = true;
    a.After = [this, principal, spy, kept, note_quota] {
      ServerLog("late journal of %s (%s) kept; its game was settled without it and stays so", principal.c_str(),
                spy ? "spy" : "sniper");
      if (!kept) note_quota();
    };
    return a;
  }
  const int64_t other = spy ? row.SniperOutcome : row.SpyOutcome;
  // A game that was not played as the game sets a round up counts for nobody, whatever its
  // journals say: its start was never confirmed, or both machines claimed to have set it up.
  const bool settles = other >= 0 && row.Played();
  lobby_store::settlement settle;
  // More games than real rounds of set-up and play leave time for count for nobody.
  const bool counts = settles && TakeCountedGame(row.Spy, row.Sniper);
  settle.Counted = counts;
  const int64_t spy_outcome = spy ? outcome : other, sniper_outcome = spy ? other : outcome;
  if (counts) CountGame(row, spy_outcome == sniper_outcome ? spy_outcome : -1, settle);
  if (!store_.AddJournalWithOutcome(principal, m.GameID, spy, outcome, m.Name.data(), m.Name.size(), m.Journal, now,
                                    settles ? &settle : nullptr, config_.JournalBytes, &kept)) {
    if (counts) GiveBackCountedGame(row.Spy, row.Sniper);
    return failed();
  }
  a.Stored = true;
  if (counts) a.Undo = [this, row] { GiveBackCountedGame(row.Spy, row.Sniper); };
  a.After = [this, principal, id, kept, note_quota, spy, other, row, counts, spy_outcome, sniper_outcome, settle,
             game_id = m.GameID] {
    if (!kept) note_quota();
    if (other < 0) return;
    if (!row.Played())
      ServerLog("the game of %s and %s was not played as a round is set up (asked by %s, started by %s): its journals "
                "are kept, nothing is counted",
                row.Spy.c_str(), row.Sniper.c_str(), SidesText(row.Asked), SidesText(row.Confirmed));
    else if (!counts)
      Refuse(principal, id, "game beyond the games its pair or its players may have counted",
             " (with " + (spy ? row.Sniper : row.Spy) + ")");
    else if (spy_outcome != sniper_outcome)
      ServerLog("the journals of %s (spy) and %s (sniper) disagree on their game: outcome %lld against %lld; no "
                "result counted",
                row.Spy.c_str(), row.Sniper.c_str(), static_cast<long long>(spy_outcome),
                static_cast<long long>(sniper_outcome));
    if (counts) ApplySettlement(settle);
    auto it = games_.find(game_id);
    if (it != games_.end() && !it->second.Over) EndGame(it->first, it->second);
  };
  return a;
}

void lobby_server::SettleOneJournalGames() {
  const uint32_t now = WallSeconds();
  if (now <= config_.SettleAfterSeconds) return;
  const uint32_t before = now - config_.SettleAfterSeconds;
  for (const id16& id : store_.GamesAwaitingOneJournal(before, 64, config_.RoundSeconds)) {
    lobby_store::game_row row;
    if (!store_.FindGame(id, row)) {
      if (store_.Busy()) return;
      continue;
    }
    const bool from_spy = row.SpyOutcome >= 0;
    const std::string& silent = from_spy ? row.Sniper : row.Spy;
    const std::string& author = from_spy ? row.Spy : row.Sniper;
    const int64_t outcome = from_spy ? row.SpyOutcome : row.SniperOutcome;
    if (!TakeCountedGame(row.Spy, row.Sniper)) {
      if (!store_.SettleUncounted(id, now)) {
        if (store_.Busy()) return;
        ServerLog("game of %s and %s not settled: %s", row.Spy.c_str(), row.Sniper.c_str(), store_.LastError().c_str());
        continue;
      }
      const connection* on = ByPrincipal(author);
      Refuse(author, on ? on->Player.ID : 0, "game beyond the games its pair or its players may have counted",
             " (with " + silent + ")");
      continue;
    }
    lobby_store::settlement settle;
    CountGame(row, outcome, settle);
    if (!store_.SettleAbandoned(id, silent, settle, now)) {
      GiveBackCountedGame(row.Spy, row.Sniper);
      if (store_.Busy()) return;
      ServerLog("game of %s and %s not settled: %s", row.Spy.c_str(), row.Sniper.c_str(), store_.LastError().c_str());
      continue;
    }
    ServerLog("game of %s (spy) and %s (sniper) settled on the %s's journal alone, outcome %lld: %s sent none within "
              "%u s of its end and abandoned it",
              row.Spy.c_str(), row.Sniper.c_str(), from_spy ? "spy" : "sniper", static_cast<long long>(outcome),
              silent.c_str(), config_.SettleAfterSeconds);
    ApplySettlement(settle);
  }
  // The rest with one journal that it can never settle leave the sweep for good: settled for
  // nobody, or every sweep would read them again.
  size_t closed = 0;
  for (const id16& id : store_.GamesNeverSettlingOnOneJournal(before, 64, config_.RoundSeconds)) {
    if (!store_.SettleUncounted(id, now)) {
      if (store_.Busy()) break;
      continue;
    }
    ++closed;
  }
  if (closed)
    ServerLog("%zu games with one journal that cannot settle on it (its author walked out, or the game was not played "
              "as a round is set up) settled for nobody",
              closed);
}

}  // namespace lobby
