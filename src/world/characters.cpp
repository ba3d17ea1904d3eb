/*
 * Builds the roster and the shared clip table from the content folders and takes both down again.
 * LoadCharacters fills the table by walking animverbs, checks that it is complete, then turns each
 * usable description into an object with its subsystems, a core model and a clip of its own. The
 * clips are shared between the core models, and AnimUIDToID translates a clip's uid into the id it
 * has within one model. The lists are global state, so the table has to be loaded before the first
 * character, and ReleaseCharacters goes through objects, core models and clips in that order.
 */
#include "world/characters.h"

#include <algorithm>
#include <cstring>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/profiler.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "property/property_text.h"
#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/datasource.h"
#include "skeletal/loader.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "world/world_services.h"

namespace character {

// LoadTable fills these sets, and their addresses double as identities: a clip carries the address
// of its set in userData. Copying a set gives a vector that IsInSet does not recognise, so pass
// these by reference.
anim_set core_listens, core_listen_pauses, core_talks, core_talk_coughs, core_contacts, core_book_gets,
    core_book_puts, core_book_reads, core_book_raises, core_book_lowers, core_statue_gets, core_statue_puts,
    core_statue_looks, core_statue_look_idles, core_briefcase_pickups, core_briefcase_putdowns, core_dies,
    core_deads, core_covers, core_guards, core_drink_sips, core_drink_gets, core_watch_checks,
    core_waiter_lower_trays, core_waiter_hold_tray_lows, core_waiter_raise_trays;

// Each stays null until LoadTable has loaded its row, and becomes null again in ReleaseCharacters.
// A row whose file fails to load also leaves null here, which is why the loops over the table test
// the pointer first.
RigCoreAnimation *core_idle, *core_waiter_idle, *core_walk, *core_waiter_walk, *core_run, *core_plant_bug_walk_right,
    *core_plant_bug_walk_left, *core_plant_bug_stand_right, *core_plant_bug_stand_left, *core_hold_drink_overlay_left,
    *core_waiter_tray_override, *core_briefcase_hold_overlay, *core_book_hidefilm_good, *core_book_hidefilm_white,
    *core_book_hidefilm_bad, *core_book_hidefilm_bail, *core_walk_cough_small, *core_walk_cough_big;

// A row fills either anim (path names one file) or animvec (path names a folder), and the other
// pointer is null; the loops test anim and otherwise dereference animvec without a check. Row
// order is load order and so decides the uids. NUM_ANIM_VERBS must follow the number of rows: 26
// folders and 18 files make 44, and a shortfall would be filled with all-null rows that the loops
// cannot handle.
const anim_verb animverbs[NUM_ANIM_VERBS] = {
    {"listen/", nullptr, &core_listens},
    {"listen_pause/", nullptr, &core_listen_pauses},
    {"talk/", nullptr, &core_talks},
    {"talk_cough/", nullptr, &core_talk_coughs},
    {"talk/", nullptr, &core_contacts},
    {"book_get/", nullptr, &core_book_gets},
    {"book_put/", nullptr, &core_book_puts},
    {"book_read/", nullptr, &core_book_reads},
    {"book_raise/", nullptr, &core_book_raises},
    {"book_lower/", nullptr, &core_book_lowers},
    {"statue_get/", nullptr, &core_statue_gets},
    {"statue_put/", nullptr, &core_statue_puts},
    {"statue_look/", nullptr, &core_statue_looks},
    {"statue_look_idle/", nullptr, &core_statue_look_idles},
    {"briefcase_pickup/", nullptr, &core_briefcase_pickups},
    {"briefcase_putdown/", nullptr, &core_briefcase_putdowns},
    {"die/", nullptr, &core_dies},
    {"dead/", nullptr, &core_deads},
    {"cover/", nullptr, &core_covers},
    {"guard/", nullptr, &core_guards},
    {"drink_sip/", nullptr, &core_drink_sips},
    {"drink_get/", nullptr, &core_drink_gets},
    {"watch_check/", nullptr, &core_watch_checks},
    {"waiter_lower_tray/", nullptr, &core_waiter_lower_trays},
    {"waiter_hold_tray_low/", nullptr, &core_waiter_hold_tray_lows},
    {"waiter_raise_tray/", nullptr, &core_waiter_raise_trays},
    {"idle/idle-01.caf", &core_idle, nullptr},
    {"idle/waiter-idle-01.caf", &core_waiter_idle, nullptr},
    {"walk/walk-01.caf", &core_walk, nullptr},
    {"walk/waiter_walk_01.caf", &core_waiter_walk, nullptr},
    {"walk/run-01.caf", &core_run, nullptr},
    {"bug_plant/plant_bug-walk-right.caf", &core_plant_bug_walk_right, nullptr},
    {"bug_plant/plant_bug-walk-left.caf", &core_plant_bug_walk_left, nullptr},
    {"bug_plant/plant_bug-stand-right.caf", &core_plant_bug_stand_right, nullptr},
    {"bug_plant/plant_bug-stand-left.caf", &core_plant_bug_stand_left, nullptr},
    {"drink_hold/hold-drink-overlay-left.caf", &core_hold_drink_overlay_left, nullptr},
    {"waiter_walk_tray/waiter_tray_override.caf", &core_waiter_tray_override, nullptr},
    {"briefcase_hold/briefcase_hold_overlay.caf", &core_briefcase_hold_overlay, nullptr},
    {"book_hidefilm/book_hidefilm-01-good.caf", &core_book_hidefilm_good, nullptr},
    {"book_hidefilm/book_hidefilm-01.caf", &core_book_hidefilm_white, nullptr},
    {"book_hidefilm/book_hidefilm-01-bad.caf", &core_book_hidefilm_bad, nullptr},
    {"book_hidefilm/book_hidefilm-01-bail.caf", &core_book_hidefilm_bail, nullptr},
    {"walk_cough/walk-cough-small.caf", &core_walk_cough_small, nullptr},
    {"walk_cough/walk-cough-big.caf", &core_walk_cough_big, nullptr},
};

std::vector<character_data*> LoadedCharacters;
std::vector<object_system::object*> CharacterObjects;
uint32_t SplotchTexture = 0;

namespace {

constexpr const char* ANIM_FOLDER = "content/animations/characters/";
constexpr const char* CHARACTER_FOLDER = "content/characters/";
// LoadCharacter stores the index of the matching name as the Identity, so the order here has to
// agree with the values of the identity constants.
constexpr const char* IDENTITY_NAMES[3] = {"PARTYGOER", "SECURITY_GUARD", "WAITER"};

// Owned here, one for each kept character; ReleaseCharacters deletes them once the objects are
// gone.
std::vector<RigCoreModel*> CoreModels;
// The clips chosen by the characters, in load order. Each holds a reference taken in LoadCharacter
// and given back in ReleaseCharacters.
std::vector<RigCoreAnimation*> ChooseAnims;

// The sets a situation draws from at random, and how many members each needs at least.
struct required_set {
  const anim_set* set;
  const char* path;
  size_t minimum;
};
// Separate from animverbs and matched to it by hand: a new folder row that must not be empty needs
// an entry here too. The path serves the log message alone; the size is read from the set.
const required_set REQUIRED_SETS[] = {
    {&core_listens, "listen/", 1},
    {&core_listen_pauses, "listen_pause/", 1},
    {&core_talks, "talk/", 1},
    {&core_talk_coughs, "talk_cough/", 1},
    {&core_contacts, "talk/", 1},
    {&core_book_gets, "book_get/", 1},
    {&core_book_puts, "book_put/", 1},
    {&core_book_reads, "book_read/", 1},
    {&core_book_raises, "book_raise/", 1},
    {&core_book_lowers, "book_lower/", 1},
    {&core_statue_gets, "statue_get/", 1},
    {&core_statue_puts, "statue_put/", 1},
    {&core_statue_looks, "statue_look/", 1},
    {&core_statue_look_idles, "statue_look_idle/", 1},
    {&core_briefcase_pickups, "briefcase_pickup/", 1},
    {&core_briefcase_putdowns, "briefcase_putdown/", 1},
    {&core_dies, "die/", 1},
    {&core_deads, "dead/", 1},
    {&core_covers, "cover/", 1},
    {&core_guards, "guard/", 3},
    {&core_drink_sips, "drink_sip/", 1},
    {&core_drink_gets, "drink_get/", 1},
    {&core_watch_checks, "watch_check/", 1},
    {&core_waiter_lower_trays, "waiter_lower_tray/", 1},
    {&core_waiter_hold_tray_lows, "waiter_hold_tray_low/", 1},
    {&core_waiter_raise_trays, "waiter_raise_tray/", 1},
};

// Reads the whole file, lets parse build an object from the buffer and then releases the buffer,
// so what parse returns must not point into it. Null means that the file could not be read or that
// parse returned null; callers cannot tell the two apart.
template <class T, class F>
T* LoadWith(const char* filename, F parse) {
  uint32_t length = 0;
  uint8_t* data = LoadFile(filename, &length);
  if (!data) return nullptr;
  RigBufferSource source(data, length);
  T* r = parse(source);
  ReleaseFile(data);
  return r;
}

// Goes through every check even after one has failed, so a single run logs all that is wrong with
// the table. LoadCharacters loads no character when this returns false.
bool TableComplete() {
  bool ok = true;
  for (const anim_verb& v : animverbs) {
    if (v.anim && !*v.anim) {
      LogPrintf(0, "The animation \"%s%s\" is missing.\n", ANIM_FOLDER, v.path);
      ok = false;
    }
  }
  for (const required_set& r : REQUIRED_SETS) {
    if (r.set->size() < r.minimum) {
      LogPrintf(0, "The animation folder \"%s%s\" holds %zu animations; it needs %zu.\n", ANIM_FOLDER, r.path,
                r.set->size(), r.minimum);
      ok = false;
    }
  }
  // Three "die/" clips with two "dead/" clips fail here, although both sets meet their minimum of
  // 1; spare "dead/" clips are accepted.
  if (core_deads.size() < core_dies.size()) {
    LogPrintf(0, "The animation folder \"%sdead/\" needs as many animations as \"die/\".\n", ANIM_FOLDER);
    ok = false;
  }
  return ok;
}

// A clip that does not load is logged and passed over, and the walk goes on; TableComplete then
// judges whether what arrived is enough.
void LoadTable() {
  LogPrintf(0, "Loading animations...\n");
  for (const anim_verb& v : animverbs) {
    const std::string base = std::string(ANIM_FOLDER) + v.path;
    if (v.anim) {
      LogPrintf(0, "Loading \"%s\"\n", base.c_str());
      RigCoreAnimation* a = LoadAnimation(base.c_str());
      if (!a) {
        LogPrintf(0, "The animation \"%s\" does not load.\n", base.c_str());
        continue;
      }
      // The table takes a reference of its own, so the clip does not depend on a core model to
      // stay alive. ReleaseCharacters gives it back.
      a->incRef();
      // A clip outside the sets is marked with its own address, so AnimSetOf still returns
      // something that tells it from the other rows.
      a->userData = reinterpret_cast<uintptr_t>(a);
      *v.anim = a;
      continue;
    }
    directory_iterator* it = CreateDirectoryIterator(base.c_str(), "*.caf");
    directory_entry e;
    while (it && GetNextDirectoryEntry(it, &e)) {
      // A name with a slash in it lies in a subfolder; those are left out, so a set holds just the
      // files directly in its folder.
      if (e.Kind != directory_entry::KIND_FILE || strchr(e.Name, '/')) continue;
      LogPrintf(0, "Loading \"%s\"\n", e.Path);
      RigCoreAnimation* a = LoadAnimation(e.Path);
      if (!a) {
        LogPrintf(0, "The animation \"%s\" does not load.\n", e.Path);
        continue;
      }
      a->incRef();
      // The mark is the set, not the folder. "talk/" is loaded twice, for core_talks and for
      // core_contacts, and this is what tells the two copies of one file apart.
      a->userData = reinterpret_cast<uintptr_t>(v.animvec);
      v.animvec->push_back(a);
    }
    if (it) DestroyDirectoryIterator(it);
  }
  // These five get the overlay flag after the walk because the pointers are filled by then; a row
  // that failed is still null and is skipped.
  for (RigCoreAnimation* a : {core_plant_bug_walk_right, core_plant_bug_walk_left, core_book_hidefilm_bail,
                              core_walk_cough_small, core_walk_cough_big})
    if (a) a->walkOverlay = 1;
}

// A failure is logged and returned as null, and does not stop the loading of characters.
property* LoadStride(const char* name) {
  const std::string path = std::string(ANIM_FOLDER) + name;
  property_parse_error error;
  property* p = LoadProperties(path.c_str(), &error);
  if (!p) LogPrintf(0, "The stride description \"%s\" does not load.\n", path.c_str());
  return p;
}

std::string Content(const char* value, const char* ext) { return std::string("content/") + value + ext; }

// The id is local to this core model, while the uid is the same everywhere, hence a map for each
// animated model. A null clip or a refused one (negative id) leaves no entry.
void AddAnimation(RigCoreModel* core, animation::animated_model* am, RigCoreAnimation* a) {
  if (!a) return;
  const int id = core->addCoreAnimation(a);
  if (id >= 0) am->AnimUIDToID[a->uid] = id;
}

// The object goes first because its animated model may already have been made from this core
// model.
void DestroyCharacter(object_system::object* o, RigCoreModel* core) {
  object_system::DestroyObject(o);
  delete core;
}

// One description to a character; false (logged, nothing kept) when it cannot be built.
bool LoadCharacter(const char* path, const char* name, property* prop, property* walk, property* waiter_walk,
                   property* run) {
  using namespace object_system;
  // The required parts are checked before anything is built, so this exit has just the description
  // to destroy. Once CreateObject has been given prop, the later exits go through DestroyCharacter
  // instead.
  const char* skeleton = GetSubPropertyString(prop, "skeleton", nullptr);
  property* model_group = FindSubPropertyByName(prop, "model");
  if (!skeleton || !model_group || !FindSubPropertyByName(model_group, "mesh") ||
      !FindSubPropertyByName(model_group, "material")) {
    LogPrintf(0, "\"%s\" lacks a skeleton, a mesh or a material; skipped.\n", path);
    DestroyProperty(prop);
    return false;
  }
  object* o = CreateObject(false, prop);
  o->Type = 0;
  const char* subtype = GetSubPropertyString(prop, "SubType", nullptr);
  o->SubType = subtype ? HashStringNoCase(subtype) : 0;
  // The height of 100 is for storage: UpdateObjects asserts that a character stands at z 0, and
  // ResetCharactersForLevel brings it there.
  o->Position = vector_3(0, 0, 100);
  SetPropertyString(FindOrCreateSubPropertyByName(prop, StringProp, "filename"), name);
  SetPropertyInt(FindOrCreateSubPropertyByName(prop, IntegerProp, "filehash"), int32_t(HashStringNoCase(name)));

  auto* cd = new character_data(o);
  const char* identity = GetSubPropertyString(prop, "identity", "PARTYGOER");
  // The fallback for a name that matches none of the three. The comparison is case-sensitive, so
  // "waiter" in lower case ends up as PARTYGOER, unlike SubType, whose hash ignores case.
  cd->Identity = PARTYGOER;
  for (int i = 0; i < 3; ++i)
    if (strcmp(identity, IDENTITY_NAMES[i]) == 0) cd->Identity = i;
  auto* ps = new pathing::pathing_state(o);
  ps->cx = -1;
  ps->timer = -1.0f;

  auto* core = new RigCoreModel(name);
  if (!LoadSkeleton(Content(skeleton, ".csf").c_str(), core)) {
    LogPrintf(0, "\"%s\": the skeleton \"%s\" does not load; skipped.\n", path, skeleton);
    DestroyCharacter(o, core);
    return false;
  }
  auto* am = new animation::animated_model(o);
  property* pmesh = FindSubPropertyByName(model_group, "mesh");
  property* pmat = FindSubPropertyByName(model_group, "material");
  // Meshes and materials are paired by position, and the walk ends with the shorter list: three
  // meshes and two materials load two pairs. One part that does not load rejects the whole
  // character.
  for (; pmesh && pmat; pmesh = NextProperty(pmesh, "mesh"), pmat = NextProperty(pmat, "material")) {
    const char* mesh = GetPropertyString(pmesh, "");
    const char* mat = GetPropertyString(pmat, "");
    if (LoadMesh(Content(mesh, ".cmf").c_str(), core) == -1 || LoadMaterial(Content(mat, ".xrf").c_str(), core) == -1) {
      LogPrintf(0, "\"%s\": the mesh \"%s\" or the material \"%s\" does not load; skipped.\n", path, mesh, mat);
      DestroyCharacter(o, core);
      return false;
    }
  }
  if (const char* tex = GetSubPropertyString(model_group, "texture_dir", nullptr))
    animation::LoadRigMaterialTextures(core, tex);
  am->model = animation::MakeRigModelWithAllMeshes(core, false);
  if (!am->model) {
    LogPrintf(0, "\"%s\": the model cannot be made; skipped.\n", path);
    DestroyCharacter(o, core);
    return false;
  }
  // Without a "scale" the model keeps its size: at 0 the character could be neither seen nor hit.
  const float scale = GetSubPropertyFloat(prop, "scale", 1.0f);
  am->model->scale = scale;

  // The value has no root and no extension; Content adds both, so the default becomes
  // "content/animations/characters/idle/idle-01.caf". That is the file of core_idle as well, but
  // it is loaded again here and yields a separate clip with its own uid.
  const char* choose = GetSubPropertyString(prop, "animations|choose", "animations/characters/idle/idle-01");
  cd->core_choose = LoadAnimation(Content(choose, ".caf").c_str());
  if (!cd->core_choose) {
    LogPrintf(0, "\"%s\": the animation \"%s\" does not load; skipped.\n", path, choose);
    DestroyCharacter(o, core);
    return false;
  }
  cd->core_choose->incRef();
  // No exit with false follows this line, so ChooseAnims, LoadedCharacters, CharacterObjects and
  // CoreModels grow together, and AnimationUIDs never reports the clip of a skipped character.
  ChooseAnims.push_back(cd->core_choose);
  AddAnimation(core, am, cd->core_choose);
  // Every model gets the whole table, whatever its identity. This must come before the cycles and
  // the idle are set up below, since they look up ids in AnimUIDToID.
  for (const anim_verb& v : animverbs) {
    if (v.anim) AddAnimation(core, am, *v.anim);
    else
      for (RigCoreAnimation* a : *v.animvec) AddAnimation(core, am, a);
  }

  // Clip and stride description are chosen by the same test, so a waiter's walk is measured with
  // the waiter's file. The run is common to all identities.
  const bool waiter = cd->Identity == WAITER;
  RigCoreAnimation* walk_anim = waiter ? core_waiter_walk : core_walk;
  if (walk_anim)
    animation::SetupLocomotionCycle(0, scale, &ps->walk_cycle, walk_anim, am->AnimUIDToID[walk_anim->uid],
                                    waiter ? waiter_walk : walk);
  if (core_run) animation::SetupLocomotionCycle(0, scale, &ps->run_cycle, core_run, am->AnimUIDToID[core_run->uid], run);

  const std::string marker = ANIM_FOLDER;
  // Names a clip after its path below the animation folder, without the extension:
  // "content/animations/characters/walk/walk-01.caf" becomes "walk/walk-01". As the clips are
  // shared, the first character names the table and later ones find the names set. A clip from
  // outside that folder stays unnamed.
  for (const auto& [uid, id] : am->AnimUIDToID) {
    RigCoreAnimation* a = core->getCoreAnimation(id);
    if (!a || !a->getName().empty()) continue;
    const std::string& f = a->getFilename();
    const size_t at = f.find(marker);
    if (at == std::string::npos) continue;
    std::string n = f.substr(at + marker.size());
    n = n.size() >= 4 ? n.substr(0, n.size() - 4) : std::string();
    a->setName(n);
  }

  RigMixer* mixer = am->model->getMixer();
  if (mixer) {
    mixer->setGroupTimeFactor(1.0f, 0);
    RigCoreAnimation* idle = waiter ? core_waiter_idle : core_idle;
    // The idle runs at full weight in group 1, the background, while ResetCharactersForLevel
    // blends the chosen clip into group 0. Clearing group 0 therefore leaves the idle in place.
    if (idle) mixer->blendCycle(am->AnimUIDToID[idle->uid], 1.0f, 0.0f, 1);
    mixer->setGroupBackground(true, 1);
  }

  // Provisional, the position in load order; ActivateCharacters replaces it with the place in the
  // cast.
  cd->roster_index = uint8_t(LoadedCharacters.size());
  LoadedCharacters.push_back(cd);
  CharacterObjects.push_back(o);
  CoreModels.push_back(core);
  return true;
}

// A description without "priority" counts as 1, so it ties with one that says 1 and comes after
// one that says 0.5.
bool PriorityLess(const character_data* a, const character_data* b) {
  ASSERT(a && a->Object->Properties && b && b->Object->Properties);
  return GetSubPropertyFloat(a->Object->Properties, "priority", 1.0f) <
         GetSubPropertyFloat(b->Object->Properties, "priority", 1.0f);
}

}  // namespace

const void* AnimSetOf(const RigCoreAnimation* a) { return a ? reinterpret_cast<const void*>(a->userData) : nullptr; }

bool IsInSet(const RigCoreAnimation* a, const anim_set& set) { return a && AnimSetOf(a) == &set; }

// The twin is found by index, so the third contact clip is sent as the third talk clip. That works
// because both sets are read from "talk/" in the same listing order. A contact clip without a talk
// clip at its index, like any clip of another set, goes out under its own uid.
uint32_t WireAnimationUID(const RigCoreAnimation* a) {
  if (!a) return 0;
  if (IsInSet(a, core_contacts)) {
    for (size_t i = 0; i < core_contacts.size() && i < core_talks.size(); ++i)
      if (core_contacts[i] == a) return core_talks[i]->uid;
  }
  return a->uid;
}

// Repeats the walk of LoadTable, rows first and chosen clips last. The two loops have to change
// together, or the list no longer comes out in the order the clips were made.
std::vector<uint32_t> AnimationUIDs() {
  std::vector<uint32_t> out;
  for (const anim_verb& v : animverbs) {
    if (v.anim) {
      if (*v.anim) out.push_back((*v.anim)->uid);
    } else {
      for (RigCoreAnimation* a : *v.animvec) out.push_back(a->uid);
    }
  }
  for (RigCoreAnimation* a : ChooseAnims) out.push_back(a->uid);
  return out;
}

// Objects go before the core models their animated models were made from, and the clips go last,
// when the core models that registered them no longer exist. All lists end up empty and the row
// pointers null, so LoadCharacters can run again; with MaxNumCharacters at 0 it then has no limit.
void ReleaseCharacters() {
  for (object_system::object* o : CharacterObjects) {
    // Characters outside the current cast are not in the manager, so removal is tried just for an
    // object the manager still finds by its ID.
    if (object_system::GetObject(o->ID)) object_system::RemoveObjectFromManager(o);
    object_system::DestroyObject(o);
  }
  CharacterObjects.clear();
  LoadedCharacters.clear();
  for (RigCoreModel* m : CoreModels) delete m;
  CoreModels.clear();
  // A true result from decRef means the last reference is gone and the clip has to be deleted
  // here.
  auto drop = [](RigCoreAnimation* a) {
    if (a && a->decRef()) delete a;
  };
  for (RigCoreAnimation* a : ChooseAnims) drop(a);
  ChooseAnims.clear();
  for (const anim_verb& v : animverbs) {
    if (v.anim) {
      drop(*v.anim);
      *v.anim = nullptr;
    } else {
      for (RigCoreAnimation* a : *v.animvec) drop(a);
      v.animvec->clear();
    }
  }
  MaxNumCharacters = 0;
}

}  // namespace character

// The model keeps the skeleton once it has accepted it, so the caller must not delete the result.
// If the model refuses it, it is deleted here and null is returned.
RigCoreSkeleton* LoadSkeleton(const char* filename, RigCoreModel* model) {
  ASSERT(filename && model);
  if (!filename || !model) return nullptr;
  RigCoreSkeleton* s =
      character::LoadWith<RigCoreSkeleton>(filename, [](RigDataSource& src) { return RigLoader::loadCoreSkeleton(src); });
  if (!s) return nullptr;
  if (!model->setCoreSkeleton(s)) {
    delete s;
    return nullptr;
  }
  return s;
}

// Returns the mesh's id in the model, or -1. An id of 0 counts as success, so test against -1 and
// not for zero.
int LoadMesh(const char* filename, RigCoreModel* model) {
  ASSERT(filename && model);
  if (!filename || !model) return -1;
  RigCoreMesh* m = character::LoadWith<RigCoreMesh>(filename, [](RigDataSource& src) { return RigLoader::loadCoreMesh(src); });
  if (!m) return -1;
  m->setFilename(filename);
  return model->addCoreMesh(m);
}

int LoadMaterial(const char* filename, RigCoreModel* model) {
  ASSERT(filename && model);
  if (!filename || !model) return -1;
  RigCoreMaterial* m =
      character::LoadWith<RigCoreMaterial>(filename, [](RigDataSource& src) { return RigLoader::loadCoreMaterial(src); });
  if (!m) return -1;
  return model->addCoreMaterial(m);
}

// The caller receives a clip without a reference of its own and has to call incRef to keep it. The
// filename is recorded because LoadCharacter later derives the clip's name from it.
RigCoreAnimation* LoadAnimation(const char* filename) {
  ASSERT(filename);
  if (!filename) return nullptr;
  RigCoreAnimation* a =
      character::LoadWith<RigCoreAnimation>(filename, [](RigDataSource& src) { return RigLoader::loadCoreAnimation(src); });
  if (a) a->setFilename(filename);
  return a;
}

void LoadCharacters() {
  using namespace character;
  PROF_ZONE("LoadCharacters");
  LoadTable();
  const bool complete = TableComplete();
  property* walk = LoadStride("walk/walk-01.prop");
  property* waiter_walk = LoadStride("walk/waiter_walk_01.prop");
  property* run = LoadStride("walk/run-01.prop");

  LogPrintf(0, "Loading characters...\n");
  // The limit is read before the loop because MaxNumCharacters is overwritten with the real count
  // afterwards. 0 means no limit; with 8, the loop stops once eight characters are kept, and
  // disabled or rejected files do not count.
  const uint32_t cap = MaxNumCharacters;
  directory_iterator* it = complete ? CreateDirectoryIterator(CHARACTER_FOLDER, "*.prop") : nullptr;
  directory_entry e;
  while (it && (cap == 0 || LoadedCharacters.size() < cap) && GetNextDirectoryEntry(it, &e)) {
    if (e.Kind != directory_entry::KIND_FILE || strchr(e.Name, '/')) continue;
    LogPrintf(0, "Loading \"%s\"...\n", e.Path);
    property_parse_error error;
    property* prop = LoadProperties(e.Path, &error);
    // A tree that came back together with an error message is rejected too, and has to be
    // destroyed here.
    if (!prop || error.Message[0]) {
      LogPrintf(0, "\"%s\" cannot be read: %s\n", e.Path, error.Message);
      if (prop) DestroyProperty(prop);
      continue;
    }
    if (GetSubPropertyInt(prop, "disable", 0) != 0) {
      LogPrintf(0, "disabled\n");
      DestroyProperty(prop);
      continue;
    }
    LoadCharacter(e.Path, e.Name, prop, walk, waiter_walk, run);
  }
  if (it) DestroyDirectoryIterator(it);
  if (!complete) LogPrintf(0, "The animation table is incomplete; no character is loaded.\n");
  MaxNumCharacters = uint32_t(LoadedCharacters.size());
  LogPrintf(0, "done, loaded %d characters.\n", int(MaxNumCharacters));
  SplotchTexture = LoadTexture("content/textures/splotch.psd", nullptr, nullptr, nullptr, nullptr, false);
  // Sorts the roster alone; CharacterObjects stays in load order, so the same index can mean
  // different characters in the two lists.
  std::stable_sort(LoadedCharacters.begin(), LoadedCharacters.end(), PriorityLess);
  InstallLevelHooks();
  // The stride descriptions are shared by all characters, so they can go no earlier than after the
  // last one is loaded.
  for (property* p : {walk, waiter_walk, run})
    if (p) DestroyProperty(p);
}
