// Shared by the object tests: a fixture that records the checks raised, and map set-up helpers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/assert.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "support/test_fixture.h"

class ObjectTest : public VqAssertTest {
 protected:
  // A w by h map of one value with the given sizes; the character layer is cleared.
  static void MakeMap(int w, int h, uint8_t value, int character_size = 3, int cvc_size = 3) {
    std::vector<uint8_t> cells(size_t(w) * size_t(h), value);
    pathing::pathSetCharacterSize(character_size);
    pathing::pathSetCharacterVersusCharacterSize(cvc_size);
    pathing::pathSetCvcSolidity(0);
    pathSetSize(w, h);
    pathSetMapChar(w, h, cells.data());
  }
  // The cost layer drawn as rows of hex digits, top row (largest y) first, '.' for blocked.
  static std::string CostPicture(int x0, int y0, int x1, int y1) {
    std::string s;
    for (int y = y1; y >= y0; --y) {
      for (int x = x0; x <= x1; ++x) {
        const int v = pathing::pathGetFootprintValue(x, y, 1, 1, false);
        s += v == 0 ? '.' : "0123456789abcdef"[v & 15];
      }
      s += '\n';
    }
    return s;
  }
};
