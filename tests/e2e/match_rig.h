// The two-process match rig: this test's process is one machine, a copy of the program started as
// the peer is the other. They meet over the real peer socket on loopback through a test
// rendezvous: candidates go over pipes, the way the lobby would carry them, and the peer's report
// comes back over the same pipe as lines that begin with "sniper ". Frames run at a fixed step,
// paced to the wall clock so that both play clocks run together.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/utils.h"
#include "match/journal.h"
#include "match/loopback_transport.h"
#include "match/network.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "online/p2p_harness.h"
#include "online/p2p_peer_transport.h"
#include "property/property.h"

namespace match_rig {

// The play clock reads the time once a frame, so that what a frame stamps, shows and measures all
// belongs to the same instant however the machine is loaded.
inline double FrameClock = 0;
inline double FrameClockNow() { return FrameClock; }

// Candidates out as text lines, the peer's lines in: candidates, and the peer's report lines.
class PeerPipe {
 public:
  PeerPipe(int in, int out) : in_(in), out_(out) { fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK); }
  void Exchange(RecordingNotify& notify, IP2PSocket* s) {
    for (auto& c : notify.Take(s)) WriteLine(FormatCandidateText(c));
    char buffer[4096];
    ssize_t n;
    while ((n = read(in_, buffer, sizeof buffer)) > 0) pending_.append(buffer, size_t(n));
    if (n == 0) closed = true;
    bool any = false;
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      p2p_candidate c;
      if (!ParseCandidateText(line.c_str(), line.size(), &c)) {
        if (line.rfind("sniper ", 0) == 0) report.push_back(line.substr(7));
        continue;
      }
      any |= s->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                                   c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(),
                                   c.generation);
    }
    if (any) s->CommitRemoteCandidates();
  }
  void WriteLine(const std::string& text) {
    const std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(out_, line.data() + done, line.size() - done);
      if (n <= 0) {
        closed = true;
        return;
      }
      done += size_t(n);
    }
  }
  // Whether the peer's report is complete.
  bool Ended() const { return closed || (!report.empty() && report.back() == "end"); }
  std::vector<std::string> report;
  bool closed = false;

 private:
  int in_, out_;
  std::string pending_;
};

// One machine's end of the match link over the real socket.
struct link_end {
  explicit link_end(IP2PSocket* s) : transport(s), lobby(&transport) { network::SetLobbyConnection(&lobby); }
  ~link_end() { network::SetLobbyConnection(nullptr); }
  online::P2PPeerTransport transport;
  network::LoopbackLobby lobby;
};

inline IP2PSocket* MakeSocket() {
  p2p::local_addresses_ = {"127.0.0.1"};
  return g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
}

// Runs frames (the socket's work, then the frame's, then the rest of a 60th of a second) until
// done; false when the guard runs out (a hang guard, not a timing check).
inline bool RunFrames(const std::function<void()>& frame, const std::function<bool()>& done, int guard_seconds = 90) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(16667);
    FrameClock = GetTimeSeconds();
    g_pJingleWrapper->Think();
    frame();
    std::this_thread::sleep_until(next);
  }
  return true;
}

inline std::string Code(uint32_t event3cc) {
  std::string s;
  for (int i = 0; i < 3; ++i) s += char(event3cc >> (8 * i) & 0xFF);
  return s;
}

// The timeline as "time code" texts sorted, so that both sides compare equal whatever each put
// first at equal times.
inline std::vector<std::string> TimelineTexts(const std::vector<round_event>& timeline) {
  std::vector<std::string> out;
  for (const round_event& e : timeline) {
    char text[48];
    snprintf(text, sizeof text, "%09.4f %s", double(e.MatchTimestamp), Code(e.Event3CC).c_str());
    out.push_back(text);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The peer process's data directory: a fresh folder inside the spy test's own, named by the
// parent (a name from the child's pid could meet a folder left by an earlier, killed child).
inline constexpr char PEER_DATA_VARIABLE[] = "VQ_MATCH_PEER_DATA";
inline std::string PeerDataSetting(const std::string& parent_data_directory) {
  return std::string(PEER_DATA_VARIABLE) + "=" + parent_data_directory + "/peer";
}
inline std::string PeerDataDirectory() {
  const char* d = std::getenv(PEER_DATA_VARIABLE);
  if (!d || !*d) return "";
  std::error_code ec;
  std::filesystem::remove_all(d, ec);
  std::filesystem::create_directories(d, ec);
  return ec ? "" : d;
}

// The one journal saved under the data directory, compared with the merged timeline: "ok" or
// what differs.
inline std::string CheckJournal(const std::string& data_directory) {
  if (!FinishJournalWriter()) return "journal not written";
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_directory + "/journals", ec))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  if (files.size() != 1) return "journals: " + std::to_string(files.size());
  property* j = LoadJournal(files[0]);
  if (!j) return "journal does not parse";
  std::vector<std::string> events;
  for (property* e = FirstSubProperty(FindSubPropertyByName(j, "events")); e; e = NextProperty(e, "event")) {
    char text[48];
    snprintf(text, sizeof text, "%09.4f %s", double(GetSubPropertyFloat(e, "MatchTimestamp", -1)),
             GetSubPropertyString(e, "Event3CC", "?"));
    events.push_back(text);
  }
  const bool practice = GetSubPropertyInt(j, "Practice", 1) != 0;
  DestroyProperty(j);
  std::sort(events.begin(), events.end());
  if (practice) return "journal of a practice round";
  return events == TimelineTexts(RoundTimeline) ? "ok" : "journal events differ from the timeline";
}

}  // namespace match_rig
