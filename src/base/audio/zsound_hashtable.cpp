/*
 * Keeps text keys and byte values in an array of slots, each null or pointing to one heap block
 * that the table owns. A key's search starts at its hash modulo the slot count and steps forward,
 * wrapping at the end, until it meets the key or an empty slot. So put, grow and remove must leave
 * no gap between a key's home and its slot. Values lie unaligned in their blocks, which is why
 * lengths and pointers are copied with memcpy. A slot number holds only until the table next
 * changes.
 */
#include "base/audio/zsound_hashtable.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/assert.h"

// An entry is one block: flag byte (2), the key with its NUL, the value length (u32, unaligned),
// the value bytes.
struct zsound_hashtable::entry {
  // With an 8-byte pointer as its value, the key "a.wav" takes 1 + 6 + 4 + 8 = 19 bytes.
  uint8_t flag;
  char key[1];
};

namespace {

// A slot is in use when its pointer is not null; this byte is not consulted for that.
constexpr uint8_t STORED = 2;

const char* KeyOf(const void* e) { return reinterpret_cast<const char*>(e) + 1; }

uint32_t LengthOf(const void* e) {
  uint32_t length;
  memcpy(&length, KeyOf(e) + strlen(KeyOf(e)) + 1, sizeof length);
  return length;
}

const uint8_t* ValueOf(const void* e) {
  return reinterpret_cast<const uint8_t*>(KeyOf(e) + strlen(KeyOf(e)) + 1 + sizeof(uint32_t));
}

// The value text as strtoul/strtol with base 0 would read it; false when it starts with no number.
bool ParseInt(const void* e, bool as_unsigned, int* out) {
  const uint32_t length = LengthOf(e);
  if (length == 0) return false;
  char text[64];
  // At most 63 bytes are parsed, and the added NUL ends the text even if the stored value has
  // none.
  const size_t n = length < sizeof text ? length : sizeof text - 1;
  memcpy(text, ValueOf(e), n);
  text[n] = 0;
  char* end = nullptr;
  // Text such as "-1" survives the unsigned form: strtoul wraps it to the largest unsigned long,
  // whose low 32 bits are -1 as an int.
  const long long value = as_unsigned ? (long long)strtoul(text, &end, 0) : strtol(text, &end, 0);
  if (end == text) return false;
  *out = int(uint32_t(uint64_t(value)));
  return true;
}

#define VQ_LOOKUP2_MIX(a, b, c) \
  do {                          \
    a -= b; a -= c; a ^= (c >> 13); \
    b -= c; b -= a; b ^= (a << 8);  \
    c -= a; c -= b; c ^= (b >> 13); \
    a -= b; a -= c; a ^= (c >> 12); \
    b -= c; b -= a; b ^= (a << 16); \
    c -= a; c -= b; c ^= (b >> 5);  \
    a -= b; a -= c; a ^= (c >> 3);  \
    b -= c; b -= a; b ^= (a << 10); \
    c -= a; c -= b; c ^= (b >> 15); \
  } while (0)

}  // namespace

uint32_t zsound_hashtable::hash(const char* key) {
  const size_t length = strlen(key);
  // Bytes of 128 and up count as negative, as they did where this table was first written.
  auto byte = [&](size_t i) { return uint32_t(int32_t(static_cast<signed char>(key[i]))); };
  // The bytes are added, not or-ed. "abcd" gives 0x64636261, but a negative byte borrows from
  // those above it: FF 01 01 01 gives 0x010100FF, not 0x010101FF.
  auto word = [&](size_t i) { return byte(i) + (byte(i + 1) << 8) + (byte(i + 2) << 16) + (byte(i + 3) << 24); };
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = 0;
  size_t at = 0, left = length;
  while (left >= 12) {
    a += word(at);
    b += word(at + 4);
    c += word(at + 8);
    VQ_LOOKUP2_MIX(a, b, c);
    at += 12;
    left -= 12;
  }
  // The length goes in at the low byte of c, which is why cases 9 to 11 start at a shift of 8.
  c += uint32_t(length);
  // For "abc", left is 3: 'c' goes in at bit 16, 'b' at bit 8 and 'a' at bit 0.
  switch (left) {  // every case falls through
    case 11: c += byte(at + 10) << 24; [[fallthrough]];
    case 10: c += byte(at + 9) << 16; [[fallthrough]];
    case 9: c += byte(at + 8) << 8; [[fallthrough]];
    case 8: b += byte(at + 7) << 24; [[fallthrough]];
    case 7: b += byte(at + 6) << 16; [[fallthrough]];
    case 6: b += byte(at + 5) << 8; [[fallthrough]];
    case 5: b += byte(at + 4); [[fallthrough]];
    case 4: a += byte(at + 3) << 24; [[fallthrough]];
    case 3: a += byte(at + 2) << 16; [[fallthrough]];
    case 2: a += byte(at + 1) << 8; [[fallthrough]];
    case 1: a += byte(at); [[fallthrough]];
    default: break;
  }
  VQ_LOOKUP2_MIX(a, b, c);
  return c;
}

// At least one slot is needed, because home divides by the slot count.
zsound_hashtable::zsound_hashtable(int initial_size) : initial_size_(initial_size > 0 ? initial_size : 1) {
  reset();
}

// Frees the blocks only; an object whose address was stored with putP still belongs to its owner.
zsound_hashtable::~zsound_hashtable() {
  for (int i = 0; i < size_; ++i) free(slots_[i]);
  free(slots_);
}

void zsound_hashtable::reset() {
  if (slots_) {
    for (int i = 0; i < size_; ++i) free(slots_[i]);
    free(slots_);
  }
  size_ = initial_size_;
  count_ = 0;
  slots_ = static_cast<entry**>(calloc(size_t(size_), sizeof(entry*)));
}

int zsound_hashtable::home(const char* key) const { return int(hash(key) % uint32_t(size_)); }

int zsound_hashtable::find(const char* key) const {
  int slot = home(key);
  for (int probes = 0; probes < size_; ++probes) {
    const entry* e = slots_[slot];
    if (!e) return -1;
    if (strcmp(KeyOf(e), key) == 0) return slot;
    slot = slot + 1 == size_ ? 0 : slot + 1;
  }
  return -1;
}

void zsound_hashtable::grow() {
  entry** old = slots_;
  const int old_size = size_;
  size_ = old_size * 2;
  slots_ = static_cast<entry**>(calloc(size_t(size_), sizeof(entry*)));
  count_ = 0;
  for (int i = 0; i < old_size; ++i) {
    if (!old[i]) continue;
    // Homes depend on the slot count: a hash of 70 belongs in slot 6 of 64 but in slot 70 of 128.
    // The blocks are moved, not copied, so pointers from get survive growth.
    int slot = home(KeyOf(old[i]));
    while (slots_[slot]) slot = slot + 1 == size_ ? 0 : slot + 1;
    slots_[slot] = old[i];
    ++count_;
  }
  free(old);
}

int zsound_hashtable::put(const char* key, const void* value, int length) {
  if (!key || !value) return 0;
  // Runs before the key is looked up, so replacing a value can grow the table too. With 64 slots,
  // a put that finds 33 entries doubles it to 128. The home slot must be worked out after this.
  if (count_ > size_ / 2) grow();
  const uint32_t n = length < 0 ? uint32_t(strlen(static_cast<const char*>(value)) + 1) : uint32_t(length);
  const size_t key_bytes = strlen(key) + 1;
  // The new block is filled before an old one is freed, so value may point into the very bytes it
  // replaces.
  auto* block = static_cast<uint8_t*>(malloc(1 + key_bytes + sizeof n + n));
  block[0] = STORED;
  memcpy(block + 1, key, key_bytes);
  memcpy(block + 1 + key_bytes, &n, sizeof n);
  memcpy(block + 1 + key_bytes + sizeof n, value, n);

  int slot = home(key);
  for (int probes = 0; probes < size_; ++probes) {
    entry*& e = slots_[slot];
    if (!e) {
      e = reinterpret_cast<entry*>(block);
      ++count_;
      return 1;
    }
    if (strcmp(KeyOf(e), key) == 0) {
      free(e);
      e = reinterpret_cast<entry*>(block);
      return 0;
    }
    slot = slot + 1 == size_ ? 0 : slot + 1;
  }
  ASSERT(count_ < size_);  // unreachable while the table stays at most half full
  free(block);
  return 0;
}

void zsound_hashtable::putI(const char* key, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  put(key, text, -1);
}

// Passes the address of the pointer, so a null pointer can be stored as well; getP then returns
// the same as for an absent key.
void zsound_hashtable::putP(const char* key, const void* pointer) { put(key, &pointer, int(sizeof pointer)); }

// The result points into the table's block, with no alignment guaranteed, and is valid until the
// key is replaced or removed or the table is reset.
const void* zsound_hashtable::get(const char* key) const {
  if (!key) return nullptr;
  const int slot = find(key);
  return slot < 0 ? nullptr : ValueOf(slots_[slot]);
}

int zsound_hashtable::getI(const char* key, int default_value) const {
  if (!key) return default_value;
  const int slot = find(key);
  int value;
  return slot >= 0 && ParseInt(slots_[slot], true, &value) ? value : default_value;
}

int zsound_hashtable::getI(int index) const {
  if (index < 0 || index >= size_ || !slots_[index]) return 0;
  int value;
  return ParseInt(slots_[index], false, &value) ? value : 0;
}

void* zsound_hashtable::getP(const char* key) const {
  if (!key) return nullptr;
  const int slot = find(key);
  return slot < 0 ? nullptr : getP(slot);
}

void* zsound_hashtable::getP(int index) const {
  if (index < 0 || index >= size_ || !slots_[index]) return nullptr;
  // Turns away values of another size, such as the 3 bytes that putI stores for 42.
  if (LengthOf(slots_[index]) != sizeof(void*)) return nullptr;
  void* pointer;
  memcpy(&pointer, ValueOf(slots_[index]), sizeof pointer);
  return pointer;
}

bool zsound_hashtable::remove(const char* key) {
  if (!key) return false;
  int hole = find(key);
  if (hole < 0) return false;
  free(slots_[hole]);
  slots_[hole] = nullptr;
  --count_;
  // Pull later members of the run back over the hole, so that no probe stops short of them.
  int slot = hole;
  for (;;) {
    slot = slot + 1 == size_ ? 0 : slot + 1;
    entry* e = slots_[slot];
    if (!e) return true;
    const int want = home(KeyOf(e));
    // An entry moves only if the hole lies on its path from home to slot. With hole 2, slot 3 and
    // home 2 it moves; with hole 3, slot 4 and home 4 it stays. The second form covers a wrapped
    // run: with hole 7 and slot 0 of 8, home 7 moves and home 0 stays.
    const bool reachable_from_hole = hole <= slot ? (want <= hole || want > slot) : (want <= hole && want > slot);
    if (reachable_from_hole) {
      slots_[hole] = e;
      slots_[slot] = nullptr;
      // The vacated slot is the next hole to fill, and the scan goes on until an empty slot ends
      // the run.
      hole = slot;
    }
  }
}
