/*
 * Exercises the string-keyed table behind the sound code: when it grows, how stored text reads
 * back as numbers or pointers, which hash values it yields, and whether removal disturbs other
 * keys. The first tests use fixed examples. The last applies random puts and removes to both the
 * table and a std::map, and compares the two.
 */
#include <map>
#include <random>
#include <string>

#include "base/audio/zsound_hashtable.h"
#include "support/test_fixture.h"

namespace {

TEST(ZsoundHashtable, GrowsOnlyPastHalfFull) {
  zsound_hashtable table(64);
  // The 33rd key arrives when 32 of 64 slots are taken, exactly half, so the size stays. The next
  // put finds 33 and doubles the table.
  for (int i = 0; i < 33; ++i) table.putI(("key" + std::to_string(i)).c_str(), i);
  EXPECT_EQ(table.size(), 64);
  EXPECT_EQ(table.count(), 33);
  table.putI("key33", 33);
  EXPECT_EQ(table.size(), 128);
  for (int i = 0; i < 34; ++i) EXPECT_EQ(table.getI(("key" + std::to_string(i)).c_str(), -1), i);
  // Besides dropping the keys, reset goes back to the starting size.
  table.reset();
  EXPECT_EQ(table.size(), 64);
  EXPECT_EQ(table.get("key1"), nullptr);
}

TEST(ZsoundHashtable, ValuesReadBack) {
  zsound_hashtable table(64);
  struct text_case {
    const char* stored;
    int expected;  // getI with default 99
  };
  // The prefix picks the base, so 017 is 15 and 0x1F is 31. Reading stops at the first character
  // that does not fit, and text with no leading digits gives the default.
  const text_case cases[] = {
      {"-5", -5}, {"-2147483648", int(0x80000000u)}, {"2147483647", 2147483647}, {"0x1F", 31},
      {"017", 15}, {"12abc", 12}, {"abc", 99},     {"", 99},
  };
  for (const text_case& c : cases) {
    table.put("k", c.stored, -1);
    EXPECT_EQ(table.getI("k", 99), c.expected) << c.stored;
  }
  table.putI("neg", -123456789);
  EXPECT_EQ(table.getI("neg", 0), -123456789);
  EXPECT_EQ(table.getI("absent", 7), 7);

  // Keys are exact: letter case and high bytes count.
  EXPECT_EQ(table.put("Sound.wav", "a", -1), 1);
  EXPECT_EQ(table.put("sound.wav", "b", -1), 1);
  EXPECT_EQ(table.put("sound.wav", "c", -1), 0);
  EXPECT_STREQ(static_cast<const char*>(table.get("Sound.wav")), "a");
  EXPECT_STREQ(static_cast<const char*>(table.get("sound.wav")), "c");
  table.put("caf\xc3\xa9.ogg", "d", -1);
  EXPECT_STREQ(static_cast<const char*>(table.get("caf\xc3\xa9.ogg")), "d");

  // Pointers keep all their bits.
  int target = 0;
  table.putP("entry", &target);
  EXPECT_EQ(table.getP("entry"), &target);
  // An entry stored as a number is not handed out as a pointer.
  EXPECT_EQ(table.getP("neg"), nullptr);
}

TEST(ZsoundHashtable, HashIsLookup2ForAsciiKeys) {
  const struct {
    const char* key;
    uint32_t hash;
  } cases[] = {
      {"", 0xbd49d10du},
      {"sounds/shot.wav", 0xe46ad409u},  // the tail path: 3 bytes after one 12-byte block
      {"Four score and seven years ago", 0x50f2424bu},
      {"\xe9", 0x68d974cdu},  // a byte of 128 or more counts as negative
  };
  for (const auto& c : cases) EXPECT_EQ(zsound_hashtable::hash(c.key), c.hash) << c.key;
}

// Removal must leave every other key reachable, whatever runs of collisions it breaks.
TEST(ZsoundHashtable, RemovalKeepsOtherKeysReachable) {
  // Starting at 8 slots with 40 possible keys makes collisions frequent and forces growth along
  // the way.
  zsound_hashtable table(8);
  std::map<std::string, int> model;
  std::mt19937 random(1234);
  for (int step = 0; step < 4000; ++step) {
    const std::string key = std::to_string(random() % 40);
    if (random() % 3 == 0) {
      EXPECT_EQ(table.remove(key.c_str()), model.erase(key) == 1) << key;
    } else {
      const int value = int(random() % 1000);
      // Reads the model before the next line updates it; the other way round, each key would look
      // like a replacement.
      EXPECT_EQ(table.put(key.c_str(), std::to_string(value).c_str(), -1), model.count(key) ? 0 : 1);
      model[key] = value;
    }
    ASSERT_EQ(table.count(), int(model.size()));
  }
  // Also asks for removed keys. Stored values run from 0 to 999, so -1 can only mean absent.
  for (int k = 0; k < 40; ++k) {
    const std::string key = std::to_string(k);
    const auto it = model.find(key);
    EXPECT_EQ(table.getI(key.c_str(), -1), it == model.end() ? -1 : it->second) << key;
  }
}

}  // namespace
