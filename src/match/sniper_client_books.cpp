/*
 * Lets the sniper mark a book with a bookcase. The render pass takes the hovered book, draws a
 * green box round its mesh, then turns a click or key press into one step of the mark.
 * StepBookMark reads the index stored on the book, recolours its meshes, pushes the event and
 * stores the new index, so the mark itself lives in the book's property between presses.
 */
#include "match/sniper_client_books.h"

#include <GL/glew.h>

#include "base/assert.h"
#include "base/gl/debug_draw.h"
#include "base/profiler.h"
#include "match/round_events.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/input_state.h"
#include "situation/shared.h"
#include "world/object_desc.h"

namespace sniper_books {

using object_system::object;

int StepBookcaseIndex(int index, int count, int step) {
  if (count <= 0) return -1;
  // An index outside the list counts as none before the step: with 3 bookcases, 7 becomes -1 and a
  // forward step gives 0.
  if (index < -1 || index >= count) index = -1;
  // A step of 0 goes forward. With 3 bookcases the cycle is -1, 0, 1, 2, -1; backwards from -1 it
  // reaches -2, which becomes 2.
  index += step < 0 ? -1 : 1;
  if (index < -1) return count - 1;
  if (index >= count) return -1;
  return index;
}

std::vector<object*> LevelBookcases() {
  std::vector<object*> out;
  object_system::GetAllObjectsByType(object_types::BOOKCASE, out, object_system::NotDestroyed());
  return out;
}

int StepBookMark(object* book, const std::vector<object*>& bookcases, int step) {
  if (!book) return -1;
  const int count = int(bookcases.size());
  int index = GetSubPropertyInt(book->Properties, "SniperBookcaseIndex", -1);
  ASSERT((index == -1 || index < count) && "(Index == -1) || (Index < (int)Bookcases.size())");
  index = StepBookcaseIndex(index, count, step);
  // With no bookcase marked the book gets back the colour of its own "color" property.
  const vector_3 colour = index < 0 ? GetSubPropertyVector3(book->Properties, "color", vector_3(0, 0, 0))
                                    : GetSubPropertyVector3(bookcases[size_t(index)]->Properties, "bookcase|color",
                                                            vector_3(0, 0, 0));
  if (mesh::mesh_container* mc = mesh::GetSubsystem(book))
    for (mesh::mesh_child* m : mc->Meshes)
      if (m && m->Mesh) {
        m->Mesh->Color[0] = colour.x;
        m->Mesh->Color[1] = colour.y;
        m->Mesh->Color[2] = colour.z;
        m->Mesh->Color[3] = 1;
      }
  const attachment::attachment_data* ad = attachment::GetSubsystem(book);
  PushRoundEvent("Mkb", index < 0 ? 0 : bookcases[size_t(index)]->ID, ad ? ad->ParentID : 0, 0,
                 round_event::NO_VALUE);
  if (book->Properties) SetSubPropertyInt(book->Properties, "SniperBookcaseIndex", index);
  return index;
}

}  // namespace sniper_books

void SniperClientRenderEffects() {
  PROF_ZONE("SniperClientRenderEffects");
  if (!HoveredObjectID) return;
  object_system::object* book = object_system::GetObject(HoveredObjectID);
  if (!book || book->Type != situations::BookHash) return;
  mesh::mesh_container* mc = mesh::GetSubsystem(book);
  ASSERT(mc && "mc");
  if (!mc) return;
  ASSERT(mc->Meshes.size() == 1 && "mc->Meshes.size() == 1");
  if (mc->Meshes.empty() || !mc->Meshes[0] || !mc->Meshes[0]->Mesh) return;
  const morricklib::simple_mesh* m = mc->Meshes[0]->Mesh;
  if (m->StaticData) {
    float frame[16], local[16];
    GetGLMatrix(object_system::object::GetFrame(book), book->Position, frame);
    GetGLMatrix(m->Rotation, m->Position, local);
    glPushMatrix();
    glMultMatrixf(frame);
    // The mesh's local matrix is multiplied in last, so it applies to the box first and the book's
    // frame after it.
    glMultMatrixf(local);
    glColor3f(0, 1, 0);
    glLineWidth(3);
    DrawBox(m->StaticData->bounds_min, m->StaticData->bounds_max, true);
    glLineWidth(1);
    glPopMatrix();
  }
  // The mark keys are the portrait strip's: the normal-action key forward, the spy-action key back.
  int step = 0;
  // Forward wins when both directions are pressed in one frame.
  if (LeftButtonPressed || WasKeyPressed(KeyBindings[6]))
    step = 1;
  else if (RightButtonPressed || WasKeyPressed(KeyBindings[7]))
    step = -1;
  if (step) sniper_books::StepBookMark(book, sniper_books::LevelBookcases(), step);
}
