/*
 * Draws an object's hardpoints as labelled axes and keeps an object's attachment record readable
 * as properties. RenderHardpoints asks HardpointShown about each point, which in turn looks up the
 * owner's mesh container, so a point disappears together with the mesh entry it names. On the
 * attachment side, the constructor publishes its starting values through WriteProperties.
 */
#include "object/subsystems/hardpoints/hardpoints.h"

#include <GL/glew.h>

#include "base/assert.h"
#include "base/gl/debug_draw.h"
#include "base/gl/simple_font.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"

namespace hardpoints {

bool HardpointShown(const hardpoints_data* hd, const hardpoint& h) {
  if (h.mesh_entry == -1) return true;
  const mesh::mesh_container* mc = hd ? mesh::GetSubsystem(hd->Object) : nullptr;
  // A hardpoint naming an entry the object does not have is not drawn.
  if (!mc || h.mesh_entry < 0 || size_t(h.mesh_entry) >= mc->Meshes.size() || !mc->Meshes[size_t(h.mesh_entry)])
    return false;
  return mc->Meshes[size_t(h.mesh_entry)]->visible;
}

void RenderHardpoints(hardpoints_data* hd) {
  ASSERT(hd);
  if (!hd || !hd->Object) return;
  const object_system::object* o = hd->Object;
  const matrix_3x3 frame = object_system::object::GetFrame(o);
  for (const hardpoint& h : hd->hardpoints) {
    if (!HardpointShown(hd, h)) continue;
    float m[16];
    // The hardpoint is placed in the object's frame, so its rotation and offset are both carried
    // through that frame before the object's position is added.
    GetGLMatrix(frame * h.rotation, o->Position + frame * h.position, m);
    glPushMatrix();
    glMultMatrixf(m);
    glColor3f(0.7f, 0.7f, 0);
    glLineWidth(1.0f);
    DrawAxes(0.1f);
    // OpenGL transforms the raster position by the current matrix, so this has to come before
    // glPopMatrix for the name to sit at the hardpoint.
    glRasterPos3f(0, 0, 0);
    DrawDefaultFontStringAtRaster(h.Name.c_str());
    glPopMatrix();
  }
}

}  // namespace hardpoints

namespace attachment {

attachment_data::attachment_data(object_system::object* owner) : subsystem(object_system::SUBSYSTEM_ATTACHMENT, owner) {
  ASSERT(owner);
  WriteProperties(this);
}

void WriteProperties(const attachment_data* a) {
  if (!a || !a->Object || !a->Object->Properties) return;
  property* props = a->Object->Properties;
  // The property is signed: an id above 0x7FFFFFFF is stored as a negative number, and casting it
  // back to uint32_t restores it.
  SetSubPropertyInt(props, "attachment|ParentID", int32_t(a->ParentID));
  SetSubPropertyInt(props, "attachment|ParentBoneID", a->ParentBoneID);
  SetSubPropertyVector3(props, "attachment|LocalPosition", a->LocalPosition);
  SetSubPropertyMatrix3(props, "attachment|LocalRotation", a->LocalRotation);
}

}  // namespace attachment
