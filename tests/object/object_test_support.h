// Shared by the object tests: a fixture that records the checks raised, and map set-up helpers.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/assert.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "support/test_fixture.h"

class ObjectTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    Asserts().clear();
    AssertsEnabled = 1;
    AssertNoDialog = 1;
    AssertAutoIgnore = 0;
    AssertHook = &Record;
  }
  void TearDown() override {
    AssertHook = nullptr;
    VqTest::TearDown();
  }

  // The expression texts of the checks raised since the last call.
  static std::vector<std::string> TakeAsserts() {
    std::vector<std::string> texts;
    for (const std::string& line : Asserts()) {
      const size_t start = line.find(' ') + 1, end = line.find(", File: ");
      texts.push_back(line.substr(start, end - start));
    }
    Asserts().clear();
    return texts;
  }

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

 private:
  static std::vector<std::string>& Asserts() {
    static std::vector<std::string> asserts;
    return asserts;
  }
  static void Record(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Asserts().push_back(text);
  }
};
