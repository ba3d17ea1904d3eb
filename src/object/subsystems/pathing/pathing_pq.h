// The search's priority queue: integer priorities filed in a ring of buckets, each a circular
// doubly linked list behind a sentinel item, with every item drawn from one fixed pool. Insertion,
// update and pop are constant time and nothing is allocated during a search.
//
// The ring covers priorities first_list_value .. first_list_value + lists - 1. A neighbour's
// priority exceeds the popped cell's by at most 3 * (cost + 1), so 64 buckets hold every cost the
// level's images produce (at most 15). Cells of larger cost can be put in the map on purpose, so
// the ring is widened for them at init, keeping order and tie-breaks (last in, first out) intact.
#pragma once

#include <cstdint>

namespace pathing {

constexpr int MAX_ITEMS_IN_PQ = 32768;
constexpr int NUM_LISTS = 64;
// Enough buckets for any byte cost: 3 * (255 + 1) + 1, rounded up.
constexpr int MAX_NUM_LISTS = 1024;

struct pq_item {
  int32_t next, prev;
  uint16_t x, y;
};

struct pq_bucket {
  pq_item items[MAX_ITEMS_IN_PQ];
  int32_t buckets[MAX_NUM_LISTS];
  int lists = NUM_LISTS;
  int current = 0;
  int first_list_value = 0;
  bool empty_flag = true;
  int storage_alloc = 0;
  int32_t free_list = 0;  // 0: none
  // Set when the pool ran out or a priority fell outside the ring; the search gives up.
  bool overflowed = false;
  // The most items queued at once since the last init (for measurements).
  int peak_items = 0;
  int queued = 0;

  // lists: the ring size for this search (NUM_LISTS unless larger costs need more).
  void init(int lists_ = NUM_LISTS);
  // Returns the item index, 0 when the pool is exhausted.
  int insert(int x, int y, int priority);
  // Moves item to the priority's bucket; false when the priority does not fit the ring.
  bool update(int item, int priority);
  bool empty();
  void pop(int* x, int* y);

 private:
  int allocate();
  void link_front(int bucket, int item);
  void unlink(int item);
  int bucket_for(int priority);
};

}  // namespace pathing
