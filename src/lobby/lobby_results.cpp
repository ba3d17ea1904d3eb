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

bool lobby_server::CountGame(const lobby_store::game_row& row, int64_t outcome, lobby_store::settlement& out) {
  out.Spy = row.Spy;
  out.Sniper = row.Sniper;
  connection* spy_c = ByPrincipal(row.Spy);
  connection* sniper_c = ByPrincipal(row.Sniper);
  if ((!spy_c && !store_.LoadStats(row.Spy, out.SpyStats)) ||
      (!sniper_c && !store_.LoadStats(row.Sniper, out.SniperStats))) {
    ServerLog("statistics for the game of %s and %s not found: %s", row.Spy.c_str(), row.Sniper.c_str(),
              store_.LastError().c_str());
    return false;
  }
  if (spy_c) out.SpyStats = spy_c->Player.Stats;
  if (sniper_c) out.SniperStats = sniper_c->Player.Stats;
  // Outcomes: 0 the spy's missions, 1 out of time, 2 the spy shot, 3 a civilian shot.
  static constexpr size_t kSpyCounter[4] = {6, 7, 8, 9};
  static constexpr size_t kSniperCounter[4] = {12, 13, 10, 11};
  out.SpyStats[5] += 1;
  out.SniperStats[5] += 1;
  if (outcome >= 0 && outcome < 4) {
    out.SpyStats[kSpyCounter[outcome]] += 1;
    out.SniperStats[kSniperCounter[outcome]] += 1;
  }
  return true;
}

void lobby_server::ApplySettlement(const lobby_store::settlement& settle) {
  for (auto [principal, stats] : {std::pair{&settle.Spy, &settle.SpyStats}, std::pair{&settle.Sniper, &settle.SniperStats}})
    if (connection* p = ByPrincipal(*principal)) {
      p->Player.Stats = *stats;
      PushStats(*p);
    }
}

void lobby_server::OnJournal(connection& c, const journal_message& m) {
  // The database knows every game the server made, also those of matches long over and of
  // servers that ran before this one.
  lobby_store::game_row row;
  if (!store_.FindGame(m.GameID, row)) return Refuse(c, "journal of an unknown game");
  const bool spy = row.Spy == c.Principal, sniper = row.Sniper == c.Principal;
  if (!spy && !sniper) return Refuse(c, "journal of a game it is not in");
  if ((spy ? row.SpyOutcome : row.SniperOutcome) >= 0) return Refuse(c, "second journal of one game");
  // The summary's first value is the outcome. Both sides see the same outcome; one side's word
  // alone counts only once the other side has let the game's settlement time pass in silence.
  const uint32_t outcome = uint32_t(m.Name[0]) | uint32_t(m.Name[1]) << 8 | uint32_t(m.Name[2]) << 16 |
                           uint32_t(m.Name[3]) << 24;
  const uint32_t now = WallSeconds();
  bool kept = true;
  auto note_quota = [&] {
    if (!kept) Refuse(c, "journal beyond the journal bytes its account may store", " (its result is kept)");
  };
  if (row.Settled >= 0) {
    // Too late to count: the game was settled on the other journal. Kept all the same.
    if (!store_.AddJournal(c.Principal, m.GameID, m.Name.data(), m.Name.size(), m.Journal, now, config_.JournalBytes,
                           &kept)) {
      ServerLog("journal of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
      return;
    }
    ServerLog("late journal of %s (%s) kept; its game was settled without it and stays so", c.Principal.c_str(),
              spy ? "spy" : "sniper");
    return note_quota();
  }
  const int64_t other = spy ? row.SniperOutcome : row.SpyOutcome;
  // A game that was not played as the game sets a round up counts for nobody, whatever its
  // journals say: its start was never confirmed, or both machines claimed to have set it up.
  const bool settles = other >= 0 && row.Played();
  if (other >= 0 && !row.Played())
    ServerLog("the game of %s and %s was not played as a round is set up (asked by %s, started by %s): its journals "
              "are kept, nothing is counted",
              row.Spy.c_str(), row.Sniper.c_str(), SidesText(row.Asked), SidesText(row.Confirmed));
  lobby_store::settlement settle;
  if (settles && !TakePairGame(row.Spy, row.Sniper)) {
    // More games than real rounds of set-up and play leave time for.
    Refuse(c, "game beyond the games its pair may have counted", " (with " + (spy ? row.Sniper : row.Spy) + ")");
    settle.Counted = false;
  } else if (settles) {
    const int64_t spy_outcome = spy ? outcome : other, sniper_outcome = spy ? other : outcome;
    if (spy_outcome != sniper_outcome)
      ServerLog("the journals of %s (spy) and %s (sniper) disagree on their game: outcome %lld against %lld; no "
                "result counted",
                row.Spy.c_str(), row.Sniper.c_str(), static_cast<long long>(spy_outcome),
                static_cast<long long>(sniper_outcome));
    if (!CountGame(row, spy_outcome == sniper_outcome ? spy_outcome : -1, settle)) return;
  }
  if (!store_.AddJournalWithOutcome(c.Principal, m.GameID, spy, outcome, m.Name.data(), m.Name.size(), m.Journal,
                                    now, settles ? &settle : nullptr, config_.JournalBytes, &kept)) {
    ServerLog("journal of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
    return;
  }
  note_quota();
  if (other < 0) return;
  if (settles && settle.Counted) ApplySettlement(settle);
  auto it = games_.find(m.GameID);
  if (it != games_.end() && !it->second.Over) EndGame(it->first, it->second);
}

void lobby_server::SettleOneJournalGames() {
  const uint32_t now = WallSeconds();
  if (now <= config_.SettleAfterSeconds) return;
  for (const id16& id : store_.GamesAwaitingOneJournal(now - config_.SettleAfterSeconds, 64, config_.RoundSeconds)) {
    lobby_store::game_row row;
    if (!store_.FindGame(id, row)) continue;
    const bool from_spy = row.SpyOutcome >= 0;
    const std::string& silent = from_spy ? row.Sniper : row.Spy;
    const std::string& author = from_spy ? row.Spy : row.Sniper;
    const int64_t outcome = from_spy ? row.SpyOutcome : row.SniperOutcome;
    if (!TakePairGame(row.Spy, row.Sniper)) {
      if (!store_.SettleUncounted(id, now)) {
        ServerLog("game of %s and %s not settled: %s", row.Spy.c_str(), row.Sniper.c_str(), store_.LastError().c_str());
        continue;
      }
      const connection* on = ByPrincipal(author);
      Refuse(author, on ? on->Player.ID : 0, "game beyond the games its pair may have counted",
             " (with " + silent + ")");
      continue;
    }
    lobby_store::settlement settle;
    if (!CountGame(row, outcome, settle)) continue;
    if (!store_.SettleAbandoned(id, silent, settle, now)) {
      ServerLog("game of %s and %s not settled: %s", row.Spy.c_str(), row.Sniper.c_str(), store_.LastError().c_str());
      continue;
    }
    ServerLog("game of %s (spy) and %s (sniper) settled on the %s's journal alone, outcome %lld: %s sent none within "
              "%u s of its end and abandoned it",
              row.Spy.c_str(), row.Sniper.c_str(), from_spy ? "spy" : "sniper", static_cast<long long>(outcome),
              silent.c_str(), config_.SettleAfterSeconds);
    ApplySettlement(settle);
  }
}

}  // namespace lobby
