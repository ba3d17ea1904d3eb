#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "object/replication.h"
#include "object/subsystems/pathing/pathing.h"
#include "object_test_support.h"

using namespace pathing;
using object_system::object;

namespace {

struct cycle_call {
  int animid;
  float weight, delay;
};
std::vector<cycle_call> BlendCalls;
std::vector<float> TimeFactors;

void RecordBlend(object*, int id, float weight, float delay, int group) {
  EXPECT_EQ(group, 0);
  BlendCalls.push_back({id, weight, delay});
}
void RecordTimeFactor(object*, float factor, int group) {
  EXPECT_EQ(group, 0);
  TimeFactors.push_back(factor);
}

vector_3 CellCentre(int x, int y) {
  vector_3 p;
  pathCellToWorld(&p, x, y, 0);
  return p;
}

class PathFollow : public ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    BlendCalls.clear();
    TimeFactors.clear();
    object_system::Replication = {};
    object_system::Replication.BlendCycle = &RecordBlend;
    object_system::Replication.SetTimeFactor = &RecordTimeFactor;
    MakeMap(40, 40, 1);
    o = object_system::CreateObject(false);
    p = new pathing_state(o);
    p->walk_cycle = {7, 1.5f, 1.0f, 0.2f, 0.6f, 0.25f};  // natural speed 1.5 m/s
  }
  void TearDown() override {
    object_system::DestroyObject(o);
    object_system::Replication = {};
    ObjectTest::TearDown();
  }
  void PlaceAt(int x, int y, float facing) {
    o->Position = CellCentre(x, y);
    o->Facing = facing;
    pathRestampCharacter(p);
  }
  // Runs updates of dt until the walk ends or the time is up; returns the time taken.
  float RunUntilDone(float dt, float limit) {
    float time = 0;
    while (time < limit && pathUpdate(p, dt) == PATH_in_progress) time += dt;
    return time;
  }

  object* o = nullptr;
  pathing_state* p = nullptr;
};

TEST_F(PathFollow, StepTimes) {
  const float cell = PATH_CELL_SIZE;
  struct Case {
    const char* name;
    int dx, dy;
    float facing;  // already facing the way of the step, so no turn slows it
    float speed;
    float seconds;
  };
  const Case cases[] = {
      {"straight step east", 1, 0, -1.570796f, 1.5f, cell / 1.5f},
      {"diagonal step north-east", 1, 1, std::atan2(1.0f, 1.0f) - 1.570796f, 1.5f, cell * 1.414f / 1.5f},
      {"straight step north at the cycle's own speed", 0, 1, 0.0f, 0.0f, cell / 1.5f},
  };
  for (const Case& c : cases) {
    PlaceAt(10, 10, c.facing);
    ASSERT_TRUE(pathTo(p, CellCentre(10 + c.dx, 10 + c.dy), 0, &p->walk_cycle, c.speed, 0, PATH_KEEP_FACING)) << c.name;
    EXPECT_FLOAT_EQ(1.0f / p->time_scale, c.seconds) << c.name;
    EXPECT_EQ(pathUpdate(p, c.seconds * 0.98f), PATH_in_progress) << c.name;
    EXPECT_EQ(pathUpdate(p, c.seconds * 0.03f), PATH_success) << c.name;
    EXPECT_EQ(o->Position, CellCentre(10 + c.dx, 10 + c.dy)) << c.name;
    EXPECT_EQ(p->cx, 10 + c.dx);
    EXPECT_EQ(p->cy, 10 + c.dy);
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PathFollow, HalfTurnIsCappedAtFiveRadiansASecond) {
  PlaceAt(10, 10, 0.0f);  // facing +y, the step goes -y
  ASSERT_TRUE(pathTo(p, CellCentre(10, 9), 0, &p->walk_cycle, 1.5f, 0, PATH_KEEP_FACING));
  EXPECT_NEAR(p->time_scale, 5.0 / std::numbers::pi, 1e-5);
  RunUntilDone(0.01f, 2.0f);
  EXPECT_EQ(p->status, PATH_success);
  EXPECT_NEAR(o->Facing, -std::numbers::pi, 1e-5);
}

TEST_F(PathFollow, GoalInTheStartCellTurnsAndSlidesInPlace) {
  PlaceAt(10, 10, 0.0f);
  const vector_3 goal = CellCentre(10, 10) + vector_3(0.05f, -0.03f, 0);
  ASSERT_TRUE(pathTo(p, goal, 0, &p->walk_cycle, 0, 0, 1.0f));
  EXPECT_TRUE(p->stay);
  RunUntilDone(0.02f, 2.0f);
  EXPECT_EQ(p->status, PATH_success);
  EXPECT_EQ(o->Position, goal);
  EXPECT_FLOAT_EQ(o->Facing, 1.0f);
  EXPECT_EQ(pathGetCharacterValue(10, 10) & 0xF, 0);  // still stamped where it stands
  // A turn in place never starts the walk cycle.
  for (const cycle_call& c : BlendCalls) EXPECT_EQ(c.weight, 0.0f);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PathFollow, DelayedStartPlansWhenTheTimerRunsOut) {
  PlaceAt(5, 5, 0.0f);
  ASSERT_TRUE(pathTo(p, CellCentre(5, 15), 0, &p->walk_cycle, 0, 1.0f, PATH_KEEP_FACING));
  EXPECT_TRUE(p->path.empty());
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(pathUpdate(p, 0.1f), PATH_in_progress);
    EXPECT_TRUE(p->waiting);
    EXPECT_TRUE(p->path.empty());
  }
  pathUpdate(p, 0.15f);
  EXPECT_FALSE(p->path.empty());
  EXPECT_EQ(TimeFactors.size(), 1u);
  EXPECT_EQ(RunUntilDone(0.05f, 10.0f) < 10.0f, true);
  EXPECT_EQ(p->status, PATH_success);
  EXPECT_EQ(o->Position, CellCentre(5, 15));
}

TEST_F(PathFollow, WalkStartsAndEndsTheCycle) {
  PlaceAt(5, 5, 0.0f);
  ASSERT_TRUE(pathTo(p, CellCentre(5, 12), 0, &p->walk_cycle, 3.0f, 0, PATH_KEEP_FACING));
  ASSERT_EQ(TimeFactors.size(), 1u);
  EXPECT_FLOAT_EQ(TimeFactors[0], 2.0f);  // 3 m/s on a cycle that walks 1.5 m/s
  ASSERT_EQ(BlendCalls.size(), 1u);
  EXPECT_EQ(BlendCalls[0].animid, 7);
  EXPECT_EQ(BlendCalls[0].weight, 1.0f);
  EXPECT_FLOAT_EQ(BlendCalls[0].delay, 0.2f);  // straight ahead: the straight blend-in
  // Blended out over the cycle's own time on the last step (and once more on arrival).
  int last_step_seen = 0;
  while (pathUpdate(p, 0.01f) == PATH_in_progress) {
    if (p->segment + 1 == int(p->path.size()) && p->step + 1 == p->path.back().length && !last_step_seen)
      last_step_seen = int(BlendCalls.size());
  }
  EXPECT_EQ(last_step_seen, 2);
  ASSERT_GE(BlendCalls.size(), 2u);
  for (size_t i = 1; i < BlendCalls.size(); ++i) {
    EXPECT_EQ(BlendCalls[i].weight, 0.0f);
    EXPECT_FLOAT_EQ(BlendCalls[i].delay, 0.25f);
  }
}

TEST_F(PathFollow, NoPathRetriesThreeTimesThenFails) {
  for (int y = 0; y < 40; ++y) pathSetMapValue(20, y, 0);
  PlaceAt(5, 5, 0.0f);
  EXPECT_FALSE(pathTo(p, CellCentre(30, 5), 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
  EXPECT_EQ(p->status, PATH_in_progress);
  std::vector<int> failures_seen;
  for (float time = 0; time < 2.0f && p->status == PATH_in_progress; time += 0.01f) {
    pathUpdate(p, 0.01f);
    if (failures_seen.empty() || failures_seen.back() != p->plan_failures) failures_seen.push_back(p->plan_failures);
  }
  EXPECT_EQ(failures_seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(p->status, PATH_failed);
  EXPECT_LT(p->timer, 0);
}

TEST_F(PathFollow, LongWalkIsReplannedAfterEightSecondsWithoutStopping) {
  PlaceAt(2, 5, -1.570796f);
  ASSERT_TRUE(pathTo(p, CellCentre(30, 5), 0, &p->walk_cycle, 0.3f, 0, PATH_KEEP_FACING));
  float time = 0;
  for (; time < 7.9f; time += 0.05f) pathUpdate(p, 0.05f);
  EXPECT_EQ(TimeFactors.size(), 1u);
  const float x_before = o->Position.x;
  for (; time < 8.3f; time += 0.05f) pathUpdate(p, 0.05f);
  EXPECT_EQ(TimeFactors.size(), 2u);
  EXPECT_EQ(p->status, PATH_in_progress);
  EXPECT_GT(o->Position.x, x_before);
  for (const cycle_call& c : BlendCalls) EXPECT_EQ(c.weight, 1.0f);
  RunUntilDone(0.05f, 20.0f);
  EXPECT_EQ(p->status, PATH_success);
  EXPECT_EQ(o->Position, CellCentre(30, 5));
}

// A diagonal step from a point off its cell's diagonal (where a walk sets off) or to one (a goal
// anywhere in its cell) would, in a straight line, cut through a side cell. Here two characters
// stand so that both side cells are closed and the diagonal is the only way: the walker keeps to
// its own two cells, crossing at their shared corner, and the check of the cell it stands on holds.
TEST_F(PathFollow, ADiagonalStepCrossesAtTheCornerNeverThroughASideCell) {
  const float cell = PATH_CELL_SIZE;
  struct Case {
    const char* name;
    float start_x, start_y;  // within cell (10, 10), in cells from its lower left corner
    float goal_x, goal_y;    // within cell (11, 11)
  };
  const Case cases[] = {
      {"setting off from the lower right", 0.9f, 0.1f, 0.5f, 0.5f},  // straight: through (11, 10)
      {"arriving at the upper left", 0.5f, 0.5f, 0.05f, 0.95f},      // through (10, 11)
      {"upper left to lower right", 0.1f, 0.9f, 0.9f, 0.3f},         // through (10, 11)
      {"centre to centre", 0.5f, 0.5f, 0.5f, 0.5f},
  };
  // Each one's reach closes one side cell and leaves the walker's two cells open.
  const int standing[2][2] = {{12, 9}, {9, 12}};
  std::vector<object*> others;
  for (const auto& at : standing) {
    object* other = object_system::CreateObject(false);
    pathing_state* blocker = new pathing_state(other);
    other->Position = CellCentre(at[0], at[1]);
    pathRestampCharacter(blocker);
    others.push_back(other);
  }
  ASSERT_FALSE(pathTestOpen(11, 10));
  ASSERT_FALSE(pathTestOpen(10, 11));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    o->Position = vector_3((10 + c.start_x) * cell, (10 + c.start_y) * cell, 0);
    o->Facing = 0;
    pathRestampCharacter(p);
    const vector_3 goal((11 + c.goal_x) * cell, (11 + c.goal_y) * cell, 0);
    ASSERT_TRUE(pathTo(p, goal, 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
    ASSERT_EQ(p->path.size(), 1u);
    EXPECT_EQ(p->path[0].dx * p->path[0].dy, 1);
    std::vector<std::string> outside;
    for (int frame = 0; frame < 200 && pathUpdate(p, 1.0f / 60) == PATH_in_progress; ++frame) {
      int x, y;
      pathWorldToCell(&x, &y, o->Position);
      if (!(x == 10 && y == 10) && !(x == 11 && y == 11))
        outside.push_back(std::to_string(x) + "," + std::to_string(y));
    }
    EXPECT_EQ(outside, std::vector<std::string>{}) << "frames outside the step's two cells";
    EXPECT_EQ(p->status, PATH_success);
    EXPECT_EQ(o->Position, goal);
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
  for (object* other : others) object_system::DestroyObject(other);
}

TEST_F(PathFollow, BlockedNextCellStopsAndRetriesSoon) {
  MakeMap(40, 40, 1, 1, 1);
  PlaceAt(5, 5, -1.570796f);
  ASSERT_TRUE(pathTo(p, CellCentre(15, 5), 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
  // Wall the row off ahead, leaving no way round.
  for (int y = 0; y < 40; ++y) pathSetMapValue(8, y, 0);
  for (int i = 0; i < 100 && p->blocked_steps == 0; ++i) pathUpdate(p, 0.01f);
  EXPECT_EQ(p->blocked_steps, 1);
  EXPECT_TRUE(p->path.empty());
  EXPECT_LT(p->timer, 0.1f);
  EXPECT_EQ(o->Position, CellCentre(7, 5));
  EXPECT_EQ(p->status, PATH_in_progress);
}

TEST_F(PathFollow, NewGoalKeepsTheStepInProgressAndOneMore) {
  PlaceAt(5, 5, -1.570796f);
  ASSERT_TRUE(pathTo(p, CellCentre(25, 5), 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
  for (int i = 0; i < 5; ++i) pathUpdate(p, 0.05f);
  ASSERT_EQ(p->segment, 0);
  const int ex = p->ex, step = p->step;
  int x = -1, y = -1;
  ASSERT_TRUE(pathNewGoal(p, CellCentre(ex + 1, 20), PATH_KEEP_FACING, &x, &y));
  EXPECT_EQ(x, ex + 1);
  EXPECT_EQ(y, 5);
  EXPECT_EQ(p->path[0].length, step + 2);
  RunUntilDone(0.02f, 10.0f);
  EXPECT_EQ(p->status, PATH_success);
  EXPECT_EQ(o->Position, CellCentre(ex + 1, 20));
}

TEST_F(PathFollow, CycleWithoutStrideWalksAtTheDefaultSpeed) {
  animation::cycle_info flat = {3, 0.0f, 1.0f, 0.2f, 0.6f, 0.2f};
  PlaceAt(5, 5, 0.0f);
  ASSERT_TRUE(pathTo(p, CellCentre(5, 9), 0, &flat, 0, 0, PATH_KEEP_FACING));
  EXPECT_FLOAT_EQ(p->speed, PATH_DEFAULT_SPEED);
  EXPECT_TRUE(std::isfinite(p->time_factor));
  RunUntilDone(0.02f, 5.0f);
  EXPECT_EQ(p->status, PATH_success);
  EXPECT_TRUE(TakeAsserts().empty());
  EXPECT_NE(CapturedLog().find("no stride"), std::string::npos);
}

TEST_F(PathFollow, FreshStateReadsAsIdle) {
  // Built over garbage, as the heap may hand it out.
  alignas(pathing_state) unsigned char storage[sizeof(pathing_state)];
  memset(storage, 0xA5, sizeof storage);
  pathing_state* fresh = new (storage) pathing_state(nullptr);
  const bool rescue = fresh->waiting && (fresh->plan_failures == 3 || fresh->blocked_steps == 3);
  EXPECT_FALSE(rescue);
  EXPECT_EQ(fresh->status, PATH_success);
  EXPECT_EQ(fresh->timer, -1.0f);
  EXPECT_EQ(fresh->time_factor, 1.0f);
  EXPECT_FALSE(fresh->stay);
  EXPECT_EQ(fresh->goal_facing, PATH_KEEP_FACING);
  EXPECT_EQ(fresh->ease_a, 0.0f);
  EXPECT_EQ(fresh->ease_b, 1.0f);
  EXPECT_EQ(fresh->walk_cycle.animid, -1);
  EXPECT_EQ(fresh->cycle, nullptr);
  EXPECT_EQ(pathUpdate(fresh, 0.1f), PATH_failed);  // no owner: nothing to move
  fresh->~pathing_state();
}

TEST_F(PathFollow, SpiralSearch) {
  MakeMap(20, 20, 1, 1, 1);
  const vector_3 centre = CellCentre(10, 10);
  vector_3 found[16];
  struct Case {
    const char* name;
    int max;
    float min_d2;
    bool direction;
    std::vector<std::pair<int, int>> cells;
  };
  const Case cases[] = {
      {"open centre", 1, 0, false, {{10, 10}}},
      {"spiral order", 11, 0, false,
       {{10, 10}, {10, 11}, {11, 11}, {11, 10}, {11, 9}, {10, 9}, {9, 9}, {9, 10}, {9, 11}, {9, 12}, {10, 12}}},
      {"not the centre", 2, 0.001f, false, {{10, 11}, {11, 11}}},
      {"only ahead along +x", 3, 0.001f, true, {{11, 11}, {11, 10}, {11, 9}}},
  };
  const vector_3 ahead(1, 0, 0);
  for (const Case& c : cases) {
    const int n = SpiralSearch(centre, found, c.max, 1, 1, c.min_d2, FLT_MAX, c.direction ? &ahead : nullptr, 0.5f);
    ASSERT_EQ(n, int(c.cells.size())) << c.name;
    for (int i = 0; i < n; ++i) EXPECT_EQ(found[i], CellCentre(c.cells[size_t(i)].first, c.cells[size_t(i)].second)) << c.name << " " << i;
  }
  // Blocked all round but one far corner: found after walking the whole map.
  std::vector<uint8_t> cells(400, 0);
  cells[0] = 1;
  pathSetMapChar(20, 20, cells.data());
  EXPECT_EQ(SpiralSearch(centre, found, 1, 1), 1);
  EXPECT_EQ(found[0], CellCentre(0, 0));
  cells[0] = 0;
  pathSetMapChar(20, 20, cells.data());
  EXPECT_EQ(SpiralSearch(centre, found, 1, 1), 0);
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace

namespace {

// A new walk searches at once, also to a goal that a search found no way to a moment ago: the way
// may have opened since (a guest who stood in the doorway walked on). The walk's retries search
// too.
TEST_F(PathFollow, ANewWalkSearchesAtOnceEvenForAGoalThatJustFailed) {
  // The goal is open but walled in.
  for (int x = 28; x <= 36; ++x) {
    pathSetMapValue(x, 28, 0);
    pathSetMapValue(x, 36, 0);
  }
  for (int y = 28; y <= 36; ++y) {
    pathSetMapValue(28, y, 0);
    pathSetMapValue(36, y, 0);
  }
  PlaceAt(5, 5, 0.0f);
  const vector_3 goal = CellCentre(32, 32);
  uint64_t searches = AStarSearchCount();
  EXPECT_FALSE(pathTo(p, goal, 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
  EXPECT_EQ(AStarSearchCount(), searches + 1);
  for (float time = 0; time < 2.0f && p->status == PATH_in_progress; time += 0.01f) pathUpdate(p, 0.01f);
  EXPECT_EQ(p->status, PATH_failed);
  EXPECT_EQ(AStarSearchCount(), searches + 4);  // the first planning and three retries
  // Asked again at once, the walk searches again and still finds no way.
  searches = AStarSearchCount();
  EXPECT_FALSE(pathTo(p, goal, 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
  EXPECT_EQ(AStarSearchCount(), searches + 1);
  // A door opens in the wall; the next walk there, a frame later, sets off.
  pathUpdate(p, 0.01f);
  for (int x = 31; x <= 33; ++x) pathSetMapValue(x, 28, 1);
  searches = AStarSearchCount();
  EXPECT_TRUE(pathTo(p, goal, 0, &p->walk_cycle, 0, 0, PATH_KEEP_FACING));
  EXPECT_EQ(AStarSearchCount(), searches + 1);
  EXPECT_EQ(p->status, PATH_in_progress);
  EXPECT_FALSE(p->path.empty());
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
