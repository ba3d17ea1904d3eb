/*
 * Keeps queued cells in a moving window of priorities: current is the bucket for first_list_value,
 * and the two advance together. init() must run first, because it gives each bucket its sentinel;
 * insert() and update() then file items through bucket_for(). A search loop calls empty() before
 * each pop(), since empty() is what moves current on to the next filled bucket and pop() looks
 * only there.
 */
#include "object/subsystems/pathing/pathing_pq.h"

#include <algorithm>

#include "base/assert.h"

namespace pathing {

void pq_bucket::init(int lists_) {
  lists = std::clamp(lists_, NUM_LISTS, MAX_NUM_LISTS);
  current = 0;
  first_list_value = 0;
  empty_flag = true;
  storage_alloc = 0;
  free_list = 0;
  overflowed = false;
  queued = 0;
  peak_items = 0;
  for (int i = 0; i < lists; ++i) {
    const int s = allocate();
    items[s].next = items[s].prev = s;
    buckets[i] = s;
  }
}

int pq_bucket::allocate() {
  if (free_list) {
    const int i = free_list;
    free_list = items[i].next;
    return i;
  }
  ASSERT(storage_alloc+1 < MAX_ITEMS_IN_PQ);
  // Indices start at 1 so that 0 can mean failure. With 64 sentinels taken by init(), indices
  // 65..32767 remain, which is room for 32703 queued cells.
  if (storage_alloc + 1 >= MAX_ITEMS_IN_PQ) return 0;
  return ++storage_alloc;
}

void pq_bucket::link_front(int bucket, int item) {
  const int s = buckets[bucket];
  items[item].prev = s;
  items[item].next = items[s].next;
  items[items[s].next].prev = item;
  items[s].next = item;
}

void pq_bucket::unlink(int item) {
  items[items[item].prev].next = items[item].next;
  items[items[item].next].prev = items[item].prev;
}

int pq_bucket::bucket_for(int total) {
  // Filing a priority modulo the ring would pop it out of order; the search stops instead.
  const bool fits = total >= first_list_value && total < first_list_value + lists;
  ASSERT_MESSAGE(fits, "priority %d outside the queue's %d..%d", total, first_list_value, first_list_value + lists - 1);
  if (!fits) {
    overflowed = true;
    return -1;
  }
  // With current 62, first_list_value 100 and 64 buckets, priority 105 lands in (62 - 100 + 105) %
  // 64 = 3.
  return (current - first_list_value + total) % lists;
}

int pq_bucket::insert(int x, int y, int t) {
  const int item = allocate();
  if (!item) {
    overflowed = true;
    return 0;
  }
  items[item].x = uint16_t(x);
  items[item].y = uint16_t(y);
  int bucket;
  if (empty_flag) {
    empty_flag = false;
    first_list_value = t;
    bucket = current;
  } else {
    bucket = bucket_for(t);
    if (bucket < 0) {
      items[item].next = free_list;
      free_list = item;
      return 0;
    }
  }
  link_front(bucket, item);
  peak_items = std::max(peak_items, ++queued);
  return item;
}

bool pq_bucket::update(int item, int t) {
  // The bucket is worked out before unlinking, so a refused item stays queued where it was.
  const int bucket = bucket_for(t);
  if (bucket < 0) return false;
  unlink(item);
  link_front(bucket, item);
  return true;
}

bool pq_bucket::empty() {
  if (items[buckets[current]].next != buckets[current]) return false;
  for (int i = 1; i < lists; ++i) {
    current = (current + 1) % lists;
    ++first_list_value;
    if (items[buckets[current]].next != buckets[current]) return false;
  }
  // A full turn found nothing, so the window is reset and the next insert may start at any
  // priority.
  init(lists);
  return true;
}

void pq_bucket::pop(int* x, int* y) {
  const int z = buckets[current];
  const int n = items[z].next;
  ASSERT(n != z);
  if (n == z) {
    *x = *y = 0;
    return;
  }
  unlink(n);
  *x = items[n].x;
  *y = items[n].y;
  items[n].x = items[n].y = 0xFFFF;  // no cell: a popped item is not in the queue any more
  items[n].next = free_list;
  free_list = n;
  --queued;
}

}  // namespace pathing
