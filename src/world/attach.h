// Attachments, fades and statue meshes.
//
// An attached object keeps its placement relative to its parent in its attachment record
// (parent id, bone or -1, local position and rotation) and, mirrored, in its "attachment|..."
// properties; the per-frame update follows the parent. A parent offers its own hardpoints (the
// object's frame) or, when it is a character, its model's hardpoints, each bound to one bone and
// numbered across the model's meshes in order. A model hardpoint's place on its bone comes from
// the bind pose, so the placement does not depend on what the character is doing at the moment.
// When the attached object has a hardpoint of the same name, the two are made to coincide (a
// glass held by its stem), else the object's origin sits on the parent's hardpoint.
//
// Statues are mesh variants on one object: each statue file adds one variant to every statue,
// and SetStatueMesh switches between them, sliding a held statue so the new variant sits in the
// hand.
#pragma once

#include <cstdint>
#include <vector>

#include "object/object_manager.h"

bool AttachObject(object_system::object* o, object_system::object* parent, uint32_t hardpointIndex);
void AttachObjectToParent(object_system::object* o, bool writeProperties, bool applyToRecord, uint32_t parentID,
                          uint32_t hardpointIndex);
void FadeObject(uint32_t objectID, bool fadeIn, uint8_t flash, float duration);
void SetStatueMesh(uint32_t statueID, uint32_t meshIndex, bool immediate, uint8_t flash, float time);
// One statue per pedestal from the files of "content/objects/statues/" (sorted); new statues are
// appended to objects when given. The pedestals must have hardpoints (index 0 holds the statue).
void LoadStatuesOntoPedestals(object_system::object** Pedestals, uint32_t count,
                              std::vector<object_system::object*>* objects);
