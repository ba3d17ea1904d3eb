// Practice: one player rehearses alone. The type menu leads to the spy in the live party with an
// emulated laser sweeping the sniper's track, the sniper against an AI spy, or the missions' tells
// on a turntable; each round ends on the common results screen.
//
// The party runs on this machine and passes through the replication codec in loop-back, so the
// player sees what went through the wire formats, but for the characters' positions and facings,
// which stay exact because the party walks on them. The lobby and a connected peer are
// still served while practising: every practice tick first answers them, and may leave practice
// when the peer starts a game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"

struct SniperCameraWaypoint;
namespace character {
struct character_data;
}
namespace situations {
struct situation;
}

namespace frontend {

// The preview's mission, its index in the mission list, the tell shown and how many there are.
extern situations::situation* PracticePreviewMission;
extern uint32_t PracticePreviewMissionIndex;
extern uint32_t PracticePreviewVariant;
extern uint32_t PracticePreviewVariantCount;
// The current left press turned the view or was held still; its release is not a click.
extern uint8_t PreviewDragged;
// Seconds of the emulated laser's sweep.
extern float PracticeLaserClock;

// True when the calling tick may go on; false when the state was switched and the tick must
// return at once.
bool HandlePracticeNetworking(float dt);

void Tick_PRACTICE_CHOOSE_TYPE(float dt);
void Tick_PRACTICE_CHOOSE_LEVEL(float dt);
void Tick_PRACTICE_SPY(float dt);
void Tick_PRACTICE_SNIPER(float dt);
void Tick_PRACTICE_PREVIEW(float dt);
void Tick_PRACTICE_RESULTS(float dt);

// The texts of the last practice tick over the party; the frame calls it after drawing the world.
void DrawPracticeOverlay();

// The six ticks into the frame's table, and the journal told which rounds are practice.
void InstallPractice();

// The two askers of this screen's questions: an invitation received while practising, and the
// peer's new game.
uintptr_t PracticeInvitationQuestioner();
uintptr_t PracticeDeferredStartQuestioner();

// --- steps, apart from drawing ---

// Where the emulated laser stands along a track of length L after clock seconds: there and back,
// ten seconds each way, eased at both ends, never reaching L itself.
float PracticeLaserTrackPosition(float clock, float length);
// The laser's origin and unit direction at track position s, blended between the waypoints
// around it; false for an empty track.
bool PracticeLaserAt(const std::vector<SniperCameraWaypoint>& track, float s, vector_3* origin,
                     vector_3* direction);

// The practice party on the level set: a spy picked from the uncast guests and run by the AI,
// every situation activated, the rest of the cast brought in, the static set-up through its codec,
// the statues dressed and the match clock reset.
void SetUpPracticeParty();

// One frame of the party through the character-snapshot codec in loop-back: filled, parsed and
// applied at once. The looks come from the snapshot; the characters keep their own positions and
// facings, which the party walks on.
void LoopBackSnapshot(float dt);

// What the spy's mission check found this frame.
enum class practice_missions { PLAYING, PENDING, COUNTDOWN, WON, TIMED_OUT };
// The missions of the practice spy against the clock: counts enabled, achieved and pending
// missions, runs the win countdown and records its events. WON and TIMED_OUT set LastGameResult;
// the caller ends the round.
practice_missions PracticeMissionStep(float dt);

// The practice sniper's shot at the character: sounds, the party's reaction, LastGameResult
// (1 the spy, 3 a civilian) and the "Snp" event. The caller ends the round.
void PracticeShoot(character::character_data* target);

// The end of every practice round: the round's events through their codec, the results fade
// started, the crowd's loop stopped, the results state.
void EndPracticeRound();

// One frame of the results' ambience fade: true when the volumes stepped, with the new volume.
bool PracticeResultsFadeStep(float dt, float* volume);

// The results title of a LastGameResult; "bad LastGameResult" (reported) for an unknown one.
const char* PracticeResultTitle(uint32_t result);

// The step between missions when the preview's character changed from prev to index: -1 or +1.
int PreviewMissionStep(uint32_t prev, uint32_t index);

// The test mode's trace of what practice shows (results titles, the sniper's target); null off.
extern void (*PracticeTrace)(const std::string& line);

}  // namespace frontend
