/*
 * Plays captioned local sounds, draws markers and HUD rectangles through OpenGL, and answers small
 * questions about animations, path states and the spy. The helpers keep no state of their own and
 * lean on hooks filled in elsewhere, so a missing hook gives a quiet default such as no caption,
 * no marker or spy id 0. IsSpy builds on SpyObjectID, and PlaysType on AnimationType.
 */
#include "situation/mission_services.h"

#include <GL/glew.h>

#include <cctype>

#include "base/audio/zsound.h"
#include "object/subsystems/animation/animation.h"
#include "skeletal/coretrack.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/frame_services.h"
#include "shell/render_world.h"
#include "situation/registry.h"
#include "world/characters.h"

namespace situations {

mission_services MissionServices;

// The sound starts before the caption hooks are looked at, so missing hooks or captions switched
// off cost only the text.
void PlayLocalSound(const char* file, float caption_seconds) {
  zsoundPlay(file, false, 1.0f, 0.0f, 1.0f);
  if (!character::RosterHooks.CaptionsOn || !character::RosterHooks.CaptionsOn()) return;
  if (const char* caption = character::RosterHooks.SoundCaption ? character::RosterHooks.SoundCaption(file) : nullptr)
    SetVisibleSfxText(caption, caption_seconds);
}

void DrawMarker(character_data* c, int ring_style, const float rgba[4]) {
  if (!c || !GameServices) return;
  glColor4f(rgba[0], rgba[1], rgba[2], rgba[3]);
  GameServices->DrawCharacterMarker(c, ring_style, 1, 1.0f);
}

uint32_t AnimationType(RigCoreAnimation* anim) { return anim ? animation::ListTag({anim}) : 0; }

// An animid of -1 means nothing is playing, and the type left in the record is then not compared.
bool PlaysType(animation::animated_model* am, RigCoreAnimation* typed_as) {
  return am && typed_as && am->playing.animid != -1 && am->playing.type == AnimationType(typed_as);
}

bool HasAnimationEvent(animation::animated_model* am, const char* name) {
  if (!am) return false;
  // Case is ignored, but both strings must end together: an event "Step" matches "step", while
  // "steps" fails because name[4] is still 's' when the event text runs out.
  for (const RigAnimationEvent& ev : am->Events) {
    const RigCoreTrackEvent* e = ev.event;
    if (!e || !e->track || e->stringIndex < 0 || size_t(e->stringIndex) >= e->track->eventStrings.size()) continue;
    const std::string& s = e->track->eventStrings[size_t(e->stringIndex)];
    size_t i = 0;
    while (i < s.size() && name[i] && std::tolower((unsigned char)s[i]) == std::tolower((unsigned char)name[i])) ++i;
    if (i == s.size() && !name[i]) return true;
  }
  return false;
}

uint32_t SpyObjectID() { return Services.SpyID ? Services.SpyID() : 0; }

bool IsSpy(const character_data* cd) {
  // Id 0 stands for no spy, so nobody matches until the hook reports one.
  const uint32_t spy = SpyObjectID();
  return cd && cd->Object && spy && cd->Object->ID == spy;
}

character_data* CharacterByID(uint32_t id) { return id ? character::GetSubsystem(id) : nullptr; }

float Distance2(const character_data* a, const character_data* b) {
  const vector_3 d = a->Object->Position - b->Object->Position;
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Without a path state the answer is false, whereas Standing in the object commands header answers
// true.
bool IsStanding(character_data* cd) {
  pathing::pathing_state* ps = cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr;
  return ps && ps->status == pathing::PATH_success;
}

character_data* CastRandomCharacter() {
  character_data* cd = character::PickRandomUncastCharacter();
  if (!cd || !cd->Object) return nullptr;
  object_system::AddObjectToManager(cd->Object);
  cd->is_cast = true;
  return cd;
}

uint32_t ActionValue(situation* s) { return GetSituationIndex(s) + 1; }

void DrawQuads(const std::vector<hud_quad>& quads) {
  if (quads.empty()) return;
  glBegin(GL_QUADS);
  for (const hud_quad& q : quads) {
    glColor4f(q.r, q.g, q.b, q.a);
    glVertex2f(q.x0, q.y0);
    glVertex2f(q.x1, q.y0);
    glVertex2f(q.x1, q.y1);
    glVertex2f(q.x0, q.y1);
  }
  glEnd();
}

}  // namespace situations
