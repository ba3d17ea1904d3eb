// The two-process match rig: this test's process is one machine, a copy of the program started as
// the peer is the other. They meet over the real peer socket on loopback through a test
// rendezvous: candidates go over pipes, the way the lobby would carry them, and the peer's report
// comes back over the same pipe as lines that begin with "sniper ". Frames run at a fixed step,
// paced to the wall clock so that both play clocks run together.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/audio/zsound.h"
#include "base/fileutils.h"
#include "base/log.h"
#include "base/random.h"
#include "base/utils.h"
#include "frontend/game_states.h"
#include "frontend/match_choosers.h"
#include "match/animation_commands.h"
#include "match/character_state.h"
#include "match/game_hooks.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/loopback_transport.h"
#include "match/match_play.h"
#include "match/network.h"
#include "match/network_wrappers.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match/spy_server_schedule.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object_services.h"
#include "online/p2p_harness.h"
#include "online/p2p_peer_transport.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/shared_routines.h"
#include "situation/behaviour_animations.h"
#include "situation/briefcase.h"
#include "situation/bug_ambassador.h"
#include "situation/check_watch.h"
#include "situation/conversation_data.h"
#include "situation/registry.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace match_rig {

// The play clock reads the time once a frame, so that what a frame stamps, shows and measures all
// belongs to the same instant however the machine is loaded. The instant is the state's tick's
// (GameFrame reads it there): the packets a frame reads arrived by then, and a sniper whose frame
// spent long on the animations first would otherwise date them too early and run its clock ahead
// of the spy's. A test that moves the clock itself clears FrameClockOnWall.
inline double FrameClock = 0;
inline bool FrameClockOnWall = true;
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

// The socket as the game sees it, passed through: a test's own transport overrides what it watches
// or changes.
class forwarding_transport : public network::PeerTransport {
 public:
  explicit forwarding_transport(network::PeerTransport* inner) : inner_(inner) {}
  bool IsClosed() override { return inner_->IsClosed(); }
  bool IsWritable() override { return inner_->IsWritable(); }
  bool IsReadable() override { return inner_->IsReadable(); }
  bool CanSend() override { return inner_->CanSend(); }
  int Send(const void* data, uint32_t length, bool reliable, bool nagle) override {
    return inner_->Send(data, length, reliable, nagle);
  }
  bool HasPacket() override { return inner_->HasPacket(); }
  uint32_t GetPacketSize() override { return inner_->GetPacketSize(); }
  bool ReadPacket(void* buffer, uint32_t size) override { return inner_->ReadPacket(buffer, size); }
  void SetTimeout(uint32_t ms) override { inner_->SetTimeout(ms); }
  const char* GetConnectionText() override { return inner_->GetConnectionText(); }

 protected:
  network::PeerTransport* inner_;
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

// The round lengths this process gave its levels, for the peer's environment: the sniper's machine
// refuses a level packet whose length is not the level's own, so a test that shortens the rounds
// of one machine shortens the other's alike.
inline constexpr char PEER_ROUND_LENGTHS_VARIABLE[] = "VQ_MATCH_ROUND_LENGTHS";
inline std::string RoundLengthSetting() {
  std::string s = std::string(PEER_ROUND_LENGTHS_VARIABLE) + "=";
  for (const level* l : Levels)
    if (l && l->Name()) s += std::string(l->Name()) + ":" + std::to_string(l->MatchDuration) + ";";
  return s;
}
// The same length for every level ("*"), for a test that shortens them all before it has them.
inline std::string RoundLengthSetting(float seconds) {
  return std::string(PEER_ROUND_LENGTHS_VARIABLE) + "=*:" + std::to_string(seconds) + ";";
}
// Gives the levels named in the environment the lengths found there.
inline void TakeRoundLengths() {
  const char* text = std::getenv(PEER_ROUND_LENGTHS_VARIABLE);
  if (!text) return;
  std::string rest = text;
  for (size_t end; (end = rest.find(';')) != std::string::npos; rest.erase(0, end + 1)) {
    const std::string entry = rest.substr(0, end);
    const size_t colon = entry.rfind(':');
    if (colon == std::string::npos) continue;
    const bool every = entry.compare(0, colon, "*") == 0 && colon == 1;
    for (level* l : Levels)
      if (l && l->Name() && (every || (entry.compare(0, colon, l->Name()) == 0 && strlen(l->Name()) == colon)))
        l->MatchDuration = float(std::atof(entry.c_str() + colon + 1));
  }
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

// Ends the match link and the peer process; false when the peer was not reaped.
inline bool StopPeer(test_child& child, IP2PSocket* s) {
  g_pJingleWrapper->DestroySocket(s, false);
  g_pJingleWrapper->Shutdown();
  kill(child.pid, SIGKILL);
  int status = 0;
  const bool reaped = waitpid(child.pid, &status, 0) == child.pid;
  close(child.to_child);
  close(child.from_child);
  return reaped;
}

// The peer's last lines, its failures and "end", then the link served until the spy's process
// kills it.
inline void EndPeerReport(PeerPipe& pipe, const std::vector<std::string>& failures, RecordingNotify& notify,
                          IP2PSocket* s) {
  for (const std::string& f : failures) pipe.WriteLine("sniper " + f);
  pipe.WriteLine("sniper end");
  RunFrames([&] { pipe.Exchange(notify, s); }, [] { return false; }, 120);
}

// The peer process's pipe: the test's lines on stdin, the report on what was stdout, where gtest's
// own lines must not go (they go to stderr from here on).
// With log_variable naming a file in the environment, the peer's log goes there instead, apart
// from the test's.
inline PeerPipe PeerProcessPipe(const char* log_variable = nullptr) {
  const int out = dup(1);
  dup2(2, 1);
  const char* log = log_variable ? std::getenv(log_variable) : nullptr;
  if (log) {
    const int fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    SetLogPipeWriter(nullptr);
    SetLogToConsole(true);
  }
  return PeerPipe(0, out);
}

// The sniper's machine in the peer process meets the test's over the rendezvous, then its front
// end is set up for the match.
inline void ConnectSniperPeer(PeerPipe& pipe, RecordingNotify& notify, IP2PSocket* s,
                              std::vector<std::string>& failures) {
  if (!RunFrames([&] { pipe.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }))
    failures.push_back("failure: no connection");
  frontend::SetupForSniper();
}

// What follows is for the rounds played with the built content package by the real game states.

// The frame's services the shell asks of the game: the object system's, the round events, the
// state of the match link for the frame's connection check, and the match's part of the reset
// before a game.
class content_services : public object_game_services {
 public:
  void PushRoundEvent(const char* code, uint32_t id, uint32_t id2, uint32_t flags, uint32_t value) override {
    ::PushRoundEvent(code, id, id2, flags, value);
  }
  int GetConnectionState() override { return network::GetConnectionState(); }
  void ResetChooser() override { frontend::ResetChooser(); }
  void ResetMatchGlobals() override { frontend::ResetMatchGlobals(); }
  void ClearLevel() override { level::SetLevel(nullptr); }
  void DeactivateAllCharacters() override { character::DeactivateAllCharacters(); }
  void ClearSpy() override { game_hooks::ClearSpy(); }
  void ResetNetworkState() override { network::ResetState(); }
  void StopAllGameSounds() override { game_hooks::StopAllGameSounds(); }
};
inline content_services ContentServices;

// The start-up of the game as far as a match needs it, from the built package: sounds, the
// pathing tables, the round-event types, the roster with its animations, the levels, the packets
// and the situations, with the hooks the program installs between the layers. "" or what failed.
//
// Once a process, as the program loads its game once: animations are numbered from a counter that
// never goes back, so a second load would number them apart from a fresh peer's and the two
// machines' content would no longer match. A later test of the same process plays its round on
// the game already loaded, as a player's next round does.
inline bool GameLoaded = false;
inline std::string LoadGame(const char* root_name) {
  static std::string root;
  root = std::filesystem::temp_directory_path().string() + "/" + root_name;
  SetContentRoot(root.c_str());
  if (GameLoaded) {
    // What the match menu resets before the next game.
    SetGameServices(&ContentServices);
    frontend::ResetGameObjects();
    ResetGameInput();
    init_genrand(2805);
    return "";
  }
  // The content's objects are numbered from the object counter, as on the fresh peer, whose
  // content digest holds their ids: objects an earlier suite of this process made first would
  // number ours apart.
  if (object_system::PeekNextObjectID() != 1)
    return "objects were made in this process before the content was loaded; its ids would not be a fresh peer's";
  if (!RegisterPackage((BinaryDir() + "/content/content-0.1.2805.0.kx").c_str())) return "no built content package";
  SetGameServices(&ContentServices);
  zsoundInit(nullptr, true);
  network::LoadSounds();
  pathing::pathInit();
  pathing::pathSetCharacterSize(3);
  pathing::pathSetCharacterVersusCharacterSize(3);
  animation::SetDefaultBlendTime(float(network::QuantizeUnitFloat(0.2f)) / 1023.0f);
  InitializeRoundEvents();
  RoundEventServices.CameraMode = [] { return ::CameraMode; };
  RoundEventServices.SniperCameraMode = [] { return ::SniperCameraMode; };
  network::InstallReplicationWrappers();
  network::InstallAnimationHooks();
  InstallConversationServices();
  InstallMatchHooks();
  spy_server::InstallScheduleServices();
  situations::BriefcaseAmbassadorID = [] { return situations::MissionBugAmbassador.AmbassadorID; };
  situations::Services.GameType = [] { return ::GameType; };
  network::VisibleSfxSetting = [] { return false; };
  // A round's records are made afresh on first use, as in a new process: a record kept from an
  // earlier round would draw from the generator at other moments (some draw when made or reset),
  // and a round would no longer replay from its seed.
  character::RosterHooks.ResetSituationData = [](character::character_data* c) { situations::FreeCharacterRecords(c); };
  character::RosterHooks.CastSizeChanged = &network::SetActiveCharacterCount;
  character::RosterHooks.SoundCaption = &network::GetSoundCaption;
  ::LoadCharacters();
  if (MaxNumCharacters == 0) return "no characters";
  situations::UseRosterAnimationSets();
  if (::LoadLevels() == 0) return "no levels";
  network::InitializePackets();
  frontend::ResetGameObjects();
  situations::InitAllSituations();
  init_genrand(2805);
  GameLoaded = true;
  return "";
}

// The end of a test's game: the game stays loaded for the process's next round (see LoadGame),
// its content root goes.
inline void EndGame() { SetContentRoot(nullptr); }

// The game taken down as the program's shutdown takes it down (the characters, the levels, every
// object, the sounds, the package), once the runner's last test is done: the process's exit then
// leaves nothing of the game's own to a leak check.
inline void UnloadGame() {
  if (!GameLoaded) return;
  character::ReleaseCharacters();
  ReleaseLevels();
  object_system::DestroyAllObjects(object_system::flags_filter());
  zsoundShutdown();
  UnregisterPackages();
  GameLoaded = false;
}
class game_unloader : public ::testing::Environment {
 public:
  void TearDown() override { UnloadGame(); }
};
inline ::testing::Environment* const GameUnloader = ::testing::AddGlobalTestEnvironment(new game_unloader);

// The steps of a machine's frames as the program takes them (shell/frame.cpp): the wall time
// since the last, at most the game's longest step (the rest is lost); a 60th of a second for the
// first. The play clock runs on the wall, and the party must keep up with it: on a fixed step, a
// busy machine's frames, each longer than the step, left the spy's animations behind the clock
// its commands are stamped on, while the sniper's replay brings its own up to it, so the sniper's
// hands took and let go of things before the spy's had. A frame held to less (`most`) leaves the
// rest to the next.
struct wall_steps {
  double stepped = 0;  // the wall time the game has been stepped up to
  float Next(float most = 1.0f) {
    float elapsed = 0, dt = 1.0f / 60;
    if (stepped == 0) stepped = GetTimeSeconds() - dt;
    const double now = FrameTimeStep(stepped, 1.0f, &elapsed, &dt);
    if (elapsed > dt) stepped = now - dt;
    dt = std::min(dt, most);
    stepped += dt;
    return dt;
  }
};

// One frame of the program around the game state's tick: the animations advance, the state
// ticks, the level eases added time in while playing, and destroyed objects leave. As in the
// program, a state that needs the peer ticks only after the frame's connection check passes:
// while the link is down a player sees "Connection Problem" instead (here: no box, no tick).
inline void GameFrame(float dt, const std::function<void()>& before_tick = {}) {
  std::vector<character_data*> characters;
  ContentServices.GatherCharacters(&characters);
  for (character_data* c : characters) ContentServices.TickCharacterAnimation(c, dt);
  if (before_tick) before_tick();
  if (FrameClockOnWall) FrameClock = GetTimeSeconds();
  if (!GameStateInfo(GameState).needs_connection || RunConnectionCheck(dt)) Tick_MATCH_STATE(dt);
  if (Level && IsPlaying()) level::Update(dt);
  ContentServices.DestroyMarkedObjects();
}

// The spy's machine with the front end's choosers as a script drives them: the level, the
// known game type and missions as `list_chooser` picks them.
inline void ScriptSpySetup(const std::string& data_directory, const char* level_name,
                           decltype(FrontEnd.ListChooser) list_chooser) {
  AppDataDirectory = data_directory;
  network::Clock = &FrameClockNow;
  FrameClock = GetTimeSeconds();
  frontend::InstallMatchChoosers();
  frontend::MatchScript = {};
  frontend::MatchScript.level_name = level_name;
  frontend::MatchScriptLoaded = true;
  FrontEnd.ListChooser = list_chooser;
  FrontEnd.DrawHeadline = nullptr;
  FrontEnd.DrawTitleText = nullptr;
  FrontEnd.CommonResults = nullptr;
  FrontEnd.TickCountdownBeep = nullptr;
  FrontEnd.SetVisibleSfxText = nullptr;
  spy_server::ReadInputEachFrame = false;
}

// The set-up's choosers: the known game type, the statue missions ticked, then on.
inline void ChooseStatueMissions(float, const char* title, uint32_t num_rows, const char* const* rows, const char*,
                                 uint32_t flags, const uint8_t* row_flags, float) {
  if (!num_rows) return;
  if (title && std::string(title) == "Choose Game Type") {
    ChooserIndex = 0;  // the known missions
    ChooserChosen = 1;
    return;
  }
  const uint32_t last = num_rows - 1;
  if (flags & 0x40)
    for (uint32_t i = 0; i < last; ++i) {
      const std::string name = rows[i] ? rows[i] : "";
      const bool wanted = name.rfind("Inspect", 0) == 0 || name.rfind("Swap", 0) == 0;
      if (wanted != ((row_flags[i] & 2) != 0)) {
        ChooserIndex = i;
        ChooserChosen = 1;
        return;
      }
    }
  ChooserIndex = last;
  ChooserChosen = 1;
}

// The sniper's front end as a rendezvous stands in for the lobby (it hands both sides the game
// id) with the trigger never pulled, its files in data_directory.
inline void SniperFrontEnd(const std::string& data_directory) {
  AppDataDirectory = data_directory;
  network::Clock = &FrameClockNow;
  FrameClock = GetTimeSeconds();
  FrontEnd = {};
  FrontEnd.SendPlayIDToLobby = [](uint16_t, uint8_t id[16], bool) {
    for (int i = 0; i < 16; ++i) id[i] = 0;
    return true;
  };
  FrontEnd.ConfirmGameIDToLobby = [](uint16_t, const uint8_t*) { return true; };
  FrontEnd.ShowAllObjects = &frontend::ShowAllObjects;
  SniperClientServices.FireDown = [] { return false; };
}

// The sniper's machine in the peer process: the game loaded (on failure the report says why and
// the process ends), the front end a rendezvous stands in for, the trigger never pulled. Returns
// the peer's data directory.
inline std::string StartSniperPeer(PeerPipe& pipe, const char* root_name) {
  const std::string loaded = LoadGame(root_name);
  if (!loaded.empty()) {
    pipe.WriteLine("sniper failure: " + loaded);
    pipe.WriteLine("sniper end");
    std::exit(1);
  }
  TakeRoundLengths();
  const std::string data_directory = PeerDataDirectory();
  SniperFrontEnd(data_directory);
  return data_directory;
}

// Whether this side's round is over: the spy's machine at its results, or out of the spy's states
// (a round ended without results, the match left, a switch to the sniper's side).
inline bool SpyRoundOver() { return GameState < SPY_SERVER_CHOOSE_LEVEL || GameState >= SPY_SERVER_RESULTS; }

struct spy_round {
  bool over = false;      // the round ended on this side within the guard
  bool reported = false;  // and the peer's report came in
};

// The spy's machine plays the round to its end on this side, then serves the link until the
// peer's report is complete. `frame` runs the game's frame (after the socket's and the pipe's
// work), in both stretches.
inline spy_round PlaySpyRound(PeerPipe& pipe, RecordingNotify& notify, IP2PSocket* s, int guard_seconds,
                              const std::function<void()>& frame) {
  spy_round r;
  r.over = RunFrames(
      [&] {
        pipe.Exchange(notify, s);
        frame();
      },
      [] { return SpyRoundOver(); }, guard_seconds);
  r.reported = RunFrames(
      [&] {
        pipe.Exchange(notify, s);
        frame();
      },
      [&] { return pipe.Ended(); }, 60);
  return r;
}

// The sniper's machine in the peer process plays the round: the scripted chooser accepts the
// game, frames run until the results or until the round leaves the sniper's states, then two more.
// Each frame steps by `dt`, or by the program's own step when it is 0 (wall_steps). `after_frame`
// is told whether the frame began in play. "" or the failure line for the report.
inline std::string PlaySniperRound(PeerPipe& pipe, RecordingNotify& notify, IP2PSocket* s, int guard_seconds,
                                   float dt, const std::function<void(bool began_playing)>& after_frame = {}) {
  wall_steps steps;
  auto frame = [&] {
    pipe.Exchange(notify, s);
    if (GameState == SNIPER_CLIENT_ACCEPTING) {
      ChooserIndex = 1;  // "Yes"
      ChooserChosen = 1;
    }
    const bool playing = GameState == SNIPER_CLIENT_PLAYING;
    GameFrame(dt ? dt : steps.Next());
    if (after_frame) after_frame(playing);
  };
  const bool ended = RunFrames(
      frame, [] { return GameState < SNIPER_CLIENT_SYNCING || GameState >= SNIPER_CLIENT_RESULTS; }, guard_seconds);
  const uint32_t state = GameState;
  RunFrames(frame, [n = 0]() mutable { return ++n > 2; });
  if (ended && state == SNIPER_CLIENT_RESULTS) return "";
  return "failure: the round did not reach the results in state " + std::to_string(state);
}

}  // namespace match_rig
