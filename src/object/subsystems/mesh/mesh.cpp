/*
 * Runs, draws and measures the meshes of one object. Update writes each fading entry's alpha into
 * its mesh and the moving placement into the object's attachment record; Render, RayHittest and
 * GetWorldBounds then read the results and skip entries that are not visible. Entries live in one
 * list whose order matters, since hit tests report an index into it and hardpoints refer to
 * entries by the same index.
 */
#include "object/subsystems/mesh/mesh.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "base/assert.h"
#include "base/gl/debug_draw.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "property/property.h"

namespace mesh {

bool DebugDrawBounds = false;

using object_system::object;

// Deleting an entry also deletes the mesh it holds.
mesh_container::~mesh_container() {
  for (mesh_child* m : Meshes) delete m;
}

void mesh_container::AddMesh(mesh_child* Child) {
  ASSERT(Child);
  if (!Child) return;
  // Numbered rather than named by address, so no heap address reaches a property tree that may
  // be written out or sent.
  char name[32];
  // The counter never goes back, so names stay unique within the container: the first entry is c0,
  // the eleventh ca.
  snprintf(name, sizeof name, "c%x", next_child_++);
  Child->SubProperty = CreateProperty(SubGroupProp, name, Object ? Object->Properties : nullptr, false, nullptr);
  ASSERT(Child->SubProperty);
  Meshes.push_back(Child);
}

float FadeValue(const mesh_child& m, float elapsed) {
  const float u = std::clamp(elapsed / m.fade_duration, 0.0f, 1.0f);
  if (!m.flash) return u * m.fade_end + (1 - u) * m.fade_start;
  // The number of swings is odd so that the last one runs towards fade_end: 1 s gives 2 *
  // ceil(1.5) - 1 = 3 swings, 2 s gives 7. The small addend keeps the count at 1 or more for a
  // very short fade.
  const float oo = 2 * std::ceil(1.5f * m.fade_duration + 0.000001f) - 1;
  ASSERT(int(oo) & 1);
  const float period = m.fade_duration / oo;
  const float x = elapsed / period;
  const float w = std::floor(x), f = x - w;
  // Even swings go from start to end and odd ones back. At elapsed == fade_duration the swing
  // number is odd and f is 0, which gives fade_end.
  if ((int64_t(w) & 1) == 0) return f * m.fade_end + (1 - f) * m.fade_start;
  return f * m.fade_start + (1 - f) * m.fade_end;
}

void Update(mesh_container* mc, float dt) {
  ASSERT(mc);
  if (!mc) return;
  object* o = mc->Object;
  for (mesh_child* entry : mc->Meshes) {
    if (!entry) continue;
    mesh_child& m = *entry;
    ASSERT(m.Mesh);
    if (!m.Mesh || m.fade_duration <= 0) continue;
    m.fade_elapsed += dt;
    const float u = std::clamp(m.fade_elapsed / m.fade_duration, 0.0f, 1.0f);
    m.Mesh->Color[3] = FadeValue(m, m.fade_elapsed);
    if (!m.alpha_fade) continue;
    m.Mesh->EnableAlpha = true;
    if (o) o->Flags |= object::TRANSLUCENT;
    if (u >= 1) {
      // A frame usually overshoots the duration, and a flash would by then be swinging back, so
      // the end value is set outright.
      m.Mesh->Color[3] = m.fade_end;
      if (m.fade_end == 0) m.visible = false;
      // An end value between 0 and 1 leaves blending on, because the mesh stays partly
      // see-through.
      if (m.fade_end == 0 || m.fade_end == 1) {
        m.Mesh->EnableAlpha = false;
        if (o) o->Flags &= ~object::TRANSLUCENT;
      }
      m.fade_duration = 0;
    }
  }

  if (mc->move_active) {
    attachment::attachment_data* a = attachment::GetSubsystem(o);
    ASSERT(a);
    // Without an attachment record the move stays active and its clock stands still.
    if (!a) return;
    mc->move_elapsed += dt;
    const float u = mc->move_duration > 0 ? std::clamp(mc->move_elapsed / mc->move_duration, 0.0f, 1.0f) : 1.0f;
    a->LocalPosition = mc->move_start_position * (1 - u) + mc->move_end_position * u;
    const quaternion qs = mc->move_start_rotation.ToQuaternion(), qe = mc->move_end_rotation.ToQuaternion();
    // A weighted sum of two unit quaternions is generally shorter than 1, so it is normalised
    // before it becomes a rotation.
    const quaternion q = Normalize(AddQuaternionSameHemisphere(qe * u, qs * (1 - u)), nullptr, 0.00000001f);
    a->LocalRotation = q.ToMatrix();
    if (u >= 1) mc->move_active = false;
  }
}

void Render(mesh_container* mc) {
  ASSERT(mc);
  if (!mc || !mc->Object) return;
  object* o = mc->Object;
  float frame[16];
  GetGLMatrix(object::GetFrame(o), o->Position, frame);
  for (size_t i = 0; i < mc->Meshes.size(); ++i) {
    mesh_child* m = mc->Meshes[i];
    if (!m || !m->Mesh || !m->visible) continue;
    ASSERT(!mc->Meshes[i]->Mesh->EnableAlpha || (mc->Object->Flags & object_system::object::TRANSLUCENT));
    glPushMatrix();
    glMultMatrixf(frame);
    m->Mesh->Render(m->draw_option);
    if (DebugDrawBounds && (o->Flags & object::HITTEST_BOUNDS) && m->Mesh->StaticData) {
      float local[16];
      GetGLMatrix(m->Mesh->Rotation, m->Mesh->Position, local);
      glMultMatrixf(local);
      glColor3f(0, 1, 0);
      DrawBox(m->Mesh->StaticData->bounds_min, m->Mesh->StaticData->bounds_max, true);
    }
    glPopMatrix();
  }
}

bool RayHittest(mesh_container* mc, const vector_3& origin, const vector_3& direction, bool option1, bool option2,
                float* distance, vector_3* normal, uint32_t* index) {
  ASSERT(mc);
  if (!mc || !mc->Object) return false;
  object* o = mc->Object;
  const matrix_3x3 frame = object::GetFrame(o);
  // A vector on the left is multiplied by the transposed frame, which for a rotation is the
  // inverse. Lengths survive it, so local hit distances are also world distances.
  const vector_3 local_origin = (origin - o->Position) * frame;
  const vector_3 local_direction = direction * frame;
  const bool bounds = (o->Flags & object::HITTEST_BOUNDS) != 0;
  float best = FLT_MAX;
  int best_index = -1;
  vector_3 best_normal;
  for (size_t i = 0; i < mc->Meshes.size(); ++i) {
    mesh_child* m = mc->Meshes[i];
    if (!m || !m->Mesh || !m->visible) continue;
    float t = FLT_MAX;
    vector_3 n;
    // The strict comparison keeps the earlier entry when two are hit at the same distance.
    if (m->Mesh->Raycast(local_origin, local_direction, option1, option2, bounds, &t, &n) && t < best) {
      best = t;
      best_normal = n;
      best_index = int(i);
    }
  }
  if (best_index < 0) return false;
  if (distance) *distance = best;
  if (normal) *normal = frame * best_normal;
  if (index) *index = uint32_t(best_index);
  return true;
}

void GetWorldBounds(const mesh_container* mc, vector_3* min, vector_3* max) {
  vector_3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  if (mc && mc->Object) {
    const object* o = mc->Object;
    const matrix_3x3 frame = object::GetFrame(o);
    for (const mesh_child* m : mc->Meshes) {
      if (!m || !m->Mesh || !m->visible || !m->Mesh->StaticData) continue;
      const vector_3 b[2] = {m->Mesh->StaticData->bounds_min, m->Mesh->StaticData->bounds_max};
      // The bits of k choose min or max per axis: k = 5 takes max x, min y, max z. All eight
      // corners are needed, since after rotation any of them may be the extreme one.
      for (int k = 0; k < 8; ++k) {
        const vector_3 corner(b[k & 1].x, b[(k >> 1) & 1].y, b[(k >> 2) & 1].z);
        const vector_3 placed = frame * (m->Mesh->Rotation * corner + m->Mesh->Position) + o->Position;
        lo = Min(lo, placed);
        hi = Max(hi, placed);
      }
    }
  }
  if (min) *min = lo;
  if (max) *max = hi;
}

}  // namespace mesh
