#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <locale.h>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/assert.h"
#include "base/fileutils.h"
#include "base/package.h"
#include "package_writer.h"
#include "support/test_fixture.h"

namespace {

using item = package_item;

class PackageTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    SetContentRoot(DataDir().c_str());
  }
  void TearDown() override {
    UnregisterPackages();
    SetContentRoot(nullptr);
    VqAssertTest::TearDown();
  }
  bool Register(const std::string& name, const std::vector<item>& items) {
    const std::string path = DataPath(name);
    return WritePackage(path, items) && RegisterPackage(path.c_str());
  }
  // "damaged.kx": a.txt, 20000 bytes of noise (which do not compress) and c.txt, with one byte
  // inside the noise inverted.
  bool WriteDamagedPackage() {
    std::mt19937 rng(11);
    std::string noise(20000, 0);
    for (char& c : noise) c = char(rng());
    if (!WritePackage(DataPath("damaged.kx"),
                      {{"content/a.txt", "before"}, {"content/b.bin", noise}, {"content/c.txt", "after"}}))
      return false;
    std::string bytes = ReadFile(DataPath("damaged.kx"));
    bytes[32 + 10000] = char(~bytes[32 + 10000]);
    return WriteFile(DataPath("damaged.kx"), bytes);
  }
  static std::string Load(const char* path) {
    uint32_t length = 0;
    uint8_t* data = LoadFile(path, &length);
    if (!data) return "<null>";
    std::string s(reinterpret_cast<char*>(data), length);
    if (data[length] != 0) s += "<no terminator>";
    ReleaseFile(data);
    return s;
  }
  std::vector<std::string> List(const char* folder, const char* pattern) {
    std::vector<std::string> out;
    directory_iterator* it = CreateDirectoryIterator(folder, pattern);
    if (!it) return {"<null>"};
    directory_entry e;
    while (GetNextDirectoryEntry(it, &e)) {
      out.push_back(std::string(e.Kind == directory_entry::KIND_FOLDER ? "D " : "F ") + e.Path + " (" + e.Name + ")");
    }
    DestroyDirectoryIterator(it);
    return out;
  }
};

const std::vector<item> Content = {
    {"content", "", true},
    {"content/objects", "", true},
    {"content/objects/tray.prop", "tray from package"},
    {"content/levels/b.prop", "level b"},
    {"content/levels/a.prop", "level a"},
    {"content/levels/deep/c.prop", "level c"},
    {"content/levels/readme.txt", "text"},
};

TEST_F(PackageTest, LookupsFoldCaseAndNeedSlashesAndTrailingSlashForFolders) {
  ASSERT_TRUE(Register("content.kx", Content));
  EXPECT_NE(CapturedLog().find("Registering package: \"" + DataPath("content.kx") + "\"...\n"), std::string::npos);
  EXPECT_NE(CapturedLog().find("...9 entries, done.\n"), std::string::npos) << CapturedLog();

  const struct { const char* path; const char* loaded; bool file, folder; } cases[] = {
      {"content/objects/tray.prop", "tray from package", true, false},
      {"Content/Objects/Tray.prop", "tray from package", true, false},
      {"content\\objects\\tray.prop", "<null>", false, false},
      {"content/objects/", "<null>", false, true},
      {"content/objects", "<null>", false, false},
      {"content/levels/deep/", "<null>", false, true},  // implied by its file
      {"content/levels/deep/c.prop", "level c", true, false},
      {"content/levels/missing.prop", "<null>", false, false},
      {"/content/objects/tray.prop", "<null>", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(c.path), c.loaded) << c.path;
    EXPECT_EQ(IsPackageFile(c.path), c.file) << c.path;
    EXPECT_EQ(IsPackageDirectory(c.path), c.folder) << c.path;
    EXPECT_EQ(IsFile(c.path), c.file) << c.path;
    EXPECT_EQ(IsDiskFile(c.path), false) << c.path;
  }
  EXPECT_TRUE(Asserts().empty());
}

TEST_F(PackageTest, DiskFileBeatsThePackageCopy) {
  ASSERT_TRUE(Register("content.kx", Content));
  ASSERT_TRUE(std::filesystem::create_directories(DataPath("content/objects")));
  ASSERT_TRUE(WriteFile(DataPath("content/objects/tray.prop"), "tray on disk"));
  EXPECT_EQ(Load("content/objects/tray.prop"), "tray on disk");
  EXPECT_EQ(Load("content/objects/TRAY.prop"), "tray from package");  // the disk keeps letter case
}

TEST_F(PackageTest, ListingGivesSortedDiskEntriesThenUnseenPackageEntries) {
  ASSERT_TRUE(Register("content.kx", Content));
  ASSERT_TRUE(std::filesystem::create_directories(DataPath("content/levels/zdir")));
  for (const char* name : {"z.prop", "b.prop", "B.prop", "m.prop", "notes.txt"}) {
    ASSERT_TRUE(WriteFile(DataPath(std::string("content/levels/") + name), "disk"));
  }
  const std::vector<std::string> expected = {
      "F content/levels/B.prop (B.prop)",
      "F content/levels/b.prop (b.prop)",
      "F content/levels/m.prop (m.prop)",
      "F content/levels/z.prop (z.prop)",
      "F content/levels/a.prop (a.prop)",
  };
  EXPECT_EQ(List("content/levels/", "*.prop"), expected);
  EXPECT_EQ(List("content\\levels\\", "*.PROP"), expected);

  const std::vector<std::string> everything = {
      "F content/levels/B.prop (B.prop)",
      "F content/levels/b.prop (b.prop)",
      "F content/levels/m.prop (m.prop)",
      "F content/levels/notes.txt (notes.txt)",
      "F content/levels/z.prop (z.prop)",
      "D content/levels/zdir (zdir)",
      "F content/levels/a.prop (a.prop)",
      "D content/levels/deep/ (deep/)",
      "F content/levels/readme.txt (readme.txt)",
  };
  EXPECT_EQ(List("content/levels/", nullptr), everything);
  EXPECT_EQ(List("content/levels/", "*.*"), everything);

  // As on the disk, "*" stays within one name: a subfolder's files are not the folder's.
  EXPECT_EQ(List("content/objects/", "*.prop"), (std::vector<std::string>{"F content/objects/tray.prop (tray.prop)"}));
  EXPECT_EQ(List("content/levels/deep/", "*"), (std::vector<std::string>{"F content/levels/deep/c.prop (c.prop)"}));
  EXPECT_EQ(List("content/", "*"), (std::vector<std::string>{"D content/levels (levels)", "D content/objects/ (objects/)"}));
  EXPECT_EQ(List("content/", "*.prop"), (std::vector<std::string>{}));
  EXPECT_EQ(List("content/nothing/", nullptr), (std::vector<std::string>{"<null>"}));
  EXPECT_EQ(List("content/levels", nullptr), (std::vector<std::string>{"<null>"}));
}

TEST_F(PackageTest, EachBufferGoesBackToThePackageThatExtractedIt) {
  ASSERT_TRUE(Register("first.kx", {{"a/one.txt", "one"}, {"a/two.txt", "two"}}));
  ASSERT_TRUE(Register("second.kx", {{"b/three.txt", "three"}, {"a/one.txt", "shadowed"}}));
  EXPECT_EQ(Load("b/three.txt"), "three");
  EXPECT_EQ(Load("a/one.txt"), "one");  // the first registered package wins
  EXPECT_TRUE(Asserts().empty());

  // A second buffer of one package while the first is out is reported; both stay valid.
  uint8_t* one = LoadFile("a/one.txt", nullptr);
  uint8_t* two = LoadFile("a/two.txt", nullptr);
  ASSERT_TRUE(one && two);
  ASSERT_EQ(Asserts().size(), 1u);
  EXPECT_EQ(Asserts()[0].rfind("assert !CurrentExtracted", 0), 0u) << Asserts()[0];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one)), "one");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two)), "two");
  ReleaseFile(two);
  ReleaseFile(one);
  EXPECT_EQ(Asserts().size(), 1u);
}

TEST_F(PackageTest, ItemsOutsideTheContentAreLeftOut) {
  ASSERT_TRUE(Register("evil.kx", {{"../escape.txt", "x"}, {"/abs.txt", "y"}, {"a/../../b.txt", "z"}, {"ok.txt", "ok"}}));
  EXPECT_EQ(Load("ok.txt"), "ok");
  EXPECT_FALSE(IsPackageFile("abs.txt"));
  EXPECT_FALSE(IsPackageFile("escape.txt"));
  EXPECT_EQ(List("a/", nullptr), (std::vector<std::string>{"<null>"}));
}

TEST_F(PackageTest, FilesThatAreNoPackagesAreNotRegisteredAndSayWhy) {
  ASSERT_TRUE(WritePackage(DataPath("good.kx"), Content));
  const std::string good = ReadFile(DataPath("good.kx"));
  const struct { const char* name; std::string bytes; const char* failure; } cases[] = {
      {"text.kx", "this is not an archive", "damaged: "},
      {"empty.kx", "", "damaged: "},
      {"truncated.kx", std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), "damaged: "},
      {"cut.kx", good.substr(0, good.size() / 2), "damaged: "},
  };
  for (const auto& c : cases) {
    ClearCapturedLog();
    ASSERT_TRUE(WriteFile(DataPath(c.name), c.bytes));
    std::string failure = "unset";
    EXPECT_FALSE(RegisterPackage(DataPath(c.name).c_str(), &failure)) << c.name;
    EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.name << ": " << failure;
    EXPECT_GT(failure.size(), strlen(c.failure)) << c.name << ": the reason is given";
    const std::string log = CapturedLog();
    const size_t registering = log.find("Registering package: \"" + DataPath(c.name) + "\"...\n");
    EXPECT_NE(registering, std::string::npos) << log;
    EXPECT_NE(log.find(failure, registering), std::string::npos) << log;
    EXPECT_NE(log.find("...failed!\n", registering), std::string::npos) << log;
    EXPECT_EQ(log.find("entries"), std::string::npos) << log;
  }
  std::string failure = "unset";
  EXPECT_FALSE(RegisterPackage(DataPath("missing.kx").c_str(), &failure));
  EXPECT_EQ(failure, "not found");
  EXPECT_TRUE(morricklib::Packages().empty());
  EXPECT_TRUE(RegisterPackage(DataPath("good.kx").c_str(), &failure));
  EXPECT_EQ(failure, "");
}

// Names are read the same under any locale (the program runs under the C one): Latin-1 letters
// stay themselves, anything beyond becomes "_" and is reported.
TEST_F(PackageTest, NamesThatAreNotAsciiAreKept) {
  ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
  ASSERT_TRUE(Register("names.kx", {{"content/caf\u00e9.prop", "latin"},
                                    {"content/\u540d\u524d.prop", "cjk"},
                                    {"content/plain.prop", "ascii"}}));
  EXPECT_EQ(Load("content/caf\xE9.prop"), "latin");
  EXPECT_EQ(Load("content/CAF\xE9.prop"), "latin");
  EXPECT_EQ(Load("content/__.prop"), "cjk");
  EXPECT_EQ(Load("content/plain.prop"), "ascii");
  EXPECT_EQ(CapturedLog().find("not a content path"), std::string::npos) << CapturedLog();
  ASSERT_EQ(Asserts().size(), 2u);
  EXPECT_NE(Asserts()[0].find("wide char found"), std::string::npos) << Asserts()[0];
  EXPECT_NE(Asserts()[0].find("0x540d"), std::string::npos) << Asserts()[0];
  EXPECT_NE(Asserts()[1].find("0x524d"), std::string::npos) << Asserts()[1];
}

// An item past the size limit is left out alone: the items after it in the same solid block
// still load.
TEST_F(PackageTest, AnItemPastTheSizeLimitIsLeftOutAlone) {
  struct limit_guard {
    uint64_t saved = morricklib::PackageEntrySizeLimit();
    ~limit_guard() { morricklib::SetPackageEntrySizeLimit(saved); }
  } guard;
  const std::vector<item> items = {{"content/a.txt", "first"},
                                   {"content/big.bin", std::string(5000, 'x')},
                                   {"content/exact.bin", std::string(1000, 'e')},
                                   {"content/c.txt", "after"}};
  // Declared too large at registration: left out, the rest is there.
  morricklib::SetPackageEntrySizeLimit(1000);
  ASSERT_TRUE(Register("declared.kx", items));
  EXPECT_NE(CapturedLog().find("item \"content/big.bin\" left out (5000 bytes, more than 1000)"), std::string::npos)
      << CapturedLog();
  EXPECT_FALSE(IsPackageFile("content/big.bin"));
  EXPECT_EQ(Load("content/c.txt"), "after");
  EXPECT_EQ(Load("content/exact.bin"), items[2].data);
  EXPECT_EQ(Load("content/a.txt"), "first");
  UnregisterPackages();
}

// Damaged data: the package still registers with every name, and the items whose data cannot be
// decoded fail with the reason (the archive library decodes a solid block in large steps, so the
// damage takes its neighbours in the block with it).
TEST_F(PackageTest, DamagedDataFailsOnlyTheItemsItHolds) {
  ASSERT_TRUE(WriteDamagedPackage());
  std::string failure;
  ASSERT_TRUE(RegisterPackage(DataPath("damaged.kx").c_str(), &failure));
  EXPECT_EQ(failure, "");
  EXPECT_TRUE(IsPackageFile("content/a.txt") && IsPackageFile("content/b.bin") && IsPackageFile("content/c.txt"));
  EXPECT_EQ(Load("content/b.bin"), "<null>");
  EXPECT_EQ(Load("content/c.txt"), "<null>");
  const std::string log = CapturedLog();
  for (const char* name : {"content/b.bin", "content/c.txt"}) {
    const std::string line = std::string("Cannot load \"") + name + "\" from package \"" + DataPath("damaged.kx") + "\": damaged (";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log[at + line.size()], ')') << "a reason is given: " << log;
  }
  // Damage is outside input: reported, never a failed check.
  EXPECT_TRUE(Asserts().empty());
}

// A check of every item reads the items once (taking what a decoding ahead read) and names the
// first that fails, whether the package was decoded ahead or not: damage at several places of a
// solid block of items that do not compress, so that a place lies in one item's bytes. The archive
// library decodes in large steps, so the damage may fail an item before the one it lies in, never
// one after. The items before the one named stay loadable, the one named loads as nothing, and
// nothing is reported as a failed check.
TEST_F(PackageTest, CheckingEveryItemNamesTheFirstDamagedOne) {
  std::mt19937 rng(5);
  std::vector<item> items = {{"content", "", true}};
  for (int i = 0; i < 6; ++i) {
    std::string noise(8000, 0);
    for (char& c : noise) c = char(rng());
    items.push_back({"content/f" + std::to_string(i) + ".bin", noise});
  }
  const std::string path = DataPath("items.kx");
  ASSERT_TRUE(WritePackage(path, items));
  const std::string whole = ReadFile(path);
  // The packed bytes start after the 32-byte signature header, in item order.
  const struct {
    int damaged_item;  // -1: none
    size_t offset;
  } cases[] = {{-1, 0}, {0, 32 + 4000}, {2, 32 + 2 * 8000 + 100}, {3, 32 + 3 * 8000 + 4000}, {5, 32 + 5 * 8000 + 7000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.damaged_item);
    std::string bytes = whole;
    if (c.damaged_item >= 0) bytes[c.offset] = char(~bytes[c.offset]);
    ASSERT_TRUE(WriteFile(path, bytes));
    std::string named[2];
    for (const bool ahead : {false, true}) {
      SCOPED_TRACE(ahead ? "decoded ahead" : "decoded here");
      if (ahead) morricklib::PrefetchPackage(path.c_str());
      ASSERT_TRUE(RegisterPackage(path.c_str()));
      morricklib::package& p = *morricklib::Packages().back();
      ASSERT_EQ(p.Prefetched(), ahead);
      std::string why = "unset";
      const bool whole_package = p.CheckItems(&why);
      EXPECT_EQ(whole_package, c.damaged_item < 0) << why;
      if (c.damaged_item < 0) {
        EXPECT_EQ(p.CachedBytes(), 6u * 8001) << "every item kept for the loads to come";
        for (size_t i = 1; i < items.size(); ++i) EXPECT_EQ(Load(items[i].name.c_str()), items[i].data);
      } else {
        int first = -1;
        for (int i = 0; i <= c.damaged_item; ++i)
          if (why.rfind("\"" + items[i + 1].name + "\" cannot be read (", 0) == 0) first = i;
        ASSERT_GE(first, 0) << why;
        EXPECT_GT(why.size(), items[first + 1].name.size() + 20) << "a reason is given: " << why;
        named[ahead] = why;
        for (int i = 0; i < first; ++i) EXPECT_EQ(Load(items[i + 1].name.c_str()), items[i + 1].data);
        EXPECT_EQ(Load(items[first + 1].name.c_str()), "<null>");
      }
      UnregisterPackages();
    }
    EXPECT_EQ(named[0], named[1]);
  }
  EXPECT_TRUE(Asserts().empty());
}

// Loads in any order return each item's own bytes, whatever the reader had decoded before.
TEST_F(PackageTest, RandomOrderLoadsReturnEachItemsBytes) {
  std::vector<item> items;
  std::mt19937 rng(99);
  for (int i = 0; i < 60; ++i) {
    std::string data(rng() % 5000, 0);
    for (char& c : data) c = char('a' + rng() % 3);
    items.push_back({"content/f" + std::to_string(i) + ".bin", data});
  }
  ASSERT_TRUE(Register("many.kx", items));
  std::vector<int> order(items.size() * 2);
  for (size_t i = 0; i < order.size(); ++i) order[i] = int(i % items.size());
  std::shuffle(order.begin(), order.end(), rng);
  for (int i : order) ASSERT_EQ(Load(items[i].name.c_str()), items[i].data) << items[i].name;
  EXPECT_TRUE(Asserts().empty());
}

// Registering reads only the names: nothing is decoded until a load, and a load decodes no further
// than its item (keeping what it passed), with the same bytes whichever item comes first.
TEST_F(PackageTest, NothingIsDecodedBeforeTheFirstLoadAndOnlyUpToTheItemLoaded) {
  const std::vector<item> items = {{"content/a.txt", "first"},
                                   {"content/b.bin", std::string(3000, 'b')},
                                   {"content/c.txt", std::string(4000, 'c')}};
  ASSERT_TRUE(Register("lazy.kx", items));
  morricklib::package& p = *morricklib::Packages().back();
  EXPECT_EQ(p.CachedBytes(), 0u);
  EXPECT_EQ(Load("content/b.bin"), items[1].data);
  EXPECT_EQ(p.CachedBytes(), items[0].data.size() + 1 + items[1].data.size() + 1);
  EXPECT_EQ(Load("content/a.txt"), items[0].data);
  EXPECT_EQ(Load("content/c.txt"), items[2].data);
  EXPECT_EQ(p.CachedBytes(), 5u + 1 + 3000 + 1 + 4000 + 1);
  EXPECT_TRUE(Asserts().empty());
}

// A package decoded ahead on its own thread gives every item the bytes a package decoded on
// demand gives, in any load order; a decoding started for another file (or for the file before it
// changed) is not used.
TEST_F(PackageTest, ItemsDecodedAheadAreTheItemsDecodedOnDemand) {
  std::vector<item> items = {{"content", "", true}, {"outside.txt", "not content"}};
  std::mt19937 rng(7);
  for (int i = 0; i < 40; ++i) {
    std::string data(rng() % 20000, 0);
    for (char& c : data) c = char('a' + rng() % 5);
    items.push_back({"content/f" + std::to_string(i) + ".bin", data});
  }
  const std::string path = DataPath("ahead.kx");
  ASSERT_TRUE(WritePackage(path, items));
  std::vector<int> order;
  for (size_t i = 2; i < items.size(); ++i) order.push_back(int(i));
  std::shuffle(order.begin(), order.end(), rng);
  for (const bool ahead : {false, true}) {
    if (ahead) morricklib::PrefetchPackage(path.c_str());
    ASSERT_TRUE(RegisterPackage(path.c_str()));
    EXPECT_EQ(morricklib::Packages().back()->Prefetched(), ahead);
    for (int i : order) ASSERT_EQ(Load(items[i].name.c_str()), items[i].data) << items[i].name << " ahead " << ahead;
    UnregisterPackages();
  }
  // Started for another file, or for this one before it was written again: decoded on demand.
  const std::string other = DataPath("other.kx");
  ASSERT_TRUE(WritePackage(other, {{"content/o.txt", "other"}}));
  morricklib::PrefetchPackage(other.c_str());
  ASSERT_TRUE(RegisterPackage(path.c_str()));
  EXPECT_FALSE(morricklib::Packages().back()->Prefetched());
  UnregisterPackages();
  ASSERT_TRUE(RegisterPackage(other.c_str()));
  EXPECT_FALSE(morricklib::Packages().back()->Prefetched()) << "dropped when another package registered";
  EXPECT_EQ(Load("content/o.txt"), "other");
  UnregisterPackages();
  morricklib::PrefetchPackage(other.c_str());
  ASSERT_TRUE(WritePackage(other, {{"content/o.txt", "other, written again"}}));
  ASSERT_TRUE(RegisterPackage(other.c_str()));
  EXPECT_FALSE(morricklib::Packages().back()->Prefetched());
  EXPECT_EQ(Load("content/o.txt"), "other, written again");
  EXPECT_TRUE(Asserts().empty());
}

// Damaged data decoded ahead fails the same items as decoding on demand does, with a reason.
TEST_F(PackageTest, DamagedDataDecodedAheadFailsTheSameItems) {
  ASSERT_TRUE(WriteDamagedPackage());
  std::vector<std::string> loads[2];
  for (const bool ahead : {false, true}) {
    if (ahead) morricklib::PrefetchPackage(DataPath("damaged.kx").c_str());
    ASSERT_TRUE(RegisterPackage(DataPath("damaged.kx").c_str()));
    EXPECT_EQ(morricklib::Packages().back()->Prefetched(), ahead);
    for (const char* name : {"content/a.txt", "content/c.txt", "content/b.bin", "content/a.txt"})
      loads[ahead].push_back(Load(name));
    UnregisterPackages();
  }
  EXPECT_EQ(loads[1], loads[0]);
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("Cannot load \"content/c.txt\" from package"), std::string::npos) << log;
}

}  // namespace
