// Shared by the property tests: a fixture that records every assertion raised.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/assert.h"
#include "property/property.h"
#include "support/test_fixture.h"

class PropertyTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    Asserts().clear();
    AssertsEnabled = 1;
    AssertNoDialog = 1;
    AssertAutoIgnore = 0;
    AssertHook = &Record;
    SetFailSilently(true);
  }
  void TearDown() override {
    AssertHook = nullptr;
    SetFailSilently(true);
    VqTest::TearDown();
  }

  static std::vector<std::string>& Asserts() {
    static std::vector<std::string> asserts;
    return asserts;
  }
  // The expression texts of the assertions raised since the last call.
  static std::vector<std::string> TakeAsserts() {
    std::vector<std::string> texts;
    for (const std::string& line : Asserts()) {
      size_t start = line.find(' ') + 1, end = line.find(", File: ");
      texts.push_back(line.substr(start, end - start));
    }
    Asserts().clear();
    return texts;
  }

 private:
  static void Record(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Asserts().push_back(text);
  }
};
