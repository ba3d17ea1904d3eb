#include "object/subsystems/pathing/pathing_map.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/math1d.h"
#include "base/profiler.h"
#include "object/subsystems/pathing/pathing_astar.h"

namespace pathing {

byte_layer PathMapStatic;
byte_layer PathMapCharacters;
byte_layer PathMapCost;

namespace {

int PathMapWidth = 0;
int PathMapHeight = 0;

int CharacterSize = 3;
int CharacterSizeHalf = 1;
int CharacterVersusCharacterSize = 3;
int CharacterVersusCharacterSizeHalf = 1;
uint8_t cvc_solidity = 0;

bool MaxCostDirty = true;
uint8_t MaxCost = 0;

// Character writes are applied to the cost layer lazily. A walker restamps its cells every frame,
// mostly with the values they already hold, and situations lift a character and put it back around
// a query: recomputing a window on each of those writes was most of the party's pathing time.
// Each written character cell is remembered with the value it held at the last flush; a flush
// recomputes only the windows of cells whose value really changed. Until then a cost cell inside
// the window of a pending write is marked in PathMapStale and read by computing it afresh, so a
// query right after a write still sees its effect. The stored cost layer always equals what a
// full recompute gives for the character layer as of the last flush.
struct pending_write {
  int x, y;
  uint8_t original;
};
std::vector<pending_write> Pending;
constexpr size_t MAX_PENDING_WRITES = 512;
byte_layer PathMapPending;  // 1: the character cell is in Pending
byte_layer PathMapStale;    // 1: the stored cost may be out of date
// What the situations leave on the floor (the briefcase): a stamp covers it, clearing the stamp
// uncovers it.
byte_layer PathMapMarks;

// Unit facing vectors of the eight sectors, in cell coordinates.
constexpr float FacingX[8] = {1, 0.70710677f, 0, -0.70710677f, -1, -0.70710677f, 0, 0.70710677f};
constexpr float FacingY[8] = {0, 0.70710677f, 1, 0.70710677f, 0, -0.70710677f, -1, -0.70710677f};

bool Inside(int x, int y) { return x >= 0 && y >= 0 && x < PathMapWidth && y < PathMapHeight; }

// v combined with u: blocked when either is, else the slower.
uint8_t Combine(uint8_t v, uint8_t u) { return (v == 0 || u == 0) ? 0 : std::max(v, u); }

uint8_t ComputeCost(int x, int y) {
  const int hs = CharacterSizeHalf, hc = CharacterVersusCharacterSizeHalf;
  uint8_t v = PathMapStatic.at(x + 1, y + 1);
  if (hs > 0) {
    const int x0 = std::max(x - hs, 0), x1 = std::min(x + hs, PathMapWidth - 1);
    const int y0 = std::max(y - hs, 0), y1 = std::min(y + hs, PathMapHeight - 1);
    for (int yy = y0; yy <= y1 && v; ++yy)
      for (int xx = x0; xx <= x1; ++xx) v = Combine(v, PathMapStatic.at(xx + 1, yy + 1));
  }
  if (hc <= 0) {
    v = Combine(v, PathMapCharacters.at(x + 1, y + 1) & 0xF);
  } else {
    const int x0 = std::max(x - hc, 0), x1 = std::min(x + hc, PathMapWidth - 1);
    const int y0 = std::max(y - hc, 0), y1 = std::min(y + hc, PathMapHeight - 1);
    for (int yy = y0; yy <= y1 && v; ++yy)
      for (int xx = x0; xx <= x1; ++xx) v = Combine(v, PathMapCharacters.at(xx + 1, yy + 1) & 0xF);
  }
  if (hc > 0 && v != 0 && v < 4) {
    const int r = hc + 2;
    const int x0 = std::max(x - r, 0), x1 = std::min(x + r, PathMapWidth - 1);
    const int y0 = std::max(y - r, 0), y1 = std::min(y + r, PathMapHeight - 1);
    for (int cy = y0; cy <= y1; ++cy) {
      for (int cx = x0; cx <= x1; ++cx) {
        const uint8_t c = PathMapCharacters.at(cx + 1, cy + 1);
        if ((c >> 4) == 0 || (c & 0xF) != cvc_solidity) continue;
        const int adx = std::abs(cx - x), ady = std::abs(cy - y);
        bool raise = false;
        if ((adx == hc + 1 && ady <= hc) || (ady == hc + 1 && adx <= hc)) {
          raise = true;  // beside the blocked square
        } else {
          const int idx = (c >> 4) - 1;
          ASSERT(idx < 8);
          const float dx = FacingX[idx & 7], dy = FacingY[idx & 7];
          const float ox = float(x - cx), oy = float(y - cy);
          const float p = ox * dx + oy * dy;
          const float lateral = std::fabs(oy * dx - ox * dy);
          raise = p >= 0.0f && p <= float(hc + 2) && lateral <= float(hc + 2) * 0.5f;
        }
        if (raise) {
          v = std::max<uint8_t>(v, 4);
          cy = y1 + 1;  // nothing can raise it further
          break;
        }
      }
    }
  }
  return v;
}

void RecomputeRect(int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, PathMapWidth - 1);
  y1 = std::min(y1, PathMapHeight - 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) PathMapCost.at(x + 1, y + 1) = ComputeCost(x, y);
  MaxCostDirty = true;
}

// Everything is recomputed from the layers as they stand, so the pending writes are settled too.
void UpdateAll() {
  PROF_ZONE("PathMapUpdate");
  for (const pending_write& p : Pending) PathMapPending.at(p.x + 1, p.y + 1) = 0;
  Pending.clear();
  std::fill(PathMapStale.cells.begin(), PathMapStale.cells.end(), 0);
  RecomputeRect(0, 0, PathMapWidth - 1, PathMapHeight - 1);
}

void FillLayer(byte_layer& layer, uint8_t value) { std::fill(layer.cells.begin(), layer.cells.end(), value); }

bool SizeAcceptable(int w, int h) {
  if (w < 0 || h < 0 || h > PATH_MAP_MAX_HEIGHT || w > PATH_MAP_MAX_WIDTH) {
    LogPrintf(0, "Pathing map of %d by %d cells refused: at most %d by %d; the old map is kept\n", w, h,
              PATH_MAP_MAX_WIDTH, PATH_MAP_MAX_HEIGHT);
    return false;
  }
  return true;
}

// Loads the static layer from any cell type through the conversion given.
template <typename T, typename Convert>
bool LoadStatic(int w, int h, const T* cells, Convert convert) {
  if (!SizeAcceptable(w, h)) return false;
  if (w != PathMapWidth || h != PathMapHeight) pathSetSize(w, h);
  if (w > 0 && h > 0 && !cells) {
    LogPrintf(0, "Pathing map without cells refused\n");
    return false;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) PathMapStatic.at(x + 1, y + 1) = convert(cells[size_t(y) * size_t(w) + size_t(x)]);
  UpdateAll();
  return true;
}

}  // namespace

void pathWorldToCell(int* x, int* y, const vector_3& p) {
  *x = int(std::floor(p.x / PATH_CELL_SIZE));
  *y = int(std::floor(p.y / PATH_CELL_SIZE));
}

void pathCellToWorld(vector_3* p, int x, int y, float z) {
  *p = vector_3((float(x) + 0.5f) * PATH_CELL_SIZE, (float(y) + 0.5f) * PATH_CELL_SIZE, z);
}

void pathInit() {}

void pathSetCharacterSize(int s) {
  ASSERT(s == 1 || s == 3 || s == 5);
  CharacterSize = s;
  CharacterSizeHalf = s >> 1;
  UpdateAll();
}

void pathSetCharacterVersusCharacterSize(int s) {
  ASSERT(s == 1 || s == 3 || s == 5 || s == 7);
  CharacterVersusCharacterSize = s;
  CharacterVersusCharacterSizeHalf = s >> 1;
  UpdateAll();
}

int pathGetCharacterSize() { return CharacterSize; }
int pathGetCharacterVersusCharacterSize() { return CharacterVersusCharacterSize; }

void pathGetSize(int* w, int* h) {
  if (w) *w = PathMapWidth;
  if (h) *h = PathMapHeight;
}

void pathSetCvcSolidity(uint8_t solidity) {
  ASSERT(solidity < 16);
  cvc_solidity = solidity & 0xF;
}

void pathSetMapValue(int x, int y, uint8_t v) {
  if (!Inside(x, y) || PathMapStatic.at(x + 1, y + 1) == v) return;
  PathMapStatic.at(x + 1, y + 1) = v;
  const int hs = CharacterSizeHalf;
  PathMapUpdate(x - hs, y - hs, x + hs, y + hs);
}

void pathSetCharacterValue(int x, int y, uint8_t v) {
  if (!Inside(x, y)) return;
  uint8_t& cell = PathMapCharacters.at(x + 1, y + 1);
  if (cell == v) return;
  if (!PathMapPending.at(x + 1, y + 1)) {
    // Nobody searched for a long while: settle what piled up.
    if (Pending.size() >= MAX_PENDING_WRITES) pathFlushCost();
    PathMapPending.at(x + 1, y + 1) = 1;
    Pending.push_back({x, y, cell});
  }
  cell = v;
  const int r = CharacterVersusCharacterSizeHalf + 2;
  const int x0 = std::max(x - r, 0), x1 = std::min(x + r, PathMapWidth - 1);
  const int y0 = std::max(y - r, 0), y1 = std::min(y + r, PathMapHeight - 1);
  for (int yy = y0; yy <= y1; ++yy) memset(&PathMapStale.at(x0 + 1, yy + 1), 1, size_t(x1 - x0 + 1));
}

int pathFacingIndex(float facing) {
  float a = WrapAngle(facing) + 1.9634954631328583f;
  if (a < 0) a += 6.2831854820251465f;
  a = std::max(a, 0.0f);
  a = std::min(a, 6.28318452835083f);
  return int(a / 0.7853981852531433f);
}

void pathSetCharacterFacing(int x, int y, float facing) {
  int idx = pathFacingIndex(facing);
  ASSERT(idx < 8);
  ASSERT(cvc_solidity < 16);
  // A NaN facing must not reach the nibble.
  if (idx < 0 || idx > 7) idx = 0;
  pathSetCharacterValue(x, y, uint8_t(((idx + 1) << 4) | (cvc_solidity & 0xF)));
}

void pathClearCharacterValue(int x, int y) {
  const uint8_t mark = Inside(x, y) ? PathMapMarks.at(x + 1, y + 1) : 0;
  pathSetCharacterValue(x, y, mark ? mark : 1);
}

void pathSetCharacterMark(int x, int y, uint8_t v) {
  if (!Inside(x, y)) return;
  PathMapMarks.at(x + 1, y + 1) = v == 1 ? 0 : v;
  // Under a character the mark waits for the stamp to be cleared.
  if ((PathMapCharacters.at(x + 1, y + 1) >> 4) == 0) pathSetCharacterValue(x, y, v);
}

void pathClearCharacterMark(int x, int y) { pathSetCharacterMark(x, y, 1); }

uint8_t pathGetCharacterMark(int x, int y) {
  const uint8_t mark = Inside(x, y) ? PathMapMarks.at(x + 1, y + 1) : 0;
  return mark ? mark : 1;
}

void pathClearAllCharacters() {
  FillLayer(PathMapCharacters, 1);
  FillLayer(PathMapMarks, 0);
  UpdateAll();
}

void pathFlushCost() {
  if (Pending.empty()) return;
  PROF_ZONE("PathMapUpdate");
  const int r = CharacterVersusCharacterSizeHalf + 2;
  for (int pass = 0; pass < 2; ++pass) {
    for (const pending_write& p : Pending) {
      const bool changed = PathMapCharacters.at(p.x + 1, p.y + 1) != p.original;
      // Pass 0 recomputes around the cells that changed, pass 1 forgets the ones that came back.
      if (pass == 0 && !changed) continue;
      const int x0 = std::max(p.x - r, 0), x1 = std::min(p.x + r, PathMapWidth - 1);
      const int y0 = std::max(p.y - r, 0), y1 = std::min(p.y + r, PathMapHeight - 1);
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          uint8_t& stale = PathMapStale.at(x + 1, y + 1);
          if (!stale) continue;
          stale = 0;
          if (pass == 0) PathMapCost.at(x + 1, y + 1) = ComputeCost(x, y);
        }
      }
    }
  }
  for (const pending_write& p : Pending) PathMapPending.at(p.x + 1, p.y + 1) = 0;
  Pending.clear();
  MaxCostDirty = true;
}

uint8_t pathCostAt(int x, int y) {
  if (!Inside(x, y)) return 0;
  return PathMapStale.at(x + 1, y + 1) ? ComputeCost(x, y) : PathMapCost.at(x + 1, y + 1);
}

uint8_t pathGetFootprintValue(int x, int y, int sx, int sy, bool static_layer) {
  ASSERT(sx == 1 || sx == 3 || sx == 5 || sx == 7);
  ASSERT(sy == 1 || sy == 3 || sy == 5 || sy == 7);
  if (!Inside(x, y)) return 0;
  auto value = [static_layer](int cx, int cy) {
    return static_layer ? PathMapStatic.at(cx + 1, cy + 1) : pathCostAt(cx, cy);
  };
  if (sx == 1 && sy == 1) return value(x, y);
  const int hx = sx >> 1, hy = sy >> 1;
  const int x0 = std::max(x - hx, 0), x1 = std::min(x + hx, PathMapWidth - 1);
  const int y0 = std::max(y - hy, 0), y1 = std::min(y + hy, PathMapHeight - 1);
  uint8_t v = 1;
  for (int yy = y0; yy <= y1; ++yy) {
    for (int xx = x0; xx <= x1; ++xx) {
      const uint8_t c = value(xx, yy);
      if (c == 0) return 0;
      v = std::max(v, c);
    }
  }
  return v;
}

bool pathTestOpen(int x, int y, int sx, int sy, bool static_layer) {
  return pathGetFootprintValue(x, y, sx, sy, static_layer) != 0;
}

uint8_t pathGetCharacterValue(int x, int y) { return Inside(x, y) ? PathMapCharacters.at(x + 1, y + 1) : 0; }

uint8_t* pathCopyMap(int* w, int* h) {
  if (w) *w = PathMapWidth;
  if (h) *h = PathMapHeight;
  pathFlushCost();
  uint8_t* block = static_cast<uint8_t*>(malloc(std::max<size_t>(size_t(PathMapWidth) * size_t(PathMapHeight), 1)));
  if (!block) return nullptr;
  for (int y = 0; y < PathMapHeight; ++y)
    memcpy(block + size_t(y) * size_t(PathMapWidth), &PathMapCost.at(1, y + 1), size_t(PathMapWidth));
  return block;
}

uint8_t pathMaxCostValue() {
  pathFlushCost();
  if (MaxCostDirty) {
    MaxCost = PathMapCost.cells.empty() ? 0 : *std::max_element(PathMapCost.cells.begin(), PathMapCost.cells.end());
    MaxCostDirty = false;
  }
  return MaxCost;
}

}  // namespace pathing

using namespace pathing;

bool pathSetSize(int w, int h) {
  PROF_ZONE("pathSetSize");
  if (!SizeAcceptable(w, h)) return false;
  PathMapWidth = w;
  PathMapHeight = h;
  const size_t stride = size_t(w) + 2, rows = size_t(h) + 2;
  for (byte_layer* layer :
       {&PathMapStatic, &PathMapCharacters, &PathMapCost, &PathMapPending, &PathMapStale, &PathMapMarks}) {
    layer->stride = int(stride);
    layer->cells.assign(stride * rows, 0);
  }
  FillLayer(PathMapCharacters, 1);
  Pending.clear();
  MaxCostDirty = true;
  astarSetSize(int(stride), int(rows));
  return true;
}

bool pathSetMapChar(int w, int h, const uint8_t* cells) {
  PROF_ZONE("pathSetMapChar");
  return LoadStatic(w, h, cells, [](uint8_t v) { return v; });
}

namespace {
template <typename T>
uint8_t WideToByte(T v) {
  if (!(v > 0 && v < 32767)) return 0;
  return v >= 256 ? 255 : uint8_t(v);
}
}  // namespace

bool pathSetMapShort(int w, int h, const int16_t* cells) { return LoadStatic(w, h, cells, WideToByte<int16_t>); }
bool pathSetMapInt(int w, int h, const int32_t* cells) { return LoadStatic(w, h, cells, WideToByte<int32_t>); }

void PathMapUpdate(int x0, int y0, int x1, int y1) {
  // The stored layer must match the flushed character layer before part of it is recomputed.
  pathFlushCost();
  PROF_ZONE("PathMapUpdate");
  RecomputeRect(x0, y0, x1, y1);
}

bool internalMcostTest(int x, int y) { return pathCostAt(x, y) != 0; }
