// The test trace's lines of a round in play: on the spy's machine the spy's character when the
// round starts; on the sniper's machine, frame by frame, the character under the crosshair and
// where every guest shows in the window, so that a test moving the real mouse can bring the
// crosshair onto one of them, and the character shot. Characters are named by their net ids,
// which both machines share.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/camera.h"
#include "base/utils.h"
#include "frontend/ui_trace.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/mesh/mesh.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "world/cameras.h"
#include "world/level.h"

namespace frontend {

namespace {

void (*Write)(const std::string&) = nullptr;
void (*StateTraceBefore)(uint32_t) = nullptr;
uint32_t LastState = ~0u;
std::string LastView;
double LastViewTime = 0;

// Without a mapping (an object the peer was never told about) the character is named 0.
unsigned NetID(uint32_t object_id) {
  const auto it = network::ObjectIDToByte.find(object_id);
  return it == network::ObjectIDToByte.end() ? 0u : unsigned(it->second);
}

unsigned NetID(const character::character_data* c) { return c && c->Object ? NetID(c->Object->ID) : 0u; }

bool LevelBetween(const vector_3& from, const vector_3& to) {
  const vector_3 d = to - from;
  const float length = d.Length();
  float t = 0;
  return length > 0 && Level && Level->Mesh &&
         mesh::RayHittest(Level->Mesh, from, d * (1.0f / length), false, false, &t, nullptr, nullptr) &&
         t < length - 0.3f;
}

// Where a character shows, in window pixels from the top left, even outside the view so that the
// test knows which way to turn: the chest, or the neck or the waist when the level hides the chest
// from the scope. v seen, o outside the view, h the level hides all three from the scope (in the
// view or not), b behind the camera (no position).
std::string Where(character::character_data* c, const matrix_4x4& view, const matrix_4x4& projection) {
  static const float HEIGHTS[3] = {1.2f, 1.45f, 0.95f};
  vector_3 point = c->Object->Position + vector_3(0, 0, HEIGHTS[0]);
  bool hidden = true;
  for (float h : HEIGHTS) {
    const vector_3 p = c->Object->Position + vector_3(0, 0, h);
    if (!LevelBetween(Camera.Position, p)) {
      point = p;
      hidden = false;
      break;
    }
  }
  const vector_4 clip = projection * (view * vector_4(point, 1));
  if (clip.w <= 0) return "0,0,b";
  char seen = hidden ? 'h' : 'v';
  for (uint32_t i = 0; i < 3 && !hidden; ++i)
    if (clip[i] < -clip.w || clip[i] > clip.w) seen = 'o';
  const float half_w = float(Camera.ViewportWidth) / 2, half_h = float(Camera.ViewportHeight) / 2;
  const float x = half_w * clip.x / clip.w + half_w, y = half_h * clip.y / clip.w + half_h;
  char text[64];
  snprintf(text, sizeof text, "%ld,%ld,%c", std::lround(std::fmax(std::fmin(x, 1e6f), -1e6f)),
           std::lround(std::fmax(std::fmin(float(WindowHeight) - y, 1e6f), -1e6f)), seen);
  return text;
}

// "sniper view aiming=A hover=N window=WxH track=T cast=N:x,y,s ...", T the fraction of the scope's
// track travelled. A line is written when what is hovered changes, and otherwise at most twenty
// times a second.
void TraceSniperView() {
  std::vector<character::character_data*> all;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, all,
                                         object_system::NotDestroyed());
  std::string head = "sniper view aiming=" + std::to_string(SniperAiming ? 1 : 0) +
                     " hover=" + std::to_string(NetID(HoveredCharacter));
  const double now = GetTimeSeconds();
  if (head == LastView && now - LastViewTime < 0.05) return;
  LastView = head;
  LastViewTime = now;
  // The view of the last drawn frame, which also decided what is hovered; no time passes.
  const float no_step = 0;
  const matrix_4x4 view = Camera.Update(nullptr, nullptr, &no_step);
  const matrix_4x4 projection = Camera.GetProjectionMatrix(nullptr);
  char where[96];
  snprintf(where, sizeof where, " window=%dx%d track=%.3f cast=", WindowWidth, WindowHeight,
           double(GetNormalizedSniperCamera().x));
  std::string line = head + where;
  bool first = true;
  for (character::character_data* c : all) {
    if (!c->Object || !(c->Object->Flags & object_system::object::RENDER) || c->is_sniped) continue;
    const unsigned net = NetID(c);
    if (!net) continue;
    line += (first ? "" : " ") + std::to_string(net) + ":" + Where(c, view, projection);
    first = false;
  }
  Write(line);
}

void TraceMatchState(uint32_t state) {
  if (StateTraceBefore) StateTraceBefore(state);
  if (!Write) return;
  if (state == SPY_SERVER_PLAYING && LastState != state)
    Write("round-spy id=" + std::to_string(SpyID) + " net=" + std::to_string(NetID(SpyID)));
  if (state == SNIPER_CLIENT_PLAYING) TraceSniperView();
  // Who the shot went to: a guest may have stepped into the line after the last view was traced.
  if (state == SNIPER_CLIENT_WAITING_FOR_RESULTS && LastState == SNIPER_CLIENT_PLAYING)
    Write("sniper-shot net=" + std::to_string(NetID(CharacterSniped)));
  LastState = state;
}

}  // namespace

void HookMatchTrace(void (*write)(const std::string&)) {
  Write = write;
  LastState = ~0u;
  LastView.clear();
  if (write && GameStateTrace != &TraceMatchState) {
    StateTraceBefore = GameStateTrace;
    GameStateTrace = &TraceMatchState;
  } else if (!write && GameStateTrace == &TraceMatchState) {
    GameStateTrace = StateTraceBefore;
    StateTraceBefore = nullptr;
  }
}

}  // namespace frontend
