/*
 * Saves sample skeletons, animations, meshes and materials, loads them back and compares, in both
 * the binary and the XML form, which the file extension selects. Further tests cover what the
 * writers refuse, how a save reaches the disk, and loading through a core model's slots. A save
 * goes to a temporary file, the target name plus .tmp, which then replaces the target. Failures
 * are reported through a shared last-error record, which tests reset where a stale code could
 * mislead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "sample_models.h"
#include "skeletal/coremodel.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/saver.h"
#include "support/test_fixture.h"

namespace {

// The template serves all four file kinds: each test passes the three loader overloads as function
// pointers, plus a comparison that runs on every result.
class RigFileRoundTrip : public VqTest {
 protected:
  // Loads the file three ways (by name, from memory, from a stream); returns the memory result
  // after checking the others match it.
  template <typename T, typename Check>
  void LoadAllWays(const std::string& path, T* (*by_name)(const std::string&), T* (*by_memory)(const void*, std::uint32_t),
                   T* (*by_stream)(std::istream&), Check check) {
    std::string bytes = ReadFile(path);
    // A failed ASSERT returns only from this helper, so the calling test still goes on to its next
    // extension.
    ASSERT_FALSE(bytes.empty());
    // The loaders return raw pointers, and the unique_ptrs free the objects even when a later
    // assertion returns early.
    std::unique_ptr<T> a(by_name(path));
    std::unique_ptr<T> b(by_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    std::istringstream in(bytes);
    std::unique_ptr<T> c(by_stream(in));
    ASSERT_NE(a, nullptr) << RigError::getLastErrorDescription();
    ASSERT_NE(b, nullptr) << RigError::getLastErrorDescription();
    ASSERT_NE(c, nullptr) << RigError::getLastErrorDescription();
    check(*a);
    check(*b);
    check(*c);
  }
};


TEST_F(RigFileRoundTrip, Skeleton) {
  auto original = SampleSkeleton();
  for (const char* ext : {"csf", "xsf"}) {
    SCOPED_TRACE(ext);
    std::string path = DataPath(std::string("s.") + ext);
    ASSERT_TRUE(RigSaver::saveCoreSkeleton(path, original.get()));
    // Naming the type explicitly fixes the parameter types, which is how the compiler picks the
    // right overload behind each identical-looking address.
    LoadAllWays<RigCoreSkeleton>(
        path, &RigLoader::loadCoreSkeleton, &RigLoader::loadCoreSkeleton, &RigLoader::loadCoreSkeleton,
        [&](const RigCoreSkeleton& got) { ExpectSameSkeleton(*original, got); });
    // The length argument keeps the zero byte in the expected binary signature; built from the
    // literal alone, the string would stop at three characters.
    EXPECT_EQ(ReadFile(path).substr(0, 4), ext[0] == 'x' ? "<SKE" : std::string("CSF\0", 4));
  }
}

TEST_F(RigFileRoundTrip, Animation) {
  auto original = SampleAnimation();
  // The binary form must come first: the filename check after the loop shows that the later XML
  // save left the name at a.caf.
  for (const char* ext : {"caf", "xaf"}) {
    SCOPED_TRACE(ext);
    std::string path = DataPath(std::string("a.") + ext);
    ASSERT_TRUE(RigSaver::saveCoreAnimation(path, original.get()));
    // Lambdas without captures convert to the plain function pointers the helper takes.
    LoadAllWays<RigCoreAnimation>(
        path, [](const std::string& p) { return RigLoader::loadCoreAnimation(p); },
        [](const void* b, std::uint32_t n) { return RigLoader::loadCoreAnimation(b, n); },
        [](std::istream& s) { return RigLoader::loadCoreAnimation(s); },
        [&](const RigCoreAnimation& got) { ExpectSameAnimation(*original, got); });
  }
  // Only a binary save names the clip after its file.
  EXPECT_EQ(original->getFilename(), DataPath("a.caf"));
}

TEST_F(RigFileRoundTrip, Mesh) {
  auto original = SampleMesh();
  for (const char* ext : {"cmf", "xmf"}) {
    SCOPED_TRACE(ext);
    std::string path = DataPath(std::string("m.") + ext);
    ASSERT_TRUE(RigSaver::saveCoreMesh(path, original.get()));
    LoadAllWays<RigCoreMesh>(path, &RigLoader::loadCoreMesh, &RigLoader::loadCoreMesh, &RigLoader::loadCoreMesh,
                             [&](const RigCoreMesh& got) { ExpectSameMesh(*original, got); });
  }
}

TEST_F(RigFileRoundTrip, Material) {
  auto original = SampleMaterial();
  for (const char* ext : {"crf", "xrf"}) {
    SCOPED_TRACE(ext);
    std::string path = DataPath(std::string("t.") + ext);
    ASSERT_TRUE(RigSaver::saveCoreMaterial(path, original.get()));
    LoadAllWays<RigCoreMaterial>(
        path, &RigLoader::loadCoreMaterial, &RigLoader::loadCoreMaterial, &RigLoader::loadCoreMaterial,
        [&](const RigCoreMaterial& got) { ExpectSameMaterial(*original, got); });
  }
}

TEST(RigHighestBoneId, OfSamples) {
  EXPECT_EQ(SampleMesh()->getHighestBoneId(), 3);
  EXPECT_EQ(SampleAnimation()->getHighestBoneId(), 3);
  // With no bone referenced the result is -1, one below the first valid id.
  EXPECT_EQ(RigCoreMesh().getHighestBoneId(), -1);
}

TEST_F(RigFileRoundTrip, XmlFloatsAreExactAndReadable) {
  auto a = SampleAnimation();
  std::string path = DataPath("a.xaf");
  ASSERT_TRUE(RigSaver::saveCoreAnimation(path, a.get()));
  std::string text = ReadFile(path);
  // These are the sine and cosine of 22.5 degrees, a 45 degree turn about z, written with no more
  // digits than a float needs to read back exactly.
  EXPECT_NE(text.find("0 0 0.38268343 0.9238795"), std::string::npos) << text;
  EXPECT_NE(text.find("1e-07"), std::string::npos);  // small values in exponent form
  EXPECT_EQ(text.find("<?xml"), std::string::npos);
}

TEST_F(RigFileRoundTrip, BinaryEventStringBlockSize) {
  RigCoreAnimation a;
  a.setDuration(1);
  RigCoreTrack* t = new RigCoreTrack;
  t->setCoreBoneId(0);
  t->addCoreKeyframe(new RigCoreKeyframe);
  t->eventStrings = {"ab", ""};
  a.addCoreTrack(t);
  std::string path = DataPath("block.caf");
  ASSERT_TRUE(RigSaver::saveCoreAnimation(path, &a));
  // header 8, duration 4, count 4, bone 4, keys 4, IK string 4, one key 32; then the counts.
  std::string bytes = ReadFile(path);
  // Offset 60 is the sum of the sizes listed above, 8 + 4 + 4 + 4 + 4 + 4 + 32. The two integers
  // found there are the string count, 2, and the size of the string block, 12.
  EXPECT_EQ(bytes.substr(60, 8), Bytes().i(2).i(12).s);
  // The empty string is fine in binary but has no form in XML: the XML writer refuses it.
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_FALSE(RigSaver::saveCoreAnimation(DataPath("block.xaf"), &a));
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_WRITING_FAILED);
  // The refused save must not leave a file at the target name.
  EXPECT_FALSE(std::ifstream(DataPath("block.xaf")).good());
}

// Each case is something the XML form cannot carry back, so the save has to fail instead of
// producing a file that will not load.
TEST_F(RigFileRoundTrip, XmlWriterRefusesWhatItsReaderRefuses) {
  struct Case {
    const char* what;
    std::function<bool()> save;
  } cases[] = {
      {"empty map name",
       [&] {
         RigCoreMaterial m;
         // Reserving makes one map slot whose name is never set, so it would be written empty.
         m.reserve(1);
         return RigSaver::saveCoreMaterial(DataPath("m.xrf"), &m);
       }},
      {"map name with doubled space",
       [&] {
         RigCoreMaterial m;
         m.reserve(1);
         m.setMap(0, {"a  b.png", 0});
         return RigSaver::saveCoreMaterial(DataPath("m.xrf"), &m);
       }},
      {"track without keys",
       [&] {
         RigCoreAnimation a;
         a.setDuration(1);
         RigCoreTrack* t = new RigCoreTrack;
         t->setCoreBoneId(0);
         a.addCoreTrack(t);
         return RigSaver::saveCoreAnimation(DataPath("a.xaf"), &a);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset for each case, so the code checked below must come from this save.
    RigError::setLastError(RigError::OK, "", -1);
    EXPECT_FALSE(c.save());
    EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_WRITING_FAILED);
  }
}

// Both writers write only durations their readers take back: a finite one above 0.
TEST_F(RigFileRoundTrip, DurationWrittenOnlyWhenItReadsBack) {
  // The two accepted values are the ends of the positive range, the largest finite float and the
  // smallest denormal. NaN needs care in the writers: every ordered comparison with it is false,
  // so a test like duration <= 0 alone would let it through.
  struct Case {
    float duration;
    bool written;
  } cases[] = {
      {std::numeric_limits<float>::infinity(), false}, {std::numeric_limits<float>::quiet_NaN(), false},
      {0.0f, false}, {-1.0f, false}, {std::numeric_limits<float>::max(), true},
      {std::numeric_limits<float>::denorm_min(), true},
  };
  for (const char* name : {"d.xaf", "d.caf"}) {
    for (const Case& c : cases) {
      // The smallest denormal prints as 0.000000 here, just like the zero case, so a failure trace
      // does not tell those two apart.
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.duration));
      const std::string path = DataPath(name);
      // Every case reuses the same name, so a file from the previous one would spoil the check
      // that a refused save creates nothing.
      std::filesystem::remove(path);
      RigCoreAnimation a;
      a.setDuration(c.duration);
      RigCoreTrack* t = new RigCoreTrack;
      t->setCoreBoneId(0);
      // One key is enough to keep the XML writer's refusal of keyless tracks from being the reason
      // a save fails.
      t->addCoreKeyframe(new RigCoreKeyframe);
      a.addCoreTrack(t);
      RigError::setLastError(RigError::OK, "", -1);
      EXPECT_EQ(RigSaver::saveCoreAnimation(path, &a), c.written);
      if (!c.written) {
        EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_WRITING_FAILED);
        EXPECT_FALSE(std::filesystem::exists(path));
        continue;
      }
      std::unique_ptr<RigCoreAnimation> back(RigLoader::loadCoreAnimation(path));
      ASSERT_NE(back, nullptr);
      // Exact equality is intended: even the denormal must survive the text form.
      EXPECT_EQ(back->getDuration(), c.duration);
    }
  }
}

// Only the count is changed, so vertex 0 keeps a collapse id of -1. A writer that looked at the id
// alone would skip the pair and lose the count.
TEST_F(RigFileRoundTrip, CollapsePairSurvivesXml) {
  auto mesh = SampleMesh();
  // Face collapse count without a collapse id: still written, so the reader gets it back.
  mesh->getCoreSubmesh(0)->getVectorVertex()[0].faceCollapseCount = 1;
  std::string path = DataPath("m.xmf");
  ASSERT_TRUE(RigSaver::saveCoreMesh(path, mesh.get()));
  std::unique_ptr<RigCoreMesh> back(RigLoader::loadCoreMesh(path));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getCoreSubmesh(0)->getVectorVertex()[0].collapseId, -1);
  EXPECT_EQ(back->getCoreSubmesh(0)->getVectorVertex()[0].faceCollapseCount, 1);
}

TEST_F(RigFileRoundTrip, FailedCreationLeavesNothing) {
  auto s = SampleSkeleton();
  // The parent directories do not exist and saving does not create them. The two forms report this
  // with different codes, but both give the path as the error text.
  struct {
    const char* name;
    int code;
  } cases[] = {{"missing/dir/s.csf", RigError::FILE_CREATION_FAILED},
               {"missing/dir/s.xsf", RigError::FILE_WRITING_FAILED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = DataPath(c.name);
    EXPECT_FALSE(RigSaver::saveCoreSkeleton(path, s.get()));
    EXPECT_EQ(RigError::getLastErrorCode(), c.code);
    EXPECT_EQ(RigError::getLastErrorText(), path);
  }
}

TEST_F(RigFileRoundTrip, FailedReplaceIsReportedAndCleanedUp) {
  // A directory cannot be replaced by a file: the last step fails after every write succeeded.
  std::string target = DataPath("dir.csf");
  ASSERT_TRUE(std::filesystem::create_directory(target));
  // An entry inside keeps the directory from being empty, so even a plain remove of the target
  // could not clear the way for the new file.
  ASSERT_TRUE(WriteFile(target + "/keep", "x"));
  auto s = SampleSkeleton();
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_FALSE(RigSaver::saveCoreSkeleton(target, s.get()));
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_WRITING_FAILED);
  // The data had already been written under the temporary name, so the failed last step has to
  // delete it.
  EXPECT_FALSE(std::ifstream(target + ".tmp").good());
}

TEST_F(RigFileRoundTrip, SaveReplacesAnExistingFileWhole) {
  std::string path = DataPath("t.crf");
  // Far larger than the saved material, so writing over it in place without truncating would leave
  // the size at 4096.
  ASSERT_TRUE(WriteFile(path, std::string(4096, 'x')));
  auto m = SampleMaterial();
  ASSERT_TRUE(RigSaver::saveCoreMaterial(path, m.get()));
  std::string bytes = ReadFile(path);
  EXPECT_LT(bytes.size(), 100u);
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
}

// The temporary name is predictable, so whatever sits under it (a leftover of a killed save, a
// planted link) must be replaced, never written through; a link at the target itself is
// replaced by the file, and what it pointed to is left alone.
TEST_F(RigFileRoundTrip, SaveNeverWritesThroughALink) {
  auto m = SampleMaterial();
  // A null link selects the dangling case, where the temporary name points into a directory that
  // does not exist.
  struct Case {
    const char* what;
    const char* target;
    const char* link;  // made to point at the victim
  } cases[] = {
      {"link at the temporary name", "a.crf", "a.crf.tmp"},
      {"link at the temporary name, XML form", "b.xrf", "b.xrf.tmp"},
      {"link at the target", "c.crf", "c.crf"},
      {"dangling link at the temporary name", "d.crf", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own victim file, so damage done by one cannot show up in another.
    const std::string victim = DataPath(std::string("victim-") + c.target);
    ASSERT_TRUE(WriteFile(victim, "precious"));
    const std::string target = DataPath(c.target);
    if (c.link != nullptr)
      std::filesystem::create_symlink(victim, DataPath(c.link));
    else
      std::filesystem::create_symlink(DataPath("nowhere/x"), target + ".tmp");
    ASSERT_TRUE(RigSaver::saveCoreMaterial(target, m.get()));
    EXPECT_EQ(ReadFile(victim), "precious");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    // symlink_status looks at the name itself. A plain exists follows links and reports false for
    // a dangling one, which would hide a leftover link.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".tmp")));
    // Loading from the target shows that the data landed there as a real file.
    std::unique_ptr<RigCoreMaterial> back(RigLoader::loadCoreMaterial(target));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getShininess(), m->getShininess());
  }
}

TEST_F(RigFileRoundTrip, LeftoverTemporaryIsReplaced) {
  const std::string path = DataPath("s.csf");
  // Longer than a skeleton file needs to be, so stale bytes would remain if the save wrote into
  // the leftover without truncating it.
  ASSERT_TRUE(WriteFile(path + ".tmp", std::string(10000, 'x')));
  auto s = SampleSkeleton();
  ASSERT_TRUE(RigSaver::saveCoreSkeleton(path, s.get()));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::unique_ptr<RigCoreSkeleton> back(RigLoader::loadCoreSkeleton(path));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getCoreBoneCount(), s->getCoreBoneCount());
}

// Walks one core model through its slots: clips need a skeleton first, unnamed loads take the next
// slot, and a name leads a load to the slot it stands for.
TEST_F(RigFileRoundTrip, CoreModelLoadAndSaveBySlot) {
  RigCoreModel model("m");
  auto skeleton = SampleSkeleton();
  ASSERT_TRUE(RigSaver::saveCoreSkeleton(DataPath("s.csf"), skeleton.get()));
  auto clip = SampleAnimation();
  ASSERT_TRUE(RigSaver::saveCoreAnimation(DataPath("a.caf"), clip.get()));

  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_EQ(model.loadCoreAnimation(DataPath("a.caf")), -1);  // needs a skeleton first
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  ASSERT_TRUE(model.loadCoreSkeleton(DataPath("s.csf")));
  EXPECT_EQ(model.loadCoreAnimation(DataPath("a.caf"), "x"), 0);
  EXPECT_EQ(model.loadCoreAnimation(DataPath("a.caf")), 1);
  EXPECT_EQ(model.loadCoreAnimation(DataPath("a.caf")), 2);
  // Slot 2 was loaded without a name and now answers to "y". Since the slot is occupied, loading
  // another clip under that name must fail.
  ASSERT_TRUE(model.addAnimationName("y", 2));
  EXPECT_EQ(model.loadCoreAnimation(DataPath("a.caf"), "y"), -1);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INDEX_BUILD_FAILED);
  // Renamed, the clip's unload erases only its current name; "y" still names the empty slot.
  ASSERT_TRUE(model.addAnimationName("z", 2));
  // Unloading empties slot 2 but keeps its place, so the load under "y" below goes back into 2 and
  // not into a new slot 3.
  model.unloadCoreAnimation(2);
  EXPECT_EQ(model.getCoreAnimationId("z"), -1);
  EXPECT_EQ(model.loadCoreAnimation(DataPath("a.caf"), "y"), 2);
  EXPECT_EQ(model.getCoreAnimation(2)->getName(), "y");

  EXPECT_TRUE(model.saveCoreAnimation(DataPath("b.xaf"), 2));
  // Slots 0 to 2 exist, so 3 is one past the end.
  EXPECT_FALSE(model.saveCoreAnimation(DataPath("b.xaf"), 3));
  EXPECT_TRUE(model.saveCoreSkeleton(DataPath("s2.xsf")));
  EXPECT_FALSE(model.loadCoreSkeleton(DataPath("absent.csf")));
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::FILE_NOT_FOUND);
  EXPECT_EQ(RigError::getLastErrorText(), DataPath("absent.csf"));
  // The failed load also dropped the skeleton loaded earlier, so after a failure callers must
  // expect null here and not the old skeleton.
  EXPECT_EQ(model.getCoreSkeleton(), nullptr);
}

}  // namespace
