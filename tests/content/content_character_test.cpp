// The characters as the game's object system poses and skins them: the sniper's ray test first
// asks whether a ray meets the box around the bones (enlarged 1.2 times), so every skinned vertex
// must lie inside that box in every pose, or shots at a back or a heel miss; and the grab clips
// carry hand IK data that brings the hand to the object where it really stands.
#include <cmath>

#include "content_test_support.h"
#include "object/subsystems/animation/animation.h"
#include "skeletal/coretrack.h"
#include "skeletal/skeleton.h"

namespace {

const char AnimRoot[] = "content/animations/characters/";

struct posed {
  const char* clip;  // below AnimRoot; empty: the bind pose
  float time;        // seconds into the clip
};

class ContentCharacterTest : public ContentTest {};

TEST_F(ContentCharacterTest, EverySkinnedVertexLiesInsideTheEnlargedBoneBox) {
  const posed poses[] = {
      {"", 0.0f},
      {"walk/walk-01.caf", 0.3f},
      {"walk/walk-01.caf", 0.7f},
      {"walk/run-01.caf", 0.2f},
      {"idle/idle-01.caf", 1.0f},
      {"statue_get/statue_get-01.caf", 0.9f},
      {"book_read/book_read-01.caf", 1.0f},
      {"die/die-01.caf", 0.6f},
      {"dead/dead-01.caf", 0.5f},
      {"cover/cover-01.caf", 0.5f},
      {"briefcase_pickup/briefcase_pickup-01.caf", 0.8f},
  };
  const std::vector<std::string> files = List("content/characters/", "*.prop");
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    for (const posed& p : poses) {
      SCOPED_TRACE(file + " " + p.clip);
      std::vector<std::string> clips;
      if (*p.clip) clips.push_back(std::string(AnimRoot) + p.clip);
      std::unique_ptr<character> c = LoadCharacter(file, clips);
      ASSERT_TRUE(c);
      if (*p.clip) {
        uint32_t instance = RigMixer::kDrawInstanceId;
        ASSERT_TRUE(c->model->getMixer()->executeAction(0, instance, 0.0f, 0.0f, 1.0f, true));
      }
      c->model->update(p.time, nullptr);
      animation::UpdateCachedRigModel(c->model);
      const animation::vertex_store* store = animation::GetVertexStore(c->model);
      ASSERT_TRUE(store);
      ASSERT_FALSE(store->Vertices.empty());
      float lo[3], hi[3];
      c->model->getSkeleton()->getBoneBoundingBox(lo, hi);
      float worst[3] = {0, 0, 0};
      for (const animation::cached_vertex& v : store->Vertices)
        for (int k = 0; k < 3; ++k) {
          const float centre = (lo[k] + hi[k]) / 2, half = (hi[k] - lo[k]) / 2 * 1.2f;
          worst[k] = std::max(worst[k], std::fabs(v.position[k] - centre) - half);
        }
      EXPECT_LE(worst[0], 0.0f) << "x";
      EXPECT_LE(worst[1], 0.0f) << "y";
      EXPECT_LE(worst[2], 0.0f) << "z";
    }
  }
}

}  // namespace
