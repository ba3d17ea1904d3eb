// The walking grid laid over a level's floor.
//
// Three byte layers of the same size: the level's own walkability (static), the characters standing
// on it, and the cost that the path search and the open tests read, derived from the other two.
// Static and cost values are 0 for blocked and 1..15 for the cost of crossing a cell (1 fastest).
// A character cell holds a solidity in its low nibble (0 solid, else a cost) and the index + 1 of
// the direction the character faces in its high nibble; 1 means free.
//
// The cost of a cell is the static layer dilated by the character's extent, combined with the
// solidity of the character stamps within the character-versus-character extent, and raised to 4
// beside a stamp and in a strip in front of it, so characters keep out of each other's way. A write
// affects only the cells it can influence; character writes reach the stored cost layer when it is
// next read whole (the path search), and only where the character cell really changed, so lifting
// a character and putting it back costs nothing there. Cell queries see every write at once.
//
// Each layer has a one-cell border (static and cost 0, characters 1), so the path search reads the
// neighbours of any map cell without a bounds test. Outside the map every query answers blocked and
// every write is ignored.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

namespace pathing {

// Cell edge in metres (bits 0x3E1C0F3B).
constexpr float PATH_CELL_SIZE = 0.15240185f;
constexpr uint8_t PATH_VALUE_OPEN_SLOWEST = 15;
// The layers keep a table of 1024 row pointers, border rows included.
constexpr int PATH_MAP_MAX_HEIGHT = 1022;
// Cell coordinates travel as 16-bit numbers through the search, border included.
constexpr int PATH_MAP_MAX_WIDTH = 65533;

// A byte grid of (W + 2) by (H + 2), addressed in bordered coordinates (map cell x is column x + 1).
struct byte_layer {
  std::vector<uint8_t> cells;
  int stride = 0;

  uint8_t& at(int bx, int by) { return cells[size_t(by) * size_t(stride) + size_t(bx)]; }
  uint8_t at(int bx, int by) const { return cells[size_t(by) * size_t(stride) + size_t(bx)]; }
};

extern byte_layer PathMapStatic;
extern byte_layer PathMapCharacters;
extern byte_layer PathMapCost;

void pathWorldToCell(int* x, int* y, const vector_3& p);
void pathCellToWorld(vector_3* p, int x, int y, float z);

void pathInit();

void pathSetCharacterSize(int s);
void pathSetCharacterVersusCharacterSize(int s);
int pathGetCharacterSize();
int pathGetCharacterVersusCharacterSize();
void pathGetSize(int* w, int* h);
// The solidity written into every stamp; 0 keeps characters from walking through each other.
void pathSetCvcSolidity(uint8_t solidity);

void pathSetMapValue(int x, int y, uint8_t v);
void pathSetCharacterValue(int x, int y, uint8_t v);
void pathSetCharacterFacing(int x, int y, float facing);
// Clears a character cell back to the floor: free, or the mark left there.
void pathClearCharacterValue(int x, int y);
void pathClearAllCharacters();
// A plain value left on the floor (the briefcase's cost), kept under the stamps of characters
// crossing the cell; 1 clears it.
void pathSetCharacterMark(int x, int y, uint8_t v);
void pathClearCharacterMark(int x, int y);
// The mark of a cell, 1 when none.
uint8_t pathGetCharacterMark(int x, int y);

uint8_t pathGetFootprintValue(int x, int y, int sx, int sy, bool static_layer);
bool pathTestOpen(int x, int y, int sx = 1, int sy = 1, bool static_layer = false);
uint8_t pathGetCharacterValue(int x, int y);
// W*H bytes of the cost layer, row after row, from malloc; the caller frees it.
uint8_t* pathCopyMap(int* w, int* h);

// The direction sector (0..7, 45 degrees each, 0 along +x) of a facing angle.
int pathFacingIndex(float facing);

// The largest value in the cost layer; the search sizes its queue from it.
uint8_t pathMaxCostValue();

// The cost of one map cell as the layers stand now (0 outside the map).
uint8_t pathCostAt(int x, int y);
// Brings the stored cost layer up to date with the character writes; whoever reads PathMapCost
// directly calls this first.
void pathFlushCost();

}  // namespace pathing

// Set-up of the map. A size the grid cannot hold (negative, taller than PATH_MAP_MAX_HEIGHT,
// wider than PATH_MAP_MAX_WIDTH) is refused with a log line and the old map is kept; these
// return false then.
bool pathSetSize(int w, int h);
bool pathSetMapChar(int w, int h, const uint8_t* cells);
bool pathSetMapShort(int w, int h, const int16_t* cells);
bool pathSetMapInt(int w, int h, const int32_t* cells);

// Recomputes the cost of the cells of the inclusive rectangle that lie in the map.
void PathMapUpdate(int x0, int y0, int x1, int y1);

// The cell is in the map and its cost is not 0.
bool internalMcostTest(int x, int y);
