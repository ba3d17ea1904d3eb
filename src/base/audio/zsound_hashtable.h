// The sound module's dictionary: text keys, values kept as bytes. Open addressing with linear
// probing, grown to twice its size before it gets more than half full, so a probe always ends
// at an empty slot. Keys match exactly (case counts). Main thread only.
//
// Numbers are stored as their "%d" text and parsed back. Addresses of sound entries are stored
// as the pointer's own bytes (putP/getP): text of 32 bits cannot hold a 64-bit address.
#pragma once

#include <cstdint>

class zsound_hashtable {
 public:
  explicit zsound_hashtable(int initial_size);
  ~zsound_hashtable();
  zsound_hashtable(const zsound_hashtable&) = delete;
  zsound_hashtable& operator=(const zsound_hashtable&) = delete;

  // Frees every entry; back to the initial size and empty.
  void reset();

  // Stores a copy of length value bytes (-1: the NUL-terminated text value with its NUL).
  // 1 when the key was new, 0 when its value was replaced.
  int put(const char* key, const void* value, int length);
  void putI(const char* key, int value);
  void putP(const char* key, const void* pointer);

  // The stored value bytes, or null when the key is absent.
  const void* get(const char* key) const;
  // The stored text as an integer (decimal, 0x hexadecimal or 0 octal, low 32 bits);
  // default_value when absent or not a number.
  int getI(const char* key, int default_value) const;
  // The integer text in a slot; 0 for a bad index, an empty slot or text that is no number.
  int getI(int index) const;
  // A pointer stored with putP; null when absent or stored otherwise.
  void* getP(const char* key) const;
  void* getP(int index) const;

  // Takes the key out; false when it was absent.
  bool remove(const char* key);

  int size() const { return size_; }
  int count() const { return count_; }

  // Jenkins' lookup2 over the key's bytes taken as signed chars, initial value 0.
  static uint32_t hash(const char* key);

 private:
  struct entry;
  int find(const char* key) const;  // slot of the key, or -1
  int home(const char* key) const;
  void grow();

  int initial_size_;
  int size_ = 0;
  int count_ = 0;
  entry** slots_ = nullptr;
};
