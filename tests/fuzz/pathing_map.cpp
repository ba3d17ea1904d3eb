// A level's pathing image from outside: any size and any byte values, then stamps and searches.
// Nothing may be read or written outside the layers, the node table or the queue's pool, and a
// found path must stay on open cells of the map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/assert.h"
#include "object/subsystems/pathing/pathing_astar.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "fuzz_quiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuietDecoderMessages();
  AssertsEnabled = 0;
  if (size < 3) return 0;
  const int w = data[0] % 48, h = data[1] % 48;
  const int sizes[4] = {1, 3, 5, 7};
  pathing::pathSetCharacterSize(sizes[(data[2] & 3) % 3]);
  pathing::pathSetCharacterVersusCharacterSize(sizes[(data[2] >> 2) & 3]);
  data += 3;
  size -= 3;
  std::vector<uint8_t> cells(size_t(w) * size_t(h), 1);
  for (size_t i = 0; i < cells.size() && i < size; ++i) cells[i] = data[i];
  const size_t used = std::min(cells.size(), size);
  data += used;
  size -= used;
  if (!pathSetMapChar(w, h, cells.data())) abort();

  std::vector<pathing::path_segment> path;
  for (; size >= 5; data += 5, size -= 5) {
    const int x0 = int(data[1] % 64) - 8, y0 = int(data[2] % 64) - 8, x1 = int(data[3] % 64) - 8,
              y1 = int(data[4] % 64) - 8;
    switch (data[0] % 4) {
      case 0: pathing::pathSetCharacterFacing(x0, y0, float(data[3]) * 0.1f); break;
      case 1: pathing::pathSetCharacterValue(x0, y0, data[3]); break;
      case 2: pathing::pathGetFootprintValue(x0, y0, sizes[data[3] & 3], sizes[data[4] & 3], data[0] & 4); break;
      default: {
        path.clear();
        if (!pathing::pathFind(x0, y0, x1, y1, path)) break;
        int x = x0, y = y0;
        for (const pathing::path_segment& s : path) {
          if (s.length == 0 || (s.dx == 0 && s.dy == 0)) abort();
          for (int i = 0; i < s.length; ++i) {
            x += s.dx;
            y += s.dy;
            if (!internalMcostTest(x, y)) abort();
          }
        }
        if (x != x1 || y != y1) abort();
      }
    }
  }
  return 0;
}
