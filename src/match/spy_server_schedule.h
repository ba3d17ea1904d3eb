// Behaviour scheduling on the spy's machine: once a frame every situation runs for every
// character, AI guests through their role lists and the human spy through its own list.
//
// A character's situations are ranked afresh every frame (behaviours before missions, higher
// score first, earlier list position on equal scores) in a fixed array, then run in that order
// through three phases; the ranking decides only which situation gets the first chance at the
// character's goal. Ties are broken by list position, never by address, so a seed replays a round.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "situation/registry.h"

namespace player_control {
struct state;
}

namespace spy_server {

struct situation_score {
  float Score;
  uint32_t Index;
  bool IsMission;
};

// The ranking order: true when a runs before b.
bool RanksBefore(const situation_score& a, const situation_score& b);

// Scores (each asked once) and ranks the list into out, which must hold n entries.
void RankSituations(character_data* cd, situations::situation** list, uint32_t n, situation_score* out);

// Ranks and runs one AI character's list through its three phases, emptying its requests between
// the second and the third. Allocates nothing.
void RunCharacterSituations(float dt, character_data* cd, situations::situation** list, uint32_t n,
                            player_control::state* control);

// What the frame gives the scheduler (input, the clock's pause, the world's per-frame update).
struct frame_input {
  bool paused = false;                // no behaviour runs; the spy's membership still updates
  bool move_forward = false, move_back = false, move_left = false, move_right = false;
  float stick_x = 0, stick_y = 0;     // the active gamepad's left stick, 0 when centred
  // The camera's frame: the view's right and the direction opposite the view (columns 0 and 2).
  vector_3 camera_right{1, 0, 0};
  vector_3 camera_back{0, -1, 0};
  bool spy_camera = true;             // with the spy camera, clicks never walk the spy
  vector_3 cursor_point;              // the floor under the mouse
  bool walk_clicked = false;          // the left button went down over nothing pickable
  bool walk_held = false;             // the mouse moved with the left button down
};
extern frame_input FrameInput;

struct schedule_hooks {
  // The per-frame character update of the world (moves walkers, plays animations).
  void (*UpdateObjects)(float dt) = nullptr;
  // Every character record of a live managed object, in the object manager's order; the object
  // manager's own list when empty.
  uint32_t (*GatherCharacters)(character_data** out, uint32_t max) = nullptr;
};
extern schedule_hooks ScheduleHooks;

// Routes the behaviours' changes of attention, objects, cycles, sounds and the match clock through
// the replicating writers of match play (both the object and the item command tables).
void InstallScheduleServices();

// One frame of behaviour for every character, then the world's update.
void DoServerObjectTicks(float dt, bool tick_spy);
// One frame of the human spy; called by DoServerObjectTicks.
void TickSpy(float dt);

// The facing a character should take standing at the point: towards the centre of the group whose
// circle holds it, else its present facing when keep_current, else the keep-facing value.
float ChooseRestingFacing(character_data* cd, const vector_3& point, bool keep_current);
// Snaps a horizontal direction to the nearest of eight.
vector_3 SnapToEightDirections(const vector_3& move);
// Standing in a group's circle: listening animations queued until the queue lasts `until` seconds.
void QueueGroupListeningAnimations(character_data* cd, float until, bool clear);
// Listening inside a circle: look at the group's talker.
void LookAtGroupTalker(character_data* cd);
// The facing that looks from p towards t.
float FacingTowards(const vector_3& p, const vector_3& t);

}  // namespace spy_server
