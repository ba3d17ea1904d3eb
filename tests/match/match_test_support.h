// Shared by the match tests: a clock the test moves by hand, a level of known bounds, the codec
// reset to a first play, and a peer link to a loopback wire whose other end the test reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/loopback_transport.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "base/utils.h"
#include "support/test_fixture.h"

namespace match_test {

inline double Now = 0;
inline double TestClock() { return Now; }

// The level spans x 0..10, y -5..15, z 0..4.
inline bool TestBounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(0, -5, 0);
  *hi = vector_3(10, 15, 4);
  return true;
}

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string Hex(const std::vector<uint8_t>& v) { return Hex(v.data(), v.size()); }

// The codec reset to the first messages of `play` and a fresh peer link on a new loopback wire:
// the game's end is End(0), the test's End(1).
inline void OpenLoopbackLink(uint16_t play, std::unique_ptr<network::LoopbackWire>& wire,
                             std::unique_ptr<network::LoopbackLobby>& lobby) {
  network::InitializePackets();
  network::CurrentPlayID = play;
  network::ProtocolErrors = 0;
  network::Link = network::PeerLink();
  wire = std::make_unique<network::LoopbackWire>();
  lobby = std::make_unique<network::LoopbackLobby>(&wire->End(0));
  network::SetLobbyConnection(lobby.get());
}

// The peer's escapes with what the front end is told of each: the three that leave the match say
// so in turn, the match menu does not.
struct peer_escape {
  uint8_t type;
  const char* answer;
};
inline const peer_escape PEER_ESCAPES[] = {{network::TYPE_ESCAPE_TO_MAIN_MENU, "main 0"},
                                           {network::TYPE_ESCAPE_TO_LOBBY, "lobby 0"},
                                           {network::TYPE_ESCAPE_TO_LOBBY_CHOOSER, "chooser 0"},
                                           {network::TYPE_ESCAPE_TO_MATCH_MENU, "match 1"}};
// The front end's escapes, as "where answer".
inline std::vector<std::string> Escapes;
inline void RecordEscapes() {
  FrontEnd.EscapeToMainMenu = [](bool answer) { Escapes.push_back(std::string("main ") + (answer ? "1" : "0")); };
  FrontEnd.EscapeToLobby = [](bool answer) { Escapes.push_back(std::string("lobby ") + (answer ? "1" : "0")); };
  FrontEnd.EscapeToLobbyChooser = [](bool answer) {
    Escapes.push_back(std::string("chooser ") + (answer ? "1" : "0"));
  };
  FrontEnd.EscapeToMatchMenu = [](bool answer) { Escapes.push_back(std::string("match ") + (answer ? "1" : "0")); };
}

}  // namespace match_test

class MatchTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    match_test::Now = 100.0;
    network::Clock = &match_test::TestClock;
    network::World = {};
    network::World.LevelBounds = &match_test::TestBounds;
    nettest_mode = false;
    LocalOnlyMode = false;
    network::FakeNetwork = false;
    network::LastEffectsFlushTime = 0;
    match_test::OpenLoopbackLink(0x0102, wire_, lobby_);
    network::StartPlayClock();
    TakeAsserts();
  }

  void TearDown() override {
    // A round that ended saved its journal on the writer thread: finished here, while the test's
    // folder and services are still there, not by the next test's first save.
    FinishJournalWriter();
    for (object_system::object* o : objects_) object_system::DestroyObject(o);
    objects_.clear();
    network::SetLobbyConnection(nullptr);
    network::Link = network::PeerLink();
    network::World = {};
    network::Clock = &GetTimeSeconds;
    network::ResetState();
    network::DiscardOpenCommandsPacket();
    nettest_mode = false;
    LocalOnlyMode = false;
    network::FakeNetwork = false;
    VqAssertTest::TearDown();
  }

  // Moves the clock; the play clock started at 100 s, so play time is Now - 100.
  static void SetPlayTime(double t) { match_test::Now = 100.0 + t; }

  object_system::object* MakeObject(uint32_t flags = 0) {
    object_system::object* o = object_system::CreateObject(true);
    o->Flags |= flags;
    objects_.push_back(o);
    return o;
  }
  character::character_data* MakeCharacter() {
    object_system::object* o = MakeObject();
    return new character::character_data(o);
  }
  // Gives the objects net ids as the static table does.
  static void MapStatic(const std::vector<object_system::object*>& list) {
    for (object_system::object* o : list) {
      const uint8_t id = network::AllocateNetID();
      network::ObjectIDToByte[o->ID] = id;
      network::ByteToObjectID[id] = o->ID;
    }
  }

  // Every message waiting at the far end of the wire.
  std::vector<std::vector<uint8_t>> Received() {
    std::vector<std::vector<uint8_t>> out;
    network::LoopbackTransport& far = wire_->End(1);
    while (far.HasPacket()) {
      std::vector<uint8_t> m(far.GetPacketSize());
      far.ReadPacket(m.data(), uint32_t(m.size()));
      out.push_back(std::move(m));
    }
    return out;
  }

  std::unique_ptr<network::LoopbackWire> wire_;
  std::unique_ptr<network::LoopbackLobby> lobby_;
  std::vector<object_system::object*> objects_;
};
