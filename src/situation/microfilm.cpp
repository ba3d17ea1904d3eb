/*
 * Lets the human spy take a microfilm out of one book and hide it in another, and completes the
 * mission when a book holding the film goes to a bookcase other than the film's own. The third
 * phase offers the action to a spy who stands reading; the first phase answers the press with the
 * hide animation and takes the test result; the third phase then moves the film once the animation
 * is far enough along. The book's state is read from the Bookcase situation's bookcase_data; the
 * film and the running test are tracked in the mission itself.
 */
#include "situation/microfilm.h"

#include <algorithm>

#include "base/arithmetic_coder.h"
#include "base/gl/simple_font.h"
#include "base/mathutils.h"
#include "property/property_text.h"
#include "object/replication.h"
#include "situation/bookcase.h"
#include "situation/character_fields.h"
#include "situation/object_commands.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "world/attach.h"
#include "world/characters.h"
#include "world/object_desc.h"

namespace situations {

namespace {

using data = bookcase_data;

// An empty hand is 0, so without the first test a BookID of 0 would match it and pass for a held
// book.
bool HoldsBook(const character_data* cd, const data* d) {
  return d->BookID && (cd->holding_left == d->BookID || cd->holding_right == d->BookID);
}
bool Reading(const data* d) { return d->State == data::READING_BOOK_AT_BOOKCASE || d->State == data::READING_BOOK; }
RigCoreAnimation* FirstLower() {
  return character::core_book_lowers.empty() ? nullptr : character::core_book_lowers[0];
}
// The white, bad, good and bail variants are all played under this one type, so a change of
// variant does not change the type.
uint32_t HideType() { return AnimationType(character::core_book_hidefilm_white); }
bool PlaysHide(animation::animated_model* am) { return PlaysType(am, character::core_book_hidefilm_white); }

// Interrupts what plays, then queues a random read so that the spy goes back to reading. The time
// is the offset to start at: 0 for a new hide, the current position when one variant takes over
// from another.
void PlayHide(animation::animated_model* am, RigCoreAnimation* variant, float time) {
  animation::PlayAnimation(am, variant, HideType(), animation::PLAY_INTERRUPT, true, FirstLower(), time);
  if (!character::core_book_reads.empty())
    animation::PlayRandomAnimation(am, character::core_book_reads, animation::PLAY_QUEUE, true, FirstLower(), 0, 0);
}

}  // namespace

mission_transfer_microfilm MissionTransferMicrofilm;
situation& TransferMicrofilm = MissionTransferMicrofilm;

// Leaves achieved as it is; ResetProgress clears that one.
void mission_transfer_microfilm::Init() {
  FilmInBook = Waiting = PrevHoldingBook = 0;
  MicrofilmBookcaseID = 0;
  SpyCheck = player_control::OFF;
}

void mission_transfer_microfilm::SetParams(const char* params) {
  Init();
  situation::SetParams(params);
}

void mission_transfer_microfilm::ResetProgress() {
  // With no book in hand, the end of the next third phase clears this flag again, and the next
  // book taken sets the film's bookcase afresh.
  FilmInBook = 1;
  MicrofilmBookcaseID = 0;
  achieved = 0;
}

float mission_transfer_microfilm::Score(character_data* cd) {
  if (!IsHumanSpy(cd)) return 0.0f;
  // Near a bookcase the score is 1 with or without a book; away from one, a held book keeps it at
  // 1.
  if (cd->Object && FindLookAreaObject(object_types::BOOKCASE, cd->Object->Position)) return 1.0f;
  data* d = GetData<data>(&Bookcase, cd, true);
  return d && HoldsBook(cd, d) ? 1.0f : 0.0f;
}

void mission_transfer_microfilm::CharacterTick_Phase1(float, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(spy) || !control || !control->IsActionTested(control->Spy, this)) return;
  data* d = GetData<data>(&Bookcase, spy, true);
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  if (!d || !am) return;
  if (!Reading(d) || !HoldsBook(spy, d)) {
    ASSERT_FAILED("shouldn't get here, must have moved while holding book");
    return;
  }
  const int32_t r = control->GetActionTestResult(control->Spy, this);
  // No result yet. SpyCheck is OFF just on the first tick of a test, which keeps the animation
  // from being restarted on each tick that follows.
  if (r < player_control::RESULT_MIN) {
    if (SpyCheck != player_control::OFF) return;
    // Pressed in the frame the spy set off by the keys: the walk has ended the reading, and the
    // film is not touched on the move.
    if (!PlaysType(am, character::core_book_reads) && !PlaysType(am, character::core_book_raises)) {
      control->CancelActionTest(this);
      return;
    }
    PlayHide(am, character::core_book_hidefilm_white, 0);
    Waiting = 1;
    SpyCheck = player_control::TESTING;
    SpyActionAnimHandle = am->playing.handle;
    return;
  }
  if (SpyCheck != player_control::TESTING) return;  // this result was already taken
  // From here on SpyCheck holds the result, which the third phase waits for before it moves the
  // film.
  SpyCheck = r;
  float time = 0, duration = 0;
  const bool white = PlaysHide(am) && animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr);
  // A spy who set off by the keys in this frame has had the hide ended by the walk: the result
  // moves nothing, and the third phase ends the test.
  ASSERT((white || !Standing(spy)) && "the white hide-film animation plays");
  if (!white) return;
  // Red and green swap the variant at the same position: a result 1.2 s into the white hide starts
  // the new one at 1.2 s. Any other result lets the white one run on.
  if (r == player_control::RESULT_RED || r == player_control::RESULT_GREEN) {
    PlayHide(am, r == player_control::RESULT_RED ? character::core_book_hidefilm_bad : character::core_book_hidefilm_good,
             time);
    SpyActionAnimHandle = am->playing.handle;
  }
}

// Needs a book just put back, the film inside it and two different, non-zero bookcases. With the
// film from bookcase 5, a put into 7 achieves the mission and a put into 5 does not. It must run
// before the third phase clears the film's fields.
void mission_transfer_microfilm::TransferTest(data* d) {
  if (d->PutBack && d->PutBookcaseID && MicrofilmBookcaseID && FilmInBook && d->PutBookcaseID != MicrofilmBookcaseID) {
    RecordRoundEvent("BTt", MicrofilmBookcaseID, d->PutBookcaseID, 0, 101);
    achieved = 1;
  }
}

void mission_transfer_microfilm::CharacterTick_Phase3(float, character_data* spy, player_control::state* control) {
  ASSERT(IsSpy(spy) && "Spy && (Spy->Object->ID == SpyID)");
  if (!IsHumanSpy(spy)) return;
  data* d = GetData<data>(&Bookcase, spy, true);
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  if (!d || !am) return;
  const bool holding = HoldsBook(spy, d);
  if (enabled && !achieved) {
    if (Standing(spy)) {
      // The first book held gives the film its home: that book's bookcase, with the film inside.
      // The ID then stays while the film is out of the book, even after the book is put back.
      if (holding && !MicrofilmBookcaseID) {
        ASSERT(d->BookBookcaseID && "d->BookBookcaseID");
        MicrofilmBookcaseID = d->BookBookcaseID;
        FilmInBook = 1;
      }
      if (!holding) {
        Waiting = 0;
        SpyCheck = player_control::OFF;
        TransferTest(d);
      } else if (Reading(d)) {
        // The film moves when the result is in and the hide has passed three quarters of its
        // length, so after 3 s of a 4 s animation. A result that comes later than that point moves
        // it at once, as long as the hide still plays.
        float time = 0, duration = 0;
        if (Waiting && PlaysHide(am) && SpyCheck >= player_control::RESULT_MIN &&
            animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr) && time > 0.75f * duration) {
          ASSERT(MicrofilmBookcaseID && "MicrofilmBookcaseID");
          // One action works both ways: it hides a film that is out and takes out one that is in.
          if (!FilmInBook) {
            FilmInBook = 1;
            RecordRoundEvent("BTH", MicrofilmBookcaseID, d->BookBookcaseID, 0, 101);
          } else {
            FilmInBook = 0;
            RecordRoundEvent("BTh", d->BookBookcaseID, MicrofilmBookcaseID, 0, 101);
          }
          // Stops the remaining quarter of the animation from moving the film back again on the
          // next tick.
          SpyCheck = player_control::OFF;
        }
        if (!PlaysHide(am)) Waiting = 0;
        // The same two animation kinds that the first phase accepts for a press; the lists have to
        // agree, or an offered action would be cancelled at once.
        if (!Waiting && control &&
            (PlaysType(am, character::core_book_reads) || PlaysType(am, character::core_book_raises))) {
          // With the film from bookcase 5: out of the book, a book from 5 offers to re-hide it and
          // a book from 7 to hide it. In the book, a book from 5 offers to get it. A film hidden
          // in the book from 7 leaves the label null, so it cannot be taken out again.
          const char* label = nullptr;
          if (!FilmInBook)
            label = d->BookBookcaseID == MicrofilmBookcaseID ? "Re-hide Microfilm Back in Book" : "Hide Microfilm in Book";
          else if (d->BookBookcaseID == MicrofilmBookcaseID)
            label = "Get Microfilm From Book";
          if (label) control->AddSpyAction(this, label, true, -1);
        } else if (Waiting && control) {
          control->AddBusyNormalAction(this, 0);
          control->AddBusySpyAction(this, 0);
        }
      } else {
        Waiting = 0;
        SpyCheck = player_control::OFF;
      }
    } else {
      // Setting off drops the test. The film stays where it was, since it is moved in the standing
      // branch alone.
      if (Waiting && !PlaysHide(am))
        animation::PlayAnimation(am, character::core_book_hidefilm_bail, HideType(), animation::PLAY_INTERRUPT, false,
                                 nullptr, 0);
      Waiting = 0;
      SpyCheck = player_control::OFF;
      if (control) control->CancelActionTest(this);
      // Tested on the move too, because the block below would otherwise forget the film before the
      // put was seen.
      TransferTest(d);
    }
  }
  // Runs after both transfer tests, and also when the mission is disabled or achieved. A film put
  // away with its book is forgotten, so the next book starts over; a film taken out is kept.
  if (!holding && FilmInBook) {
    MicrofilmBookcaseID = 0;
    FilmInBook = 0;
  }
  PrevHoldingBook = holding;
}

// Keeps just the hue of the bookcase and sets full brightness, so dark colours still show on the
// HUD. A colour of (0.4, 0, 0) at saturation 0.3 becomes (1, 0.7, 0.7).
vector_3 mission_transfer_microfilm::BookcaseColour(uint32_t bookcase_id, float saturation) {
  object_system::object* o = bookcase_id ? object_system::GetObject(bookcase_id) : nullptr;
  const vector_3 rgb =
      GetPropertyVector3(o ? FindSubPropertyByName(o->Properties, "bookcase|color") : nullptr, vector_3(0, 0, 0));
  const vector_3 hsv = RGBToHSV(rgb);
  return HSVToRGB(hsv.x, saturation, 1.0f);
}

// Lays out the squares for book and film from left to right, then the progress bar. Later quads
// are meant to lie on earlier ones, so the order of the pushes matters. Empty when the mission is
// disabled or achieved, or when there is no spy.
std::vector<hud_quad> mission_transfer_microfilm::HUDQuads(float x, float y, float size) {
  std::vector<hud_quad> q;
  character_data* spy = CharacterByID(SpyObjectID());
  if (!enabled || achieved || !spy) return q;
  data* d = GetData<data>(&Bookcase, spy, true);
  animation::animated_model* am = animation::GetSubsystem(spy->Object);
  const bool holding = d && HoldsBook(spy, d);
  float progress = 0, time = 0, duration = 0;
  // Scaled so that the bar is full at the point where the film may move: 1.5 s into a 4 s hide
  // gives 1.5 / 3 = 0.5. The test for a positive duration avoids a division by zero.
  if (Waiting && am && PlaysHide(am) && animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr) &&
      duration > 0)
    progress = std::min(time / (0.75f * duration), 1.0f);
  x += 10;
  auto square = [&](float x0, float y0, float side, const vector_3& c) {
    q.push_back(Quad(x0, y0, x0 + side, y0 + side, c.x, c.y, c.z));
  };
  if (MicrofilmBookcaseID) {
    // For a size of 20 the film square is 10 wide and sits 5 in from the edge of the book square.
    const float h = size / 2, inset = (size - h) / 2;
    const vector_3 film = BookcaseColour(MicrofilmBookcaseID);
    if (holding) square(x, y, size, BookcaseColour(d->BookBookcaseID));
    // Film out: a held book shows a dark, empty slot with the film beside it. Without a book the
    // film stands alone, but x moves on by the same amount, so the bar keeps its place.
    if (!FilmInBook) {
      if (holding) {
        square(x + inset, y + inset, h, vector_3(0.1f, 0.1f, 0.1f));
        square(x + size + 2, y + inset, h, film);
      } else {
        square(x + inset, y + inset, h, film);
      }
      x += size + h + 6;
    } else {
      // Film and book share a colour here, so a paler rim, one unit wide, keeps the film visible
      // on the book.
      if (d && MicrofilmBookcaseID == d->BookBookcaseID)
        square(x + inset - 1, y + inset - 1, h + 2, BookcaseColour(MicrofilmBookcaseID, 0.3f));
      square(x + inset, y + inset, h, film);
      x += size + 4;
    }
  }
  if (Waiting) {
    const float bh = 0.4f * size, y0 = y + (size - bh) / 2, left = x + 4;
    q.push_back(Quad(left - 2, y0 - 2, left + 25 + 2, y0 + bh + 2, 0.95f, 0.95f, 0.95f));
    q.push_back(Quad(left, y0, left + 25 * progress, y0 + bh, 1, 0, 0));
  }
  return q;
}

void mission_transfer_microfilm::DrawHUD(float x, float y, float size) { DrawQuads(HUDQuads(x, y, size)); }

// Just the achieved flag is coded, as one of two values. ReadState must decode with the same
// range, or whatever follows in the stream is misread.
void mission_transfer_microfilm::WriteState(arithmetic_encoder& e) { e.encode(achieved ? 1 : 0, 2); }

void mission_transfer_microfilm::ReadState(arithmetic_decoder& d) { achieved = d.decode(2) != 0; }

void mission_transfer_microfilm::GetDebugString(morricklib::text_block& text, character_data* cd) {
  ASSERT(IsSpy(cd) && "Spy && (Spy->Object->ID == SpyID)");
  data* d = cd ? GetData<data>(&Bookcase, cd, false) : nullptr;
  const int reading = d && HoldsBook(cd, d) && Reading(d) ? 1 : 0;
  text.PrintLine("%d, filminbook: %d, case %03x", reading, int(FilmInBook), MicrofilmBookcaseID);
  text.PrintLine("   wait: %d, prev: %d", int(Waiting), int(PrevHoldingBook));
}

uint32_t mission_transfer_microfilm::StartPreview(character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
  // ~0u asks for the number of variants and plays nothing. Otherwise the return value is 1 for a
  // started preview and 0 for a bad character or variant.
  if (variant == ~0u) return 4;
  ASSERT(cd && (variant < 4) && "Variant < 4");
  if (!cd || !am || variant >= 4) return 0;
  // The book is made once and kept for later variants until EndPreview destroys it. If it cannot
  // be made, the animations still play without it.
  if (!PreviewBook) {
    property* block = LoadProperties("content/objects/book-closed.prop", nullptr);
    PreviewBook = block ? CreateObjectFromProperties(block, OBJECT_TYPE_FROM_BLOCK, true) : nullptr;
    if (PreviewBook) {
      object_system::AddObjectToManager(PreviewBook);
      PreviewBook->Flags |= object_system::object::RENDER;
      AttachObject(PreviewBook, cd->Object, 0);
    }
  }
  animation::ClearAnimations(am, true, true, false);
  // Variants 0 to 2 show the hides and are kept going by TickPreview; variant 3 is the walk cycle,
  // which TickPreview leaves alone.
  if (variant < 3) {
    if (PreviewBook) SetObjectOfInterest(cd, PreviewBook->ID);
    TickPreview(0, cd, variant);
  } else if (character::core_walk) {
    object_system::replicate::BlendCycle(cd->Object, animation::GetAnimID(am, character::core_walk), 1.0f, 0.2f, 0);
  }
  return 1;
}

void mission_transfer_microfilm::TickPreview(float, character_data* cd, uint32_t variant) {
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  // Adds the next read and hide once the queue is empty, which makes the preview repeat until it
  // is ended.
  if (!am || variant >= 3 || !NothingQueued(am) || character::core_book_reads.empty()) return;
  // The order fixes what the variant numbers mean: 0 white, 1 bad, 2 good.
  RigCoreAnimation* const hides[3] = {character::core_book_hidefilm_white, character::core_book_hidefilm_bad,
                                      character::core_book_hidefilm_good};
  animation::PlayRandomAnimation(am, character::core_book_reads, animation::PLAY_QUEUE, false, nullptr, 0, 0);
  if (hides[variant]) animation::PlayAnimation(am, hides[variant], HideType(), animation::PLAY_QUEUE, true, nullptr, 0);
}

void mission_transfer_microfilm::EndPreview(character_data* cd, uint32_t) {
  ASSERT(PreviewBook && "PreviewBook");
  if (PreviewBook) {
    object_system::DestroyObject(PreviewBook);
    // Cleared so that the next StartPreview makes a new book instead of using the destroyed one.
    PreviewBook = nullptr;
  }
  animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
  if (am) animation::ClearAnimations(am, true, true, false);
}

}  // namespace situations
