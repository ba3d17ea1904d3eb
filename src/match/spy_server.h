// The spy's machine as the server of a match: the set-up states 20 to 27 (level, game type,
// missions, the spy's character, the missions' special characters, the lobby's game id, the
// cast, the sniper's acceptance), the play, shot and results states 28 to 31, and what it draws
// on top of the party (spy_server_overlays.cpp).
//
// Every choice is made here and announced to the sniper; every result is decided here and sent
// in one end-of-round packet. The set-up states read at most one packet a frame, the play states
// every packet that has arrived.
//
// What the sniper sends is checked before it is used. A shot must be whole and name a live
// character of the cast not shot before; anything else ends the match with a box that says the
// shot was refused instead of acting on it. Where the sniper's camera pointed is not asked: its
// samples come as datagrams that may be lost, at most ten a second, and its view runs 0.75 s and
// the link's delay behind this machine's play, so no test of them could both mean something and
// never refuse a shot a player took (a flick fires within a frame of arriving); a changed client
// could send matching samples anyway. Camera samples must be 20 bytes of finite numbers, are
// clamped into range and place the sniper's laser. A dying character whose dead pose never comes
// still ends the round once its dying animation is over. The two machines compare their content
// digests (levels, roster, animation table) before a round is played. A result the sniper never
// answers (it was lost or damaged on the way, or the sniper says it left without reading it) ends
// the round on both machines without results after a bounded wait, and neither counts it.
#pragma once

#include <cstdint>

#include "base/math3d.h"

namespace character {
struct character_data;
}
namespace situations {
struct situation;
}

// --- state of the round ---

extern uint32_t CrowdWallaSound;
extern uint32_t ScreamSound;
extern double ShotTime;
extern uint8_t MissionWinCountdownActive;
// Seconds left of the countdown (the shell keeps a practice flag under the plain name).
extern float MissionWinCountdownLeft;
extern uint8_t MissionWinPendingAnnounced;
extern uint8_t ServerWaitingForSuspects;
extern uint8_t ServerWaitingForRoundEvents;
extern float ResultsFadeTimer;
extern float ResultsFadeLastStep;
extern float SniperCameraTime, PreviousSniperCameraTime;
extern vector_3 SniperCameraPosition, PreviousSniperCameraPosition;
extern vector_3 SniperCameraDirection, PreviousSniperCameraDirection;

// --- the states ---

void Tick_SPY_SERVER_CHOOSE_LEVEL(float dt);
void Tick_SPY_SERVER_CHOOSE_GAME_TYPE(float dt);
void Tick_SPY_SERVER_CHOOSE_SELECTED_MISSIONS(float dt);
void Tick_SPY_SERVER_CHOOSE_ENABLED_MISSIONS(float dt);
void Tick_SPY_SERVER_CHOOSE_SPY(float dt);
void Tick_SPY_SERVER_PICK_MISSION_DATA(float dt);
void Tick_SPY_SERVER_SYNCING(float dt);
void Tick_SPY_SERVER_WAITING_FOR_GAME_ID(float dt);
void Tick_SPY_SERVER_PLAYING(float dt);
void Tick_SPY_SERVER_SNIPED(float dt);
void Tick_SPY_SERVER_WAITING_FOR_RESULTS(float dt);
void Tick_SPY_SERVER_RESULTS(float dt);

// Sets GameState and announces it to the sniper.
void SpyServerSetGameState(uint32_t NewGameState);
// Completes the party and sends the cast, the statue changes and a reliable character snapshot.
void SpyServerSendCastPacket();
// Starts the round on the sniper's acceptance and enters SPY_SERVER_PLAYING.
void SpyServerStartPlaying();
// Stores one sniper camera sample from a received packet 4; false (dropped) when it is damaged.
bool SpyServerReceiveSniperCamera(const uint8_t* data, uint32_t size);

namespace spy_server {

// Where the sniper camera stands and looks for the normalised track position, pitch and yaw on
// the current level, placed exactly as the sniper places it; false without a level or a track.
bool SniperCameraPose(float track, float pitch, float yaw, vector_3* position, vector_3* direction);

// The character a shot names: a live, managed character of the cast not shot before; null when
// the net id names none (the shot is then refused).
character::character_data* ResolveShotTarget(uint8_t net_id);
// The box of a refused shot, on this machine; the sniper's says the same from its side.
inline constexpr char SHOT_REFUSED_TITLE[] = "Shot Refused";

// A dying character whose dead pose never comes: the round ends this long after the dying
// animation is over, and at the latest this long after the shot.
constexpr double SNIPED_FALLBACK_DELAY = 0.5;
constexpr double SNIPED_LONGEST_WAIT = 15.0;

// How long the results wait for the sniper's answer to the result (its marks and round events),
// in seconds of the waiting state's own frames. The answer follows the result on the reliable
// stream at once; well past any delay of a working link, none of it means the sniper never read
// the result, and the round ends on both machines without results.
constexpr float RESULT_ANSWER_WAIT = 15.0f;

// What either machine says, in a box titled CONTENT_MISMATCH_TITLE, when the other's content
// digest differs from its own.
inline constexpr char CONTENT_MISMATCH_TITLE[] = "Content Mismatch";
inline constexpr char CONTENT_MISMATCH_TEXT[] =
    "The other player's game differs from yours in its content or in how it codes the match, so this match "
    "cannot be played. Both players need the same version of the game.";

// The playing states fill FrameInput from the frame's input before the party's tick; a test that
// scripts FrameInput itself clears this.
extern bool ReadInputEachFrame;
// Fills FrameInput from the frame's input (the practice spy plays through it too).
void ReadFrameInput();
// The shot character and the spy stop walking; the shot one drops what it was doing, leaves its
// conversation and plays a death animation chosen at random.
void StopAndKillShotCharacter(character::character_data* target);

// Resets the round's state (a new match or a test).
void ResetRound();

}  // namespace spy_server

// --- overlays (spy_server_overlays.cpp) ---

// The seven set-up steps on one line, the step of the given state pulsing red.
void DrawSetupProgress(float dt, uint32_t state);
// The step highlighted for a game state, or -1 (22 and every state outside the set-up).
int SetupProgressStep(uint32_t state);
// A colour between a and b (f from 0 to 1) blended in hue, saturation and value.
void BlendColourHSV(const float a[3], const float b[3], float f, float out[3]);
// The spy's mission list in the top-left corner, from the spy's role list: the active game
// type, the enabled missions of the list in its order, then the selected ones not enabled.
void DrawSpyMissionList(situations::situation* const* list, uint32_t n);
// The portraits of the round's special characters during the set-up.
void DrawCastPanel();
// Where a cast portrait goes: its size, left edge and bottom edge in window pixels.
struct cast_portrait_place {
  float size, x, y;
  bool right_column;
};
cast_portrait_place CastPortraitPlace(uint32_t n, uint32_t i, float label_height, int window_w, int window_h);
// The sniper's laser in the world pass (only while the spy plays).
void SpyServerRenderEffects();
void SpyServerRenderUI();
// The laser's origin and direction at the given play time, blended between the last two camera
// samples; false when there is no direction to draw.
bool LaserAt(float play_time, vector_3* origin, vector_3* direction);
extern vector_3 LaserOrigin, LaserDirection;
