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

// Addresses with a tally of their own; the rest share one, so that many addresses cannot make
// the tallies a flood of their own.
constexpr size_t kTalliedAddresses = 1024;
constexpr uint32_t kOtherAddresses = 0xFFFFFFFFu;
// Reasons told apart in one tally; the rest are "other reasons".
constexpr size_t kTalliedReasons = 8;

}  // namespace

void lobby_server::NoteRefused(connection& c, const std::string& what, const std::string& detail) {
  c.Noted = true;
  const int64_t minute = int64_t(time(nullptr)) / 60;
  uint32_t key = c.IP;
  if (!refusals_.count(key) && refusals_.size() >= kTalliedAddresses) key = kOtherAddresses;
  auto it = refusals_.find(key);
  if (it != refusals_.end() && it->second.Minute != minute) {
    FlushRefusals(false);
    it = refusals_.find(key);
  }
  if (it == refusals_.end()) {
    // The first of the minute in full: an honest player's failure reads as it always did.
    ServerLog("connection from %s:%u %s%s", AddressText(c.IP).c_str(), c.RemotePort, what.c_str(), detail.c_str());
    refusals_[key].Minute = minute;
    return;
  }
  refusal_tally& t = it->second;
  ++t.More;
  if (t.Reasons.count(what) || t.Reasons.size() < kTalliedReasons)
    ++t.Reasons[what];
  else
    ++t.Reasons["other reasons"];
}

void lobby_server::FlushRefusals(bool all) {
  const int64_t minute = int64_t(time(nullptr)) / 60;
  for (auto it = refusals_.begin(); it != refusals_.end();) {
    const refusal_tally& t = it->second;
    if (!all && t.Minute == minute) {
      ++it;
      continue;
    }
    if (t.More) {
      std::vector<std::pair<uint64_t, std::string>> reasons;
      for (const auto& [why, n] : t.Reasons) reasons.emplace_back(n, why);
      std::sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      std::string list;
      for (const auto& [n, why] : reasons) list += (list.empty() ? "" : ", ") + std::to_string(n) + " " + why;
      ServerLog("%s: %llu more connections closed or refused before a login in the minute from %s: %s",
                it->first == kOtherAddresses ? "other addresses" : AddressText(it->first).c_str(),
                static_cast<unsigned long long>(t.More), UtcText(t.Minute * 60).c_str(), list.c_str());
    }
    it = refusals_.erase(it);
  }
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

void lobby_server::Refuse(connection& c, const char* what) {
  ServerLog("%s (client %u) refused: %s", c.Principal.c_str(), c.Player.ID, what);
}

}  // namespace lobby
