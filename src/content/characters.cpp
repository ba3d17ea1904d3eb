/*
 * Turns a character's look into model files: five meshes, each with a material and a texture.
 * ReadLook overlays a property group on the defaults and rejects unsuitable values.
 * WriteCharacterModel lets BuildParts fill five mesh_builders with tubes and ellipsoids placed at
 * the bind positions of the shared skeleton, then saves each mesh, its material and a picture from
 * PaintTexture. Geometry and painting are tied together by the uv rectangles: a feature is painted
 * at the row and column that its body part samples, so a change on one side must be matched on the
 * other.
 */
#include "content/characters.h"

#include <cmath>
#include <filesystem>
#include <memory>

#include "base/image/image.h"
#include "content/body.h"
#include "content/motion.h"
#include "property/property.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/saver.h"

namespace content {

// The order must match part_mesh, because the same index picks the builder, the file name and the
// texture.
const char* const MeshParts[5] = {"skin", "top", "bottom", "hair", "shoes"};

namespace {

constexpr float Pi = 3.14159265358979f;
enum part_mesh { SkinMesh, TopMesh, BottomMesh, HairMesh, ShoesMesh };

struct uv_rect {
  float u0, v0, u1, v1;
};

// Rigid parts, each moved by one bone: a body of primitives reads as a person at the distances the
// game is seen from, and one influence per vertex keeps every weight sum exactly 1.
class mesh_builder {
 public:
  // A tube of elliptic section from a to b; rx across the body (x), ry front to back.
  void Tube(int bone, RigVector a, RigVector b, float rax, float ray, float rbx, float rby, uv_rect uv, bool cap_a,
            bool cap_b, int sides = 8) {
    // d is the axis, and front is +y made perpendicular to it. a and b must differ, and the radii
    // must be nonzero, since the normals divide by them.
    RigVector d = b - a;
    d.normalize();
    RigVector front(0, 1, 0);
    // An axis close to y, such as a shoe's, would leave almost nothing of +y, so z stands in. For
    // a forward axis front then points down, and u = 0.5 lies on the sole.
    if (std::fabs(d.y) > 0.9f) front = RigVector(0, 0, d.y > 0 ? -1.0f : 1.0f);
    front -= d * (front * d);
    front.normalize();
    RigVector side = cross(front, d);
    side.normalize();
    const int base = Count();
    for (int ring = 0; ring < 2; ++ring) {
      const RigVector centre = ring ? b : a;
      const float rx = ring ? rbx : rax, ry = ring ? rby : ray;
      // The first vertex is repeated at the end of the ring with u1 instead of u0, or the last
      // strip would squeeze the whole texture in backwards. With 8 sides a ring has 9 vertices.
      for (int k = 0; k <= sides; ++k) {
        const float phi = 2 * Pi * float(k) / float(sides);
        // u = 0.5 faces front, so a face or a tie drawn at the middle of a texture faces forward.
        const RigVector offset = side * (rx * std::sin(phi)) - front * (ry * std::cos(phi));
        // An ellipse's normal is not its radius: dividing by rx and ry instead of multiplying
        // gives the gradient direction. Taper along the axis is ignored.
        RigVector normal = side * (std::sin(phi) / rx) - front * (std::cos(phi) / ry);
        normal.normalize();
        Vertex(bone, centre + offset, normal, uv.u0 + (uv.u1 - uv.u0) * float(k) / float(sides), ring ? uv.v1 : uv.v0);
      }
    }
    for (int k = 0; k < sides; ++k) {
      const int a0 = base + k, a1 = base + k + 1, b0 = base + sides + 1 + k, b1 = b0 + 1;
      Triangle(a0, a1, b1);
      Triangle(a0, b1, b0);
    }
    for (int end = 0; end < 2; ++end) {
      if (!(end ? cap_b : cap_a)) continue;
      const RigVector centre = end ? b : a;
      const RigVector normal = end ? d : d * -1.0f;
      const float rx = end ? rbx : rax, ry = end ? rby : ray;
      const int c = Count();
      const float v = end ? uv.v1 : uv.v0;
      // Caps get vertices of their own, since their flat normals differ from the wall's. They take
      // a single v, the texture row at that end.
      Vertex(bone, centre, normal, (uv.u0 + uv.u1) * 0.5f, v);
      for (int k = 0; k <= sides; ++k) {
        const float phi = 2 * Pi * float(k) / float(sides);
        Vertex(bone, centre + side * (rx * std::sin(phi)) - front * (ry * std::cos(phi)), normal,
               uv.u0 + (uv.u1 - uv.u0) * float(k) / float(sides), v);
      }
      for (int k = 0; k < sides; ++k) Triangle(c, c + 1 + k, c + 2 + k);
    }
  }

  // An ellipsoid from its top (polar angle 0) down to polar angle `to` (Pi: whole).
  void Ball(int bone, RigVector centre, RigVector r, uv_rect uv, float to = Pi, int slices = 12, int stacks = 8) {
    const int base = Count();
    for (int s = 0; s <= stacks; ++s) {
      const float beta = to * float(s) / float(stacks);
      for (int k = 0; k <= slices; ++k) {
        const float phi = 2 * Pi * float(k) / float(slices);
        // Same phi convention as Tube: k = slices / 2 gives phi = Pi, and the unit vector then
        // points towards +y.
        const RigVector unit(std::sin(beta) * std::sin(phi), -std::sin(beta) * std::cos(phi), std::cos(beta));
        RigVector normal(unit.x / r.x, unit.y / r.y, unit.z / r.z);
        normal.normalize();
        Vertex(bone, centre + RigVector(unit.x * r.x, unit.y * r.y, unit.z * r.z), normal,
               uv.u0 + (uv.u1 - uv.u0) * float(k) / float(slices), uv.v0 + (uv.v1 - uv.v0) * float(s) / float(stacks));
      }
    }
    for (int s = 0; s < stacks; ++s)
      for (int k = 0; k < slices; ++k) {
        const int a0 = base + s * (slices + 1) + k, a1 = a0 + 1, b0 = a0 + slices + 1, b1 = b0 + 1;
        Triangle(a0, b0, b1);
        Triangle(a0, b1, a1);
      }
  }

  int Count() const { return int(vertices_.size()); }

  RigCoreMesh* Make(bool wrist_hardpoints) const {
    auto* submesh = new RigCoreSubmesh();
    submesh->reserve(Count(), 1, int(faces_.size()), 0);
    for (int i = 0; i < Count(); ++i) {
      submesh->setVertex(i, vertices_[i]);
      submesh->setTextureCoordinate(i, 0, uvs_[i]);
    }
    for (size_t i = 0; i < faces_.size(); ++i) submesh->setFace(int(i), faces_[i]);
    auto* mesh = new RigCoreMesh();
    mesh->addCoreSubmesh(submesh);
    if (wrist_hardpoints) {
      // Held things sit in the palm, a little below the wrist joint; each binds to its hand alone.
      for (int hand : {LeftHand, RightHand}) {
        RigCoreMesh::Hardpoint h;
        h.name = hand == LeftHand ? "LeftWrist" : "RightWrist";
        h.translation = WristHardpoint(hand);
        h.influences.push_back({hand, 1.0f});
        mesh->hardpoints.push_back(h);
      }
    }
    return mesh;
  }

 private:
  void Vertex(int bone, RigVector p, RigVector n, float u, float v) {
    RigCoreSubmesh::Vertex vertex;
    vertex.position = p;
    vertex.normal = n;
    vertex.vectorInfluence.push_back({bone, 1.0f});
    vertices_.push_back(vertex);
    uvs_.push_back({u, v});
  }
  // Wound counter-clockwise about the vertex normals; slivers at the poles are left out.
  void Triangle(int a, int b, int c) {
    const RigVector& pa = vertices_[a].position;
    RigVector n = cross(vertices_[b].position - pa, vertices_[c].position - pa);
    if (n.length() < 1e-9f) return;
    // The summed vertex normals tell which side is outside, so callers may pass corners in either
    // order; b and c are swapped when the cross product points inward.
    const RigVector want = vertices_[a].normal + vertices_[b].normal + vertices_[c].normal;
    RigCoreSubmesh::Face f;
    f.vertexId[0] = a;
    f.vertexId[1] = n * want >= 0 ? b : c;
    f.vertexId[2] = n * want >= 0 ? c : b;
    faces_.push_back(f);
  }

  std::vector<RigCoreSubmesh::Vertex> vertices_;
  std::vector<RigCoreSubmesh::TextureCoordinate> uvs_;
  std::vector<RigCoreSubmesh::Face> faces_;
};

// Offsets run along the model axes, not the bone's, because the mesh is built in the bind pose.
RigVector At(int bone, float dx = 0, float dy = 0, float dz = 0) { return Bone(bone).position + RigVector(dx, dy, dz); }

// Texture regions: the head takes the top three quarters of the skin picture, hands and limbs the
// plain strip below; tops keep the torso (with shirt and tie) apart from the sleeves.
const uv_rect HeadUv{0, 0, 1, 0.75f}, PlainSkinUv{0, 0.8f, 1, 1}, UpperTorsoUv{0, 0, 1, 0.3f},
    LowerTorsoUv{0, 0.3f, 1, 0.55f}, SleeveUv{0, 0.6f, 1, 1}, WholeUv{0, 0, 1, 1};

void BuildParts(const look& l, mesh_builder* m) {
  // Girth changes radii only; lengths and joint positions stay those of the shared skeleton, so
  // the shared clips fit every build.
  const float g = l.girth, h = l.head;
  // A dress bares arms and legs, so they go to the skin mesh, and its skirt belongs to the top.
  // The bottom mesh then has no geometry, but its files are written all the same.
  const bool dress = l.outfit == "dress";
  mesh_builder& skin = m[SkinMesh];
  mesh_builder& top = m[TopMesh];
  mesh_builder& bottom = m[BottomMesh];

  skin.Ball(Head, At(Head, 0, 0.01f, 0.1f), RigVector(0.085f, 0.1f, 0.115f) * h, HeadUv);
  skin.Tube(Head, At(Head, 0, 0.092f * h, 0.115f), At(Head, 0, 0.125f * h, 0.085f), 0.014f, 0.012f, 0.012f, 0.01f,
            PlainSkinUv, false, true, 6);
  skin.Tube(Neck, At(Neck, 0, 0, -0.03f), At(Head, 0, 0, 0.02f), 0.045f, 0.045f, 0.045f, 0.045f, PlainSkinUv, false,
            false);
  for (int side : {0, 1}) {
    const int hand = side ? RightHand : LeftHand, fingers = side ? RightFingers : LeftFingers;
    skin.Tube(hand, At(hand, 0, 0, 0.02f), At(fingers, 0, 0, 0.03f), 0.022f, 0.04f, 0.018f, 0.035f, PlainSkinUv, true,
              true, 6);
    const int upper = side ? RightUpperArm : LeftUpperArm, fore = side ? RightForearm : LeftForearm;
    mesh_builder& arms = dress ? skin : top;
    const uv_rect arm_uv = dress ? PlainSkinUv : SleeveUv;
    const float sx = side ? 1.0f : -1.0f;
    arms.Tube(upper, At(upper, -0.01f * sx, 0, 0.03f), At(fore, 0, 0, -0.01f), 0.055f * g, 0.055f * g, 0.045f * g,
              0.045f * g, arm_uv, true, true);
    // Tubes overlap at the joints because each is rigid: in the bind pose the upper arm ends 1 cm
    // below the elbow and the forearm starts 2 cm above it, which helps hide the gap when the arm
    // bends.
    arms.Tube(fore, At(fore, 0, 0, 0.02f), At(hand, 0, 0, 0.02f), 0.045f * g, 0.045f * g, 0.035f, 0.035f, arm_uv, true,
              true);
    if (dress) {  // short sleeves on the dress
      top.Tube(upper, At(upper, -0.01f * sx, 0, 0.035f), At(upper, 0, 0, -0.1f), 0.065f * g, 0.065f * g, 0.06f * g,
               0.06f * g, SleeveUv, true, false);
    }
    const int thigh = side ? RightThigh : LeftThigh, shin = side ? RightShin : LeftShin;
    const int foot = side ? RightFoot : LeftFoot;
    mesh_builder& legs = dress ? skin : bottom;
    const uv_rect leg_uv = dress ? PlainSkinUv : WholeUv;
    legs.Tube(thigh, At(thigh, 0, 0, 0.02f), At(shin, 0, 0, -0.01f), 0.08f * g, 0.08f * g, 0.058f, 0.058f, leg_uv,
              false, true);
    legs.Tube(shin, At(shin, 0, 0, 0.02f), At(foot, 0, 0, 0.01f), 0.055f, 0.055f, 0.042f, 0.042f, leg_uv, true, true);
    m[ShoesMesh].Tube(foot, At(foot, 0, -0.05f, -0.03f), At(foot, 0, 0.17f, -0.06f), 0.045f, 0.045f, 0.04f, 0.025f,
                      WholeUv, true, true);
  }

  // Torso: pelvis in the bottom's cloth, belly and chest in the top's.
  top.Tube(Chest2, At(Neck, 0, 0, 0.0f), At(Chest2, 0, 0, -0.02f), 0.12f * g, 0.08f * g, 0.17f * g, 0.11f * g,
           UpperTorsoUv, true, false);
  // Starts 1 cm above the Chest2 joint, overlapping the tube above, which ends 2 cm below it.
  // LowerTorsoUv takes over at v 0.3 where UpperTorsoUv stops, so the tie runs on across the join.
  top.Tube(Chest, At(Chest2, 0, 0, 0.01f), At(Chest, 0, 0, -0.04f), 0.165f * g, 0.11f * g, 0.15f * g, 0.1f * g,
           LowerTorsoUv, false, true);
  if (dress) {
    // The skirt is bound to Hips alone, so it does not follow the thighs; it widens from 0.155 to
    // 0.27 at girth 1, and its lower end is open.
    top.Tube(Hips, At(Hips, 0, 0, 0.09f), At(Hips, 0, 0, -0.5f), 0.155f * g, 0.105f * g, 0.27f * g, 0.23f * g,
             WholeUv, true, false, 12);
  } else {
    // This short range of v puts the painted belt at the top: its 3 of 64 rows are about a quarter
    // of the 0.2 used here, or 5 cm of the 21 cm height.
    bottom.Tube(Hips, At(Hips, 0, 0, 0.11f), At(Hips, 0, 0, -0.1f), 0.152f * g, 0.102f * g, 0.155f * g, 0.1f * g,
                {0, 0, 1, 0.2f}, true, true);
  }

  // Hair: a cap over the head, with a fall behind or a bun for some.
  mesh_builder& hair = m[HairMesh];
  const RigVector head_centre = At(Head, 0, 0.0f, 0.105f);
  if (l.hair_style == "bald") {
    // The lower centre sinks the crown beneath the skull: at head 1 the cap tops out at 0.085 +
    // 0.11 = 0.195 above the joint, the skull at 0.215. Behind, it reaches y = -0.11 against the
    // skull's -0.09, so it shows there.
    hair.Ball(Head, head_centre + RigVector(0, -0.01f, -0.02f), RigVector(0.089f, 0.1f, 0.11f) * h, WholeUv, 0.62f * Pi);
    // Only a fringe stays: the cap is closed by the head above it.
  } else {
    hair.Ball(Head, head_centre + RigVector(0, -0.008f, 0.006f), RigVector(0.092f, 0.106f, 0.12f) * h, WholeUv,
              0.5f * Pi);
  }
  if (l.hair_style == "long")
    hair.Tube(Head, At(Head, 0, -0.05f, 0.15f), At(Head, 0, -0.075f, -0.12f), 0.085f * h, 0.045f * h, 0.09f * h,
              0.03f * h, WholeUv, true, true);
  if (l.hair_style == "bun")
    hair.Ball(Head, At(Head, 0, -0.09f * h, 0.2f * h), RigVector(0.05f, 0.05f, 0.05f) * h, WholeUv);
}

colour Mix(colour a, const colour& b, float f) {
  a.r += (b.r - a.r) * f;
  a.g += (b.g - a.g) * f;
  a.b += (b.b - a.b) * f;
  return a;
}

canvas PaintTexture(int part, const look& l, uint32_t seed) {
  constexpr int S = 64;
  const colour white{0.95f, 0.95f, 0.93f}, black{0.03f, 0.03f, 0.04f};
  switch (part) {
    case SkinMesh: {
      canvas c(S, S, l.skin);
      c.Grain(seed, 8, 0.05f);
      // The face: the head's front is u = 0.5; its polar angle runs down the top three quarters.
      auto at_v = [&](float beta) { return beta / Pi * 0.75f * S; };
      const colour brow = Mix(l.hair, black, 0.3f);
      for (float side : {-1.0f, 1.0f}) {
        // The columns lie 0.055 of a turn, about 20 degrees, either side of the middle: 28.48 and
        // 35.52 of 64. The row follows from the polar angle, 0.47 * 48 = 22.56, just above the
        // head's equator at 24.
        const float x = S * (0.5f + side * 0.055f);
        c.Disc(x, at_v(0.47f * Pi), 2.6f, white);
        c.Disc(x, at_v(0.47f * Pi), 1.4f, Mix(l.accent, black, 0.6f));
        // The sign of side mirrors the slant, so the outer end of each stroke is 0.4 pixels
        // higher.
        c.Line(x - 3, at_v(0.41f * Pi), x + 3, at_v(0.41f * Pi) - side * 0.4f, 1.3f, brow);
      }
      if (l.glasses) {
        c.Box(S * 0.41f, at_v(0.44f * Pi), S * 0.59f, at_v(0.5f * Pi), black);
      }
      c.Line(S * 0.46f, at_v(0.63f * Pi), S * 0.54f, at_v(0.63f * Pi), 1.6f, Mix(l.skin, {0.55f, 0.1f, 0.12f}, 0.6f));
      c.Disc(S * 0.5f, at_v(0.55f * Pi), 1.5f, Mix(l.skin, black, 0.15f));
      return c;
    }
    case TopMesh: {
      canvas c(S, S, l.top);
      c.Grain(seed, 4, 0.08f);
      const float torso_bottom = 0.55f * S;
      if (l.outfit == "suit" || l.outfit == "uniform") {
        // Shirt front and tie down the middle of the chest.
        c.Box(S * 0.44f, 0, S * 0.56f, torso_bottom * 0.75f, white);
        // Columns 31.04 to 32.96 fill pixels 31 and 32, the pair about u = 0.5. The last row
        // painted is 24, short of the shirt's 26 and well clear of the sleeve region, which starts
        // at row 38.
        c.Box(S * 0.485f, 0, S * 0.515f, torso_bottom * 0.7f, l.accent);
      } else if (l.outfit == "waiter") {
        c.Box(S * 0.45f, 1, S * 0.55f, 4, black);  // bow tie
        c.Disc(S * 0.5f, S * 0.2f, 1.2f, Mix(l.top, black, 0.5f));
        c.Disc(S * 0.5f, S * 0.3f, 1.2f, Mix(l.top, black, 0.5f));
      } else {
        c.Box(0, 0, S, 3, l.accent);  // a band at the neckline
      }
      return c;
    }
    case BottomMesh: {
      canvas c(S, S, l.bottom);
      c.Grain(seed, 4, 0.06f);
      if (l.outfit != "dress") c.Box(0, 0, S, 3, Mix(l.bottom, black, 0.6f));  // belt
      return c;
    }
    case HairMesh: {
      canvas c(S, S, l.hair);
      for (int x = 0; x < S; x += 3) c.Line(float(x), 0, float(x) + 2, S, 1.0f, Mix(l.hair, black, 0.25f));
      c.Grain(seed, 2, 0.1f);
      return c;
    }
    default: {
      canvas c(S, S, l.shoes);
      c.Box(0, S * 0.45f, S, S * 0.55f, Mix(l.shoes, white, 0.25f));
      return c;
    }
  }
}

bool ReadColour(const property* group, const char* key, colour* out, std::string* error) {
  const property* p = FindSubPropertyByName(group, key);
  // An absent key is not an error: out keeps the value it already holds.
  if (!p) return true;
  const morricklib::vector_3 v = GetPropertyVector3(p, {out->r, out->g, out->b});
  if (v.x < 0 || v.x > 1 || v.y < 0 || v.y > 1 || v.z < 0 || v.z > 1) {
    *error = std::string("colour \"") + key + "\" must have components between 0 and 1";
    return false;
  }
  *out = {v.x, v.y, v.z, 1.0f};
  return true;
}

}  // namespace

bool ReadLook(const property* group, look* out, std::string* error) {
  // No group at all leaves every default in place. On a failure further down *out may already be
  // partly overwritten, so its contents should not be used.
  if (!group) return true;
  for (auto [key, c] : {std::pair{"skin", &out->skin}, {"top", &out->top}, {"bottom", &out->bottom},
                        {"hair", &out->hair}, {"shoes", &out->shoes}, {"accent", &out->accent}})
    if (!ReadColour(group, key, c, error)) return false;
  out->outfit = GetSubPropertyString(group, "outfit", out->outfit.c_str());
  out->hair_style = GetSubPropertyString(group, "hair_style", out->hair_style.c_str());
  out->girth = GetSubPropertyFloat(group, "girth", out->girth);
  out->head = GetSubPropertyFloat(group, "head", out->head);
  out->glasses = GetSubPropertyInt(group, "glasses", out->glasses) != 0;
  if (out->outfit != "suit" && out->outfit != "dress" && out->outfit != "uniform" && out->outfit != "waiter") {
    *error = "unknown outfit \"" + out->outfit + "\" (suit, dress, uniform or waiter)";
    return false;
  }
  if (out->hair_style != "short" && out->hair_style != "long" && out->hair_style != "bun" && out->hair_style != "bald") {
    *error = "unknown hair_style \"" + out->hair_style + "\" (short, long, bun or bald)";
    return false;
  }
  // Written as a negated range so that a NaN, which fails both comparisons, is refused as well.
  if (!(out->girth >= 0.7f && out->girth <= 1.4f) || !(out->head >= 0.8f && out->head <= 1.25f)) {
    *error = "girth must lie in 0.7..1.4 and head in 0.8..1.25";
    return false;
  }
  return true;
}

bool WriteCharacterModel(const std::string& root, const std::string& name, const look& l, std::string* error) {
  const std::string dir = root + "/content/models/characters/" + name + "/";
  std::error_code ec;
  // A folder that already exists is not an error, so a character can be generated again over its
  // old files.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot create folder " + dir + ": " + ec.message();
    return false;
  }
  mesh_builder parts[5];
  BuildParts(l, parts);
  uint32_t seed = 17;
  // The name seeds the grain, so a character's textures repeat from run to run. A name of just A
  // gives 17 * 31 + 65 = 592. The cast to uint8_t keeps the result independent of whether char is
  // signed.
  for (char ch : name) seed = seed * 31 + uint8_t(ch);
  for (int i = 0; i < 5; ++i) {
    const std::string base = dir + MeshParts[i];
    // Make hands over a raw pointer, and the unique_ptr frees the mesh on the early returns too.
    // Those returns leave the files already written on disk.
    std::unique_ptr<RigCoreMesh> mesh(parts[i].Make(i == SkinMesh));
    if (!RigSaver::saveCoreMesh(base + ".cmf", mesh.get())) {
      *error = "cannot write " + base + ".cmf";
      return false;
    }
    RigCoreMaterial material;
    const bool shiny = i == ShoesMesh || i == HairMesh;
    material.setAmbientColor({160, 160, 160, 255});
    material.setDiffuseColor({255, 255, 255, 255});
    material.setSpecularColor(shiny ? RigCoreMaterial::Color{90, 90, 90, 255} : RigCoreMaterial::Color{25, 25, 25, 255});
    material.setShininess(shiny ? 40.0f : 8.0f);
    material.reserve(1);
    material.setMap(0, {std::string(MeshParts[i]) + ".png", 0});
    if (!RigSaver::saveCoreMaterial(base + ".xrf", &material)) {
      *error = "cannot write " + base + ".xrf";
      return false;
    }
    const image picture = PaintTexture(i, l, seed + uint32_t(i)).ToImage(3);
    if (!SaveImageByExtension((base + ".png").c_str(), picture)) {
      *error = "cannot write " + base + ".png";
      return false;
    }
  }
  return true;
}

}  // namespace content
