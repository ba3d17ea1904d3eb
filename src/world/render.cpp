/*
 * Draws the live objects and characters through fixed-function OpenGL, finds the object a ray
 * should pick, and makes the characters' portraits. RenderObjects gathers the objects of one pass,
 * reads the view once from the current GL matrices, and hands characters to DrawCharacter, which
 * skins, tests against that view and then draws. The camera must therefore be loaded into GL
 * beforehand, and the opaque pass comes first because it restarts the undrawn count. CharacterLook
 * turns the global hover, mark and camera state into a tint and outline. RenderPortraits moves
 * each character before the camera for a moment and puts its placement back.
 */
#include "world/render.h"

#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gamepad.h"
#include "base/hash.h"
#include "base/profiler.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/mesh/mesh.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "skeletal/model.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/portraits.h"
#include "world/world_services.h"

uint8_t ShowCharacterMarks = 1;
uint8_t CharacterMarkersOn = 1;
bool LeaveUnseenCharactersUndrawn = true;
int CharactersLeftUndrawn = 0;

namespace {

using object_system::object;

// Multiplies the current matrix by the object's local-to-world transform. GL wants columns, so the
// three frame axes come first and the position fills the last column; callers push the matrix
// beforehand and pop it afterwards.
void MultFrame(const object* o) {
  const matrix_3x3 F = object::GetFrame(o);
  const float m[16] = {F.GetColumn(0).x, F.GetColumn(0).y, F.GetColumn(0).z, 0, F.GetColumn(1).x, F.GetColumn(1).y,
                       F.GetColumn(1).z, 0, F.GetColumn(2).x, F.GetColumn(2).y, F.GetColumn(2).z, 0,
                       o->Position.x,    o->Position.y,    o->Position.z,    1};
  glMultMatrixf(m);
}

// The half-size of the shadow under a character's feet.
constexpr float SplotchHalf = 0.6f;

// The view as the current GL matrices, viewport and scissor box give it: the projection times the
// view, and the part of normalised device x and y that can get pixels.
struct view_volume {
  float m[16];  // column-major
  float x0 = -1, x1 = 1, y0 = -1, y1 = 1;

  static view_volume Current() {
    view_volume v;
    float p[16], mv[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    // Column-major product: row r of column c sits at c * 4 + r. The projection is on the left, so
    // a world point multiplied by m lands directly in clip space.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) {
        float sum = 0;
        for (int k = 0; k < 4; ++k) sum += p[k * 4 + r] * mv[c * 4 + k];
        v.m[c * 4 + r] = sum;
      }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // With the scissor test on, the box is mapped from pixels to device coordinates. For a
    // viewport 800 wide at 0 and a box from 200 with width 400, x0 = 2 * 200 / 800 - 1 = -0.5 and
    // x1 = 2 * 600 / 800 - 1 = 0.5. The clamps keep a box larger than the viewport from widening
    // the view, and the size checks avoid a division by zero.
    if (glIsEnabled(GL_SCISSOR_TEST) && viewport[2] > 0 && viewport[3] > 0) {
      GLint box[4] = {0, 0, 0, 0};
      glGetIntegerv(GL_SCISSOR_BOX, box);
      v.x0 = std::max(-1.0f, 2.0f * float(box[0] - viewport[0]) / float(viewport[2]) - 1);
      v.x1 = std::min(1.0f, 2.0f * float(box[0] + box[2] - viewport[0]) / float(viewport[2]) - 1);
      v.y0 = std::max(-1.0f, 2.0f * float(box[1] - viewport[1]) / float(viewport[3]) - 1);
      v.y1 = std::min(1.0f, 2.0f * float(box[1] + box[3] - viewport[1]) / float(viewport[3]) - 1);
    }
    return v;
  }

  // False only when every corner lies beyond one and the same boundary: the box's projection is
  // the hull of its corners' (before the divide), so nothing of it can then reach a pixel.
  bool MayShow(const vector_3 corners[8]) const {
    int beyond[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
      const vector_3& c = corners[i];
      // Homogeneous clip coordinates, compared against multiples of h[3] instead of being divided
      // by it. A corner behind the eye has a negative h[3], and dividing would flip it to the
      // wrong side.
      float h[4];
      for (int r = 0; r < 4; ++r) h[r] = m[r] * c.x + m[4 + r] * c.y + m[8 + r] * c.z + m[12 + r];
      beyond[0] += h[0] < x0 * h[3];
      beyond[1] += h[0] > x1 * h[3];
      beyond[2] += h[1] < y0 * h[3];
      beyond[3] += h[1] > y1 * h[3];
      beyond[4] += h[2] < -h[3];
      beyond[5] += h[2] > h[3];
    }
    // All eight corners must fail the same test. A large box with some corners off to the left and
    // the others off to the right may still cross the view, so it counts as visible.
    for (int b : beyond)
      if (b == 8) return false;
    return true;
  }
};

// Whether any of a character's figure (as last skinned, pushed out by its outline), or of the
// shadow under its feet, may reach a pixel of the view.
bool CharacterMayShow(const character::character_data* cd, const view_volume& view, float outline_width) {
  // A character without a vertex store cannot be measured, so the answer is true: a wrong true
  // costs only drawing time, a wrong false would make a figure vanish.
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  const animation::vertex_store* store = am && am->model ? animation::GetVertexStore(am->model) : nullptr;
  if (!store || store->Vertices.empty()) return true;
  vector_3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const animation::cached_vertex& v : store->Vertices) {
    lo = vector_3(std::min(lo.x, v.position[0]), std::min(lo.y, v.position[1]), std::min(lo.z, v.position[2]));
    hi = vector_3(std::max(hi.x, v.position[0]), std::max(hi.y, v.position[1]), std::max(hi.z, v.position[2]));
  }
  // Normals are unit length: the outline moves no vertex farther than its width.
  const float push = std::max(outline_width, 0.0f);
  // The stored vertices are in unscaled model units, so the outline is added before the scale is
  // applied to both.
  const float s = am->model->scale;
  lo = (lo - vector_3(push, push, push)) * s;
  hi = (hi + vector_3(push, push, push)) * s;
  // A negative scale mirrors the box and leaves lo above hi; the swap restores the order that the
  // next two lines depend on.
  if (s < 0) std::swap(lo, hi);
  // Widens the box to take in the shadow quad, which lies at local z = 0 and reaches SplotchHalf
  // each way. Without it a shadow could disappear while its edge was still in view.
  lo = vector_3(std::min(lo.x, -SplotchHalf), std::min(lo.y, -SplotchHalf), std::min(lo.z, 0.0f));
  hi = vector_3(std::max(hi.x, SplotchHalf), std::max(hi.y, SplotchHalf), std::max(hi.z, 0.0f));
  // One infinite or NaN bound makes the whole sum non-finite, so a single test covers all six.
  // Such a box proves nothing, and the character is drawn.
  if (!std::isfinite(lo.x + lo.y + lo.z + hi.x + hi.y + hi.z)) return true;
  const matrix_3x3 F = object::GetFrame(cd->Object);
  vector_3 corners[8];
  // The low three bits of i choose the high or low bound on x, y and z: i = 5 (binary 101) gives
  // hi.x, lo.y, hi.z. The corner is then carried to world space the same way MultFrame does it.
  for (int i = 0; i < 8; ++i) {
    const vector_3 local(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    corners[i] = cd->Object->Position + F.GetColumn(0) * local.x + F.GetColumn(1) * local.y + F.GetColumn(2) * local.z;
  }
  return view.MayShow(corners);
}

// The argument is compared with the masked flag bits, so it must be object::TRANSLUCENT itself or
// 0; a plain true would match only if the flag happened to be bit 0.
std::vector<object*> Drawn(uint32_t translucent) {
  std::vector<object*> all, out;
  object_system::GetAllObjects(all, object_system::NotDestroyed());
  for (object* o : all)
    if ((o->Flags & object::RENDER) && (o->Flags & object::TRANSLUCENT) == translucent) out.push_back(o);
  return out;
}

}  // namespace

// Later cases override earlier ones: mark, then hover, then sniper aim. When marks are switched
// off, in the spy camera or in a modal screen, the default look comes back, with a white tint and
// an outline width of zero.
character_look CharacterLook(const character::character_data* cd) {
  character_look look;
  if (!ShowCharacterMarks || !CharacterMarkersOn || CameraMode == SPY_CAMERA || GameMode == MODE_MODAL) return look;
  const float s = character::GetMarkedModeScale(cd->marked_mode);
  look.tint[0] = look.tint[1] = look.tint[2] = s;
  auto outline = [&](float w, float r, float g, float b) {
    look.outline_width = w;
    look.outline[0] = r;
    look.outline[1] = g;
    look.outline[2] = b;
  };
  if (cd->marked_mode == 1) outline(0.027f, 0.9f, 0.9f, 0.9f);
  if (cd == HoveredCharacter) {
    if (cd->marked_mode == 1) outline(0.03f, 0.6f, 1.0f, 0.7f);
    else outline(0.03f, 0.2f, 1.0f, 0.3f);
    if (CameraMode == SNIPER_CAMERA && SniperAiming) {
      look.tint[0] = 2;
      look.tint[1] = look.tint[2] = 1;
      // Aiming recolours the outline red but passes back the width that the hover case has just
      // set, so only the colour changes.
      outline(look.outline_width, 1, 0, 0);
    }
  }
  return look;
}

namespace {

// With a view, a character none of whose picture can reach it gets every GL state change of its
// drawing and no triangle (the next drawings find the state they always found).
void DrawCharacter(character::character_data* cd, const view_volume* view) {
  PROF_ZONE("RenderCharacter");
  ASSERT(cd && cd->Object);
  if (!cd || !cd->Object) return;
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  ASSERT(am);
  if (!am || !am->model) return;
  const character_look look = CharacterLook(cd);
  // Has to run before CharacterMayShow, which measures the vertices this call leaves in the store.
  // It also runs for characters that end up undrawn, so their skinned vertices stay current.
  animation::UpdateCachedRigModel(am->model);
  const bool draw = !view || CharacterMayShow(cd, *view, look.outline_width);
  CharactersLeftUndrawn += !draw;
  glPushMatrix();
  MultFrame(cd->Object);
  glColor4f(1, 1, 1, 1);
  const bool program = HighlightFragmentShader && GLEW_ARB_fragment_program;
  if (program) {
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, HighlightFragmentShader);
  }
  animation::RenderCachedRigModel(am->model, cd->roster_index, look.tint, look.outline_width, look.outline, draw);
  if (program) glDisable(GL_FRAGMENT_PROGRAM_ARB);

  // The soft shadow under the feet.
  glDisable(GL_LIGHTING);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, character::SplotchTexture);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(0, 0, 0, 0.75f);
  // The shadow lies on the floor's plane: it is blended without writing depth, and the polygon
  // offset below pulls it slightly towards the viewer so the two surfaces do not flicker through
  // each other.
  glDepthMask(GL_FALSE);
  glEnable(GL_POLYGON_OFFSET_FILL);
  glPolygonOffset(-1, -1);
  if (draw) {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(-SplotchHalf, -SplotchHalf, 0);
    glTexCoord2f(1, 0);
    glVertex3f(SplotchHalf, -SplotchHalf, 0);
    glTexCoord2f(1, 1);
    glVertex3f(SplotchHalf, SplotchHalf, 0);
    glTexCoord2f(0, 1);
    glVertex3f(-SplotchHalf, SplotchHalf, 0);
    glEnd();
  } else {
    glTexCoord2f(0, 1);  // the coordinate the quad leaves current
  }
  glDisable(GL_POLYGON_OFFSET_FILL);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glEnable(GL_LIGHTING);
  glColor4f(1, 1, 1, 1);
  glPopMatrix();
}

}  // namespace

// A null view skips the visibility test, so the character is drawn wherever it stands and
// CharactersLeftUndrawn does not change.
void RenderCharacter(character::character_data* cd) { DrawCharacter(cd, nullptr); }

void RenderObjects(bool translucentPass) {
  // The scene is depth-tested whatever 2-D drawing ran since the last frame: without it a
  // character's parts cover each other in the order they are drawn (hair over the face).
  glEnable(GL_DEPTH_TEST);
  std::vector<object*> objects = Drawn(translucentPass ? uint32_t(object::TRANSLUCENT) : 0u);
  if (translucentPass) {
    // Sorts back to front, as blending needs, by depth along the view direction. V is not
    // normalised, which does not affect the order: with V = (0, 2, 0), objects 3 and 5 units ahead
    // score 6 and 10, and the one scoring 10 is drawn first. Equal depths keep their order from
    // frame to frame as long as the input order holds.
    const vector_3 E = Camera.Position, V = Camera.Target - Camera.Position;
    std::stable_sort(objects.begin(), objects.end(), [&](const object* a, const object* b) {
      return DotProduct(V, a->Position - E) > DotProduct(V, b->Position - E);
    });
    glDepthMask(GL_FALSE);
  }
  static const uint32_t BOOK = HashStringNoCase("BOOK");
  // Taken before any object is drawn, while the modelview matrix still holds just the camera. It
  // serves every character in the pass, so drawing code must leave the matrices as it found them.
  const view_volume view = view_volume::Current();
  if (!translucentPass) CharactersLeftUndrawn = 0;
  for (object* o : objects) {
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) {
      const float white[4] = {1, 1, 1, 1};
      glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, white);
      glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, white);
      glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0);
      // The hovered object is brightened by raising the global ambient light to 0.3. The value is
      // set anew for each mesh, so the lift does not carry over to the next one.
      const bool lit = o->ID == HoveredObjectID && (GameMode == MODE_NETTEST || o->Type == BOOK);
      const float ambient[4] = {lit ? 0.3f : 0.0f, lit ? 0.3f : 0.0f, lit ? 0.3f : 0.0f, 1};
      glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
      mesh::Render(mc);
    }
    // An object may have both a mesh and a character, and then both are drawn. An animated model
    // without character data is not drawn here, which the assert below reports.
    character::character_data* cd = character::GetSubsystem(o);
    if (cd)
      DrawCharacter(cd, LeaveUnseenCharactersUndrawn ? &view : nullptr);
    else
      ASSERT(!animation::GetSubsystem(o));
  }
  if (translucentPass) glDepthMask(GL_TRUE);
}

namespace {

// Moves the ray into the object's own frame instead of moving the model. The transpose inverts a
// pure rotation, and only the origin is shifted because a direction has no place. Rotation keeps
// lengths, so *t can be compared directly with distances measured in the world.
bool HitAnimated(object* o, const vector_3& origin, const vector_3& direction, float* t) {
  animation::animated_model* am = animation::GetSubsystem(o);
  if (!am || !am->model) return false;
  ASSERT(!(o->Flags & object::HITTEST_BOUNDS));
  const matrix_3x3 Ft = Transpose(object::GetFrame(o));
  const vector_3 lo = Ft * (origin - o->Position), ld = Ft * direction;
  return animation::RayHittestCachedRigModel(am->model, &lo, &ld, false, false, t, nullptr, 1.2f);
}

// Tests both the mesh and the animated model and reports the nearer hit. On a miss *t is left
// alone.
bool HitObject(object* o, const vector_3& origin, const vector_3& direction, float* t) {
  bool hit = false;
  float best = FLT_MAX, d = FLT_MAX;
  if (mesh::mesh_container* mc = mesh::GetSubsystem(o))
    if (mesh::RayHittest(mc, origin, direction, false, false, &d, nullptr, nullptr) && d < best) best = d, hit = true;
  d = FLT_MAX;
  if (HitAnimated(o, origin, direction, &d) && d < best) best = d, hit = true;
  if (hit) *t = best;
  return hit;
}

// The sniper keeps the character: aiming, Ctrl, or the pad's shoulder buttons.
bool KeepCharacter() {
  if (GameMode != MODE_SNIPER) return false;
  return SniperAiming || IsControlDown() || Joysticks.ButtonPressed(6, ~0) || Joysticks.ButtonPressed(4, ~0);
}

}  // namespace

// Finds the nearest rendered object along the ray, then may exchange a character for something it
// holds. If nothing lies within *nearest, both *nearest and *out keep their values. The
// comparisons are strict, so of two equal distances the first one found stays.
bool PickObject(float* nearest, object** out, const vector_3* origin, const vector_3* direction) {
  std::vector<object*> all;
  object_system::GetAllObjects(all, object_system::NotDestroyed());
  object* best = nullptr;
  for (object* o : all) {
    if (!(o->Flags & object::RENDER) || (o->Flags & object::HITTEST_IGNORE)) continue;
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) {
      float t = FLT_MAX;
      if (mesh::RayHittest(mc, *origin, *direction, false, false, &t, nullptr, nullptr) && t < *nearest) {
        *nearest = t;
        best = o;
      }
    }
    float t = FLT_MAX;
    if (HitAnimated(o, *origin, *direction, &t) && t < *nearest) {
      *nearest = t;
      best = o;
    }
  }
  if (!best) return false;
  character::character_data* cd = character::GetSubsystem(best);
  if (cd && !KeepCharacter()) {
    bool took_left = false;
    auto try_held = [&](uint32_t id, bool only_nearer) {
      object* held = id ? object_system::GetObject(id) : nullptr;
      if (!held || (held->Flags & object::DESTROYED) || !(held->Flags & PICKABLE_WHEN_HELD)) return false;
      float t = FLT_MAX;
      if (!HitObject(held, *origin, *direction, &t)) return false;
      if (only_nearer && !(t < *nearest)) return false;
      *nearest = t;
      best = held;
      return true;
    };
    // The left hand's object replaces its holder even when it is farther away, so a book behind an
    // arm can still be picked. The right hand's must then beat the left's: with the body at 10,
    // left at 10.4 and right at 10.2, right wins. If the left was not hit, the right is accepted
    // at any distance.
    took_left = try_held(cd->holding_left, false);
    try_held(cd->holding_right, took_left);
  }
  *out = best;
  return true;
}

namespace character {

void (*PortraitLighting)() = nullptr;

void RenderPortraits() {
  if (LoadedCharacters.empty()) return;
  const float background[3] = {0.85f, 0.85f, 0.75f};
  glDrawBuffer(GL_BACK);
  glReadBuffer(GL_BACK);
  glClearColor(background[0], background[1], background[2], 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  glMatrixMode(GL_MODELVIEW);
  Camera.LoadModelView();
  glEnable(GL_TEXTURE_2D);
  glEnable(GL_LIGHTING);
  if (PortraitLighting) PortraitLighting();
  // The copied square is a fixed 128 pixels, so the figure is placed farther off in a taller
  // window to keep its size in pixels for the same view angle: 3 units away at a height of 600, 6
  // units at 1200.
  const float s = float(WindowHeight) / 600.0f;
  for (character_data* c : LoadedCharacters) {
    object_system::object* o = c->Object;
    animation::animated_model* am = animation::GetSubsystem(o);
    if (!am || !am->model) continue;
    am->model->update(0.0f, nullptr);
    // The real object is borrowed for the picture. These four values are restored at the end of
    // the loop body, so an exit added in between would leave the character standing in front of
    // the camera.
    const vector_3 position = o->Position;
    const matrix_3x3 rotation = o->Rotation;
    const float facing = o->Facing;
    const uint32_t flags = o->Flags;
    o->Position = Camera.Position + Camera.Frame * vector_3(0, -1.2f * s, -3.0f * s);
    // The product works from the right: half a turn about the figure's own z axis first, then a
    // quarter turn that stands that axis along the camera's y, so the figure is upright in the
    // picture.
    matrix_3x3 rx, rz;
    rx.SetRotation(vector_3(1, 0, 0), -3.14159265f / 2);
    rz.SetRotation(vector_3(0, 0, 1), 3.14159265f);
    o->Rotation = Camera.Frame * rx * rz;
    // GetFrame turns Rotation by Facing, so an old heading would spin the figure away from the
    // camera.
    o->Facing = 0;
    o->Flags |= object_system::object::RENDER;
    if (!c->portrait_texid) glGenTextures(1, &c->portrait_texid);
    ASSERT(c->portrait_texid != 0);
    // Clears the previous character's picture and depth, which would otherwise show up in this
    // portrait.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    RenderCharacter(c);
    vector_3 head;
    // Read while the character still stands before the camera, since the head's projected place
    // decides which part of the buffer is copied.
    animation::GetHeadPosition(&head, o);
    vector_2 p(0, 0);
    const bool projected = Camera.Project(head, &p);
    verify(projected);
    p.y += 5;
    glBindTexture(GL_TEXTURE_2D, c->portrait_texid);
    // Copies a square centred on the head, after the shift of 5 in y. A head projected to (400,
    // 300) becomes (400, 305), and the corner is (336, 241).
    glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, int(p.x - 64), int(p.y - 64), 128, 128, 0);
    // Only level 0 exists, while GL's default minifying filter expects mipmaps; without this
    // setting the texture would be incomplete and would not show.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glFinish();
    o->Position = position;
    o->Rotation = rotation;
    o->Facing = facing;
    o->Flags = flags;
  }
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glDisable(GL_TEXTURE_2D);
  glDisable(GL_LIGHTING);
  glReadBuffer(GL_FRONT);
}

}  // namespace character
