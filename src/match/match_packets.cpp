#include "match/match_packets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "base/md5.h"
#include "base/uuidutils.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/digest_samples.h"
#include "match/effects_packet.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "situation/coding.h"
#include "situation/double_agent.h"
#include "situation/registry.h"
#include "situation/situation.h"
#include "world/level.h"
#include "world/wire.h"
#include "world/world_services.h"

namespace network {

uint32_t LocalRoleNonce = 0;
uint32_t PeerRoleNonce = 0;

body_coders BodyCoders = {&PackLevelChoice, &PackShuffledCast, &situations::WriteSetup, &situations::WriteState,
                          &character::PackFlaggedCharacters, &character::PackMarkedModes, &PackRoundEvents};

namespace {

// Raised whenever a packet comes to be coded differently in a way neither the tables hashed with
// the content nor the coders' samples show (digest_samples.h). The samples run every writer of
// this file and of the commands, effects, character-state and round-events packets, with the
// bodies they carry; outside them are the new-play-id packet (7), the front end's hello, escapes,
// be-spy and ping, the entries of the level packet's static net-id table (a layout that never
// changes: see match_packets.h), and a reader changed apart from its writer.
// 2: the added-time effect carries the spy's match time of the add, which a reader of 1 ignored.
constexpr uint32_t WIRE_FORMAT = 2;
// The game-state packet's limit: the number of game states.
constexpr uint32_t GAME_STATE_LIMIT = 43;

void Header(arithmetic_encoder& e, uint8_t type, uint16_t play_id) {
  e.encode_bits(type, 8);
  e.encode_bits(play_id, 16);
}

uint32_t Finish(arithmetic_encoder& e, uint32_t capacity) {
  const uint32_t len = e.get_bytes(nullptr);
  ASSERT((len <= capacity) && !e.overflowed());
  return e.overflowed() || len > capacity ? 0 : len;
}

const char* TypeName(uint8_t type) {
  const packet_info* info = GetPacketInfo(type);
  return info ? info->name : "unknown";
}

// Reads the header of a packet of the expected type. DAMAGED (reported) for a short packet or
// another type; OTHER_PLAY when the play id is not the expected one.
decode_result ReadHeader(arithmetic_decoder& d, uint32_t size, uint8_t type, uint16_t play_id, uint16_t* got) {
  const uint32_t t = d.decode_bits(8);
  const uint32_t id = d.decode_bits(16);
  if (d.underflowed() || t != type) {
    ProtocolError("%s packet of %u bytes is damaged; dropped\n", TypeName(type), size);
    return decode_result::DAMAGED;
  }
  if (got) *got = uint16_t(id);
  return id == play_id ? decode_result::OK : decode_result::OTHER_PLAY;
}

decode_result End(arithmetic_decoder& d, uint32_t size, uint8_t type) {
  if (d.underflowed() || !d.on_last_byte()) {
    ProtocolError("%s packet of %u bytes is damaged; dropped\n", TypeName(type), size);
    return decode_result::DAMAGED;
  }
  return decode_result::OK;
}

decode_result Damaged(uint32_t size, uint8_t type, const char* why) {
  ProtocolError("%s packet of %u bytes: %s; dropped\n", TypeName(type), size, why);
  return decode_result::DAMAGED;
}

// A packet that is only its header.
decode_result DecodeBare(const uint8_t* data, uint32_t size, uint8_t type, uint16_t play_id) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, type, play_id, nullptr);
  if (r != decode_result::OK) return r;
  return End(d, size, type);
}

uint32_t EncodeBare(uint8_t* out, uint32_t capacity, uint8_t type, uint16_t play_id) {
  arithmetic_encoder e(out, capacity);
  Header(e, type, play_id);
  return Finish(e, capacity);
}

void PutF32(uint8_t* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(bits >> (8 * i));
}
float GetF32(const uint8_t* p) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= uint32_t(p[i]) << (8 * i);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}
float ClampFraction(float v) { return std::isnan(v) ? 0.0f : (v < 0 ? 0.0f : (v > 1 ? 1.0f : v)); }

// A second reader over a packet already checked, placed after its type and play id.
arithmetic_decoder PastHeader(const uint8_t* data, uint32_t size) {
  arithmetic_decoder d(data, size);
  d.decode_bits(8);
  d.decode_bits(16);
  return d;
}

// The situations' set-up as WriteSetup lays it out, read without taking it: a bit per situation
// and, in full, the bodies of the two missions that have one (the ambassador; the count of
// suspected agents and each of them), every character as an 8-bit net id.
bool SkimSetup(arithmetic_decoder& d, bool flags_only) {
  for (uint32_t i = 0; i < situations::NumAllSituations && !d.underflowed(); ++i) {
    d.decode(2);
    if (flags_only) continue;
    if (i == situations::BUG_AMBASSADOR_INDEX) {
      d.decode_bits(8);
    } else if (i == situations::DOUBLE_AGENT_INDEX) {
      const uint32_t n = d.decode(situations::mission_double_agent::MAX_NUM_SUSPECTED_AGENTS + 1);
      for (uint32_t k = 0; k < n && !d.underflowed(); ++k) d.decode_bits(8);
    }
  }
  return !d.underflowed();
}

}  // namespace

content_digest LocalContentDigest() {
  MD5_CTX ctx;
  MD5Init(&ctx);
  auto add32 = [&](uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    MD5Update(&ctx, b, 4);
  };
  auto add_text = [&](const char* text) {
    const uint32_t n = text ? uint32_t(strlen(text)) : 0;
    add32(n);
    if (n) MD5Update(&ctx, text, n);
  };
  const std::string world = ContentDigest();
  if (world.size() != 32) return content_digest{};
  for (char c : world)
    if (HexDigitValue(c) < 0) return content_digest{};
  add_text(world.c_str());

  // The codings' own tables and limits: a build that changes any of them, or the format number,
  // cannot read this one's packets.
  add32(WIRE_FORMAT);
  add32(GAME_STATE_LIMIT);
  for (uint32_t t = FIRST_PACKET_TYPE; t <= LAST_PACKET_TYPE; ++t) {
    const packet_info* info = GetPacketInfo(uint8_t(t));
    add_text(info ? info->name : nullptr);
    add32(info ? uint32_t(info->direction) << 16 | uint32_t(info->reliable) << 8 | uint32_t(info->coding) : 0);
  }
  // Situations travel as their index in this list, as flags in its order, and with bodies of their own.
  add32(situations::NumAllSituations);
  for (situations::situation* s : situations::AllSituations) {
    add_text(s ? s->GetContentName() : nullptr);
    add32(s ? s->IsMission : 0xFF);
  }
  add32(situations::mission_double_agent::MAX_NUM_SUSPECTED_AGENTS);
  // Round events travel as their row in the table sorted by code.
  std::vector<std::pair<uint32_t, uint32_t>> events;
  for (const round_event_type& t : RoundEventTypes) events.emplace_back(t.Event3CC, t.Packer);
  std::sort(events.begin(), events.end());
  add32(NumRoundEventTypes);
  for (const auto& [code, packer] : events) {
    add32(code);
    add32(packer);
  }
  add32(round_event::NO_VALUE);
  // Sounds travel as the hash of a path of the table.
  const std::vector<const char*> sounds = SoundTablePaths();
  add32(uint32_t(sounds.size()));
  for (const char* path : sounds) add_text(path);
  for (uint32_t v : {COMMAND_ID_LIMIT, COMMAND_ANIM_UID_LIMIT, COMMAND_ANIM_HANDLE_LIMIT, COMMAND_INT_LIMIT,
                     COMMAND_CYCLE_GROUP_LIMIT, NumBytesCommandsPacket, MaxNumEffects, EFFECT_RECORD_BYTES,
                     CHARACTER_STATE_HEADER_BYTES, CHARACTER_STATE_BYTES})
    add32(v);
  // What our coders make of fixed samples: a packet or a quantity coded another way changes these
  // bytes without anyone raising WIRE_FORMAT.
  const std::vector<uint8_t> samples = DigestSamples();
  add32(uint32_t(samples.size()));
  MD5Update(&ctx, samples.data(), uint32_t(samples.size()));

  content_digest out{};
  MD5Final(out.data(), &ctx);
  return out;
}

bool PeekCodedHeader(const uint8_t* data, uint32_t size, uint8_t* type, uint16_t* play_id) {
  if (size < 1) return false;
  arithmetic_decoder d(data, size);
  const uint32_t t = d.decode_bits(8);
  const uint32_t id = d.decode_bits(16);
  if (d.underflowed()) return false;
  *type = uint8_t(t);
  *play_id = uint16_t(id);
  return true;
}

// --- 8 ---

uint32_t EncodeGameStatePacket(uint8_t* out, uint32_t capacity, uint16_t play_id, uint32_t state) {
  ASSERT(state < GAME_STATE_LIMIT);
  if (state >= GAME_STATE_LIMIT) return 0;
  // The sniper's progress line has no step of its own for the choice of offered missions.
  if (state == 22) state = 23;
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_GAME_STATE, play_id);
  e.encode(state, GAME_STATE_LIMIT);
  return Finish(e, capacity);
}

decode_result DecodeGameStatePacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint32_t* state) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_GAME_STATE, play_id, nullptr);
  if (r != decode_result::OK) return r;
  const uint32_t s = d.decode(GAME_STATE_LIMIT);
  if (End(d, size, TYPE_GAME_STATE) != decode_result::OK) return decode_result::DAMAGED;
  *state = s;
  return decode_result::OK;
}

// --- 9 ---

uint32_t EncodeLevelPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, float match_duration,
                           const content_digest& digest) {
  ASSERT(Level);
  if (!Level) return 0;
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_LEVEL, play_id);
  const float whole = std::trunc(match_duration);
  e.encode_bits(std::isfinite(whole) && whole > 0 ? (whole < 4294967295.0f ? uint32_t(whole) : 0xFFFFFFFFu) : 0u,
                32);
  PackStatic(e);
  BodyCoders.LevelChoice(&e);
  e.encode_bytes(digest.data(), uint32_t(digest.size()));
  return Finish(e, capacity);
}

namespace {
// The level choice as PackLevelChoice writes it (name length, name, party size), read without
// taking it: false when it cannot be read; *known tells whether it names a level of ours.
bool SkimLevelChoice(arithmetic_decoder& d, bool* known) {
  const uint32_t n = d.decode(256);
  char name[256] = {};
  d.decode_bytes(reinterpret_cast<uint8_t*>(name), n);
  d.decode(256);
  if (d.underflowed()) return false;
  *known = false;
  for (level* l : Levels)
    if (l && l->Name() && strlen(l->Name()) == n && memcmp(l->Name(), name, n) == 0) *known = true;
  return true;
}
}  // namespace

decode_result DecodeLevelPacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint32_t* match_duration,
                                content_digest* digest) {
  // The whole packet is read and its digest compared before the net ids and the level are taken:
  // a peer with other content may name a level we lack, or one of ours that it codes apart.
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_LEVEL, play_id, nullptr);
  if (r != decode_result::OK) return r;
  const uint32_t duration = d.decode_bits(32);
  std::vector<std::pair<uint8_t, uint32_t>> table;
  if (!ReadStatic(d, &table)) return Damaged(size, TYPE_LEVEL, "bad static net ids");
  bool known = false;
  if (!SkimLevelChoice(d, &known)) return Damaged(size, TYPE_LEVEL, "bad level choice");
  content_digest got{};
  d.decode_bytes(got.data(), uint32_t(got.size()));
  if (End(d, size, TYPE_LEVEL) != decode_result::OK) return decode_result::DAMAGED;
  *digest = got;
  if (got != LocalContentDigest()) return decode_result::OTHER_CONTENT;
  if (!known) return Damaged(size, TYPE_LEVEL, "unknown level");

  InstallStatic(table);
  arithmetic_decoder again(data, size);
  again.decode_bits(8);
  again.decode_bits(16);
  again.decode_bits(32);
  ReadStatic(again, &table);
  const bool level_taken = UnpackLevelChoice(&again);
  ASSERT(level_taken);
  *match_duration = duration;
  return decode_result::OK;
}

// --- 10 ---

uint32_t EncodeGameTypePacket(uint8_t* out, uint32_t capacity, uint16_t play_id, uint32_t index, uint32_t num_types) {
  ASSERT(index < num_types);
  if (index >= num_types) return 0;
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_GAME_TYPE, play_id);
  e.encode(index, num_types);
  return Finish(e, capacity);
}

decode_result DecodeGameTypePacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint32_t num_types,
                                   uint32_t* index) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_GAME_TYPE, play_id, nullptr);
  if (r != decode_result::OK) return r;
  if (num_types == 0) return Damaged(size, TYPE_GAME_TYPE, "the level has no game types");
  const uint32_t i = d.decode(num_types);
  if (End(d, size, TYPE_GAME_TYPE) != decode_result::OK) return decode_result::DAMAGED;
  *index = i;
  return decode_result::OK;
}

// --- 11, 12 ---

uint32_t EncodeMissionsPacket(uint8_t* out, uint32_t capacity, uint16_t play_id) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_MISSIONS, play_id);
  BodyCoders.Setup(e, true);
  return Finish(e, capacity);
}

decode_result DecodeMissionsPacket(const uint8_t* data, uint32_t size, uint16_t play_id) {
  // The whole packet is read and checked before a flag is taken.
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_MISSIONS, play_id, nullptr);
  if (r != decode_result::OK) return r;
  if (!SkimSetup(d, true)) return Damaged(size, TYPE_MISSIONS, "bad mission flags");
  if (End(d, size, TYPE_MISSIONS) != decode_result::OK) return decode_result::DAMAGED;

  arithmetic_decoder again = PastHeader(data, size);
  const bool taken = situations::ReadSetup(again, true);
  ASSERT(taken);
  return decode_result::OK;
}

uint32_t EncodeCastPacket(uint8_t* out, uint32_t capacity, uint16_t play_id) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_CAST, play_id);
  BodyCoders.Cast(&e);
  BodyCoders.Setup(e, false);
  return Finish(e, capacity);
}

decode_result DecodeCastPacket(const uint8_t* data, uint32_t size, uint16_t play_id) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_CAST, play_id, nullptr);
  if (r != decode_result::OK) return r;
  // The whole packet is read and checked before the cast is activated or a situation takes its
  // set-up; activating refuses a cast naming someone we lack before it changes anything.
  const uint32_t nc = d.decode(MaxNumCharacters + 1);
  for (uint32_t i = 0; i < nc && !d.underflowed(); ++i) d.decode_bits(8);
  if (d.underflowed()) return Damaged(size, TYPE_CAST, "bad cast");
  if (!SkimSetup(d, false)) return Damaged(size, TYPE_CAST, "bad situation set-up");
  if (End(d, size, TYPE_CAST) != decode_result::OK) return decode_result::DAMAGED;

  arithmetic_decoder again = PastHeader(data, size);
  if (!UnpackShuffledCast(&again)) return Damaged(size, TYPE_CAST, "bad cast");
  const bool taken = situations::ReadSetup(again, false);
  ASSERT(taken);
  return decode_result::OK;
}

// --- 4 ---

void EncodeSniperCameraPacket(uint8_t out[SNIPER_CAMERA_PACKET_SIZE], const sniper_camera_sample& s) {
  std::memset(out, 0, SNIPER_CAMERA_PACKET_SIZE);
  out[0] = TYPE_SNIPER_CAMERA;
  PutF32(out + 4, s.time);
  PutF32(out + 8, s.track);
  PutF32(out + 12, s.pitch);
  PutF32(out + 16, s.yaw);
}

bool DecodeSniperCameraPacket(const uint8_t* data, uint32_t size, sniper_camera_sample* s) {
  if (size != SNIPER_CAMERA_PACKET_SIZE || data[0] != TYPE_SNIPER_CAMERA) {
    ProtocolError("TYPE_SNIPER_CAMERA packet of %u bytes; dropped\n", size);
    return false;
  }
  const float time = GetF32(data + 4);
  if (!std::isfinite(time) || time < 0 || time >= 86400.0f) {
    ProtocolError("TYPE_SNIPER_CAMERA packet with play time %g; dropped\n", double(time));
    return false;
  }
  s->time = time;
  s->track = ClampFraction(GetF32(data + 8));
  s->pitch = ClampFraction(GetF32(data + 12));
  s->yaw = ClampFraction(GetF32(data + 16));
  return true;
}

// --- 13 ---

uint32_t EncodeAcceptPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, const content_digest& digest) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_ACCEPT, play_id);
  e.encode_bytes(digest.data(), uint32_t(digest.size()));
  return Finish(e, capacity);
}

decode_result DecodeAcceptPacket(const uint8_t* data, uint32_t size, uint16_t play_id, content_digest* digest) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_ACCEPT, play_id, nullptr);
  if (r != decode_result::OK) return r;
  content_digest got{};
  d.decode_bytes(got.data(), uint32_t(got.size()));
  if (End(d, size, TYPE_ACCEPT) != decode_result::OK) return decode_result::DAMAGED;
  *digest = got;
  return decode_result::OK;
}

// --- 15, 16, 20 query ---

uint32_t EncodeShotPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, uint8_t target, bool deferred) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_SHOT, play_id);
  e.encode_bits(target, 8);
  e.encode(deferred ? 1 : 0, 2);
  return Finish(e, capacity);
}

decode_result DecodeShotPacket(const uint8_t* data, uint32_t size, uint16_t play_id, uint8_t* target, bool* deferred) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_SHOT, play_id, nullptr);
  if (r != decode_result::OK) return r;
  const uint32_t t = d.decode_bits(8);
  const uint32_t f = d.decode(2);
  if (End(d, size, TYPE_SHOT) != decode_result::OK) return decode_result::DAMAGED;
  *target = uint8_t(t);
  *deferred = f != 0;
  return decode_result::OK;
}

uint32_t EncodeSuspectsPacket(uint8_t* out, uint32_t capacity, uint16_t play_id) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_SUSPECTS, play_id);
  BodyCoders.Marks(e);
  return Finish(e, capacity);
}

decode_result DecodeSuspectsPacket(const uint8_t* data, uint32_t size, uint16_t play_id) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_SUSPECTS, play_id, nullptr);
  if (r != decode_result::OK) return r;
  if (!character::UnpackMarkedModes(d)) return Damaged(size, TYPE_SUSPECTS, "bad marks");
  return End(d, size, TYPE_SUSPECTS);
}

uint32_t EncodeOvertimeQueryPacket(uint8_t* out, uint32_t capacity, uint16_t play_id) {
  return EncodeBare(out, capacity, TYPE_OVERTIME, play_id);
}

decode_result DecodeOvertimeQueryPacket(const uint8_t* data, uint32_t size, uint16_t play_id) {
  return DecodeBare(data, size, TYPE_OVERTIME, play_id);
}

// --- 14, 17-19, 20 reply ---

uint32_t EncodeMissionWinCountdownPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, float win_time) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_MISSION_WIN_COUNTDOWN, play_id);
  const float whole = std::trunc(win_time);
  e.encode_bits(std::isfinite(whole) && whole > 0 ? (whole < 4294967295.0f ? uint32_t(whole) : 0xFFFFFFFFu) : 0u,
                32);
  return Finish(e, capacity);
}

decode_result DecodeMissionWinCountdownPacket(const uint8_t* data, uint32_t size, uint16_t play_id,
                                              uint32_t* win_time) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_MISSION_WIN_COUNTDOWN, play_id, nullptr);
  if (r != decode_result::OK) return r;
  const uint32_t t = d.decode_bits(32);
  if (End(d, size, TYPE_MISSION_WIN_COUNTDOWN) != decode_result::OK) return decode_result::DAMAGED;
  *win_time = t;
  return decode_result::OK;
}

uint32_t EncodeRoundResultPacket(uint8_t* out, uint32_t capacity, uint8_t type, uint16_t play_id, uint8_t spy,
                                 bool spy_hit) {
  ASSERT(type == TYPE_SNIPE_RESULT || type == TYPE_SPY_MISSIONS_WIN || type == TYPE_SPY_OUT_OF_TIME);
  arithmetic_encoder e(out, capacity);
  Header(e, type, play_id);
  e.encode_bits(spy, 8);
  if (type == TYPE_SNIPE_RESULT) e.encode(spy_hit ? 1 : 0, 2);
  BodyCoders.State(e);
  BodyCoders.Flagged(e);
  return Finish(e, capacity);
}

decode_result DecodeRoundResultPacket(const uint8_t* data, uint32_t size, uint16_t play_id, round_result* out) {
  const uint8_t type = size ? data[0] : 0;
  if (type != TYPE_SNIPE_RESULT && type != TYPE_SPY_MISSIONS_WIN && type != TYPE_SPY_OUT_OF_TIME)
    return Damaged(size, TYPE_SNIPE_RESULT, "not a result");
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, type, play_id, nullptr);
  if (r != decode_result::OK) return r;
  round_result got;
  got.spy = uint8_t(d.decode_bits(8));
  if (type == TYPE_SNIPE_RESULT) got.spy_hit = d.decode(2) != 0;
  if (d.underflowed()) return Damaged(size, type, "short");
  if (!situations::ReadState(d)) return Damaged(size, type, "bad mission state");
  if (!character::UnpackFlaggedCharacters(d)) return Damaged(size, type, "bad flagged characters");
  if (End(d, size, type) != decode_result::OK) return decode_result::DAMAGED;
  *out = got;
  return decode_result::OK;
}

uint32_t EncodeOvertimeReplyPacket(uint8_t* out, uint32_t capacity, uint16_t play_id, bool overtime) {
  arithmetic_encoder e(out, capacity);
  Header(e, TYPE_OVERTIME, play_id);
  e.encode(overtime ? 1 : 0, 2);
  return Finish(e, capacity);
}

decode_result DecodeOvertimeReplyPacket(const uint8_t* data, uint32_t size, uint16_t play_id, bool* overtime) {
  arithmetic_decoder d(data, size);
  const decode_result r = ReadHeader(d, size, TYPE_OVERTIME, play_id, nullptr);
  if (r != decode_result::OK) return r;
  const uint32_t a = d.decode(2);
  if (End(d, size, TYPE_OVERTIME) != decode_result::OK) return decode_result::DAMAGED;
  *overtime = a != 0;
  return decode_result::OK;
}

// --- roles ---

uint32_t EncodeBeSniperPacket(uint8_t* out, uint32_t capacity, uint16_t play_id) {
  return EncodeBare(out, capacity, TYPE_BE_SNIPER, play_id);
}

decode_result DecodeBeSniperPacket(const uint8_t* data, uint32_t size, uint16_t* play_id) {
  arithmetic_decoder d(data, size);
  uint16_t got = 0;
  const decode_result r = ReadHeader(d, size, TYPE_BE_SNIPER, 0, &got);
  if (r == decode_result::DAMAGED) return r;
  if (End(d, size, TYPE_BE_SNIPER) != decode_result::OK) return decode_result::DAMAGED;
  *play_id = got;
  return decode_result::OK;
}

void DrawRoleNonce() {
  // Not the game's generator: both machines may seed that one alike.
  std::random_device device;
  do LocalRoleNonce = device();
  while (LocalRoleNonce == 0);
}

bool WinsRoleTieBreak(uint32_t our_client_id, uint32_t peer_client_id, uint16_t our_play, uint16_t peer_play) {
  if (our_client_id != peer_client_id) return our_client_id < peer_client_id;
  if (LocalRoleNonce && PeerRoleNonce && LocalRoleNonce != PeerRoleNonce) return LocalRoleNonce < PeerRoleNonce;
  if (our_play && peer_play && our_play != peer_play) return our_play < peer_play;
  return false;
}

}  // namespace network
