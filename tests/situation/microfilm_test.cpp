/*
 * Drives the one global film-transfer mission through reset, saved state, HUD squares and the
 * preview count. Tests write its fields and the spy's bookcase record directly, then read back
 * what the mission makes of them. It is also the sole entry in run_, so a Step ticks nothing else
 * for the spy. Since that global outlives each test, SetUp configures it again after the base
 * SetUp, which passes null parameters to all situations and would undo an earlier call.
 */
#include "situation/microfilm.h"

#include <gtest/gtest.h>

#include "mission_fixture.h"
#include "situation/bookcase.h"

using situations::MissionTransferMicrofilm;

class Microfilm : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    MissionTransferMicrofilm.SetParams("transfer_microfilm");
    AddSpy(Cell(60, 60));
    run_ = {&MissionTransferMicrofilm};
  }
  void TearDown() override {
    // Kept as ids and looked up again, so an object that has already gone is skipped instead of
    // being destroyed twice.
    for (uint32_t id : made_)
      if (object_system::object* o = object_system::GetObject(id)) object_system::DestroyObject(o);
    MissionTest::TearDown();
  }
  std::vector<uint32_t> made_;
  // A bookcase object with its colour.
  uint32_t Bookcase(const vector_3& rgb) {
    object_system::object* o = object_system::CreateObject(true);
    if (!o->Properties) o->Properties = CreateProperty(SubGroupProp, "object", nullptr, false, nullptr);
    property* c = FindOrCreateSubPropertyByName(o->Properties, Vector3Prop, "bookcase|color");
    SetPropertyVector3(c, rgb);
    made_.push_back(o->ID);
    return o->ID;
  }
};

TEST_F(Microfilm, ResetWaitsForTheFirstBookAndStateIsOneSymbol) {
  MissionTransferMicrofilm.MicrofilmBookcaseID = 5;
  MissionTransferMicrofilm.achieved = 1;
  MissionTransferMicrofilm.ResetProgress();
  EXPECT_TRUE(MissionTransferMicrofilm.FilmInBook);
  EXPECT_EQ(MissionTransferMicrofilm.MicrofilmBookcaseID, 0u);
  EXPECT_FALSE(MissionTransferMicrofilm.achieved);
  // The first frame without a book clears the film again.
  Step();
  EXPECT_FALSE(MissionTransferMicrofilm.FilmInBook);

  MissionTransferMicrofilm.achieved = 1;
  arithmetic_encoder e;
  MissionTransferMicrofilm.WriteState(e);
  // The extra symbol, 6 out of 9, guards the stream's alignment: it decodes as 6 only if ReadState
  // consumes just what WriteState wrote.
  e.encode(6, 9);
  const std::vector<uint8_t> body = Bytes(e);
  MissionTransferMicrofilm.achieved = 0;
  arithmetic_decoder d(body.data(), uint32_t(body.size()));
  MissionTransferMicrofilm.ReadState(d);
  EXPECT_TRUE(MissionTransferMicrofilm.achieved);
  EXPECT_EQ(d.decode(9), 6u);
}

TEST_F(Microfilm, HUDShowsTheBookAndTheFilmInTheirBookcasesColours) {
  MissionTransferMicrofilm.enabled = 1;
  const uint32_t red = Bookcase(vector_3(0.5f, 0.1f, 0.1f)), blue = Bookcase(vector_3(0.1f, 0.1f, 0.4f));
  auto* d = situations::GetData<situations::bookcase_data>(&situations::Bookcase, spy_, true);
  // The record and the spy's left hand must name the same id for this book to be the one he
  // carries.
  d->BookID = 77;
  d->BookBookcaseID = blue;
  spy_->holding_left = 77;
  MissionTransferMicrofilm.MicrofilmBookcaseID = red;
  MissionTransferMicrofilm.FilmInBook = 0;
  // The film out: the book's square in blue, a dark hole in it, the film beside it in red.
  std::vector<situations::hud_quad> q = MissionTransferMicrofilm.HUDQuads(0, 0, 20);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], situations::Quad(10, 0, 30, 20, 0, 0, 1));
  EXPECT_EQ(q[1], situations::Quad(15, 5, 25, 15, 0.1f, 0.1f, 0.1f));
  EXPECT_EQ(q[2], situations::Quad(32, 5, 42, 15, 1, 0, 0));
  // The film in a book of its own bookcase: a pale rim around it.
  d->BookBookcaseID = red;
  MissionTransferMicrofilm.FilmInBook = 1;
  q = MissionTransferMicrofilm.HUDQuads(0, 0, 20);
  ASSERT_EQ(q.size(), 3u);
  // The rim is the film's square grown by one pixel a side: 15 to 25 becomes 14 to 26.
  EXPECT_EQ(q[1], situations::Quad(14, 4, 26, 16, 1, 0.7f, 0.7f));
  EXPECT_EQ(q[2], situations::Quad(15, 5, 25, 15, 1, 0, 0));
  MissionTransferMicrofilm.achieved = 1;
  EXPECT_TRUE(MissionTransferMicrofilm.HUDQuads(0, 0, 20).empty());
  spy_->holding_left = 0;
  d->BookID = 0;
}

// An index of ~0u asks only for the number of previews, so neither the object list nor PreviewBook
// may change.
TEST_F(Microfilm, PreviewCountMakesNothing) {
  const size_t before = object_system::ManagedObjects.size();
  EXPECT_EQ(MissionTransferMicrofilm.StartPreview(spy_, ~0u), 4u);
  EXPECT_EQ(object_system::ManagedObjects.size(), before);
  EXPECT_EQ(MissionTransferMicrofilm.PreviewBook, nullptr);
}
