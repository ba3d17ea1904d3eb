// The sniper's book marking: the bookcase index's wrap, the book's colour, the stored index and
// the "Mkb" event.
#include <gtest/gtest.h>

#include "base/gl/simple_mesh.h"
#include "base/utils.h"
#include "match/round_events.h"
#include "match/sniper_client_books.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "situation/shared.h"
#include "support/test_fixture.h"
#include "world/object_desc.h"

namespace {

using object_system::object;

// Checks how the sniper's book marking steps through the bookcases and what one step leaves
// behind. The index moves round a ring of the bookcases plus one place for none, held as -1. The
// fixture then builds a book in a holder's hands and two bookcases, and each step is checked
// through the mesh colour, the index stored on the book and the recorded event.
TEST(BookcaseIndex, StepsAndWrapsThroughNone) {
  const struct {
    int index, count, step, want;
  } rows[] = {
      {-1, 3, 1, 0}, {0, 3, 1, 1}, {2, 3, 1, -1},   // forward, past the last to none
      {-1, 3, -1, 2}, {0, 3, -1, -1}, {2, 3, -1, 1},  // back, below none to the last
      {-1, 0, 1, -1}, {-1, 0, -1, -1},                // no bookcases: always none
  };
  for (auto r : rows)
    EXPECT_EQ(sniper_books::StepBookcaseIndex(r.index, r.count, r.step), r.want)
        << r.index << " " << r.count << " " << r.step;
}

class BookMarkTest : public VqAssertTest {
 protected:
  static void SetUpTestSuite() { InitializeRoundEvents(); }
  void SetUp() override {
    VqAssertTest::SetUp();
    saved_state_ = GameState;
    GameState = SNIPER_CLIENT_PLAYING;  // the state that records round events
    RoundTimeline.clear();
    for (int i = 0; i < 2; ++i) {
      object* c = object_system::CreateObject(true);
      c->Type = object_types::BOOKCASE;
      // The red parts differ, 0.1 and 0.2, so the book's colour tells which bookcase was chosen.
      SetSubPropertyVector3(c->Properties, "bookcase|color", vector_3(0.1f * float(i + 1), 0.5f, 0.25f));
      cases_.push_back(c);
    }
    holder_ = object_system::CreateObject(true);
    book_ = object_system::CreateObject(true);
    book_->Type = situations::BookHash;
    SetSubPropertyVector3(book_->Properties, "color", vector_3(0.9f, 0.8f, 0.7f));
    auto* mc = new mesh::mesh_container(book_);
    mc->AddMesh(new mesh::mesh_child(new morricklib::simple_mesh()));
    // Attaches the book to the holder, whose id the recorded event must give as its secondary
    // object.
    auto* ad = new attachment::attachment_data(book_);
    ad->ParentID = holder_->ID;
  }
  void TearDown() override {
    for (object* o : cases_) object_system::DestroyObject(o);
    object_system::DestroyObject(book_);
    object_system::DestroyObject(holder_);
    RoundTimeline.clear();
    GameState = saved_state_;
    VqAssertTest::TearDown();
  }
  // Looks the mesh up on each call, so it shows the colour left by the latest step.
  const float* Colour() const { return mesh::GetSubsystem(book_)->Meshes[0]->Mesh->Color; }
  uint32_t saved_state_ = 0;
  std::vector<object*> cases_;
  object* book_ = nullptr;
  object* holder_ = nullptr;
};

TEST_F(BookMarkTest, ForwardTakesTheBookcasesColourAndRecordsIt) {
  EXPECT_EQ(sniper_books::StepBookMark(book_, cases_, 1), 0);
  // The default -7 is an index no step can yield, so a property that was never stored cannot pass
  // for 0 or for none.
  EXPECT_EQ(GetSubPropertyInt(book_->Properties, "SniperBookcaseIndex", -7), 0);
  EXPECT_FLOAT_EQ(Colour()[0], 0.1f);
  EXPECT_FLOAT_EQ(Colour()[1], 0.5f);
  // A bookcase colour has three components; the fourth must come out as 1.
  EXPECT_FLOAT_EQ(Colour()[3], 1.0f);
  ASSERT_EQ(RoundTimeline.size(), 1u);
  EXPECT_EQ(RoundTimeline[0].Event3CC, StringToFourCC("Mkb"));
  EXPECT_EQ(RoundTimeline[0].ObjectID, cases_[0]->ID);
  EXPECT_EQ(RoundTimeline[0].SecondaryObjectID, holder_->ID);
  EXPECT_EQ(RoundTimeline[0].Value, round_event::NO_VALUE);
}

TEST_F(BookMarkTest, BackFromNoneWrapsToTheLastAndOnToNoneGivesTheBooksOwnColour) {
  EXPECT_EQ(sniper_books::StepBookMark(book_, cases_, -1), 1);
  EXPECT_FLOAT_EQ(Colour()[0], 0.2f);
  // Continues from the index the first call stored on the book: 1 is the last of two bookcases, so
  // one step forward gives none.
  EXPECT_EQ(sniper_books::StepBookMark(book_, cases_, 1), -1);
  EXPECT_FLOAT_EQ(Colour()[0], 0.9f);
  EXPECT_FLOAT_EQ(Colour()[2], 0.7f);
  EXPECT_EQ(GetSubPropertyInt(book_->Properties, "SniperBookcaseIndex", -7), -1);
  ASSERT_GE(RoundTimeline.size(), 1u);
  EXPECT_EQ(RoundTimeline.back().ObjectID, 0u);  // none
}

}  // namespace
