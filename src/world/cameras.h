// The two players' cameras and the playing predicates.
//
// The sniper rides the level's track of waypoints, turns within limits and zooms in three steps
// per mode (aiming 0, spotting 1). Its state also travels in a normalised form (three fractions)
// that the other machine turns back. The spy's camera orbits the spy's guest and fades the
// bookcases, paintings and walls that come between.
#pragma once

#include <cstdint>

#include "base/math3d.h"

namespace mesh {
struct mesh_child;
}

extern float SniperCameraTrackDistance;
extern float SniperCameraYaw;
extern float SniperCameraPitch;
extern uint32_t SniperCameraZoomIndex[2];
extern uint8_t SniperAiming;
extern uint8_t SniperAimLatched;
extern float SniperCameraKeyVelocities[8];
extern uint8_t YInvertMouse, YInvertGamepad;

extern float SpyCameraTargetDistance;
extern uint8_t SpyCameraFirstFrame;

constexpr uint32_t SPY_CAMERA = 1, SNIPER_CAMERA = 2;

// One frame of the sniper's inputs, read from the shell by SimulateSniperCamera.
struct sniper_camera_input {
  bool control = false;  // no menu on top and the window focused
  bool keys = false;     // control and not typing
  bool pad = false;      // control and the pad is the active device
  bool mouse_keyboard = false;
  float wheel = 0;
  vector_2 mouse_move;   // counts
  vector_2 left_stick, right_stick;
  bool pad_toggle = false;  // the right-stick button pressed this frame
  bool shift = false;
  // The eight zoom inputs in timer order: [, Down, ], Up, forward, backward, stick up, stick down.
  bool zoom_held[8] = {};
  bool left = false, right = false;  // travel keys (bound key or arrow)
};

// The field of view (radians) and turn speed of a zoom step.
struct sniper_zoom {
  float fov;
  float turn;
};
sniper_zoom SniperZoom(uint32_t mode, bool newFOV, uint32_t step);

void SimulateSniperCamera(float dt);
void SimulateSniperCameraWith(float dt, const sniper_camera_input& in);
vector_3 GetNormalizedSniperCamera();
vector_3 DenormalizeSniperCamera(float t, float pitch01, float yaw01);
// Called by the world when the camera's mode or zoom changes during play (the laser record).
extern void (*SniperCameraChanged)();

struct spy_camera_input {
  bool control = false;
  bool mouse_keyboard = false;
  bool pad = false;
  vector_2 mouse_move;
  vector_2 right_stick;
};
void SimulateSpyCamera(float dt);
void SimulateSpyCameraWith(float dt, const spy_camera_input& in, uint32_t spyID);
bool FadeOccluder(mesh::mesh_child* Mesh, const vector_3& origin, const vector_3& direction, const vector_3* offsets,
                  uint32_t count, float alpha);
