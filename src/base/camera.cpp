/*
 * Keeps the state of an orbiting eye and turns it into OpenGL matrices. Update integrates the
 * rates and Velocity over a time step, then rebuilds Frame, Offset and Position from Target, the
 * angles and Distance. Project runs Update itself, while Unproject reads the Position and Frame
 * that the last Update left, so changed angles reach it only after another Update.
 */
#include "base/camera.h"

#include <GL/gl.h>

#include <cmath>

#include "base/mathutils.h"
#include "base/utils.h"

using namespace morricklib;

camera Camera(1280, 720, vector_3(4.53f, 2.9f, 0.77f), 8.5f, -0.33f, 0.916f, 0.01f, 1000.0f);

// LastTime starts here, so the first clock-driven Update covers all the time since construction.
// Frame, Offset and Position are first derived by that Update.
camera::camera(int32_t width, int32_t height, const vector_3& target, float distance, float yaw, float pitch,
               float near, float far)
    : ViewportWidth(width),
      ViewportHeight(height),
      FieldOfView(DegreesToRadians(58.3f)),
      DefaultFieldOfView(DegreesToRadians(58.3f)),
      Aspect(float(width) / float(height)),
      Near(near),
      Far(far),
      Target(target),
      Yaw(yaw),
      Pitch(pitch),
      Distance(distance),
      ZoomSpeed(0.6f),
      TurnSpeed(DegreesToRadians(150.0f)),
      MouseTurn(DegreesToRadians(0.5f)),
      MoveSpeedFactor(0.3f),
      PanFactor(0.0015f),
      MouseFactor(3.0f),
      MoveSpeed(0.3f * distance),
      PanSpeed(0.0015f * distance),
      LastTime(GetTimeSeconds()) {}

matrix_4x4 camera::Update(matrix_4x4* view_out, float* gl_view_out, const float* dt_in) {
  float dt;
  if (dt_in) {
    dt = *dt_in;
    // Moving the clock mark along with the caller's step keeps a later clock-driven Update from
    // counting that time again.
    LastTime += dt;
  } else {
    const double now = GetTimeSeconds();
    dt = float(now - LastTime);
    LastTime = now;
  }

  // Frame and MoveSpeed still come from the previous Update, so movement follows the axes last
  // derived.
  Target += Frame * (Velocity * (dt * MoveSpeed));
  Yaw += dt * YawRate;
  Pitch = Clamp(Pitch + dt * PitchRate, DegreesToRadians(-90.0f), DegreesToRadians(90.0f));
  // Zoom is proportional to the distance: at 8.5, a ZoomRate of 0.6 and a dt of 0.1 add 0.51.
  Distance += dt * ZoomRate * Distance;
  Distance = Min(Distance, 2.0f * Far);
  MoveSpeed = MoveSpeedFactor * Distance;
  PanSpeed = PanFactor * Distance;

  Frame = RotationX(DegreesToRadians(90.0f));
  Frame.RotateX(-Pitch);
  Frame.RotateZ(Yaw);

  Offset = -Distance * Frame.GetColumn(2);
  Position = Target - Offset;

  matrix_4x4 view(1);
  // The inverse of a rotation is its transpose, so swapped indices here and the transposed product
  // below invert the camera's placement.
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t j = 0; j < 3; ++j) view.Set(i, j, Frame.Get(j, i));
  const vector_3 t = -TransposeMultiply(Frame, Position);
  view.SetColumn(3, vector_4(t, 1));
  if (view_out) *view_out = view;
  if (gl_view_out) view.ToGL(gl_view_out);
  return view;
}

matrix_4x4 camera::GetProjectionMatrix(matrix_4x4* out, float* gl_out) const {
  const float n = Near, f = Far;
  const float top = std::tan(FieldOfView / 2) * n, bottom = -top;
  const float right = Aspect * top, left = -right;
  matrix_4x4 p(1);
  p.Set(0, 0, 2 * n / (right - left));
  p.Set(0, 2, (right + left) / (right - left));
  p.Set(1, 1, 2 * n / (top - bottom));
  p.Set(1, 2, (top + bottom) / (top - bottom));
  p.Set(2, 2, -(f + n) / (f - n));
  p.Set(2, 3, -2 * f * n / (f - n));
  p.Set(3, 2, -1);
  if (out) *out = p;
  if (gl_out) p.ToGL(gl_out);
  return p;
}

void camera::LoadModelView(const float* dt) {
  float gl[16];
  Update(nullptr, gl, dt);
  glLoadMatrixf(gl);
}

void camera::LoadProjection() const {
  glLoadIdentity();
  MultProjection();
}

void camera::MultProjection() const {
  float gl[16];
  GetProjectionMatrix(nullptr, gl);
  glMultMatrixf(gl);
}

bool camera::Project(const vector_3& p, vector_2* screen, float* depth) {
  const matrix_4x4 view = Update(nullptr);
  const matrix_4x4 projection = GetProjectionMatrix(nullptr);
  const vector_4 c = projection * (view * vector_4(p, 1));
  // With a negative w no value can pass both tests, so such points are rejected before the
  // division by w.
  for (uint32_t i = 0; i < 3; ++i)
    if (c[i] < -c.w || c[i] > c.w) return false;
  if (!screen && !depth) return true;
  const vector_3 n = c.XYZ() * (1.0f / c.w);
  const float half_w = float(ViewportWidth) / 2, half_h = float(ViewportHeight) / 2;
  if (screen) *screen = vector_2(half_w * n.x + half_w, half_h * n.y + half_h);
  if (depth) *depth = n.z;
  return true;
}

vector_3 camera::Unproject(float x, float y) const {
  const float top = std::tan(FieldOfView / 2) * Distance;
  const float right = Aspect * top;
  const float nx = 2 * x / float(ViewportWidth) - 1;
  const float ny = 2 * y / float(ViewportHeight) - 1;
  // Camera space looks along -Z; the plane through Target lies at depth Distance.
  return Position + Frame * vector_3(nx * right, ny * top, -Distance);
}

// Frame and the speeds stay old until the next Update, which also recomputes Position from the
// angles. Call this after setting Position and before that Update, or the new eye is lost.
void camera::SetAnglesFromPosition() {
  matrix_3x3 m;
  LookAtMatrix(&m, Position, Target, &Distance, 0, 2, vector_3(0, 0, 1));
  const vector_3 euler = MatrixToEuler(m);
  Pitch = euler.y;
  Yaw = euler.z - PI / 2;
}

void camera::SetViewport(int32_t width, int32_t height) {
  ViewportWidth = width;
  ViewportHeight = height;
  Aspect = float(width) / float(height);
  glViewport(ViewportX, ViewportY, width, height);
}

bool camera::HandleMouse(int x, int y, uint32_t, bool enabled) {
  const vector_2 now{float(x), float(y)};
  // Motion is overwritten, not summed: after two messages only the second one's change remains.
  MouseMotion = now - MousePosition;
  MousePosition = now;
  (void)enabled;
  return false;
}
