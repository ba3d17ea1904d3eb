// A suite on the built content, set up as the party bench sets it up: loaded once for the suite
// in a window of the given size, and unloaded after it, so that the process's later suites find
// only their own. A test fails at once when the content did not load.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../bench/content_party.h"
#include "support/test_fixture.h"

template <int Width, int Height>
class ContentSuiteTest : public VqAssertTest {
 protected:
  static void SetUpTestSuite() { loaded_ = bench_party::LoadContent(Width, Height, &why_); }
  static void TearDownTestSuite() {
    if (loaded_) bench_party::UnloadContent();
    loaded_ = false;
  }
  // A derived SetUp returns when this one failed (HasFatalFailure).
  void SetUp() override {
    VqAssertTest::SetUp();
    ASSERT_TRUE(loaded_) << why_;
  }
  static bool Loaded() { return loaded_; }

 private:
  static inline bool loaded_ = false;
  static inline std::string why_;
};
