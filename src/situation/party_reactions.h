// Three small behaviours: `null`, the idle fallback that heads every AI list and answers the
// development requests; `sniped`, the party's reaction to the shot, which takes every goal by
// force; `guarding`, the security guard's watch at the level's post.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "situation/situation.h"

namespace situations {

struct sniped_data : situation_data {
  enum : uint32_t { WAITING, TURNING, COWERING, INVESTIGATING, NONE };
  uint32_t State = NONE;
  float timer = 0;
  uint32_t GetState() override { return State; }
};

struct guarding_data : situation_data {
  enum : uint32_t { GUARDING, NONE };
  uint32_t State = NONE;
  float timer = 0;
  uint32_t GetState() override { return State; }
};

struct null_data : situation_data {
  uint32_t State = 0;
  uint8_t active = 0;
  vector_3 target{0, 0, 0};
  uint32_t test_drink = 0;
  uint32_t GetState() override { return 0; }
};

// The floating test drink's object operations (match play's); without them "tstb" does nothing.
struct test_drink_hooks {
  uint32_t (*Create)(uint32_t type_hash, uint32_t sub_type_hash, const vector_3& position,
                     const matrix_3x3& orientation) = nullptr;
  void (*Destroy)(uint32_t id) = nullptr;
  void (*Place)(uint32_t id, const vector_3& position, const matrix_3x3& orientation) = nullptr;
};
extern test_drink_hooks TestDrinkHooks;

}  // namespace situations
