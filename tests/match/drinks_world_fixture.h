// The part of the headless party the item behaviours need: clips that carry the drink and
// briefcase marks ("take", "sip", "attach", "detach") filed under the roster's sets, and a
// stand-in for match play's object commands that makes plain managed objects (a tray gets two
// drink hardpoints and a guest-list one, the briefcase a grip that fits the right hand) and
// records what was made, destroyed and played.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"
#include "object/animation_fixture.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "situation/briefcase.h"
#include "situation/drinks.h"
#include "world/characters.h"

namespace item_test {

struct world_log {
  std::vector<uint32_t> made, destroyed;
  std::vector<std::string> sounds;
  std::vector<std::string> fades;  // "<id> in|out <flash> <seconds>"
  std::map<uint32_t, uint32_t> parent;
  std::vector<object_system::object*> objects;
};
inline world_log* Log = nullptr;

inline uint32_t CreateAttached(uint32_t type, uint32_t sub_type, uint32_t parent, uint32_t) {
  object_system::object* o = object_system::CreateObject(true);
  o->Type = type;
  o->SubType = sub_type;
  if (type == HashNoCase("BRIEFCASE")) {
    // Held by its handle: a grip that meets the hand's "RightWrist", a mesh, and a place in the world.
    o->Flags |= object_system::object::DYNAMIC;
    auto* mc = new mesh::mesh_container(o);
    mc->Meshes.push_back(new mesh::mesh_child(nullptr));
    auto* hd = new hardpoints::hardpoints_data(o);
    hardpoints::hardpoint grip;
    grip.Name = "RightWrist";
    hd->hardpoints.push_back(grip);
    new attachment::attachment_data(o);
  } else if (type == HashNoCase("GUESTLIST")) {
    o->Flags |= object_system::object::RENDER;
    auto* mc = new mesh::mesh_container(o);
    mc->Meshes.push_back(new mesh::mesh_child(nullptr));
    new attachment::attachment_data(o);  // it sits on the tray's hardpoint
  } else if (type == HashNoCase("TRAY")) {
    auto* hd = new hardpoints::hardpoints_data(o);
    for (const char* name : {"Drink", "Guestlist", "Drink"}) {
      hardpoints::hardpoint h;
      h.Name = name;
      hd->hardpoints.push_back(h);
    }
  }
  Log->made.push_back(o->ID);
  Log->parent[o->ID] = parent;
  Log->objects.push_back(o);
  return o->ID;
}

// Attached to a character's hardpoint: carried beside it until a detach puts it in the world.
inline void Attach(uint32_t id, bool, bool, uint32_t parent, uint32_t) {
  attachment::attachment_data* ad = attachment::GetSubsystem(id);
  if (!ad) return;
  ad->ParentID = parent;
  ad->ParentBoneID = -1;
  ad->LocalPosition = vector_3(0.3f, 0, 0.4f);
  ad->LocalRotation = matrix_3x3();
}

// Objects follow what holds them, as the world's update moves every attached object: one taken
// by an animation's "attach" rides on the hand's bone, one attached by command on the parent's frame.
inline void FollowParents() {
  for (object_system::object* o : Log->objects) {
    attachment::attachment_data* ad = attachment::GetSubsystem(o);
    object_system::object* parent = ad && ad->ParentID ? object_system::GetObject(ad->ParentID) : nullptr;
    if (!parent) continue;
    if (ad->ParentBoneID != -1) {
      vector_3 b;
      matrix_3x3 B;
      if (!animation::GetRigBone(parent, ad->ParentBoneID, &b, &B)) continue;
      o->Rotation = B * ad->LocalRotation;
      o->Position = b + B * ad->LocalPosition;
    } else {
      o->Position = parent->Position + object_system::object::GetFrame(parent) * ad->LocalPosition;
    }
  }
}

// Installed by the party fixture before its characters are made; removed after they are gone.
struct item_world {
  world_log log;
  RigCoreAnimation *take = nullptr, *sip = nullptr, *overlay = nullptr, *lower = nullptr, *low = nullptr,
                   *raise = nullptr, *pickup = nullptr, *putdown = nullptr, *case_overlay = nullptr;

  void Install(RigCoreModel* core, const std::function<std::string(const std::string&)>& data_path) {
    auto add = [&](float duration, std::vector<anim_test::event_row> events, int bone = anim_test::LEFT_HAND) {
      anim_test::clip_shape shape;
      shape.duration = duration;
      shape.bone = bone;
      shape.events = std::move(events);
      std::unique_ptr<RigCoreAnimation> a(anim_test::MakeClip(shape));
      const std::string path = data_path("item" + std::to_string(core->getCoreAnimationCount()) + ".caf");
      EXPECT_TRUE(RigSaver::saveCoreAnimation(path, a.get()));
      return core->getCoreAnimation(core->loadCoreAnimation(path));
    };
    take = add(2.0f, {{0.9f, "take"}});
    sip = add(2.4f, {{1.2f, "sip"}});
    overlay = add(3.0f, {});
    lower = add(1.5f, {});
    low = add(2.0f, {});
    raise = add(1.5f, {});
    pickup = add(2.2f, {{1.05f, "attach"}}, anim_test::RIGHT_HAND);
    putdown = add(2.2f, {{1.05f, "detach"}}, anim_test::RIGHT_HAND);
    case_overlay = add(2.0f, {}, anim_test::RIGHT_HAND);
    character::core_briefcase_pickups = {pickup};
    character::core_briefcase_putdowns = {putdown};
    character::core_briefcase_hold_overlay = case_overlay;
    character::core_drink_gets = {take};
    character::core_drink_sips = {sip};
    character::core_hold_drink_overlay_left = overlay;
    character::core_waiter_lower_trays = {lower};
    character::core_waiter_hold_tray_lows = {low};
    character::core_waiter_raise_trays = {raise};
    Log = &log;
    situations::ItemCommands.CreateAttached = &CreateAttached;
    situations::ItemCommands.Destroy = [](uint32_t id) {
      Log->destroyed.push_back(id);
      if (object_system::object* o = object_system::GetObject(id)) o->Flags |= object_system::object::DESTROYED;
    };
    situations::ItemCommands.Attach = &Attach;
    situations::ItemCommands.FadeObject = [](uint32_t id, bool in, bool flash, float seconds) {
      char line[64];
      snprintf(line, sizeof line, "%u %s %d %.2f", id, in ? "in" : "out", int(flash), double(seconds));
      Log->fades.push_back(line);
    };
    situations::ItemCommands.PlaySound = [](const char* file, bool) { Log->sounds.push_back(file); };
  }
  // The objects made so far go; the clips and commands stay.
  void Clear() {
    for (object_system::object* o : log.objects) object_system::DestroyObject(o);
    log = {};
  }
  void Remove() {
    Clear();
    situations::ItemCommands = {};
    situations::BriefcaseAmbassadorID = nullptr;
    character::core_drink_gets.clear();
    character::core_drink_sips.clear();
    character::core_hold_drink_overlay_left = nullptr;
    character::core_waiter_lower_trays.clear();
    character::core_waiter_hold_tray_lows.clear();
    character::core_waiter_raise_trays.clear();
    character::core_briefcase_pickups.clear();
    character::core_briefcase_putdowns.clear();
    character::core_briefcase_hold_overlay = nullptr;
    Log = nullptr;
  }
};

}  // namespace item_test
