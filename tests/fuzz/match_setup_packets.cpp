// The spy's set-up packets as the sniper's machine reads them: the game state, the level, the game
// type, the missions and the cast. The first byte picks the packet (it becomes the packet's type
// byte unless its top bit is set, which keeps the input's own); the rest is the packet. The play
// is 0x0102.
//
// A level packet is taken only with our content digest, which a fuzzed packet all but never
// carries. So for half of the level packets (the first byte picks them too) the input is read as
// the packet's fields and written again with our digest in its own; the packet ends where the
// input's fields end, and for half of those the rest of the input follows the digest. The level
// and net ids such a packet has us take are the ones it names.
//
// No input may reach a check of ours (any failed check stops the run), and a packet refused as
// damaged or as another play's changes nothing: not the net ids, the level, the game type, the
// cast nor any mission flag. The missions a missions packet selects read back the same after
// writing it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "fuzz_quiet.h"
#include "match/game_packets.h"
#include "match/match_packets.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

constexpr uint16_t PLAY = 0x0102;
constexpr uint8_t TYPES[5] = {network::TYPE_GAME_STATE, network::TYPE_LEVEL, network::TYPE_GAME_TYPE,
                              network::TYPE_MISSIONS, network::TYPE_CAST};

// The party and the levels live for the whole run (never freed: the leak check must not see
// them as lost).
std::vector<object_system::object*>& Roster = *new std::vector<object_system::object*>;
std::vector<object_system::object*>& Activated = *new std::vector<object_system::object*>;
std::vector<level*>& OurLevels = *new std::vector<level*>;
network::content_digest OurDigest{};

[[noreturn]] void CheckFailed(const char*, ...) { __builtin_trap(); }

void SetUpOnce() {
  if (!Roster.empty()) return;
  QuietDecoderMessages();
  // Every check reports to a hook that stops the run: peer input must never reach one.
  AssertsEnabled = 1;
  AssertNoDialog = 1;
  AssertAutoIgnore = 0;
  AssertHook = &CheckFailed;
  for (int i = 0; i < 6; ++i) {
    object_system::object* o = object_system::CreateObject(false);
    new character::character_data(o);
    Roster.push_back(o);
  }
  MaxNumCharacters = uint32_t(Roster.size());
  for (const char* name : {"Parlour", "Ballroom"}) {
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", name);
    level* l = new level(tree);
    game_type_entry known;
    known.Type = game_types::KNOWN;
    known.Parameter1 = 1;
    game_type_entry any;
    any.Type = game_types::ANY;
    any.Parameter1 = 2;
    l->GameTypes = {known, any};
    Levels.push_back(l);
    OurLevels.push_back(l);
  }
  LevelHooks.LoadedCharacters = [] { return &Roster; };
  LevelHooks.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, true); };
  LevelHooks.ActivateCharacters = [](object_system::object** cast, uint32_t n) {
    Activated.assign(cast, cast + n);
  };
  situations::Services.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, false); };
  situations::Services.GameType = [] { return GameType; };
  // Loading fixed what it covers; a round taking a level changes none of it.
  OurDigest = network::LocalContentDigest();
}

// The codec and the world as the sniper's set-up has them before the packet: no level yet, the
// party's net ids known (the cast and the missions name characters by them), no flag set.
void Reset() {
  level::SetLevel(nullptr);
  GameType = game_types::GAME_TYPE_INVALID;
  network::ResetState();
  network::CurrentPlayID = PLAY;
  Activated.clear();
  for (situations::situation* s : situations::AllSituations) s->available = s->selected = s->enabled = 0;
}

void NameTheParty() {
  for (object_system::object* o : Roster) {
    const uint8_t id = network::AllocateNetID();
    network::ObjectIDToByte[o->ID] = id;
    network::ByteToObjectID[id] = o->ID;
  }
}

struct snapshot {
  std::vector<uint8_t> flags;
  std::vector<object_system::object*> cast;
  size_t net_ids = 0;
  level* current = nullptr;
  int32_t game_type_index = -1;
  bool operator==(const snapshot&) const = default;
};

snapshot Take() {
  snapshot s;
  for (situations::situation* m : situations::AllSituations) {
    s.flags.push_back(m->available);
    s.flags.push_back(m->selected);
    s.flags.push_back(m->enabled);
  }
  s.cast = Activated;
  s.net_ids = network::ByteToObjectID.size() + network::ObjectIDToByte.size();
  s.current = Level;
  s.game_type_index = Level ? Level->ActiveGameTypeIndex : -1;
  return s;
}

// What a level packet written again with our digest names.
struct level_fields {
  std::vector<std::pair<uint8_t, uint32_t>> net_ids;
  std::string level;
  bool whole = false;  // every field up to the digest was read from the input
};

// The input read as a level packet's fields (type, play, duration, the static net-id table, the
// level choice, the digest) and written again, field for field, with our digest in place of the
// one read. A field the input ends in ends the packet there; with `rest`, the symbols the input
// holds past the digest follow it.
std::vector<uint8_t> WithOurDigest(const std::vector<uint8_t>& in, bool rest, level_fields* fields) {
  arithmetic_decoder d(in.data(), uint32_t(in.size()));
  arithmetic_encoder e;
  // One field of the given bits (or of the limit, when bits is 0): false once the input has ended.
  auto copy = [&](uint32_t bits, uint32_t limit, uint32_t* value) {
    const uint32_t v = bits ? d.decode_bits(bits) : d.decode(limit);
    if (d.underflowed()) return false;
    if (bits)
      e.encode_bits(v, bits);
    else
      e.encode(v, limit);
    if (value) *value = v;
    return true;
  };
  auto finish = [&] {
    const uint8_t* bytes = nullptr;
    const uint32_t n = e.get_bytes(&bytes);
    return bytes ? std::vector<uint8_t>(bytes, bytes + n) : std::vector<uint8_t>();
  };
  if (!copy(8, 0, nullptr) || !copy(16, 0, nullptr) || !copy(32, 0, nullptr)) return finish();
  for (;;) {
    uint32_t id = 0, object = 0;
    if (!copy(0, 256, &id)) return finish();
    if (id == 0) break;
    if (!copy(32, 0, &object)) return finish();
    fields->net_ids.emplace_back(uint8_t(id), object);
  }
  uint32_t n = 0;
  if (!copy(0, 256, &n)) return finish();
  uint8_t name[256];
  d.decode_bytes(name, n);
  if (d.underflowed()) return finish();
  e.encode_bytes(name, n);
  fields->level.assign(reinterpret_cast<const char*>(name), n);
  if (!copy(0, 256, nullptr)) return finish();
  d.decode_bytes(nullptr, uint32_t(OurDigest.size()));
  e.encode_bytes(OurDigest.data(), uint32_t(OurDigest.size()));
  fields->whole = true;
  if (rest) {
    // The decoder reads zero bits past the input's end a while before it says so: the input's
    // size bounds what follows.
    for (size_t k = 0; k < in.size(); ++k)
      if (!copy(0, 256, nullptr)) break;
  }
  return finish();
}

// The spy's writer codes a mission's selection and a bit set for every other situation.
std::vector<uint8_t> SelectedMissions() {
  std::vector<uint8_t> v;
  for (situations::situation* m : situations::AllSituations)
    if (m->IsMission) v.push_back(m->selected);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  if (size < 2) return 0;
  std::vector<uint8_t> packet(data + 1, data + size);
  const uint8_t type = TYPES[(data[0] & 0x7F) % 5];
  if (!(data[0] & 0x80)) packet[0] = type;
  const uint32_t variant = (data[0] & 0x7F) / 5;
  const bool ours = type == network::TYPE_LEVEL && (variant & 1);
  level_fields fields;
  if (ours) packet = WithOurDigest(packet, variant & 2, &fields);
  const uint32_t n = uint32_t(packet.size());
  Reset();
  // The level comes first; the later packets of the set-up find it in place with the party named.
  if (type != network::TYPE_LEVEL) {
    level::SetLevel(Levels[data[0] >> 7]);
    // ANY: the spy's writer then codes the selected missions, as the reader takes them.
    Level->SetActiveGameType(1);
    NameTheParty();
  }
  const snapshot before = Take();
  network::decode_result r = network::decode_result::OK;
  switch (type) {
    case network::TYPE_GAME_STATE: {
      uint32_t state = 99;
      r = network::DecodeGameStatePacket(packet.data(), n, PLAY, &state);
      if (r == network::decode_result::OK && state >= 43) abort();
      break;
    }
    case network::TYPE_LEVEL: {
      uint32_t duration = 0;
      network::content_digest digest{};
      r = network::DecodeLevelPacket(packet.data(), n, PLAY, &duration, &digest);
      // A level taken is one of ours, and the net ids it named are mapped both ways alike.
      if (r == network::decode_result::OK &&
          (!Level || network::ByteToObjectID.size() != network::ObjectIDToByte.size()))
        abort();
      if (!ours) break;
      // With our digest the packet is never refused for its content; taken, it put in place the
      // level and every net id it names, and nothing else.
      if (r == network::decode_result::OTHER_CONTENT) abort();
      if (r == network::decode_result::OK) {
        if (!fields.whole || fields.level != Level->Name() ||
            network::ByteToObjectID.size() != fields.net_ids.size())
          abort();
        for (const auto& [id, object] : fields.net_ids) {
          const auto by_id = network::ByteToObjectID.find(id);
          const auto by_object = network::ObjectIDToByte.find(object);
          if (by_id == network::ByteToObjectID.end() || by_id->second != object ||
              by_object == network::ObjectIDToByte.end() || by_object->second != id)
            abort();
        }
      }
      break;
    }
    case network::TYPE_GAME_TYPE: {
      uint32_t index = 99;
      r = network::DecodeGameTypePacket(packet.data(), n, PLAY, uint32_t(Level->GameTypes.size()), &index);
      if (r == network::decode_result::OK && index >= Level->GameTypes.size()) abort();
      break;
    }
    case network::TYPE_MISSIONS: {
      r = network::DecodeMissionsPacket(packet.data(), n, PLAY);
      if (r != network::decode_result::OK) break;
      const std::vector<uint8_t> read = SelectedMissions();
      uint8_t again[65536];
      const uint32_t m = network::EncodeMissionsPacket(again, sizeof again, PLAY);
      if (network::DecodeMissionsPacket(again, m, PLAY) != network::decode_result::OK || SelectedMissions() != read)
        abort();
      break;
    }
    default:
      r = network::DecodeCastPacket(packet.data(), n, PLAY);
      // A cast taken names each of its characters once, all of them ours.
      if (r == network::decode_result::OK)
        for (size_t i = 0; i < Activated.size(); ++i)
          for (size_t j = 0; j < i; ++j)
            if (!Activated[i] || Activated[i] == Activated[j]) abort();
      break;
  }
  if (r != network::decode_result::OK && !(Take() == before)) abort();
  return 0;
}
