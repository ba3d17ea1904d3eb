/*
 * Packs and unpacks round state through the arithmetic coder, and computes a digest by which two
 * machines can compare their loaded content. Each Unpack function must read the same fields, in
 * the same order and with the same limits, as its Pack partner, because the stream carries no
 * field names or types. Characters travel as one-byte net ids, translated by hooks where these are
 * set. The readers report a stream that runs out by returning false.
 */
#include "world/wire.h"

#include <cstring>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/md5.h"
#include "base/utils.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/model.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

using character::character_data;

// Symbols 0 to 255 are net ids and 256 ends the list, which makes 257 possible values.
constexpr uint32_t FLAG_LIMIT = 257, FLAG_END = 256;

std::vector<character_data*> LiveCharacters() {
  std::vector<character_data*> out;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, out,
                                         object_system::NotDestroyed());
  return out;
}

// Without the service the object id is cut to its low byte, and FromNetID without its hook takes
// that byte as the object id. The round trip then works only for ids below 256.
uint8_t NetID(uint32_t object_id) {
  if (character::Services.ObjectIDToNetID) return character::Services.ObjectIDToNetID(object_id);
  return uint8_t(object_id);
}

// Null when the id maps to 0, to no object or to a destroyed one, so callers check the result
// before using it.
character_data* FromNetID(uint8_t id) {
  const uint32_t object_id = LevelHooks.NetIDToObjectID ? LevelHooks.NetIDToObjectID(id) : id;
  object_system::object* o = object_id ? object_system::GetObject(object_id) : nullptr;
  if (!o || (o->Flags & object_system::object::DESTROYED)) return nullptr;
  return character::GetSubsystem(o);
}

// A content file's name from "content/" on: where the game runs from is no part of it.
std::string ContentName(const std::string& path) {
  // Cuts at the first match, so "/games/x/content/anims/walk" becomes "content/anims/walk". A path
  // without that folder is kept whole.
  const size_t at = path.find("content/");
  return at == std::string::npos ? path : path.substr(at);
}

}  // namespace

namespace character {

// Writes a count, then an id and a mode for each character. Modes -1, 0 and 1 are shifted to 0, 1
// and 2 because the coder takes unsigned symbols; a mode outside that range is sent as 1, which
// reads back as 0.
void PackMarkedModes(arithmetic_encoder& e) {
  const std::vector<character_data*> cast = LiveCharacters();
  ASSERT(cast.size() < MaxNumCharacters + 1);
  const uint32_t n = cast.size() < MaxNumCharacters + 1 ? uint32_t(cast.size()) : MaxNumCharacters;
  e.encode(n, MaxNumCharacters + 1);
  for (uint32_t i = 0; i < n; ++i) {
    const int m = cast[i]->marked_mode + 1;
    ASSERT(m >= 0 && m < 3);
    e.encode_bits(NetID(cast[i]->Object->ID), 8);
    e.encode(m >= 0 && m < 3 ? uint32_t(m) : 1u, 3);
  }
}

bool UnpackMarkedModes(arithmetic_decoder& d) {
  const uint32_t n = d.decode(MaxNumCharacters + 1);
  if (d.underflowed()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t id = uint8_t(d.decode_bits(8));
    const uint32_t m = d.decode(3);
    // Checked before the pair is used, so values read past the end are not applied. Pairs already
    // applied stay in force when a later one fails.
    if (d.underflowed()) return false;
    character_data* cd = FromNetID(id);
    ASSERT(cd);
    // An unknown id is skipped only after its mode has been read, which keeps the following
    // entries aligned.
    if (cd) cd->marked_mode = int(m) - 1;
  }
  return true;
}

// Sends only the flagged characters, with an end marker in place of a count. The reader sets flags
// and clears none, so flags already set on its side remain.
void PackFlaggedCharacters(arithmetic_encoder& e) {
  for (character_data* c : LiveCharacters())
    if (c->is_flagged) e.encode(NetID(c->Object->ID), FLAG_LIMIT);
  e.encode(FLAG_END, FLAG_LIMIT);
}

bool UnpackFlaggedCharacters(arithmetic_decoder& d) {
  // Each of the 256 ids at most once, then the end marker.
  for (uint32_t k = 0; k <= FLAG_END; ++k) {
    const uint32_t v = d.decode(FLAG_LIMIT);
    if (d.underflowed()) return false;
    if (v == FLAG_END) return true;
    character_data* cd = FromNetID(uint8_t(v));
    ASSERT(cd);
    if (cd) cd->is_flagged = true;
  }
  // 257 symbols went by without an end marker, more than a list of distinct ids can need. The
  // bound keeps a bad stream from looping on.
  return false;
}

}  // namespace character

// Writes the name's length, its bytes, and the party size. The length must be below 256 to fit its
// symbol, and only the low byte of the party size travels, so it survives the trip from 0 to 255.
void PackLevelChoice(arithmetic_encoder* e) {
  if (!Level || !e) return;
  const char* name = Level->Name();
  ASSERT(name);
  const size_t n = name ? strlen(name) : 0;
  ASSERT(n < 256);
  if (n >= 256) return;
  e->encode(uint32_t(n), 256);
  e->encode_bytes(reinterpret_cast<const uint8_t*>(name), uint32_t(n));
  e->encode(uint32_t(Level->NumPartygoers) & 0xFF, 256);
}

bool UnpackLevelChoice(arithmetic_decoder* d) {
  if (!d) return false;
  const uint32_t n = d->decode(256);
  // The length is at most 255, so the bytes fit and a zero always follows them.
  char name[257] = {};
  d->decode_bytes(reinterpret_cast<uint8_t*>(name), n);
  const uint32_t partygoers = d->decode(256);
  if (d->underflowed()) return false;
  level* found = nullptr;
  // Lengths are compared first, so memcmp stays inside both names and "Ab" does not match "Abc".
  // The current level is changed only after the whole message has been read and a match found.
  for (level* l : Levels)
    if (l->Name() && strlen(l->Name()) == n && memcmp(l->Name(), name, n) == 0) {
      found = l;
      break;
    }
  ASSERT_MESSAGE(found, "i < ni");
  if (!found) return false;
  level::SetLevel(found);
  found->NumPartygoers = int32_t(partygoers);
  return true;
}

void PackShuffledCast(arithmetic_encoder* e) {
  if (!Level || !e) return;
  const std::vector<character_data*> cast = LiveCharacters();
  ASSERT(cast.size() < MaxNumCharacters + 1);
  const uint32_t nc = cast.size() < MaxNumCharacters + 1 ? uint32_t(cast.size()) : MaxNumCharacters;
  // Indexes are shuffled rather than the cast, and the ids go out in the shuffled order.
  std::vector<uint32_t> order(nc);
  for (uint32_t i = 0; i < nc; ++i) order[i] = i;
  if (nc > 1) RandomShuffle(order.data(), nc, true);
  e->encode(nc, MaxNumCharacters + 1);
  for (uint32_t i : order) e->encode_bits(NetID(cast[i]->Object->ID), 8);
}

bool UnpackShuffledCast(arithmetic_decoder* d) {
  if (!d || !Level) return false;
  const uint32_t nc = d->decode(MaxNumCharacters + 1);
  std::vector<uint8_t> ids(nc);
  for (uint32_t i = 0; i < nc && !d->underflowed(); ++i) ids[i] = uint8_t(d->decode_bits(8));
  // A short stream is refused before the level is touched. Otherwise the level's own answer to the
  // id list becomes the result.
  if (d->underflowed()) return false;
  return Level->ActivateCastFromNetIDs(ids.data(), nc);
}

// Feeds the loaded content to MD5 in a fixed sequence and returns 32 hex digits. Each list is
// preceded by its count, so items cannot slide from one list into the next unnoticed. The order of
// levels, objects and characters counts too, so the same content loaded in another order gives
// another digest.
std::string ContentDigest() {
  MD5_CTX ctx;
  MD5Init(&ctx);
  auto add32 = [&](uint32_t v) {
    // The bytes are split out low first, so the machine's own byte order has no effect: 0x11223344
    // is fed as 44 33 22 11.
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    MD5Update(&ctx, b, 4);
  };
  auto add_float = [&](float f) {
    // Hashes the exact bit pattern, so the smallest rounding difference shows, and 0 and -0 count
    // as different.
    uint32_t bits;
    memcpy(&bits, &f, 4);
    add32(bits);
  };
  auto add_vector = [&](const vector_3& v) {
    add_float(v.x);
    add_float(v.y);
    add_float(v.z);
  };
  auto add_text = [&](const char* s) {
    // The length goes first to keep neighbouring texts apart: "ab", "c" and "a", "bc" would
    // otherwise feed the same bytes. Null counts as empty.
    const uint32_t n = s ? uint32_t(strlen(s)) : 0;
    add32(n);
    if (n) MD5Update(&ctx, s, n);
  };
  // Only what loading fixed: a round changes a level's party size and active game type, and the
  // digest is compared again once the round is set up.
  add32(uint32_t(Levels.size()));
  for (const level* l : Levels) {
    add_text(l->Name());
    add_float(l->MatchDuration);
    // The wire's positions are fractions of the level's bounds.
    add_vector(l->BoundsMin);
    add_vector(l->BoundsMax);
    // Which situations are missions here, and their parameters.
    add32(uint32_t(l->Missions.size()));
    for (const std::string& m : l->Missions) add_text(m.c_str());
    add32(uint32_t(l->SpecialIdentities.size()));
    for (uint32_t id : l->SpecialIdentities) add32(id);
    // The game-type packet codes an index among these, and the missions are checked against them.
    add32(uint32_t(l->GameTypes.size()));
    for (const game_type_entry& t : l->GameTypes) {
      add32(t.Type);
      add32(t.Parameter1);
      add32(t.Parameter2);
      add_text(t.Text.c_str());
    }
    add32(uint32_t(l->Objects.size()));
    for (object_system::object* o : l->Objects) {
      add32(o->ID);
      add32(o->Type);
      add32(o->SubType);
      // A statue's variant travels as an index among its meshes; attachments name hardpoints by index.
      const mesh::mesh_container* mc = mesh::GetSubsystem(o);
      // An object without meshes and one without the subsystem both give 0.
      add32(mc ? uint32_t(mc->Meshes.size()) : 0);
      const hardpoints::hardpoints_data* hd = hardpoints::GetSubsystem(o);
      add32(hd ? uint32_t(hd->hardpoints.size()) : 0);
      if (hd)
        for (const hardpoints::hardpoint& h : hd->hardpoints) add_text(h.Name.c_str());
    }
    // What the commands may create, by type and sub-type.
    add32(uint32_t(l->DynamicObjectProps.size()));
    for (const auto& [type, tree] : l->DynamicObjectProps) {
      add32(type);
      add_text(GetSubPropertyString(tree, "SubType", nullptr));
    }
  }
  add32(uint32_t(character::CharacterObjects.size()));
  for (object_system::object* o : character::CharacterObjects) {
    add32(o->ID);
    add32(o->SubType);
    add32(uint32_t(GetSubPropertyInt(o->Properties, "filehash", 0)));
    const character_data* cd = character::GetSubsystem(o);
    // All bits set stands in for a missing identity, so the number of values fed stays the same
    // for each character.
    add32(cd ? cd->Identity : 0xFFFFFFFFu);
    // The wire names a character's animations by uid and its hands' and bones' places by index.
    const animation::animated_model* am = animation::GetSubsystem(o);
    const RigCoreModel* core = am && am->model ? am->model->getCoreModel() : nullptr;
    const RigCoreSkeleton* skeleton = core ? core->getCoreSkeleton() : nullptr;
    add32(skeleton ? uint32_t(skeleton->getCoreBoneCount()) : 0);
    add32(core ? uint32_t(core->getCoreMeshCount()) : 0);
    // The count fed above is 0 without a core model, and the loop condition then keeps core from
    // being used.
    for (int i = 0; core && i < core->getCoreMeshCount(); ++i) {
      const RigCoreMesh* m = core->getCoreMesh(i);
      add32(m ? uint32_t(m->hardpoints.size()) : 0);
      if (m)
        for (const RigCoreMesh::Hardpoint& h : m->hardpoints) add_text(h.name.c_str());
    }
    add32(am ? uint32_t(am->AnimUIDToID.size()) : 0);
    if (am)
      for (const auto& [uid, id] : am->AnimUIDToID) {
        add32(uid);
        const RigCoreAnimation* a = core ? core->getCoreAnimation(id) : nullptr;
        // The folder before "content/" is dropped, so installations in different places agree. A
        // missing animation is fed as an empty text.
        add_text(a ? ContentName(a->getFilename()).c_str() : nullptr);
      }
  }
  const std::vector<uint32_t> uids = character::AnimationUIDs();
  add32(uint32_t(uids.size()));
  for (uint32_t u : uids) add32(u);
  uint8_t digest[16];
  MD5Final(digest, &ctx);
  static const char* HEX = "0123456789abcdef";
  std::string out;
  // High half first, so the byte 0xA7 becomes "a7".
  for (uint8_t b : digest) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}
