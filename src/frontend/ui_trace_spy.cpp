// The test trace of the human spy's round: where the spy stands and which way the camera looks,
// the actions on offer, the pedestals with their statues and where to stand at each, the
// bookcases and where to stand at each, the missions' progress, and the characters' labels (where
// each labelled character stands and where its label was drawn), so that a test driving the real
// window can steer the spy in closed loop and find a label in a picture of the window (in
// practice). A line is written only when its content changes (the labels' at most ten times a
// second); nothing runs without a trace.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/camera.h"
#include "base/utils.h"
#include "frontend/hud.h"
#include "frontend/practice.h"
#include "frontend/ui_trace.h"
#include "match/match_play.h"
#include "match/player_control.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "situation/registry.h"
#include "situation/situation.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace frontend {

namespace {

game_state_tick PlayingUntraced = nullptr, PracticeUntraced = nullptr;
std::string LastSpy, LastActions[2], LastPedestals, LastBookcases, LastMissions;

void Emit(std::string* last, const std::string& line) {
  if (line == *last) return;
  *last = line;
  PracticeTrace(line);
}

std::string Number(float v) {
  char text[32];
  snprintf(text, sizeof text, "%.2f", double(v));
  return text;
}

std::string Point(const vector_3& p) { return Number(p.x) + "," + Number(p.y); }

// The labels drawn by the last frame, by character.
std::map<character::character_data*, std::vector<drawn_label_line>> DrawnLabels;
double LastLabelsTime = -1;

void KeepDrawnLabel(character::character_data* c, const std::vector<drawn_label_line>& lines) {
  DrawnLabels[c] = lines;
}

// "spy-labels t=T <label>=<x>,<y>[/<pen x>,<pen y>,<line>...]|..." for every character with a
// label for the spy: where it stands and, when the last frame drew its label, each line as drawn
// (window pixels from the bottom left, as DrawString took them). T: the clock, so that a test can
// tell a new line from an old one.
void TraceLabels() {
  std::map<character::character_data*, std::vector<drawn_label_line>> drawn;
  drawn.swap(DrawnLabels);
  const double now = GetTimeSeconds();
  if (LastLabelsTime >= 0 && now - LastLabelsTime < 0.1) return;
  LastLabelsTime = now;
  std::vector<character::character_data*> all;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, all,
                                         object_system::NotDestroyed());
  char clock[32];
  snprintf(clock, sizeof clock, "%.2f", now);
  std::string line = std::string("spy-labels t=") + clock + " ";
  bool first = true;
  for (character::character_data* c : all) {
    float rgb[3];
    bool from = false;
    const char* text = c->Object ? c->GetLabel(int(GameMode), rgb, &from) : nullptr;
    if (!text) continue;
    line += (first ? "" : "|") + std::string(text) + "=" + Point(c->Object->Position);
    first = false;
    const auto it = drawn.find(c);
    if (it == drawn.end()) continue;
    for (const drawn_label_line& l : it->second) line += "/" + Number(l.x) + "," + Number(l.y) + "," + l.text;
  }
  PracticeTrace(line);
}

// The place nearest the look area's centre that the room leaves open (guests come and go).
bool StaticOpen(const vector_3& p) {
  int x = 0, y = 0;
  pathing::pathWorldToCell(&x, &y, p);
  return pathing::pathTestOpen(x, y, 1, 1, true);
}
vector_3 OpenSpot(const look_area::area& a) {
  const float c = std::cos(a.angle), s = std::sin(a.angle);
  vector_3 spot = a.centre;
  float best = 1e30f;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j) {
      const float x = a.size_x * 0.45f * float(i) / 4, y = a.size_y * 0.45f * float(j) / 4;
      const vector_3 q = a.centre + vector_3(c * x - s * y, s * x + c * y, 0);
      if (x * x + y * y < best && StaticOpen(q)) {
        best = x * x + y * y;
        spot = q;
      }
    }
  return spot;
}

void TraceActions(int which, const player_control::control_data& set) {
  std::string line = std::string("spy-actions set=") + (which ? "spy" : "normal") +
                     " index=" + std::to_string(set.ActionIndex) + " labels=";
  for (size_t i = 0; i < set.Actions.size(); ++i) {
    const player_control::action& a = set.Actions[i];
    line += i ? ";" : "";
    line += a.Expired ? "~" : "";
    line += a.InProgress || !a.Label ? "<waiting...>" : a.Label;
  }
  Emit(&LastActions[which], line);
}

void TraceSpy() {
  character::character_data* spy = SpyID ? character::GetSubsystem(SpyID) : nullptr;
  if (!spy || !spy->Object || !Level) return;
  const object_system::object* o = spy->Object;
  const pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  const player_control::state& c = player_control::PlayerControl;
  const vector_3 back = Camera.Frame.GetColumn(2), right = Camera.Frame.GetColumn(0);
  const char* focus = !c.Focus ? "none" : c.Focus == &c.Spy ? "spy" : "normal";
  char yaw[32];
  snprintf(yaw, sizeof yaw, "%.3f", double(Camera.Yaw));
  Emit(&LastSpy, "spy ai=" + std::to_string(int(spy->is_ai_controlled)) + " pos=" + Point(o->Position) +
                     " facing=" + Number(o->Facing) + " path=" + std::to_string(ps ? int(ps->status) : -1) +
                     " forward=" + Point(back * -1.0f) + " right=" + Point(right) + " yaw=" + yaw +
                     " held=" + std::to_string(spy->holding_left) + "," + std::to_string(spy->holding_right) +
                     " focus=" + focus + " test=" + std::to_string(c.Focus ? c.Focus->ActionTestResult : 0));
  TraceActions(0, c.Normal);
  TraceActions(1, c.Spy);

  // Each pedestal: its id, where it is, where to stand at it, its statue, whether the statue
  // stands on it and whether the spy is in its look area.
  std::string pedestals = "spy-pedestals";
  for (object_system::object* p : object_system::ManagedObjects) {
    if (!p || (p->Flags & object_system::object::DESTROYED) || p->Type != object_types::PEDESTAL) continue;
    const look_area::look_area_data* la = look_area::GetSubsystem(p);
    if (!la || la->Areas.empty()) continue;
    const uint32_t statue_id = uint32_t(GetSubPropertyInt(p->Properties, "StatueID", 0));
    object_system::object* statue = statue_id ? object_system::GetObject(statue_id) : nullptr;
    const attachment::attachment_data* ad = statue ? attachment::GetSubsystem(statue) : nullptr;
    pedestals += " " + std::to_string(p->ID) + ":" + Point(p->Position) + ":" + Point(OpenSpot(la->Areas[0])) + ":" +
                 std::to_string(statue_id) + ":" + (ad && ad->ParentID == p->ID ? "1" : "0") + ":" +
                 (look_area::FindAreaContaining(la, o->Position) ? "1" : "0");
  }
  Emit(&LastPedestals, pedestals);

  // Each bookcase: its id, where to stand at it and whether the spy is in its look area.
  std::string bookcases = "spy-bookcases";
  for (object_system::object* b : object_system::ManagedObjects) {
    if (!b || (b->Flags & object_system::object::DESTROYED) || b->Type != object_types::BOOKCASE) continue;
    const look_area::look_area_data* la = look_area::GetSubsystem(b);
    if (!la || la->Areas.empty()) continue;
    bookcases += " " + std::to_string(b->ID) + ":" + Point(OpenSpot(la->Areas[0])) + ":" +
                 (look_area::FindAreaContaining(la, o->Position) ? "1" : "0");
  }
  Emit(&LastBookcases, bookcases);

  // Each mission by its content name: enabled, achieved, pending.
  std::string missions = "spy-missions";
  for (uint32_t i = 0; i < situations::NumMissions; ++i) {
    situations::situation* m = situations::Missions[i];
    missions += std::string(" ") + m->GetContentName() + "=" + std::to_string(int(m->enabled)) +
                std::to_string(int(m->achieved)) + std::to_string(int(m->pending_achieved));
  }
  Emit(&LastMissions, missions);
}

void TickPlayingTraced(float dt) {
  if (PlayingUntraced) PlayingUntraced(dt);
  // The state's tick may have ended the round; what it left is traced all the same.
  if (PracticeTrace) TraceSpy();
}

void TickPracticeTraced(float dt) {
  if (PracticeUntraced) PracticeUntraced(dt);
  if (PracticeTrace) TraceSpy();
  // Only the practice's: ten lines a second all through a match would weigh on the tests that
  // read the spy's lines over and over.
  if (PracticeTrace) TraceLabels();
}

}  // namespace

void TraceSpyRounds() {
  ObjectLabelDrawn = &KeepDrawnLabel;
  if (GameStateTicks[SPY_SERVER_PLAYING] == &TickPlayingTraced) return;
  PlayingUntraced = GameStateTicks[SPY_SERVER_PLAYING];
  GameStateTicks[SPY_SERVER_PLAYING] = &TickPlayingTraced;
  PracticeUntraced = GameStateTicks[PRACTICE_SPY];
  GameStateTicks[PRACTICE_SPY] = &TickPracticeTraced;
}

}  // namespace frontend
