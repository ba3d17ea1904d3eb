// The sniper's book marking: with a book under the crosshair, the sniper steps the bookcase he
// thinks it came from (or none), and the book takes that bookcase's colour. The choice is stored in
// the book's "SniperBookcaseIndex" and recorded as a "Mkb" round event.
#pragma once

#include <cstdint>
#include <vector>

#include "object/object_manager.h"

namespace sniper_books {

// The index one step on (step +1) or back (-1) over count bookcases, -1 meaning none: below -1
// wraps to the last bookcase, at count to none.
int StepBookcaseIndex(int index, int count, int step);

// The level's bookcases in the manager's order.
std::vector<object_system::object*> LevelBookcases();

// Steps the book's bookcase by step, colours its mesh, stores the index and pushes "Mkb" with
// the bookcase's id (0 for none) and the book's holder. A stored index outside the list counts
// as none. The new index.
int StepBookMark(object_system::object* book, const std::vector<object_system::object*>& bookcases, int step);

}  // namespace sniper_books

// The sniper-side effects pass of the frame: the box round the book under the crosshair and its
// marking by the fire and secondary inputs or the two mark keys.
void SniperClientRenderEffects();
