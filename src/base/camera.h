// The orbit camera: placed by yaw, pitch and distance around Target, moved by rates and a
// velocity integrated over real time, and turned into the OpenGL view and projection matrices and
// world-to-screen projections. Yaw turns about world Z; pitch 0 is level and positive raises the
// eye above the target; at yaw 0 and pitch 0 the eye lies on the -Y side looking along +Y.
// Screen pixels count from the viewport's lower left corner, y up, as OpenGL does.
#pragma once

#include <cstdint>

#include "base/math4d.h"

struct camera {
  int32_t ViewportX = 0, ViewportY = 0;
  int32_t ViewportWidth, ViewportHeight;
  float FieldOfView;         // vertical, radians
  float DefaultFieldOfView;  // what a reset copies back into FieldOfView
  float Aspect;              // width / height
  float Near, Far;
  vector_3 Target;
  float Yaw, Pitch, Distance;
  vector_3 Position;  // the eye, derived
  vector_3 Offset;    // Target minus the eye, derived
  matrix_3x3 Frame;   // columns: right, up, from Target towards the eye
  float YawRate = 0, PitchRate = 0, ZoomRate = 0;  // per second
  float ZoomSpeed;
  float TurnSpeed;
  float MouseTurn;
  float MoveSpeedFactor;
  float PanFactor;
  float MouseFactor;
  float MoveSpeed;  // MoveSpeedFactor x Distance
  float PanSpeed;   // PanFactor x Distance
  vector_3 Velocity;  // in camera axes, units of MoveSpeed per second
  double LastTime;
  vector_2 MousePosition;  // viewport pixels, y from the bottom
  vector_2 MouseMotion;    // change of MousePosition at the last mouse message

  camera(int32_t width, int32_t height, const vector_3& target, float distance, float yaw, float pitch, float near,
         float far);

  // Advances the camera by dt (or by the clock time since the last update) and returns the view
  // matrix, also as a column-major array when asked.
  matrix_4x4 Update(matrix_4x4* view_out, float* gl_view_out = nullptr, const float* dt = nullptr);
  // The OpenGL frustum matrix of the current field of view, aspect and clip planes.
  matrix_4x4 GetProjectionMatrix(matrix_4x4* out, float* gl_out = nullptr) const;
  void LoadModelView(const float* dt = nullptr);
  void LoadProjection() const;
  void MultProjection() const;
  // Projects p to viewport pixels and depth in [-1, 1]; false when p lies outside the view
  // volume. Advances the camera to the clock's now first.
  bool Project(const vector_3& p, vector_2* screen = nullptr, float* depth = nullptr);
  // The point on the plane through Target facing the camera that shows at pixel (x, y).
  vector_3 Unproject(float x, float y) const;
  // Derives Distance, Yaw and Pitch from Position and Target.
  void SetAnglesFromPosition();

  // Stores the viewport size and aspect and sets the GL viewport.
  void SetViewport(int32_t width, int32_t height);
  // Records the cursor; the game never lets the camera act on it, so the result is false.
  bool HandleMouse(int x, int y, uint32_t state, bool enabled);
  void ClearMouseMotion() { MouseMotion = vector_2(0, 0); }
};

// The program's one camera, built with the static objects at the default window size.
extern camera Camera;
