/*
 * Drives the sniper's camera along a waypoint track and the spy's camera around the spy, both
 * through the shared Camera. Each has a thin function that gathers a frame's shell input into a
 * struct and a "With" function that does the work from it. The sniper's state stays in globals
 * between frames: input changes the distance, angles and zoom steps, and the camera is then
 * rebuilt from them. The same limits serve the simulation and the conversion to and from
 * fractions. The spy's update ends by fading whatever hides him.
 */
#include "world/cameras.h"

#include <cfloat>
#include <cmath>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/hash.h"
#include "base/gl/simple_mesh.h"
#include "base/profiler.h"
#include "object/object_manager.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "world/level.h"
#include "world/world_services.h"

float SniperCameraTrackDistance = 0;
// Yaw and pitch are radians measured from the track's own line of sight, so 0 and 0 look straight
// at the interpolated waypoint target.
float SniperCameraYaw = 0;
float SniperCameraPitch = 0;
uint32_t SniperCameraZoomIndex[2] = {0, 0};
uint8_t SniperAiming = 0;
// Set when the pad starts aiming. While it is set, an unpressed shift key does not end the aim.
uint8_t SniperAimLatched = 0;
// Seconds each zoom input has been held, in the order of zoom_held; 0 means not held.
float SniperCameraKeyVelocities[8] = {};
uint8_t YInvertMouse = 0, YInvertGamepad = 0;
void (*SniperCameraChanged)() = nullptr;

float SpyCameraTargetDistance = 3.0f;
uint8_t SpyCameraFirstFrame = 1;

namespace {

constexpr float PI = 3.14159265358979f;
float Rad(float degrees) { return degrees / 360.0f * PI * 2.0f; }

// {fov degrees, turn} by mode, NewFOV, step.
constexpr float ZOOM_TABLE[2][2][3][2] = {
    {{{22, 0.05f}, {12, 0.025f}, {5, 0.0125f}}, {{8.8f, 0.0125f}, {4.8f, 0.00625f}, {2.0f, 0.00325f}}},
    {{{70, 0.1f}, {25, 0.07f}, {10, 0.05f}}, {{28, 0.04f}, {8.9f, 0.025f}, {3.56f, 0.012f}}},
};

struct limits {
  float pitch_min, pitch_max, yaw_min, yaw_max;
};

// The built-in limits are degrees turned into radians, while the level's YawMin and YawMax are
// used as they are and so must be radians already. Pitch has no override by the level.
limits Limits(const level* l) {
  limits r;
  r.pitch_min = Rad(l->NewFOV ? -13.0f : -30.0f);
  r.pitch_max = Rad(l->NewFOV ? 13.0f : 30.0f);
  if (l->YawMinMax) {
    r.yaw_min = l->YawMin;
    r.yaw_max = l->YawMax;
  } else {
    r.yaw_min = Rad(l->NewFOV ? -25.0f : -60.0f);
    r.yaw_max = Rad(l->NewFOV ? 25.0f : 60.0f);
  }
  return r;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// An empty range gives 0 instead of a division by zero.
float Fraction(float v, float lo, float hi) { return hi == lo ? 0.0f : (v - lo) / (hi - lo); }
float Sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

enum zoom_request { NONE, OUT, IN };

}  // namespace

// Any non-zero mode counts as 1 and steps above 2 as 2, so no argument leaves the table. Mode 1,
// the old field of view and step 1 give 25 degrees, about 0.436 radians, with turn 0.07.
sniper_zoom SniperZoom(uint32_t mode, bool newFOV, uint32_t step) {
  const float* row = ZOOM_TABLE[mode ? 1 : 0][newFOV ? 1 : 0][step > 2 ? 2 : step];
  return {Rad(row[0]), row[1]};
}

// Camera itself is not reset, so its position and field of view ease over from wherever they were.
void ResetSniperCamera() {
  SniperCameraTrackDistance = SniperCameraYaw = SniperCameraPitch = 0;
  SniperCameraZoomIndex[0] = SniperCameraZoomIndex[1] = 0;
  SniperCameraMode = 1;
  SniperAiming = 0;
  SniperAimLatched = 0;
  for (float& t : SniperCameraKeyVelocities) t = 0;
}

void SimulateSniperCameraWith(float dt, const sniper_camera_input& in) {
  PROF_ZONE("SimulateSniperCamera");
  if (!Level || Level->Waypoints.empty()) return;
  level* l = Level;

  zoom_request request = NONE;
  // The wheel takes precedence, and the hold timers stand still in a frame that uses it.
  if (in.control && in.wheel != 0) {
    request = in.wheel < 0 ? OUT : IN;
  } else {
    // Must keep the order of zoom_held. When several inputs fire in one frame, the last one in
    // this order wins.
    static const zoom_request KIND[8] = {OUT, OUT, IN, IN, IN, OUT, IN, OUT};
    for (int i = 0; i < 8; ++i) {
      const bool pad_input = i >= 6;
      if (pad_input && !in.pad) continue;
      const bool gate = pad_input ? in.pad : in.keys;
      float& t = SniperCameraKeyVelocities[i];
      if (gate && in.zoom_held[i]) {
        // Fires on the first held frame and then every 0.75 seconds, whenever t * 4/3 passes a
        // whole number. Going from 0.74 to 0.756 takes it from 0.987 to 1.008, so the request
        // repeats.
        if (t == 0 || std::floor((t + dt) * 4.0f / 3.0f) != std::floor(t * 4.0f / 3.0f)) request = KIND[i];
        t += dt;
      } else {
        t = 0;
      }
    }
  }

  const uint32_t old_mode = SniperCameraMode;
  if (in.pad && in.pad_toggle) {
    if (SniperAiming) {
      SniperCameraMode = 1;
      SniperAiming = 0;
      SniperAimLatched = 0;
    } else {
      SniperCameraMode = 0;
      SniperAiming = 1;
      SniperAimLatched = 1;
    }
  }
  if (in.keys && in.mouse_keyboard) {
    // Shift aims only while held. Clearing the latch lets its release end an aim that the pad
    // began.
    if (in.shift) {
      SniperAimLatched = 0;
      SniperCameraMode = 0;
      SniperAiming = 1;
    } else if (!SniperAimLatched) {
      SniperCameraMode = 1;
      SniperAiming = 0;
    }
  }
  bool changed = SniperCameraMode != old_mode;

  // The fast speed holds only when spotting at the widest step. The step is the one from before
  // this frame's zoom request.
  const float speed = l->SpeedScale * ((SniperCameraMode == 1 && SniperCameraZoomIndex[1] == 0) ? 4.57f : 0.9f);
  if (in.keys) {
    if (in.left) SniperCameraTrackDistance -= dt * speed;
    if (in.right) SniperCameraTrackDistance += dt * speed;
  }
  if (in.pad) SniperCameraTrackDistance += dt * in.left_stick.x * speed;

  // A track of no length is treated as open: the wrap would divide by zero.
  const float L = l->TrackLength() * 0.999999f;
  if (l->ClosedTrack && L > 0) {
    // Subtracting the floor also wraps backward travel: with L = 10 and a distance of -1, u is
    // -0.1, its floor is -1 and the result is 9.
    const float u = SniperCameraTrackDistance / L;
    SniperCameraTrackDistance = L * (u - std::floor(u));
  } else {
    SniperCameraTrackDistance = Clamp(SniperCameraTrackDistance, 0.0f, L > 0 ? L : 0.0f);
  }

  // The first waypoint stands as the answer when none lies beyond the distance.
  vector_3 P = l->Waypoints[0].Position, T = l->Waypoints[0].Target;
  for (size_t i = 0; i < l->Waypoints.size(); ++i) {
    if (l->Waypoints[i].Distance <= SniperCameraTrackDistance) continue;
    ASSERT(i > 0);
    if (i == 0) break;
    const SniperCameraWaypoint& a = l->Waypoints[i - 1];
    const SniperCameraWaypoint& b = l->Waypoints[i];
    // a was passed over as not beyond the distance and b is beyond it, so the divisor is positive
    // and f lies from 0 up to 1. Between distances 2 and 6, a distance of 3 gives 0.25.
    const float f = (SniperCameraTrackDistance - a.Distance) / (b.Distance - a.Distance);
    P = a.Position * (1 - f) + b.Position * f;
    T = a.Target * (1 - f) + b.Target * f;
    break;
  }

  // Each mode remembers its own step. Choosing it after the mode switch applies this frame's
  // request to the new mode.
  uint32_t& step = SniperCameraZoomIndex[SniperCameraMode ? 1 : 0];
  const uint32_t old_step = step;
  if (request == IN) step = step < 2 ? step + 1 : 2;
  if (request == OUT && step > 0) --step;
  // A request at either end of the range leaves the step alone and so does not count as a change.
  if (step != old_step) changed = true;
  const sniper_zoom z = SniperZoom(SniperCameraMode, l->NewFOV, step);

  const limits lim = Limits(l);
  if (in.control) {
    // Mouse counts are taken as degrees and scaled by the zoom's turn: 100 counts at 0.1 turn the
    // view 10 degrees. They are a whole frame's movement, so dt plays no part.
    const float s = YInvertMouse ? -1.0f : 1.0f;
    SniperCameraPitch = Clamp(SniperCameraPitch + s * z.turn * Rad(-in.mouse_move.y), lim.pitch_min, lim.pitch_max);
    SniperCameraYaw = Clamp(SniperCameraYaw + z.turn * Rad(-in.mouse_move.x), lim.yaw_min, lim.yaw_max);
  }
  if (in.pad) {
    // Degrees per second at full deflection, before the zoom's turn. Squaring while keeping the
    // sign makes small deflections finer: at rate 400 and turn 0.1, full stick gives 40 degrees a
    // second and half stick 10.
    const float rate = l->ZYaw ? 800.0f : 400.0f;
    const float rx = in.right_stick.x, ry = in.right_stick.y;
    const float s = YInvertGamepad ? -1.0f : 1.0f;
    SniperCameraPitch =
        Clamp(SniperCameraPitch + s * z.turn * Rad(Sign(ry) * ry * ry * rate * dt), lim.pitch_min, lim.pitch_max);
    SniperCameraYaw = Clamp(SniperCameraYaw + z.turn * Rad(Sign(rx) * rx * rx * -rate * dt), lim.yaw_min, lim.yaw_max);
  }

  vector_3 forward = T - P;
  forward.Normalize();
  // Needs a line of sight that is not vertical, as the cross product with the z axis would
  // otherwise be zero.
  vector_3 right = CrossProduct(forward, vector_3(0, 0, 1));
  right.Normalize();
  const vector_3 up = CrossProduct(right, forward);
  // The pitch axis must lie across the line of sight, or pitching would also turn the view.
  if (l->ZYaw) {
    const vector_3 PitchAxis = right;
    ASSERT(fabs(DotProduct(PitchAxis, P - T)) < 1e-5);
    // The product pitches first, about the unturned right axis, and then yaws about the world's z
    // axis. Swapping the factors would pitch about an axis the yaw had left behind.
    const matrix_3x3 rz(vector_3(0, 0, 1), SniperCameraYaw);
    const matrix_3x3 rp(right, SniperCameraPitch);
    Camera.Target = P + (rz * rp) * (T - P);
  } else {
    // Here the yaw turns about the view's own up axis, and the pitch axis is carried along with
    // it. For a level line of sight up is the z axis, and both branches give the same target.
    const matrix_3x3 ry(up, SniperCameraYaw);
    const vector_3 target = P + ry * (T - P);
    const vector_3 PitchAxis = ry * right;
    ASSERT(fabs(DotProduct(right, P - T)) < 1e-5);
    ASSERT(fabs(DotProduct(PitchAxis, P - target)) < 1e-5);
    Camera.Target = P + matrix_3x3(PitchAxis, SniperCameraPitch) * (target - P);
  }

  // The share of the gap that remains after dt: a tenth after 0.3 seconds. Two steps of 0.15
  // multiply to the same tenth, so the easing does not depend on the frame rate. Only position and
  // field of view are eased; the target is set directly.
  const float k = std::pow(0.1f, dt / 0.3f);
  Camera.Position = Camera.Position * k + P * (1 - k);
  Camera.FieldOfView = k * Camera.FieldOfView + (1 - k) * z.fov;
  // Has to come after both Position and Target are final for the frame.
  Camera.SetAnglesFromPosition();

  if (changed && IsPlaying() && SniperCameraChanged) SniperCameraChanged();
}

// Key and shift states are filled in regardless of focus or typing; the flags set first are what
// gate them later.
void SimulateSniperCamera(float dt) {
  sniper_camera_input in;
  in.control = OnTopMenu == 0 && WindowHasFocus;
  in.keys = in.control && !IsTypingString;
  in.pad = in.control && ActiveInputDevice == GAMEPAD_ACTIVE;
  in.mouse_keyboard = ActiveInputDevice == MOUSEKEYBOARD_ACTIVE;
  in.wheel = MouseWheelDelta;
  in.mouse_move = MouseDelta;
  if (in.pad) {
    const float* ls = Joysticks.LeftStick(-1);
    const float* rs = Joysticks.RightStick(-1);
    if (ls) in.left_stick = vector_2(ls[0], ls[1]);
    if (rs) in.right_stick = vector_2(rs[0], rs[1]);
    in.pad_toggle = Joysticks.ButtonPressed(8, -1);
  }
  in.shift = IsShiftDown();
  in.zoom_held[0] = IsVirtualKeyDown(0xDB);
  in.zoom_held[1] = IsVirtualKeyDown(0x28);
  in.zoom_held[2] = IsVirtualKeyDown(0xDD);
  in.zoom_held[3] = IsVirtualKeyDown(0x26);
  in.zoom_held[4] = IsKeyDown(KeyBindings[0]);
  in.zoom_held[5] = IsKeyDown(KeyBindings[1]);
  // The stick counts as a held zoom input only beyond 0.8. Without an active pad it stays at zero,
  // so neither direction is held.
  in.zoom_held[6] = in.left_stick.y > 0.8f;
  in.zoom_held[7] = in.left_stick.y < -0.8f;
  in.left = IsKeyDown(KeyBindings[2]) || IsVirtualKeyDown(0x25);
  in.right = IsKeyDown(KeyBindings[3]) || IsVirtualKeyDown(0x27);
  SimulateSniperCameraWith(dt, in);
}

// Returns track, pitch and yaw in x, y and z, each within 0 to 1. With limits of -30 and 30
// degrees, a pitch of 15 degrees becomes 0.75.
vector_3 GetNormalizedSniperCamera() {
  ASSERT(Level);
  if (!Level) return vector_3(0, 0, 0);
  const limits lim = Limits(Level);
  const float length = Level->TrackLength();
  return vector_3(Clamp(length > 0 ? SniperCameraTrackDistance / length : 0.0f, 0, 1),
                  Clamp(Fraction(SniperCameraPitch, lim.pitch_min, lim.pitch_max), 0, 1),
                  Clamp(Fraction(SniperCameraYaw, lim.yaw_min, lim.yaw_max), 0, 1));
}

// Undoes the fractions, 0.75 becoming 15 degrees again, provided both sides use the same level
// limits and track length. It neither clamps its arguments nor changes the camera state.
vector_3 DenormalizeSniperCamera(float t, float pitch01, float yaw01) {
  ASSERT(Level);
  if (!Level) return vector_3(0, 0, 0);
  const limits lim = Limits(Level);
  return vector_3(t * Level->TrackLength(), lim.pitch_min + pitch01 * (lim.pitch_max - lim.pitch_min),
                  lim.yaw_min + yaw01 * (lim.yaw_max - lim.yaw_min));
}

// --- spy camera ---

void ResetSpyCamera() {
  SpyCameraTargetDistance = 3.0f;
  SpyCameraFirstFrame = 1;
}

namespace {
// With no fade running, the end value of the last one is the mesh's resting alpha.
float CurrentAlpha(const mesh::mesh_child& m) {
  return m.fade_duration > 0 ? mesh::FadeValue(m, m.fade_elapsed) : m.fade_end;
}
}  // namespace

bool FadeOccluder(mesh::mesh_child* Mesh, const vector_3& origin, const vector_3& direction, const vector_3* offsets,
                  uint32_t count, float alpha) {
  ASSERT(Mesh && Mesh->Mesh);
  if (!Mesh || !Mesh->Mesh) return false;
  // The glass the sniper aims through cannot be picked, yet it hides the spy from his own camera.
  morricklib::simple_mesh* m = Mesh->Mesh;
  const bool glass = !m->Pickable && m->StaticData && Mesh->SubProperty &&
                     HashNoCase(GetSubPropertyString(Mesh->SubProperty, "RenderHint", nullptr)) == HashNoCase("sniperalpha");
  bool hidden = false;
  for (uint32_t i = 0; i < count && !hidden; ++i) {
    float t = FLT_MAX;
    const bool hit = glass ? m->StaticData->Raycast(origin, direction + offsets[i], m->Position, m->Rotation, false,
                                                    false, false, &t, nullptr)
                           : m->Raycast(origin, direction + offsets[i], false, false, false, &t, nullptr);
    // The ray is not normalised: t = 1 is its far end, so only hits short of that count. One
    // blocked ray is enough.
    if (hit && t < 1.0f) hidden = true;
  }
  if (!hidden) alpha = 1.0f;
  const float current = CurrentAlpha(*Mesh);
  // A fade already heading for this alpha, or a mesh resting at it, is left alone; restarting
  // every frame would keep the fade from finishing.
  if (Mesh->fade_duration > 0 ? Mesh->fade_end == alpha : current == alpha) return current < 1.0f;
  // The duration follows the distance, so the speed is constant: 1 to 0.3 takes 0.28 seconds, and
  // turning back halfway takes half of that.
  Mesh->StartFade(std::fabs(alpha - current) * 0.4f, current, alpha, false);
  return current < 1.0f;
}

// Without a spy the camera is left untouched.
void SimulateSpyCameraWith(float dt, const spy_camera_input& in, uint32_t spyID) {
  object_system::object* spy = spyID ? object_system::GetObject(spyID) : nullptr;
  if (!spy) return;
  if (SpyCameraFirstFrame) {
    // Starts at the default distance instead of easing in from a distance left over from earlier
    // use.
    Camera.Distance = 3.0f;
    SpyCameraFirstFrame = 0;
  }
  const float k = std::pow(0.1f, dt / 0.5f);
  if (in.control && in.mouse_keyboard) {
    Camera.Yaw -= 0.15f * Rad(in.mouse_move.x);
    Camera.Pitch += (YInvertMouse ? -1.0f : 1.0f) * 0.075f * Rad(in.mouse_move.y);
  }
  if (in.control && in.pad) {
    // The stick is a rate, 150 degrees a second at full deflection, hence dt; the mouse above
    // gives 0.15 degrees per count.
    Camera.Yaw -= 150.0f * Rad(dt * in.right_stick.x);
    Camera.Pitch -= (YInvertGamepad ? -1.0f : 1.0f) * 80.0f * Rad(dt * in.right_stick.y);
  }
  Camera.Pitch = Clamp(Camera.Pitch, Rad(10), Rad(60));
  SpyCameraTargetDistance = Clamp(SpyCameraTargetDistance, 2.0f, 3.4f);
  // An average of two values within the range stays within it; the clamp also catches a
  // Camera.Distance that was set elsewhere.
  Camera.Distance = Clamp(k * Camera.Distance + (1 - k) * SpyCameraTargetDistance, 2.0f, 3.4f);
  Camera.Target = Camera.Target * k + (spy->Position + vector_3(0, 0, 1.52f)) * (1 - k);
  Camera.FieldOfView = Rad(58.3f);
  if (!Level) return;

  const vector_3 from = Camera.Position;
  const vector_3 dir = spy->Position - from;
  const vector_3 right = Camera.Frame.GetColumn(0);
  const vector_3 a(0, 0, 0.9f);
  const vector_3 offsets[4] = {a, a + right * 0.1f, a - right * 0.1f, vector_3(0, 0, 1.82f)};
  std::vector<mesh::mesh_container*> candidates;
  for (object_system::object* o : object_system::ManagedObjects)
    if (!(o->Flags & object_system::object::DESTROYED))
      if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) candidates.push_back(mc);
  // The level's mesh is held apart from the managed objects, so it is added by hand.
  if (Level->Mesh) candidates.push_back(Level->Mesh);
  for (mesh::mesh_container* mc : candidates) {
    ASSERT(mc);
    object_system::object* o = mc->Object;
    float alpha;
    if (o->Type == 1 || o->Type == 4) alpha = 0.3f;       // bookcase, painting
    else if (o->Type == 9) alpha = 0.1f;                  // the level's walls
    else continue;
    const matrix_3x3 F = object_system::object::GetFrame(o);
    const matrix_3x3 Ft = Transpose(F);
    // Takes the ray into the object's frame: the point is shifted and turned, the direction only
    // turned. A rotation keeps lengths, so the end of the direction still lies at t = 1.
    const vector_3 lo = Ft * (from - o->Position), ld = Ft * dir;
    for (mesh::mesh_child* child : mc->Meshes) {
      if (!child->visible) continue;
      if (FadeOccluder(child, lo, ld, offsets, 4, alpha)) o->Flags |= object_system::object::TRANSLUCENT;
      else o->Flags &= ~object_system::object::TRANSLUCENT;
    }
  }
}

void SimulateSpyCamera(float dt) {
  PROF_ZONE("SimulateSpyCamera");
  spy_camera_input in;
  in.control = OnTopMenu == 0 && WindowHasFocus;
  in.mouse_keyboard = ActiveInputDevice == MOUSEKEYBOARD_ACTIVE;
  in.pad = ActiveInputDevice == GAMEPAD_ACTIVE;
  in.mouse_move = MouseDelta;
  if (in.pad)
    if (const float* rs = Joysticks.RightStick(-1)) in.right_stick = vector_2(rs[0], rs[1]);
  // An unset hook gives id 0, for which the simulation returns at once.
  SimulateSpyCameraWith(dt, in, LevelHooks.SpyID ? LevelHooks.SpyID() : 0);
}
