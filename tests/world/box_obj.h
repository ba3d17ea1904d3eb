// OBJ text of axis-aligned boxes with outward faces, for level fixtures in the world tests and
// the level benchmark (no test framework here, so the benchmark can use it too).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace world_test {

struct obj_box {
  float x0, y0, z0, x1, y1, z1;
};

inline std::string BoxesObj(const std::vector<obj_box>& boxes) {
  std::string s;
  int base = 1;
  char line[128];
  for (const obj_box& b : boxes) {
    for (int k = 0; k < 8; ++k) {
      snprintf(line, sizeof line, "v %g %g %g\n", (k & 1) ? b.x1 : b.x0, (k & 2) ? b.y1 : b.y0, (k & 4) ? b.z1 : b.z0);
      s += line;
    }
    static const int faces[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                     {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
    for (const auto& f : faces) {
      snprintf(line, sizeof line, "f %d %d %d\n", base + f[0], base + f[1], base + f[2]);
      s += line;
    }
    base += 8;
  }
  return s;
}

}  // namespace world_test
