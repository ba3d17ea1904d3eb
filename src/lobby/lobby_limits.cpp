// Limits on what connections and players may cost: connections without a login, report
// budgets, and the log lines of refusals summed up per address and minute.
#include <algorithm>

#include "lobby/lobby_server_internal.h"

namespace lobby {

void lobby_server::LimitPending(uint32_t ip) {
  // The oldest waiting connection goes, so that one address cannot keep a newcomer out by
  // holding connections open: an honest client logs in at once.
  for (;;) {
    size_t from_ip = 0, total = 0;
    connection *oldest_from_ip = nullptr, *oldest = nullptr;
    for (auto& [fd, c] : connections_) {
      if (c->Dead || c->Player.ID || c->Closing) continue;
      ++total;
      if (!oldest || c->Serial < oldest->Serial) oldest = c.get();
      if (c->IP != ip) continue;
      ++from_ip;
      if (!oldest_from_ip || c->Serial < oldest_from_ip->Serial) oldest_from_ip = c.get();
    }
    if (from_ip >= config_.PendingPerAddress)
      Drop(*oldest_from_ip, "too many connections from its address without a login");
    else if (total >= config_.PendingTotal)
      Drop(*oldest, "too many connections without a login");
    else
      return;
  }
}

namespace {

// Addresses and accounts with a tally of their own; the rest share one, so that many of them
// cannot make the tallies a flood of their own.
constexpr size_t kTallied = 1024;
constexpr uint32_t kOtherAddresses = 0xFFFFFFFFu;
const std::string kOtherAccounts;  // no account has an empty name
// Reasons told apart in one tally; the rest are "other reasons".
constexpr size_t kTalliedReasons = 8;

}  // namespace

template <typename Key>
bool lobby_server::Tally(std::map<Key, refusal_tally>& tallies, Key key, const Key& other, const std::string& what) {
  const int64_t minute = int64_t(time(nullptr)) / 60;
  if (!tallies.count(key) && tallies.size() >= kTallied) key = other;
  auto it = tallies.find(key);
  if (it != tallies.end() && it->second.Minute != minute) {
    FlushRefusals(false);
    it = tallies.find(key);
  }
  if (it == tallies.end()) {
    // The first of the minute in full: an honest player's failure reads as it always did.
    tallies[key].Minute = minute;
    return true;
  }
  refusal_tally& t = it->second;
  ++t.More;
  if (t.Reasons.count(what) || t.Reasons.size() < kTalliedReasons)
    ++t.Reasons[what];
  else
    ++t.Reasons["other reasons"];
  return false;
}

void lobby_server::NoteRefused(connection& c, const std::string& what, const std::string& detail) {
  c.Noted = true;
  if (Tally(refusals_, c.IP, kOtherAddresses, what))
    ServerLog("connection from %s:%u %s%s", AddressText(c.IP).c_str(), c.RemotePort, what.c_str(), detail.c_str());
}

void lobby_server::Refuse(connection& c, const char* what, const std::string& detail) {
  Refuse(c.Principal, c.Player.ID, what, detail);
}

void lobby_server::Refuse(const std::string& account, uint32_t id, const char* what, const std::string& detail) {
  if (Tally(refused_acts_, account, kOtherAccounts, what))
    ServerLog("%s (client %u) refused: %s%s", account.c_str(), id, what, detail.c_str());
}

namespace {

// "n reason, m reason, ..." with the most frequent first.
std::string ReasonsText(const std::map<std::string, uint64_t>& counted) {
  std::vector<std::pair<uint64_t, std::string>> reasons;
  for (const auto& [why, n] : counted) reasons.emplace_back(n, why);
  std::sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string list;
  for (const auto& [n, why] : reasons) list += (list.empty() ? "" : ", ") + std::to_string(n) + " " + why;
  return list;
}

}  // namespace

void lobby_server::FlushRefusals(bool all) {
  const int64_t minute = int64_t(time(nullptr)) / 60;
  for (auto it = refusals_.begin(); it != refusals_.end();) {
    const refusal_tally& t = it->second;
    if (!all && t.Minute == minute) {
      ++it;
      continue;
    }
    if (t.More)
      ServerLog("%s: %llu more connections closed or refused before a login in the minute from %s: %s",
                it->first == kOtherAddresses ? "other addresses" : AddressText(it->first).c_str(),
                static_cast<unsigned long long>(t.More), UtcText(t.Minute * 60).c_str(), ReasonsText(t.Reasons).c_str());
    it = refusals_.erase(it);
  }
  for (auto it = refused_acts_.begin(); it != refused_acts_.end();) {
    const refusal_tally& t = it->second;
    if (!all && t.Minute == minute) {
      ++it;
      continue;
    }
    if (t.More)
      ServerLog("%s: %llu more refused messages in the minute from %s: %s",
                it->first == kOtherAccounts ? "other accounts" : it->first.c_str(), static_cast<unsigned long long>(t.More),
                UtcText(t.Minute * 60).c_str(), ReasonsText(t.Reasons).c_str());
    it = refused_acts_.erase(it);
  }
}

bool lobby_server::TakeBudget(std::map<std::string, bucket>& budgets, const std::string& key, uint32_t per_minute,
                              uint32_t burst) {
  const int64_t now = NowMs();
  // Full budgets are as good as none.
  if (budgets.size() >= 4096 && !budgets.count(key))
    std::erase_if(budgets, [&](const auto& e) {
      return e.second.Tokens + double(now - e.second.Time) * per_minute / 60000.0 >= burst;
    });
  return Take(budgets[key], per_minute / 60.0, burst, now);
}

namespace {

// The key of two accounts' pair, the same in either order; no name holds a zero byte.
std::string PairKey(const std::string& a, const std::string& b) { return a < b ? a + '\0' + b : b + '\0' + a; }

}  // namespace

bool lobby_server::TakeCountedGame(const std::string& a, const std::string& b) {
  // One account farming with many partners is bounded as one pair is.
  if (!TakeBudget(pair_game_budgets_, PairKey(a, b), config_.PairGameRate, config_.PairGameBurst)) return false;
  if (!TakeBudget(account_game_budgets_, a, config_.AccountGameRate, config_.AccountGameBurst)) {
    pair_game_budgets_[PairKey(a, b)].Tokens += 1;
    return false;
  }
  if (!TakeBudget(account_game_budgets_, b, config_.AccountGameRate, config_.AccountGameBurst)) {
    pair_game_budgets_[PairKey(a, b)].Tokens += 1;
    account_game_budgets_[a].Tokens += 1;
    return false;
  }
  return true;
}

void lobby_server::GiveBackCountedGame(const std::string& a, const std::string& b) {
  pair_game_budgets_[PairKey(a, b)].Tokens += 1;
  account_game_budgets_[a].Tokens += 1;
  account_game_budgets_[b].Tokens += 1;
}

bool lobby_server::TakeReport(connection& c) {
  const int64_t now = NowMs();
  // By account, so that logging in again does not refill it; full budgets are as good as none.
  if (report_budgets_.size() >= 4096 && !report_budgets_.count(c.Principal))
    std::erase_if(report_budgets_, [&](const auto& e) {
      return e.second.Tokens + double(now - e.second.Time) * config_.ReportRate / 60000.0 >= config_.ReportBurst;
    });
  if (Take(report_budgets_[c.Principal], config_.ReportRate / 60.0, config_.ReportBurst, now)) return true;
  if (!c.ReportsRefused) ServerLog("%s (client %u): reports beyond its budget are not stored", c.Principal.c_str(), c.Player.ID);
  c.ReportsRefused = true;
  return false;
}

}  // namespace lobby
