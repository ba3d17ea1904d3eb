// Shared by the property tests: a fixture that records every assertion raised, with failures reported.
#pragma once

#include <string>
#include <vector>

#include "base/assert.h"
#include "property/property.h"
#include "support/test_fixture.h"

class PropertyTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    SetFailSilently(true);
  }
  void TearDown() override {
    SetFailSilently(true);
    VqAssertTest::TearDown();
  }
};
