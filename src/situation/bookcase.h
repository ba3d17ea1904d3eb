// The bookcase behaviour: a character walks to a bookcase, takes a book out, reads it standing
// there and either puts it back or carries it away, reads it now and then elsewhere and brings it
// back later. The book is not part of the bookcase: a BOOK object is made on one of the bookcase's
// "Book" hardpoints within 20 degrees of the reader's facing, moved into the left hand by the get
// animation's "attach" event and destroyed once it is back in a bookcase. Which bookcase a book
// belongs to travels in its attachment properties, so a carried book goes into whichever bookcase
// its holder returns it to.
//
// A 'bail' request makes a holder put its book back at the next chance: its score rises while it
// carries the book, it walks straight to the book's own bookcase, and every reading or getting
// state turns into putting. The human spy gets "Get Book", "Read Book", "Put Book Back" and "Stop
// Reading Book". The microfilm and seduction missions share the record.
#pragma once

#include <cstdint>

#include "situation/situation.h"

namespace situations {

struct bookcase_data : situation_data {
  enum : uint32_t {
    WALKING_TO_BOOKCASE, NEAR_BOOKCASE, GETTING_BOOK, READING_BOOK_AT_BOOKCASE, READING_BOOK, HOLDING_BOOK,
    PUTTING_BOOK, WAITING_TO_READ_BOOK, WAITING_TO_LEAVE, INVALID
  };
  uint32_t State = INVALID;
  uint32_t PreviousState = INVALID;
  float Timer = 0;
  float HoldTimer = 0;  // 3.4028235e38: never raises the book by itself
  float HoldTime = 0;
  uint8_t HasHeld = 0;
  float Likes = 0;  // chance per try of going to a bookcase
  uint8_t Bail = 0;
  float BailTimer = 0;
  uint8_t Disposing = 0;
  uint8_t PutBack = 0;
  uint32_t NearBookcaseID = 0;
  uint32_t PutBookcaseID = 0;
  uint32_t TargetBookcaseID = 0;
  uint32_t BookID = 0;
  uint32_t BookBookcaseID = 0;

  bookcase_data() { Init(INVALID); }
  void Init(uint32_t state);
  void Reset() override { Init(INVALID); }
  uint32_t GetState() override { return State; }
};

const char* BookcaseStateName(uint32_t state);

// Seconds until a carrier raises its book again: 3.5 + 3g (g a clipped gaussian in [-1, 1]) in 70 %
// of draws, else never (3.4028235e38).
float ReadDelay();
// The pathing footprint of a character standing at the yaw: square, stretched to 5 cells along
// the axis it faces when it faces within 10 degrees of one.
void FootprintForYaw(float yaw, int* sx, int* sy);
// How many reads a carrier queues when it raises its book: trunc(1 + 2r).
inline int ReadsQueued(double r) { return int(1.0 + 2.0 * r); }

}  // namespace situations
